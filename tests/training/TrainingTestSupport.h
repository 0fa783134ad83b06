/*
 * Gives the training tests a scratch folder, plain file writers and a synthetic signal pair. The
 * folder lives as long as its TemporaryFolder object, so a test keeps that object in scope while
 * it uses paths from file().
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace nvx30d::training::testing
{

/** A fresh folder under the system's temporary folder, removed with everything in it at the end. */
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        static std::atomic<int> counter{0};
        // The process id separates test programs running at once, and the counter separates
        // folders within one process.
        path = std::filesystem::temp_directory_path() /
               ("nvx30d-trainer-test-" + std::to_string (::getpid()) + "-" + std::to_string (counter++));
        // A folder left by an earlier process with the same id would otherwise bring its old files
        // along.
        std::filesystem::remove_all (path);
        std::filesystem::create_directories (path);
    }
    ~TemporaryFolder()
    {
        // The error_code overload reports failure without throwing a filesystem error, which must
        // not escape a destructor.
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    [[nodiscard]] std::string file (const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

inline void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

// Stores the samples as they lie in memory, so in the byte order of the host.
inline void writeFloats (const std::string& path, const std::vector<float>& samples)
{
    writeBytes (
        path, std::string (reinterpret_cast<const char*> (samples.data()), samples.size() * sizeof (float)));
}

/** A level-stepped tone and a compressed copy of it (gain 1 / (1 + 2 * peak envelope)): a small task the
    network can learn. */
inline void makeLevelerTask (int length, int seed, std::vector<float>& input, std::vector<float>& target)
{
    input.assign (static_cast<size_t> (length), 0.0f);
    target.assign (input.size(), 0.0f);
    double envelope = 0.0;
    for (int n = 0; n < length; ++n)
    {
        // Steps through 0.1, 0.4 and 0.7 every 500 samples; seed 1 starts at 0.4, then goes to 0.7
        // and 0.1.
        const double level = 0.1 + 0.3 * ((n / 500 + seed) % 3);
        const double x = level * std::sin (0.05 * n * (1.0 + 0.2 * seed));
        // Rises at once with the signal and falls by 0.5 % per sample, halving in about 138
        // samples. At an envelope of 0.7 the gain is 1 / 2.4, about 0.42.
        envelope = std::max (std::abs (x), envelope * 0.995);
        input[static_cast<size_t> (n)] = static_cast<float> (x);
        target[static_cast<size_t> (n)] = static_cast<float> (x / (1.0 + 2.0 * envelope));
    }
}

} // namespace nvx30d::training::testing
