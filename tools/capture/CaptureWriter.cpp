/*
 * Builds capture documents in memory and puts them on disk. A model entry comes first, with a
 * check vector made by running the model; it is then merged into the document at the target path
 * or into a fresh one, and the result is handed to the writer. The merge only reads the file, so a
 * merge that throws leaves it as it was.
 */
#include "CaptureWriter.h"

#include "model/CaptureDocument.h"
#include "ModelRun.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace capture
{
std::vector<float> checkInput()
{
    constexpr int length = 256;
    std::vector<float> x (length);
    // The amplitude grows linearly from 0 towards 0.9, and 1000 Hz at 48000 Hz is 48 samples a
    // cycle, so the 256 samples hold five and a third cycles.
    for (int k = 0; k < length; ++k)
        x[size_t (k)] =
            static_cast<float> (0.9 * k / length * std::sin (6.283185307179586 * 1000.0 * k / 48000.0));
    return x;
}

nlohmann::json makeModelEntry (int position, const nlohmann::json& model, nlohmann::json metadata)
{
    const auto input = checkInput();
    // The last argument asks for all-zero states, so whoever repeats the check must clear the
    // engine and not load the rest state.
    const auto output = runModel (model, input, 0, long (input.size()), true);
    return {{"position", position},
            {"metadata", std::move (metadata)},
            {"model", model},
            {"check", {{"input", input}, {"output", output}}}};
}

nlohmann::json mergeIntoCapture (const std::string& path, const nlohmann::json& entry,
                                 const std::string& name, const std::string& gear)
{
    nlohmann::json document = {{"nvx30d_capture", nvx30d::model::captureFormatVersion},
                               {"name", name},
                               {"gear", gear},
                               {"models", nlohmann::json::array()}};
    if (std::filesystem::exists (path))
    {
        // The validating reader runs only for its exceptions. The merge then works on the raw
        // JSON, which keeps fields this code does not know.
        try
        {
            (void)nvx30d::model::readCaptureDocument (path);
        }
        catch (const nvx30d::model::CaptureDocumentError& e)
        {
            throw std::runtime_error (std::string (e.what()) + " (choose another --out)");
        }
        std::ifstream file (path);
        document = nlohmann::json::parse (file);
        if (!name.empty())
            document["name"] = name;
        if (!gear.empty())
            document["gear"] = gear;
    }
    auto& models = document["models"];
    // Erasing invalidates the iterator, so the loop ends at the first match. The new entry goes
    // last: positions 0, 2, 5 with a new 2 become 0, 5, 2.
    for (auto it = models.begin(); it != models.end(); ++it)
        if ((*it)["position"] == entry["position"])
        {
            models.erase (it);
            break;
        }
    models.push_back (entry);
    return document;
}

void writeCapture (const std::string& path, const nlohmann::json& document)
{
    const std::string temporary = path + ".partial";
    {
        // The inner scope closes and flushes the stream before the rename; until then path keeps
        // its old content.
        std::ofstream file (temporary);
        file << document.dump() << '\n';
        if (!file)
            throw std::runtime_error (path + ": cannot be written");
    }
    std::filesystem::rename (temporary, path);
}
} // namespace capture
