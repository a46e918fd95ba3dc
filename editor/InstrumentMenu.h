#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/**
    The instrument menu as data: the catalogue grouped by folder. One folder gives a flat list
    whose item IDs are the catalogue indices plus one; several give one sub-menu per folder, in
    the order of their first catalogue entry, titled by the folder's last component without its
    extension (so "Strings.instruments" shows as "Strings"). Paths split at the last '/' or
    '\', whichever comes later, so Linux and Windows paths group alike.
*/
namespace InstrumentMenu
{
struct Item
{
    juce::String text;
    int id = 0;
    bool ticked = false;
};

struct Section
{
    juce::String title;
    std::vector<Item> items;
};

struct Model
{
    bool flat = true;
    /** A flat menu has one section (without title). */
    std::vector<Section> sections;
};

/** The folder of a path: the text before its last separator ('/' or '\'). */
juce::String folderOf(const juce::String& path);

/** A folder's sub-menu title: its last component without its extension. */
juce::String titleOf(const juce::String& folder);

Model build(const juce::StringArray& paths,
            const std::function<juce::String(const juce::String&)>& displayName,
            const juce::String& loadedPath);
} // namespace InstrumentMenu
