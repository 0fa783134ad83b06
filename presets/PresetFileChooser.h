#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The dialogs of the preset bar: asks the user for a preset file to save to or to
    open, and tells the user when a preset operation has failed.

    The question is asynchronous: the answer arrives later through a callback, never
    by blocking the caller, because modal loops inside plug-in hosts are fragile. An
    implementation may also answer before choose() returns (the test doubles do).

    Message thread only. */
class PresetFileChooser
{
public:
    enum class Purpose
    {
        save,
        open
    };

    /** What the dialog asks for. */
    struct Request
    {
        Purpose purpose = Purpose::open;
        juce::String title;
        /** The folder to start in or, for a save, the file name proposed in it. */
        juce::File initialFile;
        juce::String filePatterns;
    };

    /** Receives the chosen file, or the empty juce::File when the user cancelled. */
    using Callback = std::function<void (const juce::File&)>;

    virtual ~PresetFileChooser() = default;

    /** Asks the question. onAnswer is called at most once, on the message thread; it is
        not called when the chooser is destroyed before the user answers. */
    virtual void choose (const Request& request, Callback onAnswer) = 0;

    /** Tells the user that something failed, without waiting for an answer. */
    virtual void showError (const juce::String& title, const juce::String& message) = 0;
};

/** The operating system's native file dialog, run asynchronously.

    One dialog at a time: a request made while a dialog is open is answered at once
    as cancelled. Destroying the object closes an open dialog without answering it. */
class NativePresetFileChooser final : public PresetFileChooser
{
public:
    NativePresetFileChooser() = default;
    ~NativePresetFileChooser() override;

    void choose (const Request& request, Callback onAnswer) override;
    /** An alert window with a warning icon and an OK button. */
    void showError (const juce::String& title, const juce::String& message) override;

private:
    std::unique_ptr<juce::FileChooser> dialog;
    bool isOpen = false;

    JUCE_DECLARE_NON_COPYABLE (NativePresetFileChooser)
};
