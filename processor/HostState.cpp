#include "processor/HostState.h"

#include "presets/ProcessorPresetManager.h"
#include "processor/ParameterIds.h"
#include "processor/StateBlob.h"

#include <cmath>
#include <limits>
#include <utility>

namespace nvx30d::processor
{
namespace
{
constexpr const char* idProperty = "id";
constexpr const char* valueProperty = "value";

bool isMessageThread()
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->isThisTheMessageThread();
}

// The child that the parameter tree attaches a parameter to: the last one naming it.
juce::ValueTree childNaming (const juce::ValueTree& tree, const juce::String& parameterId)
{
    juce::ValueTree found;
    for (const auto& child : tree)
        if (child[idProperty].toString() == parameterId)
            found = child;
    return found;
}

// Readies a restored tree for the parameter tree, which would otherwise take a value that is
// no finite float as it is, and reset a parameter that the tree does not name to its default.
void prepareForParameters (juce::ValueTree& restored,
                           const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // A NaN would pass the range's clamping and an infinity names no position in it: such a
    // parameter takes its default, as when the value is missing.
    for (auto child : restored)
    {
        const auto& value = child.getProperty (valueProperty);
        const double plain = value;
        if (!value.isVoid() && !(std::abs (plain) <= std::numeric_limits<float>::max()))
            child.removeProperty (valueProperty, nullptr);
    }

    // A parameter that the state does not name keeps its current value.
    for (auto* parameter : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || childNaming (restored, ranged->getParameterID()).isValid())
            continue;
        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, ranged->getParameterID(), nullptr);
        child.setProperty (valueProperty, ranged->convertFrom0to1 (ranged->getValue()), nullptr);
        restored.appendChild (child, nullptr);
    }
}

void write (const juce::ValueTree& tree, juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream (destData, false);
    tree.writeToStream (stream);
}
} // namespace

HostState::HostState (juce::AudioProcessorValueTreeState& treeStateToUse,
                      const std::unique_ptr<ProcessorPresetManager>& manager)
    : treeState (treeStateToUse)
    , presetManager (manager)
    , copy (treeStateToUse.copyState())
{
    treeState.state.addListener (this);
}

HostState::~HostState()
{
    cancelPendingUpdate();
    treeState.state.removeListener (this);
}

void HostState::save (juce::MemoryBlock& destData)
{
    if (isMessageThread())
    {
        applyPendingRestore();
        // copyState() first writes every parameter's latest value into the tree, which
        // otherwise catches up only on the parameter tree's timer.
        auto tree = treeState.copyState();
        writeParameterValues (tree);
        write (tree, destData);
        return;
    }

    auto tree = takeCopy();
    // The tree will be marked modified once it hears of the change, as the preset manager
    // marks every edit; a save in between says so already.
    if (writeParameterValues (tree) && !static_cast<bool> (tree[ids::presetModified]))
        tree.setProperty (ids::presetModified, true, nullptr);
    write (tree, destData);
}

bool HostState::restore (const void* data, int sizeInBytes)
{
    auto tree = readStateTree (data, static_cast<std::size_t> (juce::jmax (0, sizeInBytes)));
    if (!tree.isValid())
        return false;
    prepareForParameters (tree, treeState.processor.getParameters());

    // No lock is held while the parameters change: their listeners reach the host, which may
    // wait for its own message thread. Two restores at the same moment may leave some values
    // of each; the tree then takes the parameters' values, so a save holds what plays.
    if (isMessageThread())
    {
        juce::ValueTree superseded;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::swap (superseded, pendingRestore);
            isRestorePending = false;
        }
        applyOnMessageThread (tree);
        return true;
    }

    setParametersFrom (tree);
    auto forReaders = tree.createCopy();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::swap (copy, forReaders);
        std::swap (pendingRestore, tree);
        isRestorePending = true;
    }
    triggerAsyncUpdate();
    return true;
}

void HostState::applyOnMessageThread (juce::ValueTree tree)
{
    // The parameters take the restored values at once, and the tree hears them back (clamped
    // to their ranges) now rather than on the parameter tree's timer, so that the restore is
    // not taken for an edit of the restored preset.
    const auto replace = [&]
    {
        treeState.replaceState (tree);
        treeState.copyState();
        // The parameter tree leaves a value alone when the parameter already had it after
        // clamping; the tree then still holds the value as the blob gave it.
        writeParameterValues (treeState.state);
    };
    if (presetManager != nullptr)
        presetManager->runWithoutMarkingModified (replace);
    else
        replace();
    refreshCopy();
}

void HostState::applyPendingRestore()
{
    juce::ValueTree tree;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (!isRestorePending)
            return;
        std::swap (tree, pendingRestore);
        isRestorePending = false;
    }
    // The parameters took the restored values when it came; edits made since then win.
    writeParameterValues (tree);
    applyOnMessageThread (tree);
}

void HostState::handleAsyncUpdate()
{
    applyPendingRestore();
}

void HostState::setParametersFrom (juce::ValueTree& tree)
{
    // As the parameter tree does when it takes the tree over.
    for (auto* parameter : treeState.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto child = childNaming (tree, ranged->getParameterID());
        if (!child.isValid())
            continue;
        const auto defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        const auto plain = static_cast<float> (child.getProperty (valueProperty, defaultValue));
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (plain));
    }
    writeParameterValues (tree);
}

bool HostState::writeParameterValues (juce::ValueTree& tree) const
{
    // As the parameter tree's flush does: only a value that differs as a float is replaced,
    // so a value the blob gave as text or an integer keeps its form.
    bool hasChanged = false;
    for (auto* parameter : treeState.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        auto child = childNaming (tree, ranged->getParameterID());
        const auto* raw = treeState.getRawParameterValue (ranged->getParameterID());
        if (!child.isValid() || raw == nullptr)
            continue;
        const float current = raw->load();
        const auto* value = child.getPropertyPointer (valueProperty);
        if (value != nullptr && static_cast<float> (*value) == current)
            continue;
        child.setProperty (valueProperty, current, nullptr);
        hasChanged = true;
    }
    return hasChanged;
}

void HostState::refreshCopy()
{
    auto fresh = treeState.state.createCopy();
    const std::lock_guard<std::mutex> lock (mutex);
    // While a restore waits for the message thread, the copy is that restore.
    if (!isRestorePending)
        std::swap (copy, fresh);
}

juce::ValueTree HostState::takeCopy() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return copy.createCopy();
}

void HostState::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A parameter's value reaches a save from the parameter itself.
    if (property.toString() == valueProperty && tree.getParent() == treeState.state)
        return;
    refreshCopy();
}
} // namespace nvx30d::processor
