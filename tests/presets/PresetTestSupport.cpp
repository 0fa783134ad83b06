/*
 * Lets tests play the user's part and run JUCE's message loop by hand. choose() only stores the
 * callback and answer() runs it later, oldest first, so a test can look at the state in between.
 * The remaining helpers wait for messages or turn boxes and menus into text that is easy to
 * compare.
 */
#include "PresetTestSupport.h"

void ScriptedFileChooser::choose (const Request& request, Callback onAnswer)
{
    requests.push_back (request);
    pending.push_back (std::move (onAnswer));
}

void ScriptedFileChooser::answer (const juce::File& file)
{
    if (pending.empty())
        return;
    // Taken off the queue before it runs, so the request no longer counts as open and the callback
    // may ask again.
    auto callback = std::move (pending.front());
    pending.pop_front();
    if (callback != nullptr)
        callback (file);
}

ScriptedFileChooser& installScriptedChooser (ProcessorPresetManager& manager)
{
    auto chooser = std::make_unique<ScriptedFileChooser>();
    // Taken before the move: the object keeps its address, and the reference is valid for as long
    // as the manager keeps the chooser.
    auto& reference = *chooser;
    manager.setFileChooser (std::move (chooser));
    return reference;
}

bool runMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    constexpr int sliceMs = 5;
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    return condition();
}

void drainMessages()
{
    // Messages are handled in the order they were posted, so once this marker has run,
    // so has everything posted before it.
    constexpr int timeoutMs = 5000;
    // Shared, because after a timeout the marker may still run when this function has already
    // returned.
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    runMessagesUntil ([reached] { return *reached; }, timeoutMs);
}

juce::String shownText (const juce::ComboBox& box)
{
    return box.getText().isEmpty() ? box.getTextWhenNothingSelected() : box.getText();
}

juce::String describeMenu (const juce::PopupMenu& menu)
{
    juce::StringArray parts;
    for (juce::PopupMenu::MenuItemIterator iterator (menu); iterator.next();)
    {
        const auto& item = iterator.getItem();
        // A sub-menu is written by recursion and without its own id, for example "1=Default,
        // More{2=Soft}".
        if (item.subMenu != nullptr)
            parts.add (item.text + "{" + describeMenu (*item.subMenu) + "}");
        else
            parts.add (juce::String (item.itemID) + "=" + item.text);
    }
    return parts.joinIntoString (", ");
}
