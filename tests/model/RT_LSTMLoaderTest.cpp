/*
 * Checks how the engine reads model files: where each weight lands, how the input size is
 * converted, which members are ignored, and what is refused. Most tests build a valid document,
 * change it in memory and load it through a temporary file. Weight snapshots taken before and
 * after then show whether anything moved. Refused documents must leave the input size and the
 * weights of all slots untouched, whether the JSON library or the engine's own format check
 * throws. The final test covers the transpose helper on its own.
 */
#include "ModelDocument.h"

#include "model/RT_LSTM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using nvx30d::model::LstmGate;
using nvx30d::model::lstmHiddenSize;
using nvx30d::model::LstmWeightsView;
using nvx30d::model::ModelFormatError;
using nvx30d::model::test::loadDocument;
using nvx30d::model::test::makeModelDocument;
using nvx30d::model::test::makeRandomModelDocument;
using nvx30d::model::test::snapshotWeights;
using nvx30d::model::test::TemporaryModelFile;
using Json = nlohmann::json;

// The order here does not matter to the tests, because the row in the file is computed from the
// enumerator's value.
constexpr LstmGate gates[] = {LstmGate::input, LstmGate::forget, LstmGate::candidate, LstmGate::output};

// Every weight carries its own place: key number * 1e5 + row * 100 + column. All of them are
// exact in a float (below 2^24), so any misplaced value shows.
float distinctValue (const std::string& key, int row, int column)
{
    // The position in this list gives the key number, so key must be one of these six names; the
    // search below has no other end.
    const char* keys[] = {"rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0",
                          "rec.bias_hh_l0",   "lin.weight",       "lin.bias"};
    int keyNumber = 0;
    while (key != keys[keyNumber])
        ++keyNumber;
    // Numbering from 1 keeps each value away from the zero of an unloaded weight. Row 85, column 7
    // of the recurrent matrix gives 200000 + 8500 + 7 = 208507. Rows stay below 160 and columns
    // below 100, so no two places share a value.
    return static_cast<float> ((keyNumber + 1) * 100000 + row * 100 + column);
}

TEST (RT_LSTMLoader, DistinctWeightsLandInTheirGatesUnitsAndColumns)
{
    for (const int numInputs : {1, 2, 3})
    {
        SCOPED_TRACE (numInputs);
        RT_LSTM engine;
        loadDocument (engine, makeModelDocument (numInputs, distinctValue));
        EXPECT_EQ (engine.getInputSize(), numInputs);
        const LstmWeightsView w = engine.getSlotWeights (numInputs);

        // The examples of the format: row 45 of the kernel is W_f[0][5]; row 85, column 7 of the
        // recurrent matrix is U_c[7][5]; bias entry 130 of both vectors is b_o[10].
        EXPECT_EQ (w.getKernel (LstmGate::forget, 0, 5), distinctValue ("rec.weight_ih_l0", 45, 0));
        EXPECT_EQ (w.getRecurrent (LstmGate::candidate, 7, 5), distinctValue ("rec.weight_hh_l0", 85, 7));
        // The file holds two bias vectors and the engine keeps their sum: 313000 + 413000 =
        // 726000, still exact in a float.
        EXPECT_EQ (w.getBias (LstmGate::output, 10),
                   distinctValue ("rec.bias_ih_l0", 130, 0) + distinctValue ("rec.bias_hh_l0", 130, 0));

        // Counting gives one result per input size instead of a separate report for each of the
        // thousands of weights, 6761 of them for one input.
        int misplaced = 0;
        for (const LstmGate gate : gates)
            for (int unit = 0; unit < lstmHiddenSize; ++unit)
            {
                // The file stacks the gates in blocks of 40 rows, so forget, the second block, has
                // unit 5 at row 1 * 40 + 5 = 45. The file's row selects the unit and its column
                // the source, the reverse of the argument order in the view's getters.
                const int row = static_cast<int> (gate) * lstmHiddenSize + unit;
                for (int input = 0; input < numInputs; ++input)
                    misplaced +=
                        w.getKernel (gate, input, unit) != distinctValue ("rec.weight_ih_l0", row, input);
                for (int k = 0; k < lstmHiddenSize; ++k)
                    misplaced += w.getRecurrent (gate, k, unit) != distinctValue ("rec.weight_hh_l0", row, k);
                misplaced += w.getBias (gate, unit) != distinctValue ("rec.bias_ih_l0", row, 0) +
                                                           distinctValue ("rec.bias_hh_l0", row, 0);
            }
        for (int unit = 0; unit < lstmHiddenSize; ++unit)
            misplaced += w.getDense (unit) != distinctValue ("lin.weight", 0, unit);
        misplaced += w.getDenseBias() != distinctValue ("lin.bias", 0, 0);
        EXPECT_EQ (misplaced, 0);
    }
}

