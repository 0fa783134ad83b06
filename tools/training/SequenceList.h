#pragma once

#include "BatchTrainer.h"

#include <string>
#include <vector>

namespace nvx30d::training
{

/** One input/target pair loaded into memory. */
struct Sequence
{
    std::string inputPath, targetPath;
    std::vector<float> input, target;

    [[nodiscard]] SequenceView getView() const noexcept
    {
        return {input.data(), target.data(), static_cast<int> (input.size())};
    }
};

/** Reads a list file (one "input-path target-path" pair per line; empty lines and lines starting with '#'
    skipped; relative paths taken from the list file's folder) and loads every pair. Throws TrainingError
    naming the list file and line for a malformed line, an unreadable audio file, input and target of
    different lengths, a sequence of minimumLength samples or fewer, or a list without sequences. */
[[nodiscard]] std::vector<Sequence> loadSequenceList (const std::string& listPath, int minimumLength);

} // namespace nvx30d::training
