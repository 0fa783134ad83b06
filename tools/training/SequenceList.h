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
    bool hasHighFrequencyTerm = true;

    [[nodiscard]] SequenceView getView() const noexcept
    {
        return {input.data(), target.data(), static_cast<int> (input.size()), hasHighFrequencyTerm};
    }
};

/** One line of a list file, its paths resolved; where names the file and line for messages. */
struct ListEntry
{
    std::string inputPath, targetPath, where;
};

/** Reads the pairs of a list file without loading them; throws TrainingError for a malformed line or a
    list without pairs. */
[[nodiscard]] std::vector<ListEntry> readSequenceList (const std::string& listPath);

/** Reads a list file (one "input-path target-path" pair per line; empty lines and lines starting with '#'
    skipped; relative paths taken from the list file's folder) and loads every pair. Throws TrainingError
    naming the list file and line for a malformed line, an unreadable audio file, input and target of
    different lengths, a sequence of minimumLength samples or fewer, or a list without sequences. */
[[nodiscard]] std::vector<Sequence> loadSequenceList (const std::string& listPath, int minimumLength);

/** Keeps the high-frequency term of the loss for the sequences whose input and target paths the list
    file names, and switches it off for every other one. */
void limitHighFrequencyTerm (std::vector<Sequence>& sequences, const std::string& listPath);

} // namespace nvx30d::training
