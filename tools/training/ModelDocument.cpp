/*
 * Converts a flat parameter vector to a JSON model document and back. Saving builds the whole text
 * in memory and then replaces the target file through a temporary one. Loading parses the file,
 * checks the model shape and copies each named array to its place in the vector. Both directions
 * take their positions from the same layout offsets, so a key, shape or offset changed on one side
 * must change on the other. Failed checks and file errors are thrown as TrainingError with the
 * path in the message.
 */
#include "ModelDocument.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace nvx30d::training
{

namespace
{
// Narrowing to float first gives the shortest text that reads back as the same float: 0.1f becomes
// 0.1, not 0.10000000149011612. std::to_chars also ignores the locale, so the decimal separator is
// always a point.
void appendNumber (std::string& out, double value)
{
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), static_cast<float> (value));
    // std::to_chars writes no terminating zero, so the end comes from result.ptr.
    out.append (buffer, result.ptr);
}

void appendVector (std::string& out, const ParameterVector& p, int offset, int count)
{
    out += '[';
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            out += ", ";
        appendNumber (out, p[static_cast<size_t> (offset + i)]);
    }
    out += ']';
}

// Rows lie one after another in p: with 40 columns, row 2 starts at offset + 80.
void appendMatrix (std::string& out, const ParameterVector& p, int offset, int rows, int columns)
{
    out += '[';
    for (int r = 0; r < rows; ++r)
    {
        if (r > 0)
            out += ", ";
        appendVector (out, p, offset + r * columns, columns);
    }
    out += ']';
}

// The result refers into parent, which must outlive it. The key is checked first because
// operator[] on a const object requires the key to exist.
const nlohmann::json& member (const nlohmann::json& parent, const char* name, const std::string& where)
{
    if (!parent.is_object() || !parent.contains (name))
        throw TrainingError (where + ": missing \"" + name + "\"");
    return parent[name];
}

// The length must match exactly, so a short or long array can't leave gaps or spill into the next
// block of p.
void readNumbers (const nlohmann::json& array, int expected, const std::string& where, ParameterVector& p,
                  int offset)
{
    if (!array.is_array() || static_cast<int> (array.size()) != expected)
        throw TrainingError (
            where + ": expected an array of " + std::to_string (expected) + " numbers, found " +
            (array.is_array() ? std::to_string (array.size()) + " entries" : array.type_name()));
    for (int i = 0; i < expected; ++i)
    {
        const auto& value = array[static_cast<size_t> (i)];
        if (!value.is_number() || !std::isfinite (value.get<double>()))
            throw TrainingError (where + "[" + std::to_string (i) + "]: expected a finite number");
        p[static_cast<size_t> (offset + i)] = static_cast<float> (value.get<double>());
    }
}

void readMatrix (const nlohmann::json& array, int rows, int columns, const std::string& where,
                 ParameterVector& p, int offset)
{
    if (!array.is_array() || static_cast<int> (array.size()) != rows)
        throw TrainingError (where + ": expected " + std::to_string (rows) + " rows, found " +
                             (array.is_array() ? std::to_string (array.size()) : array.type_name()));
    for (int r = 0; r < rows; ++r)
        readNumbers (array[static_cast<size_t> (r)], columns, where + "[" + std::to_string (r) + "]", p,
                     offset + r * columns);
}
} // namespace

// Readers of path find the old content or the complete new one, since the data reaches that name
// only by the final rename.
void writeFileAtomically (const std::string& path, const std::string& data)
{
    const std::string temporary = path + ".tmp";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream file (temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            throw TrainingError (temporary + ": cannot create file");
        file.write (data.data(), static_cast<std::streamsize> (data.size()));
        // Flushing before the check brings out errors of data still buffered, such as a full disk.
        file.flush();
        if (!file)
            throw TrainingError (temporary + ": write failed");
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        // The previous file at path stays as it was; only the temporary copy is dropped.
        std::remove (temporary.c_str());
        throw TrainingError (path + ": cannot replace file");
    }
}

