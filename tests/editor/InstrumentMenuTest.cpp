/*
 * Tests InstrumentMenu::build, which turns a catalogue of instrument paths, a name callback and
 * the loaded path into menu sections grouped by folder. It also tests the folderOf and titleOf
 * helpers. Item IDs are expected to be catalogue indices plus one whatever section an item lands
 * in. Sections are expected in the order each folder first appears, and the model is flat only
 * when one folder holds everything. Only an exact, case-sensitive match with the loaded path is
 * ticked.
 */
#include "editor/InstrumentMenu.h"

#include <gtest/gtest.h>

namespace
{
// Takes the text after the last '/' up to the last '.', so "/i/a.pnq" gives "a"; it splits only on
// '/'.
juce::String nameFromPath(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false).upToLastOccurrenceOf(".", false, false);
}

// One expected section: its title and its items in order as (text, ID) pairs.
struct ExpectedSection
{
    const char* title;
    std::vector<std::pair<const char*, int>> items; // text, id
};

// flat is the expected model.flat: true only in the single-folder case, where the one section's
// title is empty.
struct MenuCase
{
    const char* label;
    juce::StringArray paths;
    std::vector<ExpectedSection> sections;
    bool flat;
};
} // namespace

TEST(InstrumentMenu, GroupsTheCatalogueByFolder)
{
    // In the interleaved case, "/A/x", "/B/y" and "/A/z" give A = {x:1, z:3} then B = {y:2}. The
    // IDs keep catalogue positions while items gather by folder. A duplicate path reuses the first
    // ID (1 twice), and "/i" and "/I" count as different folders.
    const MenuCase cases[] = {
        {"one folder: flat, IDs are catalogue indices plus one",
         {"/i/a.pnq", "/i/b.pnq", "/i/c.pnq"},
         {{"", {{"a", 1}, {"b", 2}, {"c", 3}}}},
         true},
        {"two folders in the order of their first entry",
         {"/A/x.pnq", "/A/z.pnq", "/B/y.pnq"},
         {{"A", {{"x", 1}, {"z", 2}}}, {"B", {{"y", 3}}}},
         false},
        {"folders interleaved in the catalogue",
         {"/A/x.pnq", "/B/y.pnq", "/A/z.pnq"},
         {{"A", {{"x", 1}, {"z", 3}}}, {"B", {{"y", 2}}}},
         false},
        {"a folder ending in .instruments is titled without it",
         {"/home/u/TrovWin.instruments/a.pnq", "/home/u/More/b.pnq"},
         {{"TrovWin", {{"a", 1}}}, {"More", {{"b", 2}}}},
         false},
        {"Windows separators and a leading-dot folder",
         {"C:\\Lib\\a.pnq", "C:\\.hidden\\b.pnq"},
         {{"Lib", {{"", 1}}}, {".hidden", {{"", 2}}}},
         false},
        {"paths differing only in case are two folders and two files, each with its own ID",
         {"/i/a.pnq", "/I/a.pnq", "/i/A.pnq"},
         {{"i", {{"a", 1}, {"A", 3}}}, {"I", {{"a", 2}}}},
         false},
        {"the same file listed twice takes the first ID",
         {"/i/a.pnq", "/j/b.pnq", "/i/a.pnq"},
         {{"i", {{"a", 1}, {"a", 1}}}, {"j", {{"b", 2}}}},
         false},
    };
    for (const MenuCase& c : cases)
    {
        // The empty loaded path means no item should be ticked in these cases.
        const auto model = InstrumentMenu::build(c.paths, nameFromPath, {});
        EXPECT_EQ(model.flat, c.flat) << c.label;
        ASSERT_EQ(model.sections.size(), c.sections.size()) << c.label;
        for (std::size_t s = 0; s < c.sections.size(); ++s)
        {
            const auto& section = model.sections[s];
            EXPECT_EQ(section.title, juce::String(c.sections[s].title)) << c.label;
            ASSERT_EQ(section.items.size(), c.sections[s].items.size()) << c.label;
            for (std::size_t i = 0; i < section.items.size(); ++i)
            {
                // nameFromPath cannot split backslash paths, so for the Windows case only IDs are
                // compared; the check looks at the first path only.
                if (!juce::String(c.paths[0]).containsChar('\\'))
                {
                    EXPECT_EQ(section.items[i].text, juce::String(c.sections[s].items[i].first))
                        << c.label;
                }
                EXPECT_EQ(section.items[i].id, c.sections[s].items[i].second) << c.label;
            }
        }
    }
}

TEST(InstrumentMenu, TicksOnlyTheLoadedPathLetterForLetterAndShowsMissingNamesEmpty)
{
    const juce::StringArray paths{"/i/a.pnq", "/i/b.pnq"};
    // "/i/B.pnq" differs from "/i/b.pnq" only in case, so b stays unticked. The callback's empty
    // name for b shows as empty item text.
    const auto model = InstrumentMenu::build(
        paths, [](const juce::String& path) { return path == "/i/a.pnq" ? "A" : ""; }, "/i/B.pnq");
    ASSERT_EQ(model.sections.size(), 1u);
    EXPECT_FALSE(model.sections[0].items[1].ticked);
    EXPECT_EQ(model.sections[0].items[1].text, juce::String());

    // With the exact path loaded, only the second item is ticked.
    const auto loaded = InstrumentMenu::build(paths, nameFromPath, "/i/b.pnq");
    EXPECT_FALSE(loaded.sections[0].items[0].ticked);
    EXPECT_TRUE(loaded.sections[0].items[1].ticked);
}

TEST(InstrumentMenu, FolderOfAPath)
{
    // folderOf cuts at the last separator of either kind. "/c.pnq" keeps the root "/", a name
    // without a separator comes back whole, and mixed separators cut at the last backslash.
    // titleOf drops only the final extension, keeps a leading-dot name whole, and turns "v1.2.x"
    // into "v1.2".
    EXPECT_EQ(InstrumentMenu::folderOf("/a/b/c.pnq"), juce::String("/a/b"));
    EXPECT_EQ(InstrumentMenu::folderOf("/c.pnq"), juce::String("/"));
    EXPECT_EQ(InstrumentMenu::folderOf("c.pnq"), juce::String("c.pnq"));
    EXPECT_EQ(InstrumentMenu::folderOf("D:\\x/y\\z.pnq"), juce::String("D:\\x/y"));
    EXPECT_EQ(InstrumentMenu::titleOf("/a/Strings.instruments"), juce::String("Strings"));
    EXPECT_EQ(InstrumentMenu::titleOf("/a/.hidden"), juce::String(".hidden"));
    EXPECT_EQ(InstrumentMenu::titleOf("/a/v1.2.x"), juce::String("v1.2"));
}
