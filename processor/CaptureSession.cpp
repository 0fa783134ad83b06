/*
 * Keeps the models that play and the capture child of the state tree in step, in both directions.
 * Loading a file or returning to the built-in models goes first through play, which installs the
 * set and records it in playing, then through writeToTree, which stores what playing holds. A tree
 * changed from elsewhere reaches followTree through the listener callbacks; it unpacks the
 * document, builds its models and plays them. isWritingTree keeps the session's own writes from
 * coming back that way.
 */
#include "processor/CaptureSession.h"

#include "model/CaptureDocument.h"

#include <iostream>
#include <utility>

namespace nvx30d::processor
{
namespace
{
const juce::Identifier captureType ("CAPTURE");
const juce::Identifier nameProperty ("name");
const juce::Identifier documentProperty ("document");

juce::MemoryBlock compress (const std::string& text)
{
    juce::MemoryBlock compressed;
    {
        // The inner scope matters: the compressor writes its last bytes when it is destroyed, and
        // the memory stream then trims the block to the size written.
        juce::MemoryOutputStream out (compressed, false);
        juce::GZIPCompressorOutputStream gzip (out, 9);
        gzip.write (text.data(), text.size());
    }
    return compressed;
}

// The document held in a state, or an empty string when it is missing, damaged or would
// unpack to more than a capture document may hold.
std::string uncompress (const juce::var& stored)
{
    const auto* block = stored.getBinaryData();
    if (block == nullptr || block->isEmpty())
        return {};
    juce::MemoryInputStream in (*block, false);
    juce::GZIPDecompressorInputStream gzip (in);
    // One byte more than the limit tells a document of exactly the limit, which leaves that byte
    // unfilled, from a longer one, which fills the buffer and is refused. Memory stays bounded
    // however far the data would expand.
    std::string text (model::maxCaptureDocumentBytes + 1, '\0');
    size_t total = 0;
    while (total < text.size())
    {
        const int got = gzip.read (text.data() + total, static_cast<int> (text.size() - total));
        if (got <= 0)
            break;
        total += static_cast<size_t> (got);
    }
    if (total > model::maxCaptureDocumentBytes)
        return {};
    text.resize (total);
    return text;
}
} // namespace

CaptureSession::CaptureSession (juce::AudioProcessorValueTreeState& treeStateToUse, Install installToUse)
    : treeState (treeStateToUse)
    , install (std::move (installToUse))
{
    treeState.state.addListener (this);
}

CaptureSession::~CaptureSession()
{
    treeState.state.removeListener (this);
}

juce::Result CaptureSession::load (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    try
    {
        auto capture = makeCaptureModels (model::readCaptureDocumentText (path), path,
                                          file.getFileNameWithoutExtension().toStdString());
        const auto compressed = compress (capture.documentText);
        // Checked before play, so a refusal leaves both the models and the tree as they were.
        if (compressed.getSize() > maxStoredCaptureBytes)
            return juce::Result::fail ("cannot load capture " + file.getFullPathName() + ": it takes " +
                                       juce::String (compressed.getSize()) +
                                       " bytes compressed, more than a session keeps (" +
                                       juce::String (maxStoredCaptureBytes) + ")");
        // play comes first because writeToTree takes the name, and whether to store a child at
        // all, from playing.
        play (std::move (capture));
        writeToTree (compressed);
        return juce::Result::ok();
    }
    catch (const model::CaptureDocumentError& e)
    {
        return juce::Result::fail (e.what());
    }
}

void CaptureSession::useBuiltInModels()
{
    play ({});
    writeToTree ({});
}

juce::String CaptureSession::nameIn (const juce::ValueTree& state)
{
    return state.getChildWithName (captureType)[nameProperty].toString();
}

void CaptureSession::play (CaptureModels capture)
{
    const bool isCapture = capture.models != nullptr;
    install (isCapture ? capture.models : ModelSet::embedded(), isCapture);
    playing = std::move (capture);
}

void CaptureSession::writeToTree (const juce::MemoryBlock& compressedDocument)
{
    // Listeners run inside removeChild and appendChild. Without the flag, removing an old child
    // would reach followTree, which would find none and switch a newly loaded capture back to the
    // built-in models.
    const juce::ScopedValueSetter<bool> writing (isWritingTree, true);
    auto& state = treeState.state;
    // getChildWithName finds only the first match, so the loop runs until no child of the type is
    // left.
    for (auto child = state.getChildWithName (captureType); child.isValid();
         child = state.getChildWithName (captureType))
        state.removeChild (child, nullptr);
    if (playing.models == nullptr)
        return;
    juce::ValueTree child (captureType);
    child.setProperty (nameProperty, juce::String (playing.name), nullptr);
    child.setProperty (documentProperty, juce::var (compressedDocument), nullptr);
    state.appendChild (child, nullptr);
}

void CaptureSession::followTree()
{
    if (isWritingTree)
        return;
    const auto child = treeState.state.getChildWithName (captureType);
    if (!child.isValid())
    {
        if (playing.models != nullptr)
            play ({});
        return;
    }
    auto text = uncompress (child[documentProperty]);
    // A restore that brings the same document again leaves the playing models in place instead of
    // rebuilding them.
    if (playing.models != nullptr && text == playing.documentText)
        return;
    try
    {
        if (text.empty())
            throw model::CaptureDocumentError (
                "cannot load capture saved in the session: its document is missing or damaged");
        play (makeCaptureModels (std::move (text), "saved in the session",
                                 child[nameProperty].toString().toStdString()));
    }
    catch (const model::CaptureDocumentError& e)
    {
        // The built-in models play, and the state says so, rather than keep what cannot play.
        std::cerr << e.what() << std::endl;
        play ({});
        writeToTree ({});
    }
}

void CaptureSession::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // The callback also reports changes deeper in the tree; only a direct child of the root
    // counts.
    if (parent == treeState.state && child.hasType (captureType))
        followTree();
}

void CaptureSession::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == treeState.state && child.hasType (captureType))
        followTree();
}
} // namespace nvx30d::processor
