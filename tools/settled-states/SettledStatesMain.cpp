// Writes the C++ table of the settled states of model documents, so a processor starts from
// them without settling the models itself. Run by the build whenever a document changes.
// Usage: nvx30d_settled_states OUTPUT.cpp DOCUMENT.json...
#include "model/RT_LSTM.h"
#include "model/StateSettling.h"
#include "processor/SettledStateTable.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace
{
void writeValues (std::ostream& out, const float* values)
{
    out << "{";
    for (int i = 0; i < nvx30d::model::lstmHiddenSize; ++i)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%a", static_cast<double> (values[i]));
        out << (i == 0 ? "" : ",") << text << "f";
    }
    out << "}";
}

void writeState (std::ostream& out, const nvx30d::model::LstmState& state, const char* end)
{
    out << "        {";
    writeValues (out, state.hidden);
    out << ",\n         ";
    writeValues (out, state.cell);
    out << "}" << end;
}

/** Writes the entry of one document; false, with the reason on the error stream, for a document
    the engine refuses, which the table then leaves out (the processor reports it at run time). */
bool writeEntry (std::ostream& out, const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    auto engine = std::make_unique<RT_LSTM>();
    try
    {
        engine->load_json_text (text.data(), text.size(), path.c_str());
    }
    catch (const std::exception& e)
    {
        std::cerr << "nvx30d_settled_states: " << path << " left out: " << e.what() << "\n";
        return false;
    }
    if (engine->getInputSize() != 1 && engine->getInputSize() != 2)
        return false;

    const int size = static_cast<int> (text.size());
    out << "    {0x" << std::hex << nvx30d::processor::hashDocument (text.data(), size) << std::dec << "ull, "
        << size << ", {{{ // " << std::filesystem::path (path).filename().string() << "\n";
    const auto states = nvx30d::model::settleModel (*engine);
    for (const auto& state : states.levels)
        writeState (out, state, ",\n");
    out << "    }},\n";
    writeState (out, states.start, "\n");
    out << "    }},\n";
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: nvx30d_settled_states OUTPUT.cpp DOCUMENT.json...\n";
        return 2;
    }
    std::ostringstream out;
    out << "// Written by nvx30d_settled_states from the model documents at build time.\n"
        << "#include \"processor/SettledStateTable.h\"\n\n"
        << "namespace nvx30d::processor\n{\nconst SettledStateEntry settledStateTable[] = {\n";
    for (int i = 2; i < argc; ++i)
        writeEntry (out, argv[i]);
    out << "    {0, 0, {}}};\n} // namespace nvx30d::processor\n";

    // Written whole and then renamed, so a failed run leaves no half table for the next build.
    const std::string output = argv[1];
    const std::string partial = output + ".partial";
    {
        std::ofstream file (partial, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file)
        {
            std::cerr << "nvx30d_settled_states: cannot write " << partial << "\n";
            return 1;
        }
    }
    return std::rename (partial.c_str(), output.c_str()) == 0 ? 0 : 1;
}
