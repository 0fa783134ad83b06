/*
 * Takes a preset box through loading a capture, refusing a broken file, cancelling the dialog and
 * returning to the built-in models. A scripted chooser records each request until the test answers
 * or cancels it, so the dialog steps run without a user. The capture name must survive a refusal
 * and a cancel, and only the return to the built-in models clears it.
 */
#include "presets/PresetBox.h"
#include "PresetTestSupport.h"
#include "processor/CaptureTestSupport.h"
#include "processor/PluginProcessor.h"
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct PresetBoxCaptureTest : testing::Test
{
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;
    ScriptedFileChooser& chooser = installScriptedChooser (*processor.presetManager);
    // Built last because it is handed the processor's preset manager.
    std::unique_ptr<PresetBox> box = std::make_unique<PresetBox> (*processor.presetManager);

    void TearDown() override
    {
        // The box goes first, and messages still pending then run while the processor exists.
        box.reset();
        drainMessages();
    }
};
} // namespace

// "Load capture..." opens on the captures folder beside the presets, plays the chosen capture
// and shows its name; a refused file is reported and changes nothing; "Built-in models" ends it.
TEST_F (PresetBoxCaptureTest, LoadsACaptureShowsItsNameAndGoesBack)
{
    const auto folder = environment.getPresetDirectory().getSiblingFile ("Captures");
    EXPECT_EQ (box->getCaptureDirectory(), folder);
    const auto numPresetItems = box->getNumItems();

    box->chooseCapture();
    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].initialFile, folder);
    // The dialog opens on this folder, so it must exist by now.
    EXPECT_TRUE (folder.isDirectory());
    const auto capture = capturetest::writeFile (
        folder, "Bench.json",
        capturetest::captureDocument ({{0, processortest::modelDocument (0.2f, 4)}}, "Bench"));
    chooser.answer (capture);
    EXPECT_EQ (processor.getCaptureName(), "Bench");
    EXPECT_EQ (box->getCaptureText(), "Bench");
    EXPECT_TRUE (chooser.errors.isEmpty());
    EXPECT_EQ (box->getNumItems(), numPresetItems) << "the capture items are not preset items";

    box->chooseCapture();
    // A lone brace is incomplete JSON, so the file cannot be parsed.
    chooser.answer (capturetest::writeFile (folder, "Broken.json", "{"));
    ASSERT_EQ (chooser.errors.size(), 1);
    EXPECT_TRUE (chooser.errors[0].startsWith ("Capture not loaded: cannot load capture "))
        << chooser.errors[0];
    EXPECT_EQ (box->getCaptureText(), "Bench");

    box->chooseCapture();
    chooser.cancel();
    EXPECT_EQ (box->getCaptureText(), "Bench");

    box->useBuiltInModels();
    EXPECT_EQ (processor.getCaptureName(), "");
    EXPECT_EQ (box->getCaptureText(), "");
}
