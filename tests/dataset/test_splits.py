"""The dataset's split: every source in exactly one of train, valid and test."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "dataset"))
import recorded_material as recorded  # noqa: E402

MUSIC = ([f"/usr/share/games/wz/music/albums/legacy/track{i}.opus" for i in range(4, 17)]
         + ["/usr/share/games/wz/music/albums/after/track3_enhanced.opus",
            "/usr/share/games/wz/music/albums/orig/track3.opus",
            "/usr/share/games/wz/music/menu.opus", "/usr/share/games/wz/music/albums/after/menu_enhanced.opus"]
         + [f"/usr/share/games/wesnoth/data/core/music/piece{i}.ogg" for i in range(20)])
DRUMS = [f"/usr/share/hydrogen/data/drumkits/Kit{k}/sample{i}.flac" for k in range(9) for i in range(5)]


class SplitTest(unittest.TestCase):
    def setUp(self):
        self.sources = recorded.assign_splits(MUSIC, DRUMS, "/usr/share/sounds/sf2/FluidR3_GM.sf2")

    def test_every_source_is_in_exactly_one_split(self):
        for field, everything in (("music", MUSIC), ("kits", {os.path.dirname(p).split("/")[-1] for p in DRUMS})):
            seen = [item for s in recorded.SPLITS for item in self.sources[s][field]]
            self.assertEqual(sorted(seen), sorted(everything), field)
        for field in ("programs", "drum_sets"):
            seen = [item for s in recorded.SPLITS for item in self.sources[s][field]]
            self.assertEqual(len(seen), len(set(seen)), field)
        for s in recorded.SPLITS:
            self.assertTrue(self.sources[s]["music"] and self.sources[s]["kits"] and self.sources[s]["programs"]
                            and self.sources[s]["drum_sets"], s)

    def test_a_remastered_twin_goes_with_its_original(self):
        def split_of(name):
            return [s for s in recorded.SPLITS if any(p.endswith(name) for p in self.sources[s]["music"])]

        # track3 of one album and track3_enhanced of another are one recording; so are the menus
        self.assertEqual(split_of("/track3_enhanced.opus"), split_of("/orig/track3.opus"))
        self.assertEqual(split_of("/menu_enhanced.opus"), split_of("/music/menu.opus"))
        self.assertEqual(len(split_of("/music/menu.opus")), 1)

    def test_a_kit_keeps_all_its_samples_together(self):
        for s in recorded.SPLITS:
            for kit, files in self.sources[s]["kits"].items():
                self.assertEqual(len(files), 5, kit)


if __name__ == "__main__":
    unittest.main()
