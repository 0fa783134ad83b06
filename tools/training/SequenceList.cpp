/*
 * Turns a text list of path pairs into audio sequences in memory, and uses a second such list to
 * choose which of them keep the high-frequency loss term. Both public loaders go through the same
 * line parser, so they accept the same format and resolve paths alike. Loading stops at the first
 * bad pair by throwing, so a caller gets every listed pair or none.
 */
#include "SequenceList.h"

#include "AudioFileReader.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace nvx30d::training
{

namespace
{
std::string resolvePath (const std::string& listPath, const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    const auto slash = listPath.find_last_of ('/');
    // Keeps the slash: "data/train.txt" with "a.wav" gives "data/a.wav". A list path without a
    // slash leaves the path relative to the working directory.
    return slash == std::string::npos ? path : listPath.substr (0, slash + 1) + path;
}
} // namespace

std::vector<ListEntry> readSequenceList (const std::string& listPath)
{
    std::ifstream file (listPath);
    if (!file)
        throw TrainingError (listPath + ": cannot open list file");

    std::vector<ListEntry> entries;
    std::string line;
    int lineNumber = 0;
    while (std::getline (file, line))
    {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream fields (line);
        std::string first, second, extra;
        if (!(fields >> first) || first.front() == '#')
            continue;
        const std::string where = listPath + ":" + std::to_string (lineNumber) + ": ";
        // Fields split at whitespace, so a path containing a space counts as extra fields and is
        // rejected.
        if (!(fields >> second) || (fields >> extra))
            throw TrainingError (where + "expected 'input-path target-path', found '" + line + "'");
        entries.push_back ({resolvePath (listPath, first), resolvePath (listPath, second), where});
    }
    // Reaching the end of the file sets only eofbit and failbit; badbit distinguishes a real read
    // failure from a normal end.
    if (file.bad())
        throw TrainingError (listPath + ": read error");
    if (entries.empty())
        throw TrainingError (listPath + ": no sequences listed");
    return entries;
}

std::vector<Sequence> loadSequenceList (const std::string& listPath, int minimumLength)
{
    std::vector<Sequence> sequences;
    for (const auto& entry : readSequenceList (listPath))
    {
        const std::string& where = entry.where;
        Sequence s;
        s.inputPath = entry.inputPath;
        s.targetPath = entry.targetPath;
        try
        {
            s.input = readAudioFile (s.inputPath);
            s.target = readAudioFile (s.targetPath);
        }
        catch (const TrainingError& e)
        {
            throw TrainingError (where + e.what());
        }
        if (s.input.size() != s.target.size())
            throw TrainingError (where + "input " + s.inputPath + " has " + std::to_string (s.input.size()) +
                                 " samples, target " + s.targetPath + " has " +
                                 std::to_string (s.target.size()));
        // Sequence::getView casts the size to int, so the length has to fit.
        if (s.input.size() > static_cast<size_t> (INT_MAX))
            throw TrainingError (where + s.inputPath + " is too long");
        // With minimumLength 1000, 1000 samples are rejected and 1001 pass, leaving at least one
        // sample after the warm-up.
        if (static_cast<long long> (s.input.size()) <= minimumLength)
            throw TrainingError (where + s.inputPath + " has " + std::to_string (s.input.size()) +
                                 " samples, needs more than the warm-up of " +
                                 std::to_string (minimumLength));
        sequences.push_back (std::move (s));
    }
    return sequences;
}

void limitHighFrequencyTerm (std::vector<Sequence>& sequences, const std::string& listPath)
{
    // Resolves symlinks and ".." so that different spellings of one file compare equal across two
    // lists.
    const auto key = [] (const std::string& path)
    { return std::filesystem::weakly_canonical (std::filesystem::path (path)).string(); };
    std::set<std::pair<std::string, std::string>> listed;
    for (const auto& entry : readSequenceList (listPath))
        listed.insert ({key (entry.inputPath), key (entry.targetPath)});
    // Input and target must match as a pair, and the flag's earlier value is overwritten either
    // way.
    for (auto& s : sequences)
        s.hasHighFrequencyTerm = listed.count ({key (s.inputPath), key (s.targetPath)}) > 0;
}

} // namespace nvx30d::training
