#include "core/ControlCodes.h"
#include "editor/CPlayerGUI.h"
#include "editor/CTrovGUI.h"
#include "editor/InstrumentMenu.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "processor/CTrov.h"
#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

/*
    Menus and choosers run modal loops: the host may close the window, and a load may replace
    the catalogue or the groups, before they return. Each one holds a safe pointer to the
    editor across the loop and acts on what it showed (a path, a group's name), never on an
    index that may since name something else.
*/

namespace
{
const char* const loadInstrumentKey = "load instrument";

namespace label = trov::controls::label;

int controlCodeOf(const juce::MouseEvent& e)
{
    return e.eventComponent != nullptr ? ::controlCodeOf(*e.eventComponent) : -1;
}

juce::File pluginFileFolder()
{
    return juce::File(getPluginFilePath()).getParentDirectory();
}
} // namespace

void CTrovGUI::mouseDown(const juce::MouseEvent& e)
{
    const int code = controlCodeOf(e);
    if (code == label::instrumentName)
        showInstrumentMenu();
    else if (code == label::groupName)
        showGroupMenu();
}

void CTrovGUI::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (controlCodeOf(e) == label::instrumentName)
        openInstrumentFile();
}

void CTrovGUI::showInstrumentMenu()
{
    const juce::StringArray paths = owner.getInstrumentFiles();
    const auto model = InstrumentMenu::build(
        paths, [this](const juce::String& path) { return owner.getDisplayName(path); },
        owner.getLoadedPath());

    juce::PopupMenu menu;
    for (const auto& section : model.sections)
    {
        juce::PopupMenu subMenu;
        juce::PopupMenu& target = model.flat ? menu : subMenu;
        for (const auto& item : section.items)
            target.addItem(item.id, item.text, true, item.ticked);
        if (!model.flat)
            menu.addSubMenu(section.title, subMenu, true);
    }

    juce::Component::SafePointer<CTrovGUI> self(this);
    const int result = menu.show();
    if (self == nullptr || result <= 0 || result > paths.size())
        return;
    // By the path shown: the catalogue may have been rebuilt while the menu was open.
    owner.selectInstrument(-1, paths[result - 1], {}, false);
}

void CTrovGUI::showGroupMenu()
{
    juce::StringArray names;
    int current = -1;
    if (!owner.withEngineIfFree(
            [this, &names, &current]
            {
                for (const MGroup* group : owner.engine.groups)
                    names.add(trov::text::fromBytes(group->name));
                current = owner.engine.getCurrentGroupIndex();
            }))
        return;

    juce::PopupMenu menu;
    for (int i = 0; i < names.size(); ++i)
        menu.addItem(i + 1, names[i], true, i == current);

    juce::Component::SafePointer<CTrovGUI> self(this);
    const int result = menu.show();
    if (self == nullptr || result <= 0)
        return;
    const int index = result - 1;
    const juce::String chosen = names[index];
    // Only if the group there is still the one shown (a load may have replaced the groups).
    bool unchanged = false;
    owner.withEngineIfFree(
        [this, index, &chosen, &unchanged]
        {
            const MGroup* group = owner.engine.getGroup(index);
            unchanged = group != nullptr && trov::text::fromBytes(group->name) == chosen &&
                        owner.engine.getNumGroups() > index;
        });
    if (unchanged)
        selectGroup(index);
}

void CTrovGUI::openInstrumentFile()
{
    juce::PropertiesFile* settings = owner.getSettings();
    const juce::String remembered =
        settings != nullptr ? settings->getValue(loadInstrumentKey, {}) : juce::String();
    const juce::File start = remembered.isNotEmpty() ? juce::File(remembered) : pluginFileFolder();

    juce::FileChooser chooser("Open Instrument", start, "*.pnq", true);
    juce::Component::SafePointer<CTrovGUI> self(this);
    if (!chooser.browseForFileToOpen() || self == nullptr)
        return;
    const juce::File picked = chooser.getResult();
    owner.selectInstrument(-1, picked.getFullPathName(), {}, false);
    if (auto* s = owner.getSettings())
        s->setValue(loadInstrumentKey, picked.getParentDirectory().getFullPathName());
}

void CTrovGUI::chooseInstrumentToLoad()
{
    juce::FileChooser chooser("Load Instrument", pluginFileFolder(), "*.pnq", true);
    juce::Component::SafePointer<CTrovGUI> self(this);
    if (!chooser.browseForFileToOpen() || self == nullptr)
        return;
    owner.selectInstrument(-1, chooser.getResult().getFullPathName(), {}, false);
}

void CTrovGUI::chooseInstrumentFolder()
{
    juce::FileChooser chooser("Locate instrument folder",
                              juce::File::getSpecialLocation(juce::File::userHomeDirectory), "*",
                              true);
    juce::Component::SafePointer<CTrovGUI> self(this);
    if (!chooser.browseForDirectory() || self == nullptr)
        return;
    const juce::File folder = chooser.getResult();
    if (folder.getFullPathName().isEmpty() || !folder.exists())
        return;
    owner.setInstrumentFolder(folder.getFullPathName());
}
