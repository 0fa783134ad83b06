"""What the measuring and data scripts need beyond the build, checked before they start.

A script calls require() before it imports anything outside the standard library; when a
program, a Python module or a package's files are missing, it stops with one line that
names them and the command that installs them, instead of a traceback halfway through.
"""

import importlib.util
import os
import shutil
import sys

# Python modules by the Debian package that provides them.
MODULE_PACKAGES = {"numpy": "python3-numpy", "torch": "python3-torch", "PIL": "python3-pil"}
# Folders that show an audio package is installed.
PACKAGE_FOLDERS = {
    "wesnoth-1.16-music": "/usr/share/games/wesnoth/1.16/data/core/music",
    "warzone2100-music": "/usr/share/games/warzone2100/music",
    "hydrogen-drumkits": "/usr/share/hydrogen/data/drumkits",
    "fluid-soundfont-gm": "/usr/share/sounds/sf2",
}


def require(programs=(), modules=(), packages=()):
    """Exits with one line when any of the programs (on PATH), Python modules or audio
    packages is missing."""
    missing = [p for p in programs if shutil.which(p) is None]
    missing += [MODULE_PACKAGES.get(m, m) for m in modules if importlib.util.find_spec(m) is None]
    missing += [p for p in packages if not os.path.isdir(PACKAGE_FOLDERS[p])]
    if not missing:
        return
    script = os.path.basename(sys.argv[0])
    interpreter = ""
    if any(importlib.util.find_spec(m) is None for m in modules) and sys.executable != "/usr/bin/python3":
        interpreter = " (or run it with /usr/bin/python3, not {})".format(sys.executable)
    sys.exit("{}: missing {}; install with scripts/setup --dev{}".format(script, ", ".join(missing), interpreter))
