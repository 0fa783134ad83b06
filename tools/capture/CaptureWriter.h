#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace capture
{
/** The input of every model's check vector: a short tone that rises into compression. */
[[nodiscard]] std::vector<float> checkInput();

/** One model entry of a capture document: the model document, its metadata and its check
    vector (the engine's output for checkInput() from a cleared state). */
[[nodiscard]] nlohmann::json makeModelEntry (int position, const nlohmann::json& model,
                                             nlohmann::json metadata);

/** The capture document at path with entry added (replacing one of the same position), or a
    new document when there is no file. Name and gear replace the document's when not empty.
    Throws std::runtime_error when the file exists but is no valid capture document. */
[[nodiscard]] nlohmann::json mergeIntoCapture (const std::string& path, const nlohmann::json& entry,
                                               const std::string& name, const std::string& gear);

/** Writes the document to a temporary file and renames it over path. */
void writeCapture (const std::string& path, const nlohmann::json& document);
} // namespace capture
