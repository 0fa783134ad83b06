#pragma once

#include "TrainerTypes.h"

#include <string>

namespace nvx30d::training
{

/** Model documents: the JSON the plug-in's loader reads, with "model_data" and "state_dict". */
namespace modeldocument
{

/** Writes the parameters as compact JSON (", " and ": " separators), tensors in PyTorch row order, every
    number the shortest decimal that reads back as the same 32-bit float. */
[[nodiscard]] std::string toJson (const ParameterVector& parameters);

/** Writes toJson to path through a temporary file and a rename, so that the file is never half
    written. Throws TrainingError when it cannot be written. */
void save (const std::string& path, const ParameterVector& parameters);

/** Reads a document of this network (input_size 1, 40 units, the six tensors in their shapes). Throws
    TrainingError naming the file and the field for anything else. */
[[nodiscard]] ParameterVector load (const std::string& path);

} // namespace modeldocument

/** Writes data to path through path + ".tmp", flushed, then renamed over path. Throws TrainingError. */
void writeFileAtomically (const std::string& path, const std::string& data);

} // namespace nvx30d::training
