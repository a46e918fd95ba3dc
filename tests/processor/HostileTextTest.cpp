/*
 * Feeds byte strings that are not UTF-8 through each path by which text reaches the processor.
 * Those paths are the byte-to-string conversion, instrument names and vendors read from .pnq
 * files, file and folder names in the instrument folder, paths in a host state chunk, and the
 * settings file. Each test checks one of two outcomes: the text comes out as a valid juce::String,
 * or the input is refused or moved aside before JUCE reads it. TemporaryHome gives each test its
 * own home folder, so the settings and instrument folders written here do not leak between tests.
 */
#include "ProcessorTesting.h"

#include "platform/FileSystem.h"
#include "processor/HostStateChunk.h"
#include "processor/SettingsFileCheck.h"
#include "processor/TextConversion.h"
#include "tools/instrumentwriter/PnqWriter.h"

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
// Passed to waitUntilLoaderIdle, and the test fails if the loader is not idle within it.
constexpr int loaderTimeout = 10000;

// Byte strings that are not UTF-8, of the kinds that made JUCE overrun its string buffers.
struct HostileText
{
    const char* label;
    std::string bytes;
};

// A fixed seed makes the bytes the same on every run. With 1 + value % 255, each byte lies in
// 1..255.
std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(1 + generator() % 255)); // no NUL: it ends the field
    return bytes;
}

// Every entry is checked in the conversion test below to fail isValidUtf8, so each one really
// takes the fallback path.
std::vector<HostileText> hostileTexts()
{
    return {
        {"lone continuation bytes", std::string(300, '\x80')},
        {"overlong forms", "A\xC0\x80\xE0\x80\x80\xF0\x80\x80\x80 B"},
        {"bytes above F4", "\xF5\x80\x80\x80\xFF\xFE\xF8\x88\x80\x80\x80"},
        {"surrogate", "x\xED\xA0\x80y"},
        {"lead byte cut off at the end", "name\xE2\x82"},
        {"random bytes", randomBytes(400, 7)},
    };
}

// This is called many times for the same library folder, so it relies on createDirectory also
// succeeding when the folder already exists.
void writeInstrument(const juce::File& file, const std::string& name, const std::string& vendor)
{
    trov::test::PnqInstrument instrument;
    instrument.name = name;
    instrument.vendor = vendor;
    instrument.groups.emplace_back().name = "Main";
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(trov::test::writePnq(file.getFullPathName().toStdString(), instrument));
}

// The path goes to std::ofstream as raw bytes, so a file name that is not UTF-8 reaches the file
// system unchanged.
void writeRawFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The processor built here must be destroyed before the one under test is created, so the folder
// setting is on disk when that processor starts.
void storeInstrumentFolder(const juce::File& folder)
{
    CTrov writer;
    writer.getSettings()->setValue(CTrov::instrumentFolderKey(), folder.getFullPathName());
} // saved by the destructor
} // namespace

// Valid UTF-8 is kept as it is. Any other input is read one byte per character, so bytes 0x80 0xFF
// become U+0080 U+00FF, encoded as C2 80 C3 BF. An embedded NUL ends the text, which turns
// "ab\0cd" into "ab".
TEST(TextConversion, KeepsUtf8AndReadsAnythingElseByteByByte)
{
    struct Case
    {
        std::string bytes;
        juce::String expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"Fl\xC3\xB6te \xE2\x82\xAC \xF0\x9F\x8E\xB9",
         juce::String::fromUTF8("Fl\xC3\xB6te \xE2\x82\xAC \xF0\x9F\x8E\xB9")},
        {"Fl\xF6te", juce::String::fromUTF8("Fl\xC3\xB6te")}, // ISO 8859-1 o-umlaut
        {"\x80\xFF", juce::String::fromUTF8("\xC2\x80\xC3\xBF")},
        {std::string("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        const juce::String text = trov::text::fromBytes(c.bytes);
        EXPECT_EQ(text, c.expected) << c.bytes;
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(
            text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8())));
    }
    // A null C string gives an empty string rather than failing.
    EXPECT_EQ(trov::text::fromCString(nullptr), juce::String());
    // fromLatin1 takes an explicit length, so the input needs no NUL at its end.
    EXPECT_EQ(trov::text::fromLatin1("caf\xE9", 4), juce::String::fromUTF8("caf\xC3\xA9"));
}

