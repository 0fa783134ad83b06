#include "presets/PresetBox.h"

#include "processor/CaptureSession.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

namespace
{
constexpr const char* nothingSelectedText = "No Preset Selected";
constexpr const char* noPresetsText = "No Presets In Directory";
constexpr const char* modifiedMarker = "*";
// Menu results of the capture items, beyond any preset item's id.
constexpr int loadCaptureResult = std::numeric_limits<int>::max() - 1;
constexpr int builtInModelsResult = std::numeric_limits<int>::max();
constexpr const char* captureFolderName = "Captures";
// How deep below the preset folder sub-folders are listed.
constexpr int maxFolderDepth = 8;
// How many folder entries one menu build looks at, however the folders are filled or linked,
// so that the build never keeps the message thread for long.
constexpr int maxEntriesScanned = 4096;

// Whole paths, character by character, both sides in upper case: "Preset 2.rcp" comes
// before "Preset.rcp" because a blank sorts before the extension's dot, and "A_" after
// "AB" because '_' sorts after the upper-case letters.
bool comesBefore (const juce::File& a, const juce::File& b)
{
    auto left = a.getFullPathName().getCharPointer();
    auto right = b.getFullPathName().getCharPointer();
    for (;;)
    {
        const auto l = juce::CharacterFunctions::toUpperCase (left.getAndAdvance());
        const auto r = juce::CharacterFunctions::toUpperCase (right.getAndAdvance());
        if (l != r)
            return l < r;
        if (l == 0)
            return false;
    }
}

void sortByPath (std::vector<juce::File>& files)
{
    std::stable_sort (files.begin(), files.end(), comesBefore);
}

juce::String canonicalPathOf (const juce::File& folder)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    return error ? folder.getFullPathName() : juce::String (canonical.string());
}
} // namespace

PresetBox::PresetBox (ProcessorPresetManager& presetManagerToUse)
    : juce::ComboBox (juce::String())
    , presetManager (presetManagerToUse)
    , presetDirectory (presetManagerToUse.presetDirectory)
    , presetExtension (presetManagerToUse.presetExtension)
{
    setTextWhenNothingSelected (nothingSelectedText);
    setTextWhenNoChoicesAvailable (noPresetsText);
    setEditableText (false);
    onChange = [this] { loadSelectedPreset(); };

    updateValueRefs();
    presetManager.treeState.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    presetManager.treeState.state.removeListener (this);
}

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clearQuick();
    // Clearing with an asynchronous notification means that, when an item was selected,
    // the load runs after the rebuild below has selected the current preset again.
    clear (juce::sendNotificationAsync);
    populateMenu (*getRootMenu(), presetDirectory);
    nextItemId = 1;
    showCurrentPreset();
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    foldersListed.clearQuick();
    numEntriesScanned = 0;
    rootPath = canonicalPathOf (folder);
    populateMenu (menu, folder, 0);
}

bool PresetBox::isListable (const juce::File& subFolder, int depth) const
{
    // Each real folder is listed once, however many symbolic links lead to it: links back
    // to a parent would recurse for ever, and links that fan out would list the same
    // folders exponentially often. A link that leads out of the preset folder is not
    // followed, as it could take the walk anywhere in the file system.
    const auto path = canonicalPathOf (subFolder);
    return depth < maxFolderDepth && path.startsWith (rootPath + juce::File::getSeparatorString()) &&
           !foldersListed.contains (path);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder, int depth)
{
    foldersListed.add (canonicalPathOf (folder));

    std::vector<juce::File> presets;
    std::vector<juce::File> subFolders;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (++numEntriesScanned > maxEntriesScanned)
            break;
        const auto& file = entry.getFile();
        // The check is on the name alone, so a folder named like a preset counts as one.
        if (file.getFileName().endsWithIgnoreCase (presetExtension))
            presets.push_back (file);
        else if (entry.isDirectory())
            subFolders.push_back (file);
    }
    sortByPath (presets);
    sortByPath (subFolders);

    for (const auto& subFolder : subFolders)
    {
        if (!isListable (subFolder, depth))
            continue;
        juce::PopupMenu subMenu;
        populateMenu (subMenu, subFolder, depth + 1);
        menu.addSubMenu (subFolder.getFileNameWithoutExtension(), subMenu, true);
    }

    for (const auto& preset : presets)
    {
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        presetManager.presetFiles.add (preset);
    }
}

