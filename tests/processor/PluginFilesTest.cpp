/*
 * Tests the helpers that derive plugin paths and order instruments. The default instrument folder
 * sits beside the plugin file, named after it with ".instruments". A binary inside a VST3 bundle
 * maps to the bundle's folder. Catalogue ordering and the conversion of paths to UTF-8 engine
 * strings are checked too.
 */
#include "processor/PluginFiles.h"

#include <gtest/gtest.h>

TEST(PluginFiles, DefaultInstrumentFolderIsBesideThePluginFileAndNamedAfterIt)
{
    const struct
    {
        const char* pluginFile;
        const char* folder;
    } cases[] = {
        {"/d/Synth.vst3", "/d/Synth.instruments"},
        {"/d/Synth.so", "/d/Synth.instruments"},
        {"/d/a.b.vst3", "/d/a.b.instruments"},
        {"/d/NoExtension", "/d/NoExtension.instruments"},
        {"/home/u/.vst/TrovWin.so", "/home/u/.vst/TrovWin.instruments"},
    };
    // Only the last extension is replaced, so "a.b.vst3" becomes "a.b.instruments". A name without
    // an extension just has the suffix added.
    for (const auto& c : cases)
        EXPECT_EQ(defaultInstrumentFolderFor(c.pluginFile), juce::String(c.folder)) << c.pluginFile;
}

TEST(PluginFiles, AVst3BundleBinaryStandsForItsBundle)
{
    // A binary under Contents/<arch>/ inside a .vst3 folder maps to that folder, while a bare .so
    // stands for itself.
    EXPECT_EQ(pluginFileForModule("/h/.vst3/TrovWin.vst3/Contents/x86_64-linux/TrovWin.so"),
              juce::String("/h/.vst3/TrovWin.vst3"));
    EXPECT_EQ(pluginFileForModule("/h/.vst/TrovWin.so"), juce::String("/h/.vst/TrovWin.so"));
}

TEST(PluginFiles, ThisTestProgramIsFoundAsThePluginFile)
{
    // Linked statically, the processor's code lives in the test program itself.
    const juce::String path = getPluginFilePath();
    EXPECT_TRUE(juce::File(path).existsAsFile()) << path;
}

TEST(PluginFiles, CatalogueOrderIsNaturalAndIgnoresCase)
{
    const struct
    {
        const char* first;
        const char* second;
    } ordered[] = {
        {"/i/Piano 2.pnq", "/i/Piano 10.pnq"},
        {"/i/alpha.pnq", "/i/Beta.pnq"},
        {"/A/b.pnq", "/B/a.pnq"}, // by full path, not by file name
        {"/i/x9.pnq", "/i/x10.pnq"},
    };
    for (const auto& c : ordered)
    {
        // Numbers compare by value, so 2 comes before 10 and x9 before x10. Letters compare
        // without regard to case.
        EXPECT_TRUE(comesBeforeInCatalogue(c.first, c.second)) << c.first << " < " << c.second;
        EXPECT_FALSE(comesBeforeInCatalogue(c.second, c.first)) << c.second << " < " << c.first;
    }
    // Paths that differ only in case come before each other in neither direction, so the ordering
    // stays strict.
    EXPECT_FALSE(comesBeforeInCatalogue("/i/piano 3.pnq", "/i/PIANO 3.pnq"));
    EXPECT_FALSE(comesBeforeInCatalogue("/i/PIANO 3.pnq", "/i/piano 3.pnq"));
}

TEST(PluginFiles, EngineStringsAreUtf8)
{
    EXPECT_EQ(toEngineString(juce::String::fromUTF8("/i/Fl\xc3\xb6te.pnq")),
              std::string("/i/Fl\xc3\xb6te.pnq"));
}
