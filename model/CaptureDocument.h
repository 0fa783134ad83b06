#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace nvx30d::model
{
/** Largest capture document that is read: 4 MiB. Six models take about 600 kB. */
inline constexpr std::size_t maxCaptureDocumentBytes = 4u << 20;
/** The "nvx30d_capture" value of the documents this code reads. */
inline constexpr int captureFormatVersion = 1;
/** RECOVERY positions a capture can hold a model for (0 SLOW .. 5 FAST). */
inline constexpr int capturePositions = 6;

/** Why a capture document was refused, in one sentence that names the file. */
class CaptureDocumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** One captured model: a 1-input model document the engine's loader reads, and a short input
    with the output the engine gave for it when the capture was made. */
struct CapturedModel
{
    int position = 0;
    std::string modelText;
    std::vector<float> checkInput, checkOutput;
};

/** A capture of one device: up to six models, one per RECOVERY position. */
struct CaptureDocument
{
    std::string name, gear;
    std::vector<CapturedModel> models; ///< in the document's order, positions distinct

    /** The index into models of the model a position plays: its own, else the nearest captured
        position, the slower (lower) one of two equally near. */
    [[nodiscard]] std::size_t modelForPosition (int position) const;
};

/** Parses and verifies a capture document held in memory: the structure, each model through
    the engine's loader, and each model's stored output, which a fresh engine must reproduce
    from the stored input. name stands for the file in the messages. Throws
    CaptureDocumentError; nothing else escapes but std::bad_alloc. Not real-time safe. */
[[nodiscard]] CaptureDocument parseCaptureDocument (const std::string& text, const std::string& name);

/** The text of a capture document file: only a regular file (symbolic links followed) of at
    most maxCaptureDocumentBytes is read, and opening never waits on a FIFO. Not parsed. */
[[nodiscard]] std::string readCaptureDocumentText (const std::string& path);

/** Reads a capture document from a file: only a regular file (symbolic links followed) of at
    most maxCaptureDocumentBytes is read, and opening never waits on a FIFO. Then as
    parseCaptureDocument. */
[[nodiscard]] CaptureDocument readCaptureDocument (const std::string& path);
} // namespace nvx30d::model