void PresetBox::updateValueRefs()
{
    auto& root = presetManager.treeState.state;
    currentPresetValue.referTo (root.getPropertyAsValue (presetManager.currentPresetId, nullptr, true));
    presetModifiedValue.referTo (root.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true));
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (isLoadingPreset)
        return;

    auto& root = presetManager.treeState.state;
    const auto isRootProperty = tree == root;
    const auto isModified = static_cast<bool> (root[presetManager.presetModifiedId]);

    if (isRootProperty && property == presetManager.presetModifiedId)
    {
        if (isModified)
            setText (getModifiedText(), juce::dontSendNotification);
        else
            setText (root[presetManager.currentPresetId].toString(), juce::sendNotificationAsync);
    }
    else if (isRootProperty && property == presetManager.currentPresetId)
    {
        root.setProperty (presetManager.presetModifiedId, false, nullptr);
        refreshMenu();
    }
}

void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    showRestoredPreset();
}

void PresetBox::showRestoredPreset()
{
    updateValueRefs();
    // A load shows the chosen item's text; only a restore from elsewhere (the host's)
    // brings a name and a flag the box has not shown yet.
    if (!isLoadingPreset)
        showCurrentPreset();
}

void PresetBox::selectPreviousPreset()
{
    // With no items, both select nothing: a shown name that matches no file gives way to
    // "No Preset Selected".
    const auto numItems = getNumItems();
    if (numItems == 0)
    {
        setSelectedId (0, juce::sendNotificationAsync);
        return;
    }
    auto index = getSelectedItemIndex();
    if (index <= 0)
        index = numItems;
    setSelectedItemIndex (index - 1, juce::sendNotificationAsync);
}

void PresetBox::selectNextPreset()
{
    const auto numItems = getNumItems();
    if (numItems == 0)
    {
        setSelectedId (0, juce::sendNotificationAsync);
        return;
    }
    setSelectedItemIndex ((getSelectedItemIndex() + 1) % numItems, juce::sendNotificationAsync);
}

void PresetBox::saveCurrentPreset()
{
    // No listener is excluded: the answer may come after this box has gone and another
    // has taken its place, which must hear the new name. The name changes only once the
    // file is written, so the rebuild that it causes lists the new file.
    presetManager.savePresetInternal (nullptr, juce::File(),
                                      [safeThis = juce::Component::SafePointer<PresetBox> (this),
                                       &manager = presetManager] (const juce::Result& result)
                                      {
                                          if (result.failed())
                                          {
                                              const auto message = result.getErrorMessage();
                                              manager.getFileChooser().showError (
                                                  "Preset not saved", message.substring (0, 1).toUpperCase() +
                                                                          message.substring (1) + ".");
                                          }
                                          else if (safeThis != nullptr)
                                              safeThis->refreshAfterSave();
                                      });
}

void PresetBox::refreshAfterSave()
{
    // The rebuild's asynchronous notification would load the saved file back, undoing any
    // edit made since the save within the same turn of the message loop. It is delivered
    // before anything posted after it, so the skip ends with the turn that posted it.
    isReadBackSkipped = true;
    refreshMenu();
    juce::MessageManager::callAsync (
        [safeThis = juce::Component::SafePointer<PresetBox> (this)]
        {
            if (safeThis != nullptr)
                safeThis->isReadBackSkipped = false;
        });
}

void PresetBox::deletePresetFile()
{
    const auto file = getSelectedFile();
    if (!file.existsAsFile())
        return;

    // A file that cannot be deleted stays listed; the current preset is cleared all the same.
    file.deleteFile();
    presetModifiedValue = false;
    currentPresetValue = juce::String();
    refreshMenu();
    setSelectedId (0, juce::sendNotificationSync);
}

void PresetBox::loadSelectedPreset()
{
    if (getSelectedItemIndex() < 0 || std::exchange (isReadBackSkipped, false))
        return;

    const auto file = getSelectedFile();
    if (file.getFullPathName().isNotEmpty() && file.exists())
    {
        loadPresetFile (file);
        return;
    }

    // The file has gone since the menu was built: let the user look for it.
    PresetFileChooser::Request request;
    request.purpose = PresetFileChooser::Purpose::open;
    request.title = "Choose preset...";
    request.initialFile = presetDirectory;
    request.filePatterns = "*" + presetExtension;
    presetManager.getFileChooser().choose (
        request,
        [safeThis = juce::Component::SafePointer<PresetBox> (this)] (const juce::File& chosen)
        {
            if (safeThis != nullptr && chosen != juce::File())
                safeThis->loadPresetFile (chosen);
        });
}

void PresetBox::loadPresetFile (const juce::File& file)
{
    {
        const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);
        if (presetManager.loadPreset (file).wasOk())
        {
            updateValueRefs();
            return;
        }
    }
    // Nothing was loaded: the box shows again the preset that is still current.
    showCurrentPreset();
}

void PresetBox::showCurrentPreset()
{
    setText (currentPresetValue.toString(), juce::dontSendNotification);
    if (static_cast<bool> (presetModifiedValue.getValue()))
        setText (getModifiedText(), juce::dontSendNotification);
}

