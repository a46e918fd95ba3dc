// Writes the seed corpus of the processor-texts fuzz target when TROV_FUZZ_CORPUS_DIR names a
// folder (scripts/run-fuzzers.sh sets it); skipped otherwise.
#include "core/SettingsRecords.h"
#include "tools/instrumentwriter/PnqWriter.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
using trov::test::Bytes;

Bytes instrumentWithTexts(const std::string& name, const std::string& vendor)
{
    trov::test::PnqInstrument instrument;
    instrument.name = name;
    instrument.vendor = vendor;
    instrument.groups.emplace_back().name = "Main";
    return trov::test::makePnq(instrument);
}

// Path bytes, a NUL, a zeroed InstrumentSettings, then groups and groups - 1 as 32-bit
// little-endian integers, then groups zeroed GroupSettings; groups = 2 gives 02 00 00 00 and 01 00
// 00 00.
Bytes hostChunk(const std::string& path, int groups)
{
    Bytes chunk(path.begin(), path.end());
    chunk.push_back(0);
    chunk.resize(chunk.size() + sizeof(InstrumentSettings), 0);
    // The cast to unsigned keeps the shift defined for the -1 that groups = 0 yields, which is
    // written as FF FF FF FF.
    for (int value : {groups, groups - 1})
        for (int i = 0; i < 4; ++i)
            chunk.push_back(static_cast<unsigned char>(static_cast<unsigned>(value) >> (8 * i)));
    chunk.resize(chunk.size() + sizeof(GroupSettings) * static_cast<std::size_t>(groups), 0);
    return chunk;
}

Bytes settingsFile(const std::string& key, const std::string& value)
{
    // The explicit length of 4 is needed because the literal holds NULs; without it the string
    // would stop at the first NUL and keep one byte.
    std::string bytes =
        std::string("PROP") + std::string("\x01\x00\x00\x00", 4) + key + '\0' + value + '\0';
    return Bytes(bytes.begin(), bytes.end());
}
} // namespace

TEST(ProcessorTextsFuzzSeeds, WritesTheSeedCorpusWhenAsked)
{
    const char* folder = std::getenv("TROV_FUZZ_CORPUS_DIR");
    // An unset or empty variable skips the test, so ordinary runs write nothing.
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "TROV_FUZZ_CORPUS_DIR is not set";
    // create_directories also succeeds when the folder already exists.
    std::filesystem::create_directories(folder);

    const std::vector<std::pair<const char*, Bytes>> seeds{
        {"instrument", instrumentWithTexts("Fl\xC3\xB6te", "Velmorra")},
        {"instrument-latin1", instrumentWithTexts("Fl\xF6te", "\x80\x80\xC0\x80")},
        {"chunk", hostChunk("/home/user/Instruments/Piano.pnq", 2)},
        {"chunk-no-groups", hostChunk("/i/\xE2\x82\xAC.pnq", 0)},
        {"settings", settingsFile("Velmorra:Wobbet Kit.instruments", "/home/user/Instruments")},
    };
    // Each seed goes to folder/name, and the name tags any write that fails.
    for (const auto& [name, bytes] : seeds)
        EXPECT_TRUE(trov::test::writeBytesToFile(std::string(folder) + "/" + name, bytes)) << name;
}