TEST(TextConversion, EveryHostileTextBecomesAValidText)
{
    for (const HostileText& hostile : hostileTexts())
    {
        // This confirms the input is invalid first, so a pass below means the conversion repaired
        // it and the input was not valid all along.
        EXPECT_FALSE(trov::text::isValidUtf8(hostile.bytes.data(), hostile.bytes.size()))
            << hostile.label;
        const juce::String text = trov::text::fromBytes(hostile.bytes);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(
            text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8())))
            << hostile.label;
        // Operations that re-encode the text are where JUCE overran its buffers.
        EXPECT_EQ(text.toUpperCase().length(), text.length()) << hostile.label;
    }
}

TEST(HostileInstrumentFolder, TheProcessorIsCreatedOverFilesWithTextsThatAreNotUtf8)
{
    TemporaryHome home;
    const juce::File library = home.folder.getChildFile("Library");
    writeInstrument(library.getChildFile("Clean.pnq"), "Clean", "Velmorra");
    int index = 0;
    for (const HostileText& hostile : hostileTexts())
    {
        // Each hostile text is used twice, once as an instrument's name and once as its vendor, so
        // both header fields are exercised.
        const juce::String stem = "Hostile " + juce::String(++index);
        writeInstrument(library.getChildFile(stem + " name.pnq"), hostile.bytes, "Velmorra");
        writeInstrument(library.getChildFile(stem + " vendor.pnq"), "Named", hostile.bytes);
    }
    // The magic followed by random bytes, and files and folders whose names are not UTF-8.
    const std::string folder = library.getFullPathName().toStdString();
    // The file starts with the "PNQ " magic, so the loader goes on to parse random bytes instead
    // of turning the file away at once.
    writeRawFile(folder + "/Noise.pnq", "PNQ " + randomBytes(2000, 11));
    writeRawFile(folder + "/Bad \xFF\x80 name.pnq", "PNQ " + randomBytes(100, 3));
    ASSERT_TRUE(library.getChildFile("sub").createDirectory());
    // The file and folder names here are not UTF-8, so mkdir and writeRawFile are used with raw
    // byte paths.
    writeRawFile(folder + "/sub/\xC0\x80.pnq", "PNQ ");
    std::string badFolder = folder + "/\xF8\x88 folder";
    ASSERT_TRUE(trov::directoryExists(folder.c_str()));
    ASSERT_EQ(::mkdir(badFolder.c_str(), 0700), 0);
    writeRawFile(badFolder + "/Inside.pnq", "PNQ ");

    // The folder is stored in the settings before the processor is created, so its loader scans
    // the folder at start.
    storeInstrumentFolder(library);
    CTrov processor;
    ASSERT_TRUE(processor.waitUntilLoaderIdle(loaderTimeout));

    // Every instrument whose header names a vendor is listed (the noise file may happen to),
    // its texts valid whatever bytes the file held.
    const juce::StringArray files = processor.getInstrumentFiles();
    // One clean instrument plus a name file and a vendor file for each of the six hostile texts
    // gives 1 + 2 * 6 = 13.
    const int named = 1 + 2 * static_cast<int>(hostileTexts().size());
    // The noise file is allowed as a fourteenth entry because its random bytes may happen to parse
    // as a header with a vendor.
    EXPECT_TRUE(files.size() == named ||
                (files.size() == named + 1 && files.joinIntoString(" ").contains("Noise")));
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        const juce::String name = processor.getProgramName(i);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(
            name.toRawUTF8(), static_cast<int>(name.getNumBytesAsUTF8())))
            << files[i];
    }
    const juce::String vendor = processor.getVendorName();
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(
        vendor.toRawUTF8(), static_cast<int>(vendor.getNumBytesAsUTF8())));
    // Files whose own names or folders are not UTF-8 must not show up in the list at all.
    for (const juce::String& file : files)
        EXPECT_FALSE(file.contains("Bad ") || file.contains("Inside")) << file;
}

TEST(HostileHostChunk, APathThatIsNotUtf8IsRefused)
{
    for (const HostileText& hostile : hostileTexts())
    {
        // The 600 zero bytes after the NUL are enough for the state block's fixed part, so the
        // refusal can only come from the path.
        std::string chunk = "/instruments/" + hostile.bytes;
        chunk.push_back('\0');
        chunk.append(600, '\0');
        EXPECT_FALSE(HostStateChunk::split(chunk.data(), static_cast<std::int64_t>(chunk.size()))
                         .has_value())
            << hostile.label;
    }
}