juce::String PresetBox::getModifiedText()
{
    // The marker follows the name on show: the selected item's text, or the current name
    // when it matches no item.
    const auto index = getSelectedItemIndex();
    const auto shown = index >= 0 ? getItemText (index)
                                  : presetManager.treeState.state[presetManager.currentPresetId].toString();
    return shown + modifiedMarker;
}

juce::File PresetBox::getSelectedFile() const
{
    const auto index = getSelectedItemIndex();
    if (index < 0)
        return {};
    return presetManager.presetFiles[index];
}

void PresetBox::showPopup()
{
    // The capture items go into a copy of the menu, so that the box's items stay the presets.
    auto menu = *getRootMenu();
    for (juce::PopupMenu::MenuItemIterator iterator (menu, true); iterator.next();)
        iterator.getItem().isTicked = iterator.getItem().itemID == getSelectedId();
    if (getNumItems() == 0)
        menu.addItem (juce::PopupMenu::Item (getTextWhenNoChoicesAvailable()).setEnabled (false));
    menu.addSeparator();
    const bool isCapturePlaying = getCaptureText().isNotEmpty();
    menu.addItem (loadCaptureResult, "Load capture...");
    menu.addItem (builtInModelsResult, "Built-in models", isCapturePlaying, !isCapturePlaying);

    auto* textLabel = findLabel();
    auto options = textLabel != nullptr ? getLookAndFeel().getOptionsForComboBoxPopupMenu (*this, *textLabel)
                                        : juce::PopupMenu::Options().withTargetComponent (this);
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (options,
                        [safeThis = juce::Component::SafePointer<PresetBox> (this)] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->handleMenuResult (result);
                        });
}

void PresetBox::handleMenuResult (int result)
{
    // The box opens its menu again only once it knows this one has closed.
    hidePopup();
    if (result == loadCaptureResult)
        chooseCapture();
    else if (result == builtInModelsResult)
        useBuiltInModels();
    else if (result != 0)
        setSelectedId (result);
}

juce::File PresetBox::getCaptureDirectory() const
{
    return presetDirectory.getSiblingFile (captureFolderName);
}

void PresetBox::chooseCapture()
{
    auto* processor = dynamic_cast<VerizidedAudioProcessor*> (&presetManager.processor);
    if (processor == nullptr)
        return;
    const auto folder = getCaptureDirectory();
    // Made on first use, so that the chooser opens where captures are meant to go.
    folder.createDirectory();
    PresetFileChooser::Request request;
    request.purpose = PresetFileChooser::Purpose::open;
    request.title = "Load capture...";
    request.initialFile = folder.isDirectory() ? folder : presetDirectory;
    request.filePatterns = "*.json";
    presetManager.getFileChooser().choose (
        request,
        [safeThis = juce::Component::SafePointer<PresetBox> (this), processor,
         &manager = presetManager] (const juce::File& chosen)
        {
            if (chosen == juce::File())
                return;
            // The processor outlives the box and its manager; the box may have gone.
            if (const auto result = processor->loadCapture (chosen); result.failed())
                manager.getFileChooser().showError ("Capture not loaded", result.getErrorMessage());
            if (safeThis != nullptr)
                safeThis->repaint();
        });
}

void PresetBox::useBuiltInModels()
{
    if (auto* processor = dynamic_cast<VerizidedAudioProcessor*> (&presetManager.processor))
        processor->useBuiltInModels();
    repaint();
}

juce::String PresetBox::getCaptureText() const
{
    return nvx30d::processor::CaptureSession::nameIn (presetManager.treeState.state);
}

void PresetBox::paintOverChildren (juce::Graphics& g)
{
    const auto text = getCaptureText();
    auto* textLabel = findLabel();
    if (text.isEmpty() || textLabel == nullptr)
        return;
    // In the room between the preset's name and the arrow, smaller and dimmer than the name;
    // squeezed, then cut short, where the name leaves little room.
    const auto nameFont = getLookAndFeel().getComboBoxFont (*this);
    const int nameEnd = textLabel->getX() + textLabel->getBorderSize().getLeft() +
                        juce::roundToInt (nameFont.getStringWidthFloat (textLabel->getText()));
    const auto area =
        textLabel->getBounds().withLeft (nameEnd + getHeight() / 4).withTrimmedRight (getHeight() / 6);
    if (area.getWidth() <= 0)
        return;
    g.setColour (textLabel->findColour (juce::Label::textColourId).withMultipliedAlpha (0.6f));
    g.setFont (nameFont.withHeight (nameFont.getHeight() * 0.5f));
    g.drawFittedText (text, area, juce::Justification::centredRight, 1, 0.7f);
}

juce::Label* PresetBox::findLabel() const
{
    for (auto* child : getChildren())
        if (auto* childLabel = dynamic_cast<juce::Label*> (child))
            return childLabel;
    return nullptr;
}