TEST (RT_LSTMLoader, InputSizeConvertsLikeTheLibrary)
{
    struct Case
    {
        const char* name;
        Json inputSize;
        int expectedSize;
        // False for sizes outside 1 to 3, which are accepted and reported but bring no weights.
        bool loadsSlot;
    };
    const Case cases[] = {
        {"1.0", 1.0, 1, true}, {"true", true, 1, true},    {"1.9 truncates", 1.9, 1, true},
        {"2.5", 2.5, 2, true}, {"4", 4, 4, false},         {"0", 0, 0, false},
        {"-1", -1, -1, false}, {"false", false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        RT_LSTM engine;
        // A size without a slot still needs a well-formed document, so it is built for one input
        // and slot 1 is the one watched for unwanted writes.
        const int slot = c.loadsSlot ? c.expectedSize : 1;
        Json document = makeModelDocument (slot, distinctValue);
        document["model_data"]["input_size"] = c.inputSize;
        ASSERT_NO_THROW (loadDocument (engine, document));
        EXPECT_EQ (engine.getInputSize(), c.expectedSize);
        // The dense bias stands for the whole slot: 600000 if the document was read, or the 0 of a
        // new engine if it was not.
        EXPECT_EQ (engine.getSlotWeights (slot).getDenseBias(),
                   c.loadsSlot ? distinctValue ("lin.bias", 0, 0) : 0.0f);
    }
}

TEST (RT_LSTMLoader, SizeOutsideTheSlotsReadsNoWeights)
{
    RT_LSTM engine;
    // Slot 1 gets non-zero weights first, so that clearing or overwriting it would show in the
    // snapshot.
    loadDocument (engine, makeRandomModelDocument (1, 7));
    const std::vector<float> before = snapshotWeights (engine);

    // Weights missing altogether are no error when the size names no slot.
    ASSERT_NO_THROW (loadDocument (engine, Json::parse (R"({"model_data": {"input_size": 4}})")));
    // The new size is adopted although no weights came with it, so it no longer matches the slot
    // loaded before.
    EXPECT_EQ (engine.getInputSize(), 4);
    EXPECT_EQ (snapshotWeights (engine), before);
}

TEST (RT_LSTMLoader, IgnoredMembersChangeNothing)
{
    Json document = makeRandomModelDocument (1, 8);
    RT_LSTM plain;
    loadDocument (plain, document);

    document["model_data"]["skip"] = 0;
    // A string here would raise a type error if the loader converted this member to a number, so a
    // successful load shows it is not converted.
    document["model_data"]["hidden_size"] = "forty";
    document["model_data"]["extra"] = {1, 2, 3};
    document["state_dict"]["rec.weight_ih_l1"] = "not read";
    document["comment"] = nullptr;
    RT_LSTM decorated;
    loadDocument (decorated, document);
    EXPECT_EQ (snapshotWeights (decorated), snapshotWeights (plain));
}

// A bad document fails with the given message and leaves everything as it was: the input size,
// every weight of every slot, and (through the weights) the output.
struct BadDocument
{
    const char* name;
    // The input count the document is built for before it is spoiled. It can differ from the size
    // the file then claims: one case builds a single column and sets input_size to 2.
    int numInputs;
    void (*spoil) (Json& document);
    const char* expectedMessage; // a part of the exception's message
    bool isLibraryError;         // an nlohmann::json::exception, otherwise ModelFormatError
};

// Each entry spoils one thing in a valid document. A missing member is reported as null, so
// erasing a key gives the same kind of type error as storing null. The numeric limits are crossed
// clearly: 1e39 exceeds the largest float, about 3.4e38, and 1e12 exceeds the largest 32-bit int,
// 2147483647.
const BadDocument badDocuments[] = {
    {"no input size", 1, [] (Json& d) { d["model_data"].erase ("input_size"); },
     "type must be number, but is null", true},
    {"input size as string", 1, [] (Json& d) { d["model_data"]["input_size"] = "1"; },
     "type must be number, but is string", true},
    {"no kernel", 1, [] (Json& d) { d["state_dict"].erase ("rec.weight_ih_l0"); },
     "type must be array, but is null", true},
    {"no recurrent matrix", 2, [] (Json& d) { d["state_dict"].erase ("rec.weight_hh_l0"); },
     "type must be array, but is null", true},
    {"no input bias", 1, [] (Json& d) { d["state_dict"].erase ("rec.bias_ih_l0"); },
     "type must be array, but is null", true},
    {"no hidden bias", 1, [] (Json& d) { d["state_dict"].erase ("rec.bias_hh_l0"); },
     "type must be array, but is null", true},
    {"no dense weights", 1, [] (Json& d) { d["state_dict"].erase ("lin.weight"); },
     "type must be array, but is null", true},
    {"no dense bias", 1, [] (Json& d) { d["state_dict"].erase ("lin.bias"); },
     "type must be array, but is null", true},
    {"no state_dict", 1, [] (Json& d) { d.erase ("state_dict"); }, "type must be array, but is null", true},
    {"string in a weight row", 1, [] (Json& d) { d["state_dict"]["rec.weight_hh_l0"][3][5] = "0.5"; },
     "type must be number, but is string", true},
    {"null in the dense bias", 1, [] (Json& d) { d["state_dict"]["lin.bias"][0] = nullptr; },
     "type must be number, but is null", true},
    {"flat kernel", 1,
     [] (Json& d) {
         // Two numbers where 160 rows are due break both type and shape. The expected message is
         // the type error, so conversion has to come before the row count is checked.
         d["state_dict"]["rec.weight_ih_l0"] = Json::array ({1.0, 2.0});
     },
     "type must be array, but is number", true},
    {"object as bias", 1, [] (Json& d) { d["state_dict"]["rec.bias_hh_l0"] = Json::object(); },
     "type must be array, but is object", true},
    {"model_data as a number", 1, [] (Json& d) { d["model_data"] = 3; },
     "unresolved reference token 'input_size'", true},
    {"state_dict as an array", 1, [] (Json& d) { d["state_dict"] = Json::array ({1}); },
     "array index 'rec.weight_ih_l0' is not a number", true},
    {"short kernel", 1, [] (Json& d) { d["state_dict"]["rec.weight_ih_l0"].erase (159); },
     "rec.weight_ih_l0 has 159 rows, expected 160 rows of 1", false},
    {"kernel of 1 column for 2 inputs", 1, [] (Json& d) { d["model_data"]["input_size"] = 2; },
     "rec.weight_ih_l0 row 0 has 1 columns, expected 160 rows of 2", false},
    {"ragged recurrent row", 1, [] (Json& d) { d["state_dict"]["rec.weight_hh_l0"][17].erase (39); },
     "rec.weight_hh_l0 row 17 has 39 columns, expected 160 rows of 40", false},
    {"another hidden size", 1,
     [] (Json& d)
     {
         // Each row grows to 41 columns, and the message names row 0 because that is the first one
         // found wrong.
         for (auto& row : d["state_dict"]["rec.weight_hh_l0"])
             row.push_back (0.0);
     },
     "rec.weight_hh_l0 row 0 has 41 columns, expected 160 rows of 40", false},
    {"long hidden bias", 1, [] (Json& d) { d["state_dict"]["rec.bias_hh_l0"].push_back (0.0); },
     "rec.bias_hh_l0 has 161 entries, expected 160", false},
    {"two dense rows", 1,
     [] (Json& d) { d["state_dict"]["lin.weight"].push_back (d["state_dict"]["lin.weight"][0]); },
     "lin.weight has 2 rows, expected 1 rows of 40", false},
    {"empty dense bias", 1, [] (Json& d) { d["state_dict"]["lin.bias"] = Json::array(); },
     "lin.bias has 0 entries, expected 1", false},
    {"weight beyond float", 1, [] (Json& d) { d["state_dict"]["rec.weight_hh_l0"][2][3] = 1e39; },
     "rec.weight_hh_l0 row 2, column 3 does not fit a 32-bit float", false},
    {"input size beyond int", 1, [] (Json& d) { d["model_data"]["input_size"] = 1e12; },
     "/model_data/input_size is 1000000000000.0, which does not fit an int", false},
};

TEST (RT_LSTMLoader, BadDocumentsAreRefusedWithNothingChanged)
{
    for (const BadDocument& bad : badDocuments)
    {
        SCOPED_TRACE (bad.name);
        RT_LSTM engine;
        loadDocument (engine, makeRandomModelDocument (2, 9));
        // The order matters: slot 2 keeps its weights from the load before, and the last load
        // leaves the input size at 1, the value expected after the failure. A partial load into
        // either slot would then show.
        loadDocument (engine, makeRandomModelDocument (1, 10));
        const std::vector<float> before = snapshotWeights (engine);

        Json document = makeModelDocument (bad.numInputs, distinctValue);
        bad.spoil (document);
        // Declared outside the try block because the handler below compares the message with this
        // path.
        const TemporaryModelFile file (document);
        try
        {
            engine.load_json (file.path());
            // This failure is not fatal, so the state checks below and the remaining documents
            // still run.
            ADD_FAILURE() << "no exception";
        }
        catch (const nlohmann::json::exception& error)
        {
            EXPECT_TRUE (bad.isLibraryError) << error.what();
            // Only a part is matched because the library puts its own exception name and number
            // before the text.
            EXPECT_NE (std::string (error.what()).find (bad.expectedMessage), std::string::npos)
                << error.what();
        }
        catch (const ModelFormatError& error)
        {
            EXPECT_FALSE (bad.isLibraryError) << error.what();
            EXPECT_NE (std::string (error.what()).find (bad.expectedMessage), std::string::npos)
                << error.what();
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the message begins with the path.
            EXPECT_EQ (std::string (error.what()).rfind (file.path(), 0), 0u)
                << "names the file: " << error.what();
        }
        EXPECT_EQ (engine.getInputSize(), 1);
        EXPECT_EQ (snapshotWeights (engine), before);
    }
}

TEST (RT_LSTMLoader, UnreadableFilesAreParseErrors)
{
    const TemporaryModelFile empty (std::string{});
    // The text opens two objects and closes one, so the parser meets the end of input too early.
    // The explicit std::string is needed because a bare literal converts equally well to a string
    // or a JSON value, which makes the constructor call ambiguous.
    const TemporaryModelFile notJson (std::string ("{\"model_data\": {\"input_size\": 1}"));
    // The folder exists as long as the empty file object does, so only the file itself is absent.
    const std::string missing = std::string (empty.path()) + ".missing";
    for (const char* path : {empty.path(), notJson.path(), missing.c_str()})
    {
        SCOPED_TRACE (path);
        RT_LSTM engine;
        EXPECT_THROW (engine.load_json (path), nlohmann::json::parse_error);
        // A new engine reports size 1, and a failed parse must not change that.
        EXPECT_EQ (engine.getInputSize(), 1);
    }
}

TEST (RT_LSTMLoader, TransposeSwapsRowsAndColumns)
{
    const std::vector<std::vector<float>> matrix = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}};
    const std::vector<std::vector<float>> expected = {{1.0f, 4.0f}, {2.0f, 5.0f}, {3.0f, 6.0f}};
    EXPECT_EQ (RT_LSTM::transpose (matrix), expected);
    EXPECT_EQ (RT_LSTM::transpose (RT_LSTM::transpose (matrix)), matrix);
    // An empty matrix has no first row to take a column count from, so it must give an empty
    // result rather than fail.
    EXPECT_TRUE (RT_LSTM::transpose ({}).empty());
    // The second row is shorter than the first, so reading its column 1 must throw instead of
    // running past the end. The cast discards the result, which is not needed here.
    EXPECT_THROW ((void)RT_LSTM::transpose ({{1.0f, 2.0f}, {3.0f}}), std::out_of_range);
}
} // namespace
