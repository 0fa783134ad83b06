#pragma once

#include "presets/PresetFileChooser.h"
#include "presets/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <vector>

/** A file chooser that tests answer: it records each request and keeps its callback
    until the test calls answer() or cancel(). Errors shown to the user are recorded. */
class ScriptedFileChooser final : public PresetFileChooser
{
public:
    void choose (const Request& request, Callback onAnswer) override;
    void showError (const juce::String& title, const juce::String& message) override
    {
        errors.add (title + ": " + message);
    }

    /** Answers the oldest open request with the file. */
    void answer (const juce::File& file);
    /** Answers the oldest open request as cancelled. */
    void cancel() { answer (juce::File()); }

    bool hasOpenRequest() const noexcept { return !pending.empty(); }

    std::vector<Request> requests;
    juce::StringArray errors;

private:
    std::deque<Callback> pending;
};

/** Replaces the manager's chooser with a scripted one, which the manager owns. */
ScriptedFileChooser& installScriptedChooser (ProcessorPresetManager& manager);

/** Runs the message loop until every message posted before the call has been handled,
    the combo box's asynchronous change notifications included. Bounded to a few seconds. */
void drainMessages();

/** Runs the message loop until the condition holds or the timeout passes; returns the condition. */
bool runMessagesUntil (const std::function<bool()>& condition, int timeoutMs);

/** What a combo box displays: its text, or its nothing-selected text when that is empty. */
juce::String shownText (const juce::ComboBox& box);

/** The menu as text: "id=text" for items, "name{...}" for sub-menus, separated by ", ". */
juce::String describeMenu (const juce::PopupMenu& menu);
