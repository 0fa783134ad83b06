/*
 * Pins down what a host sees of the processor: its fixed answers, its parameter table, the bus
 * layouts it takes and the bytes of its saved state. Each test gets a fresh processor from the
 * fixture, whose helpers set a parameter by its plain value, read it back and move state through
 * the two calls a host uses. The state tests make a blob by saving or by hand-building a value
 * tree, restore it, then compare parameter values and, in some, the tree's root properties or a
 * second save.
 */
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct ProcessorStateTest : testing::Test
{
    // Declared ahead of the processor, so it is set up before the processor is built and torn down
    // after the processor is gone.
    ScopedTestEnvironment environment;
    VerizidedAudioProcessor processor;

    // The id must be that of a registered parameter, since JUCE returns null for an unknown one.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.treeState->getParameter (id); }
    float value (const char* id) { return processor.treeState->getRawParameterValue (id)->load(); }
    // Goes through the normalised range as a host does: postgain -6 in -24 to 24 is sent as 18 /
    // 48 = 0.375, and value() then reads -6 again.
    void set (const char* id, float plainValue)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }
    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }
    void restore (const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }
    // Serialises a hand-edited tree in the stream format that DefaultBlobBytes decodes, so
    // restore() can take trees that save() would not produce.
    static juce::MemoryBlock toBlock (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream stream (block, false);
        tree.writeToStream (stream);
        return block;
    }
};
} // namespace