TEST(HostileSettingsFile, AFileJuceCannotReadSafelyIsSetAsideAndTheProcessorStartsEmpty)
{
    // Builds a settings file in the "PROP" format: the magic, a four-byte entry count, then one
    // key and one value, each ending in NUL.
    const auto binarySettings = [](const std::string& key, const std::string& value)
    {
        std::string bytes = "PROP";
        bytes += std::string("\x01\x00\x00\x00", 4);
        return bytes + key + '\0' + value + '\0';
    };
    struct Case
    {
        const char* label;
        std::string bytes;
        bool safe;
    };
    const Case cases[] = {
        {"valid texts", binarySettings("missing folder", "/somewhere"), true},
        {"key not UTF-8", binarySettings("missing \x80 folder", "/x"), false},
        {"value not UTF-8", binarySettings("missing folder", std::string(40, '\xC0')), false},
        {"value cut off at the end of the file",
         "PROP" + std::string("\x01\x00\x00\x00", 4) + std::string("key\0/a", 6), true},
        {"compressed", "CPRP" + randomBytes(64, 5), false},
        {"not a settings file", randomBytes(64, 9), false},
        {"magic only", "PROP", true},
        {"entry count at the lowest int",
         "PROP" + std::string("\x00\x00\x00\x80", 4) + std::string("key\0/a\0", 7), false},
        {"negative entry count", "PROP" + std::string("\xff\xff\xff\xff", 4) + "key", true},
    };
    for (const Case& c : cases)
    {
        TemporaryHome home;
        ASSERT_TRUE(home.settingsFile().getParentDirectory().createDirectory());
        writeRawFile(home.settingsFile().getFullPathName().toStdString(), c.bytes);
        // isSafeToRead alone must decide each case. A value cut off at the end of the file, a
        // magic with nothing after it, and a negative count pass. Texts that are not UTF-8, the
        // compressed form, random bytes and the lowest int as a count do not.
        EXPECT_EQ(trov::settingsfile::isSafeToRead(home.settingsFile()), c.safe) << c.label;

        // Creating the processor is what sets an unsafe file aside under the .unreadable name. A
        // safe file stays where it is and is loaded.
        CTrov processor;
        const juce::File aside =
            home.settingsFile().getSiblingFile("pluginsettings.dat.unreadable");
        EXPECT_EQ(aside.existsAsFile(), !c.safe) << c.label;
        if (c.safe && c.label == std::string("valid texts"))
        {
            EXPECT_EQ(processor.getSettings()->getValue("missing folder"),
                      juce::String("/somewhere"));
        }
        if (!c.safe)
        {
            // An unsafe file contributes nothing, so the processor starts with no properties.
            EXPECT_TRUE(processor.getSettings()->getAllProperties().size() == 0) << c.label;
        }
    }
}

TEST(HostileSettingsFile, EveryFileSetAsideIsKeptUnderANumberOfItsOwn)
{
    TemporaryHome home;
    const juce::File settings = home.settingsFile();
    ASSERT_TRUE(settings.getParentDirectory().createDirectory());
    const juce::String asideNames[] = {"pluginsettings.dat.unreadable",
                                       "pluginsettings.dat.unreadable.2",
                                       "pluginsettings.dat.unreadable.3"};
    for (const juce::String& name : asideNames)
    {
        writeRawFile(settings.getFullPathName().toStdString(),
                     "not settings: " + name.toStdString());
        // Each call moves the file to the first free name, .unreadable then .2 then .3, so earlier
        // files set aside are never overwritten.
        EXPECT_TRUE(trov::settingsfile::setAsideIfUnsafe(settings)) << name;
        EXPECT_FALSE(settings.exists()) << name;
    }
    for (const juce::String& name : asideNames)
        EXPECT_EQ(settings.getSiblingFile(name).loadFileAsString(), "not settings: " + name);

    // With every name taken the file stays where it is, and the processor keeps its settings
    // in memory rather than let JUCE read it.
    for (int number = 4; number <= 100; ++number)
        ASSERT_TRUE(settings.getSiblingFile(asideNames[0] + "." + juce::String(number)).create());
    // The names up to .100 are all taken by now, so setAsideIfUnsafe returns false and leaves the
    // unsafe file where it was.
    writeRawFile(settings.getFullPathName().toStdString(), "not settings either");
    EXPECT_FALSE(trov::settingsfile::setAsideIfUnsafe(settings));
    EXPECT_EQ(settings.loadFileAsString(), "not settings either");
}