namespace modeldocument
{

std::string toJson (const ParameterVector& p)
{
    std::string out;
    // Only a capacity hint to avoid repeated reallocation; longer text still fits.
    out.reserve (160000);
    // This header is fixed text, so its hidden_size must be kept equal to numUnits, which load
    // compares it with.
    out += "{\"model_data\": {\"model\": \"SimpleRNN\", \"input_size\": 1, \"skip\": 1, \"output_size\": 1, "
           "\"unit_type\": \"LSTM\", \"num_layers\": 1, \"hidden_size\": 40, \"bias_fl\": true}, "
           "\"state_dict\": {";
    out += "\"rec.weight_ih_l0\": ";
    // A single column still gives nested rows, [[a], [b], ...], as readMatrix expects.
    appendMatrix (out, p, layout::weightIh, numGateRows, 1);
    out += ", \"rec.weight_hh_l0\": ";
    appendMatrix (out, p, layout::weightHh, numGateRows, numUnits);
    out += ", \"rec.bias_ih_l0\": ";
    appendVector (out, p, layout::biasIh, numGateRows);
    out += ", \"rec.bias_hh_l0\": ";
    appendVector (out, p, layout::biasHh, numGateRows);
    out += ", \"lin.weight\": ";
    // One row of numUnits weights, again nested: [[w0, w1, ...]].
    appendMatrix (out, p, layout::linWeight, 1, numUnits);
    out += ", \"lin.bias\": ";
    appendVector (out, p, layout::linBias, 1);
    out += "}}";
    return out;
}

void save (const std::string& path, const ParameterVector& parameters)
{
    writeFileAtomically (path, toJson (parameters));
}

ParameterVector load (const std::string& path)
{
    std::ifstream file (path);
    if (!file)
        throw TrainingError (path + ": cannot open model document");
    nlohmann::json document;
    try
    {
        // Parser errors are rethrown as TrainingError, so callers handle one type for a bad
        // document.
        document = nlohmann::json::parse (file);
    }
    catch (const nlohmann::json::exception& e)
    {
        throw TrainingError (path + ": not JSON (" + e.what() + ")");
    }

    const auto& modelData = member (document, "model_data", path);
    const auto& inputSize = member (modelData, "input_size", path + ": model_data");
    // Compared as a double, so both 1 and 1.0 pass.
    if (!inputSize.is_number() || inputSize.get<double>() != 1.0)
        throw TrainingError (path + ": model_data/input_size is " + inputSize.dump() + ", expected 1");
    // hidden_size may be absent; the array lengths checked below still enforce the size.
    if (modelData.contains ("hidden_size") && modelData["hidden_size"] != numUnits)
        throw TrainingError (path + ": model_data/hidden_size is " + modelData["hidden_size"].dump() +
                             ", expected 40");

    const auto& stateDict = member (document, "state_dict", path);
    const std::string where = path + ": state_dict/";
    // Filled block by block; a failed check throws, so a partly filled vector is never returned.
    ParameterVector p{};
    readMatrix (member (stateDict, "rec.weight_ih_l0", where), numGateRows, 1, where + "rec.weight_ih_l0", p,
                layout::weightIh);
    readMatrix (member (stateDict, "rec.weight_hh_l0", where), numGateRows, numUnits,
                where + "rec.weight_hh_l0", p, layout::weightHh);
    readNumbers (member (stateDict, "rec.bias_ih_l0", where), numGateRows, where + "rec.bias_ih_l0", p,
                 layout::biasIh);
    readNumbers (member (stateDict, "rec.bias_hh_l0", where), numGateRows, where + "rec.bias_hh_l0", p,
                 layout::biasHh);
    readMatrix (member (stateDict, "lin.weight", where), 1, numUnits, where + "lin.weight", p,
                layout::linWeight);
    readNumbers (member (stateDict, "lin.bias", where), 1, where + "lin.bias", p, layout::linBias);
    return p;
}

} // namespace modeldocument
} // namespace nvx30d::training
