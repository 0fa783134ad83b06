/*
 * Turns a text list of audio path pairs into sequences held in memory, so that bad data stops a
 * run before it trains. Each line is split into two fields, the paths are resolved against the
 * list's folder, both files are read, and the pair is kept once its length checks pass. Errors
 * from reading are rethrown with the list name and line number in front.
 */
#include "SequenceList.h"

#include "AudioFileReader.h"

#include <climits>
#include <fstream>
#include <sstream>

namespace nvx30d::training
{

namespace
{
// Keeps listPath up to its last slash: "sets/train.txt" with "a.wav" gives "sets/a.wav". A list
// path without a slash leaves path unchanged.
std::string resolvePath (const std::string& listPath, const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    const auto slash = listPath.find_last_of ('/');
    return slash == std::string::npos ? path : listPath.substr (0, slash + 1) + path;
}
} // namespace

std::vector<Sequence> loadSequenceList (const std::string& listPath, int minimumLength)
{
    std::ifstream file (listPath);
    if (!file)
        throw TrainingError (listPath + ": cannot open list file");

    std::vector<Sequence> sequences;
    std::string line;
    int lineNumber = 0;
    while (std::getline (file, line))
    {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Splitting on whitespace means a path cannot contain spaces, and an indented '#' still
        // marks a comment.
        std::istringstream fields (line);
        std::string first, second, extra;
        if (!(fields >> first) || first.front() == '#')
            continue;
        const std::string where = listPath + ":" + std::to_string (lineNumber) + ": ";
        if (!(fields >> second) || (fields >> extra))
            throw TrainingError (where + "expected 'input-path target-path', found '" + line + "'");

        Sequence s;
        s.inputPath = resolvePath (listPath, first);
        s.targetPath = resolvePath (listPath, second);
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
        // getView() narrows the length to int, so a longer sequence must not get past here.
        if (s.input.size() > static_cast<size_t> (INT_MAX))
            throw TrainingError (where + s.inputPath + " is too long");
        // With a warm-up of 4096, a sequence of 4096 samples leaves nothing to score, while 4097
        // pass.
        if (static_cast<long long> (s.input.size()) <= minimumLength)
            throw TrainingError (where + s.inputPath + " has " + std::to_string (s.input.size()) +
                                 " samples, needs more than the warm-up of " +
                                 std::to_string (minimumLength));
        sequences.push_back (std::move (s));
    }
    // getline ends the loop alike at end of file and on a read error, so a list cut short has to
    // be detected here.
    if (file.bad())
        throw TrainingError (listPath + ": read error");
    if (sequences.empty())
        throw TrainingError (listPath + ": no sequences listed");
    return sequences;
}

} // namespace nvx30d::training
