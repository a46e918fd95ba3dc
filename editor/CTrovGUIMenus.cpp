#include "core/ControlCodes.h"
#include "editor/AsyncChooser.h"
#include "editor/CPlayerGUI.h"
#include "editor/CTrovGUI.h"
#include "editor/InstrumentMenu.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "processor/CTrov.h"
#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

/*
    Menus and choosers never wait: they are shown, and their answer comes later, on the message
    thread. By then the host may have closed the window, and a load may have replaced the
    catalogue or the groups: each answer reaches the editor through a safe pointer, does
    nothing when the editor is gone, and acts on what was shown (a path, a group's name), never
    on an index that may since name something else.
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
    // The second press of a double-click has just closed the menu the first one opened: its
    // release asks for "Open Instrument" instead of a menu opened again, which would take it.
    if (code == label::instrumentName && e.getNumberOfClicks() < 2)
        showInstrumentMenu(e.eventComponent);
    else if (code == label::groupName)
        showGroupMenu(e.eventComponent);
}

void CTrovGUI::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (controlCodeOf(e) == label::instrumentName)
        openInstrumentFile();
}

void CTrovGUI::showInstrumentMenu(juce::Component* opener)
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

    showMenu(menu, opener,
             [paths](CTrovGUI& editor, int result)
             {
                 if (result <= 0 || result > paths.size())
                     return;
                 // By the path shown: the catalogue may have been rebuilt while the menu was open.
                 editor.owner.selectInstrument(-1, paths[result - 1], {}, false);
             });
}

void CTrovGUI::showGroupMenu(juce::Component* opener)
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

    showMenu(menu, opener,
             [names](CTrovGUI& editor, int result)
             {
                 if (result <= 0 || result > names.size())
                     return;
                 editor.selectGroupIfStillNamed(result - 1, names[result - 1]);
             });
}

void CTrovGUI::selectGroupIfStillNamed(int index, const juce::String& name)
{
    // Only if the group there is still the one shown (a load may have replaced the groups).
    bool unchanged = false;
    owner.withEngineIfFree(
        [this, index, &name, &unchanged]
        {
            const MGroup* group = owner.engine.getGroup(index);
            unchanged = group != nullptr && trov::text::fromBytes(group->name) == name &&
                        owner.engine.getNumGroups() > index;
        });
    if (unchanged)
        selectGroup(index);
}

void CTrovGUI::showMenu(juce::PopupMenu& menu, juce::Component* opener,
                        std::function<void(CTrovGUI&, int)> act)
{
    // An empty menu shows no window and never answers.
    if (menu.getNumItems() == 0)
        return;
    menuOpen = true;
    // Below what opened it rather than under the pointer: the second press of a double-click
    // on the instrument's name must land beside the menu, not on its first item.
    const auto options = opener != nullptr ? juce::PopupMenu::Options().withTargetComponent(opener)
                                           : juce::PopupMenu::Options();
    menu.showMenuAsync(
        options,
        [self = juce::Component::SafePointer<CTrovGUI>(this), act = std::move(act)](int result)
        {
            if (self == nullptr)
                return;
            self->menuOpen = false;
            act(*self, result);
        });
}

void CTrovGUI::openChooser(const juce::String& title, const juce::File& start, bool folder,
                           std::function<void(CTrovGUI&, const juce::File&)> act)
{
    // One chooser at a time: a new one replaces one still open, which answers nothing.
    chooser.reset();
    chooser = AsyncChooser::open({title, start, folder ? "*" : "*.pnq", folder},
                                 [self = juce::Component::SafePointer<CTrovGUI>(this),
                                  act = std::move(act)](const juce::String& path)
                                 {
                                     if (self == nullptr || path.isEmpty())
                                         return;
                                     act(*self, juce::File(path));
                                 });
}

void CTrovGUI::openInstrumentFile()
{
    juce::PropertiesFile* settings = owner.getSettings();
    const juce::String remembered =
        settings != nullptr ? settings->getValue(loadInstrumentKey, {}) : juce::String();
    const juce::File start = remembered.isNotEmpty() ? juce::File(remembered) : pluginFileFolder();

    openChooser("Open Instrument", start, false,
                [](CTrovGUI& editor, const juce::File& picked)
                {
                    editor.owner.selectInstrument(-1, picked.getFullPathName(), {}, false);
                    if (auto* s = editor.owner.getSettings())
                        s->setValue(loadInstrumentKey,
                                    picked.getParentDirectory().getFullPathName());
                });
}

void CTrovGUI::chooseInstrumentToLoad()
{
    openChooser("Load Instrument", pluginFileFolder(), false,
                [](CTrovGUI& editor, const juce::File& picked)
                { editor.owner.selectInstrument(-1, picked.getFullPathName(), {}, false); });
}

void CTrovGUI::chooseInstrumentFolder()
{
    openChooser("Locate instrument folder",
                juce::File::getSpecialLocation(juce::File::userHomeDirectory), true,
                [](CTrovGUI& editor, const juce::File& folder)
                {
                    if (folder.exists())
                        editor.owner.setInstrumentFolder(folder.getFullPathName());
                });
}
