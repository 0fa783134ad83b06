/*
 * Builds one capture document over several merges and reads it back through readCaptureDocument.
 * Each step passes the existing file to mergeIntoCapture and writes the result to the same path,
 * so a write must finish before the next merge reads it.
 */
#include "CaptureWriter.h"
#include "model/CaptureDocument.h"
#include "resources/Resources.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
nlohmann::json entryFor (int position, int modelIndex)
{
    const auto r = resources::modelDocument (modelIndex);
    return capture::makeModelEntry (position, nlohmann::json::parse (r.data, r.data + r.size),
                                    {{"label", "test"}});
}
} // namespace

// Each run of train adds its position to the document; a position captured again is replaced.
TEST (CaptureWriter, AddsAndReplacesPositionsInADocumentTheReaderAccepts)
{
    ScopedTestEnvironment environment;
    const auto file = environment.getRoot().getChildFile ("c.json").getFullPathName().toStdString();
    capture::writeCapture (file, capture::mergeIntoCapture (file, entryFor (0, 5), "Name", "Gear"));
    capture::writeCapture (file, capture::mergeIntoCapture (file, entryFor (4, 1), "", ""));
    // Replacing position 0 drops its old entry and puts the new one last, so the order becomes 4,
    // 0.
    capture::writeCapture (file, capture::mergeIntoCapture (file, entryFor (0, 4), "", "New gear"));

    const auto read = nvx30d::model::readCaptureDocument (file);
    EXPECT_EQ (read.name, "Name");
    EXPECT_EQ (read.gear, "New gear");
    ASSERT_EQ (read.models.size(), 2u);
    EXPECT_EQ (read.models[0].position, 4);
    EXPECT_EQ (read.models[1].position, 0);
    const auto r = resources::modelDocument (4);
    EXPECT_EQ (read.models[1].modelText, nlohmann::json::parse (r.data, r.data + r.size).dump());

    const auto other = environment.getRoot().getChildFile ("other.json").getFullPathName().toStdString();
    std::ofstream (other) << "{}";
    // An existing file without capture content must make the merge throw instead of being treated
    // as a fresh document.
    EXPECT_THROW ((void)capture::mergeIntoCapture (other, entryFor (1, 3), "", ""), std::runtime_error);
}
