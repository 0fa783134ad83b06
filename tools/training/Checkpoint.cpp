/*
 * Turns the training state into one byte string and back. save and load go through the fields in
 * the same order with the same widths, and nothing in the file names a field, so a change to one
 * has to be mirrored in the other and marked by a new fileVersion. Numbers are stored in the
 * machine's own byte order and the vectors carry no length, so a file only fits a program with the
 * same parameter count and byte order.
 */
#include "Checkpoint.h"

#include "ModelDocument.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace nvx30d::training::checkpoint
{

namespace
{
// A plain character array without a terminating zero, so sizeof is exactly the 8 bytes stored.
constexpr char fileTag[8] = {'N', 'V', 'X', '3', '0', 'D', 'C', 'K'};
constexpr std::uint32_t fileVersion = 1;

std::uint64_t checksum (const char* data, size_t size)
{
    // FNV-1a, 64 bit: enough to notice a truncated or damaged file.
    std::uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i)
    {
        // Without the cast, a byte above 127 could be sign-extended where char is signed and would
        // flip the upper 56 bits of the hash as well.
        hash ^= static_cast<unsigned char> (data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

class Writer
{
public:
    // Copies raw memory, so T must be trivially copyable. Callers cast integers to fixed-width
    // types so that the layout does not depend on the platform's long.
    template <typename T> void put (const T& value)
    {
        bytes.append (reinterpret_cast<const char*> (&value), sizeof (T));
    }
    void putVector (const ParameterVector& v)
    {
        bytes.append (reinterpret_cast<const char*> (v.data()), sizeof (v));
    }
    void putString (const std::string& s)
    {
        put (static_cast<std::uint32_t> (s.size()));
        bytes += s;
    }
    std::string bytes;
};

class Reader
{
public:
    // Keeps references to both strings, so they must outlive the reader.
    Reader (const std::string& data, const std::string& pathToReport)
        : bytes (data)
        , path (pathToReport)
    {
    }

    template <typename T> T get()
    {
        T value;
        // The bounds check comes before each copy, so a short file ends in an exception and not in
        // a read past the buffer.
        need (sizeof (T));
        std::memcpy (&value, bytes.data() + position, sizeof (T));
        position += sizeof (T);
        return value;
    }
    void getVector (ParameterVector& v)
    {
        need (sizeof (v));
        std::memcpy (v.data(), bytes.data() + position, sizeof (v));
        position += sizeof (v);
    }
    std::string getString()
    {
        const auto size = get<std::uint32_t>();
        // The length comes from the file itself and is checked before it is used.
        need (size);
        std::string s = bytes.substr (position, size);
        position += size;
        return s;
    }
    [[nodiscard]] size_t getPosition() const noexcept { return position; }

private:
    void need (size_t size) const
    {
        if (position + size > bytes.size())
            throw TrainingError (path + ": checkpoint is truncated");
    }
    const std::string& bytes;
    const std::string& path;
    size_t position = 0;
};
} // namespace

void save (const std::string& path, const TrainingState& state)
{
    Writer w;
    w.bytes.append (fileTag, sizeof (fileTag));
    w.put (fileVersion);
    w.put (static_cast<std::int64_t> (state.numEpochsDone));
    w.put (static_cast<std::int64_t> (state.optimiser.numSteps));
    w.put (state.schedule.learningRate);
    w.put (state.schedule.bestLoss);
    w.put (static_cast<std::int32_t> (state.schedule.numBadEpochs));
    w.put (state.bestValidationLoss);
    w.putVector (state.parameters);
    w.putVector (state.bestParameters);
    w.putVector (state.optimiser.firstMoment);
    w.putVector (state.optimiser.secondMoment);
    // The generator's state is reachable only through its stream operators, so it is stored as
    // text with a length in front.
    std::ostringstream random;
    random << state.random;
    w.putString (random.str());
    // The checksum is computed over everything written so far before put appends it, so it does
    // not cover itself.
    w.put (checksum (w.bytes.data(), w.bytes.size()));
    writeFileAtomically (path, w.bytes);
}

TrainingState load (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (!file)
        throw TrainingError (path + ": cannot open checkpoint");
    const std::string data ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (data.size() < sizeof (fileTag) || std::memcmp (data.data(), fileTag, sizeof (fileTag)) != 0)
        throw TrainingError (path + ": not a trainer checkpoint");

    Reader r (data, path);
    (void)r.get<std::array<char, sizeof (fileTag)>>();
    // Checked before any state field is read, because another version may lay the rest out
    // differently.
    const auto version = r.get<std::uint32_t>();
    if (version != fileVersion)
        throw TrainingError (path + ": checkpoint version " + std::to_string (version) + ", expected " +
                             std::to_string (fileVersion));
    TrainingState state;
    state.numEpochsDone = r.get<std::int64_t>();
    state.optimiser.numSteps = r.get<std::int64_t>();
    state.schedule.learningRate = r.get<double>();
    state.schedule.bestLoss = r.get<double>();
    state.schedule.numBadEpochs = r.get<std::int32_t>();
    state.bestValidationLoss = r.get<double>();
    r.getVector (state.parameters);
    r.getVector (state.bestParameters);
    r.getVector (state.optimiser.firstMoment);
    r.getVector (state.optimiser.secondMoment);
    std::istringstream random (r.getString());
    random >> state.random;
    if (random.fail())
        throw TrainingError (path + ": checkpoint has a broken random state");
    // Taken before the stored checksum is read, so that the same bytes are hashed as in save. The
    // second test below runs after that read and rejects extra bytes at the end.
    const size_t checkedSize = r.getPosition();
    if (r.get<std::uint64_t>() != checksum (data.data(), checkedSize) || r.getPosition() != data.size())
        throw TrainingError (path + ": checkpoint is damaged (checksum or size mismatch)");
    return state;
}

} // namespace nvx30d::training::checkpoint