TEST_F (ProcessorStateTest, HostAnswers)
{
    EXPECT_EQ (processor.getName(), "NVX30D");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

// Saved sessions and automation depend on ids, ranges and steps, so a change in any of them should
// fail here.
TEST_F (ProcessorStateTest, ParameterTable)
{
    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        float minimum, maximum, step, defaultValue;
        const char* defaultText;
    };
    // Rows stand in the order of the parameter indices, because the loop pairs rows[i] with
    // params[i].
    const Row rows[] = {
        {ids::predrive, "PreAmp", "PreDrive", 0.01f, 2.0f, 0.0001f, 0.32f, "0.3200"},
        {ids::postgain, "Post Gain", "PostGain", -24.0f, 24.0f, 0.1f, 0.0f, "0.0"},
        {ids::mix, "Mix", "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "100.0"},
        {ids::drivetype, "Drive Switch", "DriveType", 0.0f, 5.0f, 1.0f, 0.0f, "0"},
    };

    const auto& params = processor.getParameters();
    // Stops the test on a wrong count, before the fixed indices 0 to 4 are used.
    ASSERT_EQ (params.size(), 5);
    for (int i = 0; i < 4; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        // The drive switch is a float parameter too; only its step of 1 makes it a switch with
        // whole positions.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_FLOAT_EQ (p->range.start, row.minimum);
        EXPECT_FLOAT_EQ (p->range.end, row.maximum);
        EXPECT_FLOAT_EQ (p->range.interval, row.step);
        EXPECT_FLOAT_EQ (p->range.skew, 1.0f);
        EXPECT_FLOAT_EQ (p->get(), row.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    // The power switch is the one bool parameter, so it has no range to compare and is checked
    // apart from the table.
    auto* power = dynamic_cast<juce::AudioParameterBool*> (params[4]);
    ASSERT_NE (power, nullptr);
    EXPECT_EQ (power->getParameterID(), ids::power);
    EXPECT_EQ (power->getName (100), "Main Power");
    EXPECT_EQ (power->getLabel(), "poweR Power");
    EXPECT_TRUE (power->get());
    EXPECT_EQ (power->getVersionHint(), 0);
}

// A property value: its byte count, a type marker and the payload.
juce::var readValue (juce::InputStream& in)
{
    return juce::var::readFromStream (in);
}

// The blob is JUCE's value-tree stream; decode it by hand so a change of format shows up.
TEST_F (ProcessorStateTest, DefaultBlobBytes)
{
    const auto blob = save();
    juce::MemoryInputStream in (blob, false);

    // The stream starts with the root's type and its property count; each property is a name
    // followed by a value.
    EXPECT_EQ (in.readString(), "NVX30D");
    EXPECT_EQ (in.readCompressedInt(), 2);

    EXPECT_EQ (in.readString(), "Current_Selected_Preset");
    // The count covers the marker byte, the seven letters of "Default" and the closing zero: 1 + 7
    // + 1 = 9.
    EXPECT_EQ (in.readCompressedInt(), 9);
    EXPECT_EQ (in.readByte(), 5);
    EXPECT_EQ (in.readString(), "Default");

    EXPECT_EQ (in.readString(), "Preset_Has_Been_Modified");
    // A count of 1 leaves room for the marker alone, so the marker itself carries the boolean.
    EXPECT_EQ (in.readCompressedInt(), 1);
    EXPECT_EQ (in.readByte(), 3);

    // After the root's properties comes the number of children, one for each parameter. They are
    // stored in alphabetical order of id, not in the order of the parameter table.
    EXPECT_EQ (in.readCompressedInt(), 5);
    const std::pair<const char*, double> children[] = {
        {"drivetype", 0.0}, {"mix", 100.0}, {"postgain", 0.0}, {"poweR power", 1.0}, {"predrive", 0.32},
    };
    for (const auto& [id, expected] : children)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (in.readString(), "PARAM");
        // A different count would shift every later read, so the test stops here instead of
        // reporting follow-on failures.
        ASSERT_EQ (in.readCompressedInt(), 2);
        EXPECT_EQ (in.readString(), "id");
        EXPECT_EQ (readValue (in).toString(), id);
        EXPECT_EQ (in.readString(), "value");
        // The parameter holds a float, and 0.32 as a float is not exactly the double 0.32, hence
        // the tolerance.
        EXPECT_NEAR (static_cast<double> (readValue (in)), expected, 1e-6);
        // Every node ends with its child count, and a parameter node has no children.
        EXPECT_EQ (in.readCompressedInt(), 0);
    }
    // Bytes left over would mean that something was added after the last parameter.
    EXPECT_TRUE (in.isExhausted());
}

// Moves all five parameters and both root properties off their saved values, so a part that the
// restore skips shows up as a leftover.
TEST_F (ProcessorStateTest, SaveChangeRestore)
{
    const auto saved = save();

    set (ids::predrive, 1.5f);
    set (ids::postgain, -6.0f);
    set (ids::mix, 40.0f);
    set (ids::drivetype, 3.0f);
    set (ids::power, 0.0f);
    processor.treeState->state.setProperty (ids::currentPreset, "Other", nullptr);
    processor.treeState->state.setProperty (ids::presetModified, true, nullptr);

    restore (saved);

    EXPECT_FLOAT_EQ (value (ids::predrive), 0.32f);
    EXPECT_FLOAT_EQ (value (ids::postgain), 0.0f);
    EXPECT_FLOAT_EQ (value (ids::mix), 100.0f);
    EXPECT_FLOAT_EQ (value (ids::drivetype), 0.0f);
    EXPECT_FLOAT_EQ (value (ids::power), 1.0f);
    EXPECT_EQ (processor.treeState->state[ids::currentPreset].toString(), "Default");
    EXPECT_FALSE (static_cast<bool> (processor.treeState->state[ids::presetModified]));
    // Saving again must give the same bytes, which also covers anything in the blob that the
    // checks above do not name.
    EXPECT_EQ (save(), saved);
}

// JUCE's parameter state copies changes into its tree on a timer, so a save that read the tree
// without flushing first could miss the 7.5 set just before. A second processor takes the blob, so
// the value can only have come from the bytes.
TEST_F (ProcessorStateTest, SaveRightAfterAChangeHoldsTheNewValue)
{
    set (ids::postgain, 7.5f);
    const auto saved = save();

    VerizidedAudioProcessor other;
    other.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    EXPECT_FLOAT_EQ (other.treeState->getRawParameterValue (ids::postgain)->load(), 7.5f);
}

TEST_F (ProcessorStateTest, RestoreWithoutMixKeepsMix)
{
    // The copy is independent of the live state, so editing it leaves the processor alone until
    // the restore.
    auto tree = processor.treeState->copyState();
    tree.removeChild (tree.getChildWithProperty ("id", ids::mix), nullptr);
    tree.getChildWithProperty ("id", ids::postgain).setProperty ("value", 12.0, nullptr);
    // Neither the default of 100 nor a value from the blob, so 25 after the restore proves that
    // the live value was kept.
    set (ids::mix, 25.0f);

    restore (toBlock (tree));

    EXPECT_FLOAT_EQ (value (ids::postgain), 12.0f);
    EXPECT_FLOAT_EQ (value (ids::mix), 25.0f);
    // The restored tree came without a mix node; one must exist again, or later saves would lose
    // the parameter.
    EXPECT_TRUE (processor.treeState->state.getChildWithProperty ("id", ids::mix).isValid());
}

// The root type is not compared with the processor's own: parameters are found by their id
// property, and the foreign root with its type and properties becomes the live state.
TEST_F (ProcessorStateTest, RestoreOfAnotherRootTypeMatchesById)
{
    juce::ValueTree other ("SomethingElse");
    other.setProperty (ids::currentPreset, "Foreign", nullptr);
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", ids::drivetype, nullptr);
    child.setProperty ("value", 4.0, nullptr);
    other.appendChild (child, nullptr);

    restore (toBlock (other));

    EXPECT_FLOAT_EQ (value (ids::drivetype), 4.0f);
    EXPECT_EQ (processor.treeState->state.getType().toString(), "SomethingElse");
    EXPECT_EQ (processor.treeState->state[ids::currentPreset].toString(), "Foreign");
}

// Postgain is moved off its default first, so a wrongful reset to defaults would be noticed as
// well.
TEST_F (ProcessorStateTest, BytesWithoutATreeChangeNothing)
{
    set (ids::postgain, 3.0f);
    const auto before = save();

    processor.setStateInformation (nullptr, 0);
    // A tree begins with its type name as a zero-terminated string; a leading zero makes that name
    // empty, which JUCE reads as an invalid tree.
    const char leadingZero[] = {0, 'N', 'V', 'X'};
    processor.setStateInformation (leadingZero, sizeof (leadingZero));

    EXPECT_EQ (save(), before);
}

TEST_F (ProcessorStateTest, DrivetypeSnapsToWholePositions)
{
    auto& p = parameter (ids::drivetype);
    // The normalised value is scaled by 5 and rounded: 0.29 gives 1.45 and lands on 1, 0.31 gives
    // 1.55 and lands on 2.
    const std::pair<float, float> cases[] = {{0.29f, 1.0f}, {0.31f, 2.0f}, {0.95f, 5.0f}, {0.05f, 0.0f}};
    for (const auto& [normalised, expected] : cases)
    {
        p.setValueNotifyingHost (normalised);
        EXPECT_FLOAT_EQ (value (ids::drivetype), expected) << normalised;
    }
}

TEST_F (ProcessorStateTest, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Input and output must match and be mono or stereo. The surround rows show that matching
    // alone is not enough, the mixed rows that two accepted sets cannot be combined.
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::quadraphonic(), Set::quadraphonic(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}
