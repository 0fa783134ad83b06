/*
 * Exercises parseCaptureDocument and readCaptureDocument with documents built from the models in
 * the program's resources. entry() runs a model through RT_LSTM to make a matching check vector,
 * capture() wraps entries in the format's outer object, and the refusal tests then spoil one part
 * of such a document. Because the parser compares the model with its check vector, stored outputs
 * must come from the very weights stored beside them. Errors are expected as CaptureDocumentError
 * with a fragment of known text.
 */
#include "model/CaptureDocument.h"
#include "model/RT_LSTM.h"
#include "resources/Resources.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <memory>
#include <sys/stat.h>

using nvx30d::model::CaptureDocumentError;

namespace
{
nlohmann::json shippedModel (int index)
{
    const auto r = resources::modelDocument (index);
    return nlohmann::json::parse (r.data, r.data + r.size);
}

/** A capture entry whose check vector is what the engine gives for a rising tone. */
nlohmann::json entry (int position, int modelIndex)
{
    std::vector<float> input (128), output (128);
    for (size_t k = 0; k < input.size(); ++k)
        input[k] = 0.8f * float (k) / 128.0f * std::sin (0.13f * float (k));
    const auto model = shippedModel (modelIndex);
    const auto text = model.dump();
    auto engine = std::make_unique<RT_LSTM>();
    engine->load_json_text (text.data(), text.size(), "test");
    // Recurrent state carries over between samples, so the run begins from a reset; the stored
    // output must not depend on what the engine did before.
    engine->reset();
    engine->process (input.data(), output.data(), int (input.size()));
    return {{"position", position}, {"model", model}, {"check", {{"input", input}, {"output", output}}}};
}

nlohmann::json capture (std::initializer_list<nlohmann::json> models)
{
    return {{"nvx30d_capture", 1}, {"name", "Test"}, {"gear", "bench"}, {"models", models}};
}

void expectRefused (const std::string& text, const std::string& reason)
{
    try
    {
        (void)nvx30d::model::parseCaptureDocument (text, "test.json");
        ADD_FAILURE() << "accepted; expected: " << reason;
    }
    catch (const CaptureDocumentError& e)
    {
        EXPECT_NE (std::string (e.what()).find (reason), std::string::npos) << e.what();
        EXPECT_EQ (std::string (e.what()).find ('\n'), std::string::npos);
    }
}
} // namespace

TEST (CaptureDocument, ReadsAValidCaptureAndPicksTheNearestPosition)
{
    const auto parsed =
        nvx30d::model::parseCaptureDocument (capture ({entry (0, 5), entry (3, 2)}).dump(), "t");
    EXPECT_EQ (parsed.name, "Test");
    EXPECT_EQ (parsed.gear, "bench");
    ASSERT_EQ (parsed.models.size(), 2u);
    // Positions 0 and 3 captured: 1 is nearer 0, 2 nearer 3, 4 and 5 take 3.
    const std::size_t expected[6] = {0, 0, 1, 1, 1, 1};
    for (int p = 0; p < 6; ++p)
        EXPECT_EQ (parsed.modelForPosition (p), expected[p]) << "position " << p;

    // Position 3 is one step from both 4 and 2. Listing 4 first shows that the choice does not
    // simply follow document order, and comparing the position, not the index, keeps the check
    // independent of how the parser orders its models.
    const auto tie = nvx30d::model::parseCaptureDocument (capture ({entry (4, 1), entry (2, 3)}).dump(), "t");
    EXPECT_EQ (tie.models[tie.modelForPosition (3)].position, 2) << "a tie goes to the slower position";
}

TEST (CaptureDocument, RefusesHostileDocumentsWithOneLine)
{
    auto damaged = capture ({entry (1, 4)});
    // One of 128 output samples moves by 0.01, which must already exceed the tolerance of the
    // comparison.
    damaged["models"][0]["check"]["output"][40] =
        damaged["models"][0]["check"]["output"][40].get<double>() + 0.01;
    auto edited = capture ({entry (1, 4)});
    // Here the weights change and the check vector stays, the opposite of the damaged case, and
    // the same message is due.
    edited["models"][0]["model"]["state_dict"]["lin.bias"][0] = 0.5;
    auto badShape = capture ({entry (1, 4)});
    // Dropping one value from the weight row must be reported as a load failure, not as a mismatch
    // with the check vector.
    badShape["models"][0]["model"]["state_dict"]["lin.weight"][0].erase (0);
    auto shortCheck = capture ({entry (1, 4)});
    shortCheck["models"][0]["check"]["output"].erase (0);
    auto notNumber = capture ({entry (1, 4)});
    notNumber["models"][0]["check"]["input"][3] = "x";
    auto future = capture ({entry (1, 4)});
    future["nvx30d_capture"] = 2;

    // The seven-entry document also repeats position 5, so it must be refused for its count rather
    // than for the duplicate. The text [1, 2] is valid JSON, but the top level has to be an
    // object.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"nvx30d_capture\": 1, ", "not a JSON document"},
        {"[1, 2]", "not a JSON document"},
        {"{\"model_data\": {}}", "not a capture document"},
        {future.dump(), "format 2"},
        {capture ({}).dump(), "1 to 6 models"},
        {capture ({entry (0, 5), entry (1, 4), entry (2, 3), entry (3, 2), entry (4, 1), entry (5, 0),
                   entry (5, 0)})
             .dump(),
         "1 to 6 models"},
        {capture ({entry (2, 3), entry (2, 4)}).dump(), "two models for position 2"},
        {capture ({entry (6, 3)}).dump(), "no position from 0 to 5"},
        {damaged.dump(), "does not reproduce its stored output"},
        {edited.dump(), "does not reproduce its stored output"},
        {badShape.dump(), "does not load"},
        {shortCheck.dump(), "differ in length"},
        {notNumber.dump(), "not a finite number"},
    };
    for (const auto& [text, reason] : cases)
        expectRefused (text, reason);
}

TEST (CaptureDocument, ReadsOnlyRegularFilesWithinTheSizeLimit)
{
    ScopedTestEnvironment environment;
    const auto folder = environment.getRoot();
    const auto good = folder.getChildFile ("good.json").getFullPathName().toStdString();
    // The temporary stream closes at the end of the statement, so the content is flushed before
    // the reader opens the file.
    std::ofstream (good) << capture ({entry (0, 5)}).dump();
    EXPECT_EQ (nvx30d::model::readCaptureDocument (good).models.size(), 1u);

    const auto large = folder.getChildFile ("large.json").getFullPathName().toStdString();
    std::ofstream (large) << std::string (nvx30d::model::maxCaptureDocumentBytes + 1, ' ');
    const auto fifo = folder.getChildFile ("fifo.json").getFullPathName().toStdString();
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // reader that simply opened it would hang the test instead of refusing the path.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    const std::pair<std::string, std::string> cases[] = {
        {large, "larger than"},
        {fifo, "not a regular file"},
        {folder.getFullPathName().toStdString(), "not a regular file"},
        {folder.getChildFile ("missing.json").getFullPathName().toStdString(), "No such file"},
    };
    for (const auto& [path, reason] : cases)
    {
        try
        {
            (void)nvx30d::model::readCaptureDocument (path);
            ADD_FAILURE() << path << " was read";
        }
        catch (const CaptureDocumentError& e)
        {
            EXPECT_NE (std::string (e.what()).find (reason), std::string::npos) << e.what();
            EXPECT_NE (std::string (e.what()).find (path), std::string::npos) << e.what();
        }
    }
}
