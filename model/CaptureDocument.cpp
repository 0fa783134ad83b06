/*
 * Turns a capture file into a checked CaptureDocument in three stages: the text is read under size
 * and file-type limits, parsed as JSON with its structure tested, and each model is then run
 * through an engine against its own stored samples. Failures found on the way go through one
 * helper that throws CaptureDocumentError, so a caller gets either a complete capture or an
 * exception, not a partial result. The later lookup by position relies on what parsing has
 * established: at least one model, and distinct positions.
 */
#include "model/CaptureDocument.h"

#include "model/RT_LSTM.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace nvx30d::model
{
namespace
{
// Bounds the engine run that verify makes for each model. The refusal text in readSamples spells
// the number out, so the two must change together.
constexpr std::size_t maxCheckSamples = 4096;

// Because it cannot return, callers use it as a guard: the code after a failed check may assume
// the check passed.
[[noreturn]] void refuse (const std::string& name, const std::string& reason)
{
    throw CaptureDocumentError ("cannot load capture " + name + ": " + reason);
}

std::vector<float> readSamples (const nlohmann::json& array, const std::string& name)
{
    if (!array.is_array() || array.empty() || array.size() > maxCheckSamples)
        refuse (name, "its check vector must hold 1 to 4096 samples");
    std::vector<float> samples;
    for (const auto& v : array)
    {
        // The type is tested first because get<double> throws the JSON library's own exception on
        // a string or null, not a CaptureDocumentError.
        if (!v.is_number() || !std::isfinite (v.get<double>()))
            refuse (name, "its check vector holds a value that is not a finite number");
        samples.push_back (v.get<float>());
    }
    return samples;
}

/** Runs the stored input through a fresh engine and compares with the stored output; the
    tolerance covers the engine's vector paths, which round differently. */
void verify (const CapturedModel& model, const std::string& name)
{
    auto engine = std::make_unique<RT_LSTM>();
    try
    {
        engine->load_json_text (model.modelText.data(), model.modelText.size(), name.c_str());
    }
    catch (const std::exception& e)
    {
        refuse (name, std::string ("its model for position ") + std::to_string (model.position) +
                          " does not load: " + e.what());
    }
    if (engine->getInputSize() != 1)
        refuse (name,
                "its model for position " + std::to_string (model.position) + " is not a 1-input model");
    // A recurrent network's output depends on the state it starts from, so the reset has to come
    // before the comparison run.
    engine->reset();
    std::vector<float> output (model.checkInput.size());
    engine->process (model.checkInput.data(), output.data(), static_cast<int> (output.size()));
    // Indexing checkOutput by output's size relies on readModel having refused vectors of unequal
    // length. The tolerance grows with the stored value: 0.5 allows a difference of 0.0006, and 0
    // allows 0.0001. Written as a negated <=, the test also refuses a NaN from the engine, which a
    // plain > would let through.
    for (std::size_t k = 0; k < output.size(); ++k)
        if (!(std::abs (output[k] - model.checkOutput[k]) <= 1e-4f + 1e-3f * std::abs (model.checkOutput[k])))
            refuse (name, "its model for position " + std::to_string (model.position) +
                              " does not reproduce its stored output (sample " + std::to_string (k) +
                              "): the file is damaged or was edited");
}

CapturedModel readModel (const nlohmann::json& entry, const std::string& name)
{
    CapturedModel model;
    const auto position = entry.find ("position");
    // An integer is required, so 2.0 is refused. The range also keeps the position a valid index
    // into the taken array of parseCaptureDocument.
    if (position == entry.end() || !position->is_number_integer() || position->get<int>() < 0 ||
        position->get<int>() >= capturePositions)
        refuse (name, "a model has no position from 0 to 5");
    model.position = position->get<int>();
    const auto document = entry.find ("model");
    const auto check = entry.find ("check");
    // Both keys must be known to exist here, since operator[] on a const JSON object has undefined
    // behaviour for a missing key.
    if (document == entry.end() || !document->is_object() || check == entry.end() || !check->is_object() ||
        !check->contains ("input") || !check->contains ("output"))
        refuse (name, "the model for position " + std::to_string (model.position) +
                          " lacks its model document or its check vector");
    // The engine's loader takes text, so the parsed subtree is serialised again; it need not match
    // the file's bytes.
    model.modelText = document->dump();
    model.checkInput = readSamples ((*check)["input"], name);
    model.checkOutput = readSamples ((*check)["output"], name);
    if (model.checkInput.size() != model.checkOutput.size())
        refuse (name, "its check vectors differ in length");
    return model;
}

// A missing or non-string value gives an empty string, which makes these fields optional.
std::string readText (const nlohmann::json& document, const char* key)
{
    const auto value = document.find (key);
    return value != document.end() && value->is_string() ? value->get<std::string>() : std::string();
}

// Closes the descriptor however the read ends.
struct Descriptor
{
    explicit Descriptor (int descriptor) noexcept
        : fd (descriptor)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    // A copy would close the same descriptor a second time.
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    const int fd;
};
} // namespace

// Example: with models at positions 4 and 0, in that order, position 2 is two away from both, so
// the tie goes to position 0 and the result is index 1. An empty list also gives 0, which is then
// no valid index.
std::size_t CaptureDocument::modelForPosition (int position) const
{
    std::size_t best = 0;
    for (std::size_t k = 1; k < models.size(); ++k)
    {
        const int distance = std::abs (models[k].position - position);
        const int bestDistance = std::abs (models[best].position - position);
        if (distance < bestDistance ||
            (distance == bestDistance && models[k].position < models[best].position))
            best = k;
    }
    return best;
}

CaptureDocument parseCaptureDocument (const std::string& text, const std::string& name)
{
    // With exceptions turned off, bad syntax comes back as a discarded value, which is refused
    // below like any other fault.
    const auto document = nlohmann::json::parse (text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        refuse (name, "it is not a JSON document");
    const auto format = document.find ("nvx30d_capture");
    if (format == document.end() || !format->is_number_integer())
        refuse (name, "it is not a capture document");
    if (format->get<long>() != captureFormatVersion)
        refuse (name, "it is capture format " + format->dump() + ", this build reads format 1");
    const auto models = document.find ("models");
    if (models == document.end() || !models->is_array() || models->empty() ||
        models->size() > std::size_t (capturePositions))
        refuse (name, "it must hold 1 to 6 models");

    CaptureDocument capture;
    capture.name = readText (document, "name");
    capture.gear = readText (document, "gear");
    bool taken[capturePositions] = {};
    for (const auto& entry : *models)
    {
        if (!entry.is_object())
            refuse (name, "a model entry is not an object");
        auto model = readModel (entry, name);
        // Tested before verify, so a duplicate is refused without running an engine on it.
        if (taken[model.position])
            refuse (name, "it holds two models for position " + std::to_string (model.position));
        taken[model.position] = true;
        verify (model, name);
        capture.models.push_back (std::move (model));
    }
    return capture;
}

std::string readCaptureDocumentText (const std::string& path)
{
    const Descriptor file (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        refuse (path, std::strerror (errno));
    struct stat status
    {
    };
    // Querying the open descriptor rather than the path ties the checks to the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat (file.fd, &status) != 0)
        refuse (path, std::strerror (errno));
    if (!S_ISREG (status.st_mode))
        refuse (path, "not a regular file");
    if (status.st_size < 0 || std::size_t (status.st_size) > maxCaptureDocumentBytes)
        refuse (path, "larger than " + std::to_string (maxCaptureDocumentBytes) + " bytes");

    // One byte more than the size, so a file that grows while it is read is noticed, not cut.
    std::string text (std::size_t (status.st_size) + 1, '\0');
    std::size_t total = 0;
    // A read may return fewer bytes than asked for, so it repeats until the end of the file or a
    // full buffer. A stable 100-byte file gets a 101-byte buffer: the total stops at 100 when a
    // read returns 0, while a total of 101 means the file grew.
    while (total < text.size())
    {
        const auto got = ::read (file.fd, text.data() + total, text.size() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            refuse (path, std::strerror (errno));
        if (got == 0)
            break;
        total += std::size_t (got);
    }
    if (total > std::size_t (status.st_size))
        refuse (path, "it changed while it was read");
    // Drops the spare byte, and more if the file shrank; a text cut short that way is left for the
    // parser to judge.
    text.resize (total);
    return text;
}

CaptureDocument readCaptureDocument (const std::string& path)
{
    return parseCaptureDocument (readCaptureDocumentText (path), path);
}
} // namespace nvx30d::model
