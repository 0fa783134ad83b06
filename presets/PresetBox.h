#pragma once

#include "presets/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The preset selector: a combo box listing the preset folder as a menu, which loads
    the preset the user picks and shows the current preset's name, followed by "*"
    while the state differs from it.

    The preset manager marks the state as modified; the box shows the marker.

    Preset items have ids 1, 2, 3, ... in depth-first menu order; the item at index i
    belongs to entry i of the manager's presetFiles. Sub-menus carry no id.

    Below the presets the menu offers "Load capture..." and "Built-in models", which choose
    the models the processor plays (not items of the box); the name of a capture playing
    shows at the right of the box.

    Message thread only. The manager, which the processor owns, outlives the box. */
class PresetBox : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    /** Builds the menu and shows the current preset, without loading anything. */
    explicit PresetBox (ProcessorPresetManager& presetManager);
    ~PresetBox() override;

    /** Rebuilds the menu from the preset folder and the manager's presetFiles with it,
        then shows the current preset. */
    void refreshMenu();

    /** Adds the presets and sub-folders of folder to menu: sub-menus first (sorted like
        the presets, empty ones included), then the presets sorted by full path, case
        insensitively. Appends each preset file to the manager's presetFiles. Each real
        folder inside folder is listed once, by its canonical path, down to eight levels;
        a link to a folder outside it is not followed, and the walk looks at 4096 entries
        at most. */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    /** Binds the box's values to the preset name and modified flag of the current root
        tree. Needed after every state restore, which replaces the tree's content. */
    void updateValueRefs();

    /** Tracks changes anywhere in the state tree; see the class comment. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    /** A state restore replaced the root tree's content: re-binds and shows the restored
        preset name and flag (a state without a name shows "No Preset Selected"). The tree
        is changed on the message thread only, whichever thread a host restores from. */
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Selects the previous item, wrapping to the last; the selection then loads. With no
        items, selects nothing. */
    void selectPreviousPreset();
    /** Selects the next item, wrapping to the first; the selection then loads. With no
        items, selects nothing. */
    void selectNextPreset();
    /** Asks where to save, saves the current state there and rebuilds the menu once the
        user has answered. A cancelled chooser changes nothing; a failed save changes
        nothing either and tells the user in an alert. */
    void saveCurrentPreset();
    /** Deletes the selected preset's file, if an item is selected, and clears the current
        preset. Does nothing while "*" shows, as no item is selected then. */
    void deletePresetFile();

    /** Asks for a capture document, starting in getCaptureDirectory(), and plays it; a
        capture that cannot be played is reported in an alert and changes nothing. */
    void chooseCapture();
    /** Plays the built-in models again. */
    void useBuiltInModels();
    /** The folder the capture chooser starts in: "Captures" beside the preset folder. */
    [[nodiscard]] juce::File getCaptureDirectory() const;
    /** The capture's name shown beside the preset, or an empty string. */
    [[nodiscard]] juce::String getCaptureText() const;

    /** The presets, then the capture items. */
    void showPopup() override;
    void paintOverChildren (juce::Graphics& g) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { repaint(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { repaint(); }

private:
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder, int depth);
    void handleMenuResult (int result);
    juce::Label* findLabel() const;
    bool isListable (const juce::File& subFolder, int depth) const;
    void refreshAfterSave();
    void loadSelectedPreset();
    void loadPresetFile (const juce::File& file);
    void showCurrentPreset();
    void showRestoredPreset();
    juce::String getModifiedText();
    juce::File getSelectedFile() const;

    ProcessorPresetManager& presetManager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetDirectory;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;
    juce::StringArray foldersListed;
    juce::String rootPath;
    int numEntriesScanned = 0;
    // Set by a save's rebuild until its asynchronous notification has come.
    bool isReadBackSkipped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
