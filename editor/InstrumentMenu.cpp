#include "editor/InstrumentMenu.h"

namespace InstrumentMenu
{
namespace
{
int lastSeparator(const juce::String& text)
{
    return juce::jmax(text.lastIndexOfChar('/'), text.lastIndexOfChar('\\'));
}
} // namespace

juce::String folderOf(const juce::String& path)
{
    const int separator = lastSeparator(path);
    if (separator < 0)
        return path;
    if (separator == 0)
        return path.substring(0, 1);
    return path.substring(0, separator);
}

juce::String titleOf(const juce::String& folder)
{
    const juce::String component = folder.substring(lastSeparator(folder) + 1);
    const int dot = component.lastIndexOfChar('.');
    // A leading dot names the folder rather than starting an extension.
    return dot > 0 ? component.substring(0, dot) : component;
}

Model build(const juce::StringArray& paths,
            const std::function<juce::String(const juce::String&)>& displayName,
            const juce::String& loadedPath)
{
    juce::StringArray folders;
    std::vector<std::vector<int>> members;
    for (int i = 0; i < paths.size(); ++i)
    {
        const juce::String folder = folderOf(paths[i]);
        // Folders are told apart letter for letter.
        int index = -1;
        for (int k = 0; k < folders.size() && index < 0; ++k)
            if (folders[k] == folder)
                index = k;
        if (index < 0)
        {
            index = folders.size();
            folders.add(folder);
            members.emplace_back();
        }
        members[static_cast<std::size_t>(index)].push_back(i);
    }

    Model model;
    model.flat = folders.size() <= 1;
    const auto itemFor = [&](int i, int id) {
        return Item{displayName(paths[i]), id, paths[i] == loadedPath};
    };

    if (model.flat)
    {
        Section& section = model.sections.emplace_back();
        for (int i = 0; i < paths.size(); ++i)
            section.items.push_back(itemFor(i, i + 1));
        return model;
    }
    for (int f = 0; f < folders.size(); ++f)
    {
        Section& section = model.sections.emplace_back();
        section.title = titleOf(folders[f]);
        for (int i : members[static_cast<std::size_t>(f)])
        {
            // A file listed twice (through two folders of the search path) has one ID; paths
            // that differ only in case name two files.
            section.items.push_back(itemFor(i, paths.indexOf(paths[i]) + 1));
        }
    }
    return model;
}
} // namespace InstrumentMenu
