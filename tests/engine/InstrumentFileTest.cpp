/*
 * Loads instrument files into MInstrument and checks what the engine keeps: texts, image,
 * settings, groups, zones, activation, shared embedded blocks, sample-path resolution, open
 * descriptors and the delegate's progress and missing-sample calls. Each file is described as a
 * PnqInstrument and serialised with makePnq; the hostile cases then patch bytes at field offsets
 * that makePnq reports, or cut the file short, and load the result from a temporary folder.
 * RecordingDelegate records every callback and answers them from a script, so tests can stop a
 * load or supply replacement samples. After most loads, expectConsistentEngine checks invariants
 * that must hold whatever the file held, then plays a note. resolveSamplePath, readCString and
 * readInstrumentHeader are also called directly.
 */
#include "engine/InstrumentFile.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MSoundFile.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "tests/engine/ZoneTesting.h"
#include "tests/support/TempFolder.h"
#include "tools/instrumentwriter/PnqWriter.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace trov::test;

namespace
{
using zonetest::memoryOf;

/** A fresh folder for instruments and their samples, removed with everything in it. */
class InstrumentFolder : public TempFolder
{
public:
    // Every test gets its own folder under this prefix.
    InstrumentFolder() : TempFolder("trov-pnq") {}

    // Gives the full path of a file that need not exist, such as a missing instrument or the
    // expected resolved path of a sample.
    std::string path(const std::string& relative) const { return pathOf(relative); }

    // Reusing a name overwrites the file, so repeated loads in one test can share one path.
    std::string writeInstrument(const std::string& relative, const PnqInstrument& instrument) const
    {
        return write(relative, makePnq(instrument));
    }
};

/** Records what the engine tells its owner during a load, and answers as scripted. */
class RecordingDelegate : public PNQDelegate
{
public:
    // The strings are copied, so the records stay valid after the callback returns.
    struct Progress
    {
        float fraction;
        std::string groupName;
        std::string samplePath;
    };

    bool loadProgress(float fraction, const char* groupName, const char* samplePath) override
    {
        progress.push_back({fraction, groupName, samplePath});
        // progress.size() is counted after the push, so it is 1 on the first call; the call that
        // equals stopAtProgressCall answers false, and the default of -1 never matches.
        return static_cast<int>(progress.size()) != stopAtProgressCall;
    }

    void activeGroupsChanged() override {}

    void locateMissingSample(const char* resolvedPath, char buffer[512]) override
    {
        // Scans all 512 bytes on every request; once any request brings a non-zero byte, the flag
        // stays false.
        for (int i = 0; i < 512; ++i)
            buffersArrivedZeroed = buffersArrivedZeroed && buffer[i] == 0;
        // Taken before the push, so it is this request's 0-based index into answers.
        const std::size_t request = requests.size();
        requests.push_back(resolvedPath);
        // Copies at most 511 bytes, so in a buffer that arrived zeroed the last byte is still 0
        // and the answer is terminated; with no answer left the buffer is returned untouched,
        // which is an empty answer.
        if (request < answers.size())
            std::strncpy(buffer, answers[request].c_str(), 511);
    }

    void parametersChanged() override {}

    std::vector<Progress> progress;
    int stopAtProgressCall = -1; // 1-based call that answers false
    std::vector<std::string> requests;
    std::vector<std::string> answers; // one per request; none left: an empty answer
    // Checked by MissingSamplesAreAskedForAtMostThreeFailedTimes: each buffer must reach the
    // delegate all zero.
    bool buffersArrivedZeroed = true;
};

/** A 16-bit mono file of the given frames, frame f holding f, so lengths tell files apart. */
Bytes rampWav(int frames)
{
    std::vector<std::int32_t> samples;
    for (int f = 0; f < frames; ++f)
        samples.push_back(f);
    // 16 bits, one channel.
    return makePcmWav(16, 1, samples);
}

// Interleaved frames; channel 0 holds first + f and every other channel its negation, so
// rampValues(2, 2, 1000) is {1000, -1000, 1001, -1001} and a block can be told apart from another
// by its first value.
std::vector<std::int16_t> rampValues(int frames, int channels, int first = 0)
{
    std::vector<std::int16_t> values;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            values.push_back(static_cast<std::int16_t>(c == 0 ? first + f : -(first + f)));
    return values;
}

Bytes rampBlock(int frames, int channels = 1, int first = 0)
{
    // A 16-bit embedded block at 44.1 kHz; its frame count and first value identify it when zone
    // memory is compared.
    return embeddedBlock16(44100, channels, rampValues(frames, channels, first));
}

// Divides by 32768, the scale at which the tests expect 16-bit data in zone memory: 300 becomes
// 300 / 32768, about 0.00916.
std::vector<float> asFloats(const std::vector<std::int16_t>& values)
{
    std::vector<float> result;
    for (std::int16_t value : values)
        result.push_back(static_cast<float>(value) / 32768.0f);
    return result;
}

/** Settings that keep loads light: four voices that play from memory. */
InstrumentSettings lightSettings(bool streaming = false)
{
    InstrumentSettings settings = defaultInstrumentSettings();
    settings.pendingStreaming = streaming ? 1 : 0;
    settings.pendingVoiceCount = 4;
    // With streaming on, each zone preloads this many frames;
    // ValidationThatReadsTheEmbeddedFileKeepsTheNextFieldsInPlace expects 64.
    settings.pendingBufferFrames = 64;
    return settings;
}

// A zone without a block plays an earlier zone's block of the same path in an embedded file, or
// its sample file otherwise.
PnqZone zoneOn(const std::string& samplePath, int rootKey, Bytes block = {})
{
    PnqZone zone;
    zone.samplePath = samplePath;
    zone.settings.rootKey = rootKey;
    zone.block = std::move(block);
    return zone;
}

// The active flag is stored in the file; the engine decides what is activated, as
// GroupsAndZonesKeepFileOrderStoredSettingsAndActivation checks.
PnqGroup groupOf(const std::string& name, std::vector<PnqZone> zones, bool active = false)
{
    PnqGroup group;
    group.name = name;
    group.settings.active = active ? 1 : 0;
    group.zones = std::move(zones);
    return group;
}

// Counts this process's descriptors on Linux; the tests compare only against a baseline taken
// earlier in the same test, so descriptors open for other reasons cancel out.
int openFileCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// On a miss, records a non-fatal failure and returns the first field so the test can go on; fields
// must not be empty.
const PnqField& fieldNamed(const std::vector<PnqField>& fields, const std::string& name)
{
    for (const PnqField& field : fields)
        if (field.name == name)
            return field;
    ADD_FAILURE() << "no field " << name;
    return fields.front();
}

// Writes the value little-endian over 4 existing bytes; offset + 4 must not exceed the size.
void putInt32(Bytes& bytes, std::size_t offset, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] =
            static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// The 8-byte counterpart, for the frame counts in embedded block headers.
void putInt64(Bytes& bytes, std::size_t offset, std::int64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[offset + i] =
            static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
}

class InstrumentFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The delegate is set before any load, so every progress and missing-sample call is
        // recorded.
        engine.setDelegate(&delegate);
        // 100 frames; most zones here open this file, and a frame count of 100 identifies it.
        tonePath = folder.write("tone.wav", rampWav(100));
    }

    // Under the default name the instrument lies next to tone.wav, so a stored "tone.wav" resolves
    // to it.
    bool load(const PnqInstrument& instrument, const std::string& name = "inst.pnq")
    {
        return engine.load(folder.writeInstrument(name, instrument));
    }

    bool loadBytes(const Bytes& bytes, const std::string& name = "raw.pnq")
    {
        return engine.load(folder.write(name, bytes));
    }

    // Returns nullptr for a missing group or an index out of range; tests assert on zoneCount
    // before dereferencing.
    MZone* zoneAt(int group, int zone) const
    {
        MGroup* g = engine.getGroup(group);
        if (g == nullptr || zone < 0 || zone >= static_cast<int>(g->zones.size()))
            return nullptr;
        return g->zones[static_cast<std::size_t>(zone)];
    }

    int zoneCount(int group) const
    {
        MGroup* g = engine.getGroup(group);
        // -1 for a missing group, so "no such group" differs from an empty one.
        return g == nullptr ? -1 : static_cast<int>(g->zones.size());
    }

    std::vector<std::vector<float>> render(int samples)
    {
        std::vector<std::vector<float>> out(2, std::vector<float>(samples, 99.0f));
        float* channels[] = {out[0].data(), out[1].data()};
        engine.render(channels, 2, samples);
        return out;
    }

    /** What every load must leave, whatever the file held; then a note must play safely. */
    void expectConsistentEngine()
    {
        EXPECT_EQ(engine.getNumVoices(), engine.settings.voiceCount.load());
        // An image size of 0 must come with no image data, and any data with a size.
        EXPECT_EQ(engine.imageSize == 0, engine.imageData == nullptr);
        for (MGroup* group : engine.groups)
            for (MZone* zone : group->zones)
            {
                const ZoneSettings& s = zone->settings;
                EXPECT_EQ(zone->group, group);
                EXPECT_LT(s.start.load(), s.end.load());
                EXPECT_LT(s.loopStart.load(), s.loopEnd.load());
                EXPECT_LE(s.loopEnd.load(), s.end.load());
                // The zone must end on a frame the sample has: 100 frames allow an end of at most
                // 99; a sample of 0 or 1 frames still allows an end of 1, so start < end can hold.
                EXPECT_LE(s.end.load(),
                          std::max<std::uint64_t>(zone->getSoundFile()->getNumFrames(), 2) - 1);
            }
        // Every active group must be one of the loaded groups, even after a load that was cut
        // short or refused.
        for (std::size_t i = 0; i < engine.activeGroups.size(); ++i)
            EXPECT_NE(
                std::find(engine.groups.begin(), engine.groups.end(), engine.activeGroups.at(i)),
                engine.groups.end());
        // The first block lets the controller resets queued by the load pass, a note then plays,
        // and stopping all voices leaves the next case quiet.
        render(16);
        engine.queueMidiEvent(0x90, 0, 60, 100, 0);
        render(64);
        engine.stopAllVoices();
    }

    InstrumentFolder folder;
    RecordingDelegate delegate;
    MInstrument engine;
    std::string tonePath;
};

TEST_F(InstrumentFileTest, LoadsTheTextsImageAndSettingsAndTakesTheConfigurationIntoEffect)
{
    PnqInstrument file;
    file.name = "Grand";
    file.vendor = "Tolvane";
    file.info = "Played softly";
    file.image = {0x89, 'P', 'N', 'G', 1, 0, 3};
    file.layout = "<Player width=\"800\"/>";
    file.strings = {"unused", "also unused"};
    file.settings = lightSettings();
    file.settings.pendingVoiceCount = 5;
    file.settings.pendingBufferFrames = 300;
    file.settings.pendingSixteenBit = 0;
    file.settings.volume = -6.0f;
    // Colour and reserved bytes are read back unchanged, including the last reserved byte at index
    // 399.
    file.settings.colour = static_cast<std::int32_t>(0x80FF2040);
    file.settings.reserved192[0] = 0xAB;
    file.settings.reserved192[399] = 0xCD;
    file.groups = {groupOf("Main", {zoneOn("tone.wav", 60)})};

    ASSERT_TRUE(load(file));
    EXPECT_EQ(engine.name, "Grand");
    EXPECT_EQ(engine.vendor, "Tolvane");
    EXPECT_EQ(engine.info, "Played softly");
    EXPECT_EQ(engine.layoutXml, file.layout);
    ASSERT_EQ(engine.imageSize, 7);
    EXPECT_EQ(std::memcmp(engine.imageData.get(), file.image.data(), 7), 0);
    EXPECT_EQ(engine.settings.colour, static_cast<std::int32_t>(0x80FF2040));
    EXPECT_EQ(engine.settings.reserved192[0], 0xAB);
    EXPECT_EQ(engine.settings.reserved192[399], 0xCD);
    EXPECT_EQ(engine.settings.volume, -6.0f);
    // -6 dB becomes a gain target of 10^(-6/20), about 0.501.
    EXPECT_NEAR(engine.masterGainTarget, std::pow(10.0f, -6.0f / 20.0f), 1e-6);

    // The pending values in the file become the effective configuration once the load is done.
    EXPECT_EQ(engine.settings.voiceCount, 5);
    EXPECT_EQ(engine.getNumVoices(), 5);
    EXPECT_EQ(engine.settings.bufferFrames, 300);
    EXPECT_EQ(engine.settings.sixteenBit, 0);
    EXPECT_EQ(engine.settings.streaming, 0);
    expectConsistentEngine();
}

TEST_F(InstrumentFileTest, LoadResetsTheControllersInTheNextBlock)
{
    engine.queueMidiEvent(0xB0, 0, 64, 127, 0); // sustain pedal down
    render(16);
    ASSERT_TRUE(engine.sustainPedalDown);

    PnqInstrument file;
    file.settings = lightSettings();
    ASSERT_TRUE(load(file));
    // The pedal is released in the block after the load, not during the load itself.
    render(16);
    EXPECT_FALSE(engine.sustainPedalDown);
}

TEST_F(InstrumentFileTest, GroupsAndZonesKeepFileOrderStoredSettingsAndActivation)
{
    PnqInstrument file;
    file.settings = lightSettings();
    PnqGroup low = groupOf("Low", {zoneOn("tone.wav", 48), zoneOn("tone.wav", 72)});
    low.settings.gain = -3.0f;
    low.settings.tune = 0.5f;
    low.settings.reserved96[0] = 7;
    low.zones[0].settings.keyHigh = 59;
    low.zones[1].settings.keyLow = 60;
    low.zones[1].settings.end = 1000000; // beyond the 100-frame sample
    low.zones[1].settings.reserved100[507] = 9;
    file.groups = {low, groupOf("High", {zoneOn("tone.wav", 60)}, true),
                   groupOf("Third", {}, true)};

    ASSERT_TRUE(load(file));
    ASSERT_EQ(engine.getNumGroups(), 3);
    EXPECT_EQ(engine.getGroup(0)->name, "Low");
    EXPECT_EQ(engine.getGroup(1)->name, "High");
    EXPECT_EQ(engine.getGroup(2)->name, "Third");
    const GroupSettings& stored = engine.getGroup(0)->settings;
    EXPECT_EQ(stored.gain, -3.0f);
    EXPECT_EQ(stored.tune, 0.5f);
    EXPECT_EQ(stored.reserved96[0], 7);

    ASSERT_EQ(zoneCount(0), 2);
    EXPECT_EQ(zoneCount(1), 1);
    EXPECT_EQ(zoneCount(2), 0);
    EXPECT_EQ(zoneAt(0, 0)->settings.rootKey, 48);
    EXPECT_EQ(zoneAt(0, 0)->settings.keyHigh, 59);
    EXPECT_EQ(zoneAt(0, 1)->settings.rootKey, 72);
    // The stored end of 1000000 is clamped to the last frame of the 100-frame sample.
    EXPECT_EQ(zoneAt(0, 1)->settings.end, 99u) << "validated against the sample";
    EXPECT_EQ(zoneAt(0, 1)->settings.reserved100[507], 9);
    // The group's -3 dB reaches the zone's output gain as 10^(-3/20), about 0.708.
    EXPECT_NEAR(zoneAt(0, 1)->coefficients().outputGain, std::pow(10.0f, -3.0f / 20.0f), 1e-6)
        << "coefficients follow the group";

    // Groups stored active are activated in file order; the first group is current.
    ASSERT_EQ(engine.activeGroups.size(), 2u);
    EXPECT_EQ(engine.activeGroups.at(0), engine.getGroup(1));
    EXPECT_EQ(engine.activeGroups.at(1), engine.getGroup(2));
    EXPECT_EQ(engine.getGroup(0)->settings.active, 0);
    // The first group is current even though it is not active.
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
    // Every zone opened its file, so no replacement was asked for.
    EXPECT_TRUE(delegate.requests.empty());
}

TEST_F(InstrumentFileTest, WithoutAnActiveGroupOnlyTheFirstIsActivated)
{
    PnqInstrument file;
    file.settings = lightSettings();
    file.groups = {groupOf("A", {zoneOn("tone.wav", 60)}), groupOf("B", {})};
    ASSERT_TRUE(load(file));
    ASSERT_EQ(engine.activeGroups.size(), 1u);
    EXPECT_EQ(engine.activeGroups.at(0), engine.getGroup(0));
    EXPECT_EQ(engine.getGroup(0)->settings.active, 1);
    EXPECT_EQ(engine.getGroup(1)->settings.active, 0);

    file.groups.clear();
    // A file with no groups still loads; with nothing to activate, the current index is -1.
    ASSERT_TRUE(load(file));
    EXPECT_EQ(engine.getNumGroups(), 0);
    EXPECT_EQ(engine.activeGroups.size(), 0u);
    EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
}

TEST_F(InstrumentFileTest, EmbeddedZonesThatRepeatAPathShareItsBlock)
{
    PnqInstrument file;
    file.embedded = true;
    file.settings = lightSettings();
    // Three zones carry blocks, but the second "kick" repeats a path already written, so makePnq
    // writes only two blocks.
    file.groups = {groupOf("Kit", {zoneOn("kick", 36, rampBlock(100)),
                                   zoneOn("kick", 38, rampBlock(7, 1, 5000)), // not written
                                   zoneOn("snare", 40, rampBlock(50, 2, 1000))}),
                   groupOf("More", {zoneOn("kick", 42)})};
    std::vector<PnqField> fields;
    const Bytes bytes = makePnq(file, &fields);
    int blocks = 0;
    for (const PnqField& field : fields)
        blocks += field.name.find(".block") != std::string::npos ? 1 : 0;
    ASSERT_EQ(blocks, 2);

    ASSERT_TRUE(loadBytes(bytes));
    ASSERT_EQ(zoneCount(0), 3);
    ASSERT_EQ(zoneCount(1), 1);
    // Each zone's settings follow its path (or its block) directly.
    EXPECT_EQ(zoneAt(0, 0)->settings.rootKey, 36);
    EXPECT_EQ(zoneAt(0, 1)->settings.rootKey, 38);
    EXPECT_EQ(zoneAt(0, 2)->settings.rootKey, 40);
    EXPECT_EQ(zoneAt(1, 0)->settings.rootKey, 42);

    const std::vector<float> kick = asFloats(rampValues(100, 1));
    EXPECT_EQ(memoryOf(*zoneAt(0, 0)), kick);
    // The second kick zone plays the first kick's 100-frame ramp, not its own 7-frame ramp from
    // 5000, and so does the zone in the second group.
    EXPECT_EQ(memoryOf(*zoneAt(0, 1)), kick);
    EXPECT_EQ(memoryOf(*zoneAt(1, 0)), kick);
    EXPECT_EQ(memoryOf(*zoneAt(0, 2)), asFloats(rampValues(50, 2, 1000)));
    expectConsistentEngine();
}

TEST_F(InstrumentFileTest, ZonesRepeatingASampleStopAtTheLoadsMemoryBudget)
{
    // Each zone holds its own copy of a repeated sample: a few bytes of file per zone must
    // not add up to any amount of memory.
    PnqInstrument file;
    file.embedded = true;
    file.settings = lightSettings(); // in memory, 16-bit
    std::vector<PnqZone> zones = {zoneOn("tone", 60, rampBlock(1000))};
    for (int i = 0; i < 50; ++i)
        zones.push_back(zoneOn("tone", 60));
    file.groups = {groupOf("Many", zones)};
    // 20,000 bytes: ten zones of 1,000 frames at 2 bytes each; of the 51 zones stored only 10 are
    // kept, and the load still succeeds.
    engine.sampleMemoryLimit = 10 * 1000 * 2; // ten zones of 1,000 16-bit frames

    ASSERT_TRUE(loadBytes(makePnq(file)));
    EXPECT_EQ(zoneCount(0), 10);
    expectConsistentEngine();
}

TEST_F(InstrumentFileTest, ValidationThatReadsTheEmbeddedFileKeepsTheNextFieldsInPlace)
{
    // With streaming, validation preloads again and reads the crossfade source through the
    // instrument's own file, between this zone's settings and the next zone.
    PnqInstrument file;
    file.embedded = true;
    file.settings = lightSettings(true);
    // The loop settings make validation read crossfade data from the instrument's file between two
    // zones' fields.
    PnqZone looped = zoneOn("looped", 60, rampBlock(100));
    looped.settings.loopMode = LoopMode::Loop;
    looped.settings.loopStart = 20;
    looped.settings.loopEnd = 90;
    looped.settings.loopCrossfade = 1;
    file.groups = {groupOf("G", {looped, zoneOn("plain", 77, rampBlock(80, 1, 300))})};

    ASSERT_TRUE(load(file));
    ASSERT_EQ(zoneCount(0), 2);
    EXPECT_EQ(zoneAt(0, 0)->settings.loopCrossfade, 1);
    EXPECT_EQ(zoneAt(0, 1)->settings.rootKey, 77);
    // Streaming: each zone holds its 64-frame preload.
    ASSERT_EQ(zoneAt(0, 1)->getMemoryFrames(), 64u);
    // The second zone's preload is its own ramp from 300, so the reader went on from the right
    // place after validating the first zone.
    EXPECT_EQ(memoryOf(*zoneAt(0, 1)), asFloats(rampValues(64, 1, 300)));
    ASSERT_EQ(zoneAt(0, 0)->getMemoryFrames(), 64u);
    float left = 0.0f;
    float right = 0.0f;
    // In the ramp each frame's value is its index, so frame 10 reads 10 / 32768.
    zoneAt(0, 0)->getFrame(10, left, right);
    EXPECT_EQ(left, 10.0f / 32768.0f);
}

TEST_F(InstrumentFileTest, StreamingInstrumentsLoadAndPreloadFromFilesAndBlocks)
{
    // In the sample-file case the zone opens tone.wav, whose first 32 frames equal the block's, so
    // one expectation serves both.
    for (const bool embedded : {false, true})
    {
        SCOPED_TRACE(embedded ? "embedded" : "sample files");
        PnqInstrument file;
        file.embedded = embedded;
        file.settings = lightSettings(true);
        // Overrides the 64 from lightSettings: the preload must follow this value.
        file.settings.pendingBufferFrames = 32;
        file.groups = {groupOf("G", {zoneOn("tone.wav", 60, rampBlock(100))})};
        ASSERT_TRUE(load(file));
        EXPECT_EQ(engine.settings.streaming, 1);
        ASSERT_EQ(zoneCount(0), 1);
        EXPECT_EQ(memoryOf(*zoneAt(0, 0)), asFloats(rampValues(32, 1)));
    }
}

TEST(ResolveSamplePath, FollowsTheInstrumentsFolderOnWindowsAndPosixPaths)
{
    const struct
    {
        const char* stored;
        const char* instrument;
        const char* expected;
    } cases[] = {
        // Windows paths
        {"..\\..\\Samples/kick.wav", "C:\\A\\B\\C\\inst.pnq", "C:\\A\\Samples\\kick.wav"},
        {"a\\..\\b.wav", "C:\\A\\B\\inst.pnq", "C:\\A\\b.wav"},
        {"D:\\x.wav", "C:\\A\\inst.pnq", "D:\\x.wav"},
        {"D:\\x.wav", "/home/u/inst.pnq", "D:\\x.wav"},
        {"x.wav", ".\\inst.pnq", "x.wav"},
        {"Samples/x.wav", "./inst.pnq", "Samples/x.wav"},
        {"", "C:\\A\\inst.pnq", ""},
        {"\\Samples\\x.wav", "C:\\A\\inst.pnq", "\\Samples\\x.wav"},
        {"Samples\\x.wav", "C:\\A\\inst.pnq", "C:\\A\\Samples\\x.wav"},
        {"..\\..\\..\\x.wav", "C:\\A\\inst.pnq", "C:\\x.wav"}, // climbing stops at the drive
        // POSIX paths, and Windows stored paths in a POSIX folder
        {"Samples\\x.wav", "/home/u/lib/inst.pnq", "/home/u/lib/Samples/x.wav"},
        {"../Samples/x.wav", "/home/u/lib/inst.pnq", "/home/u/Samples/x.wav"},
        {"..\\..\\x.wav", "/a/b/inst.pnq", "/x.wav"},
        {"../../../../x.wav", "/a/b/inst.pnq", "/x.wav"}, // climbing stops at the root
        {"/abs/x.wav", "/a/inst.pnq", "/abs/x.wav"},
        // An instrument named without a folder lies in the current one.
        {"Samples\\x.wav", "inst.pnq", "Samples\\x.wav"},
    };
    // Each case gives the stored path, the instrument's path and the expected result.
    for (const auto& c : cases)
        EXPECT_EQ(resolveSamplePath(c.stored, c.instrument), c.expected)
            << c.stored << " for " << c.instrument;
}

TEST_F(InstrumentFileTest, RelativeAndAbsoluteSamplePathsOpen)
{
    // The files have different lengths, so the frame counts show which file each zone opened.
    folder.write("lib/Samples/a.wav", rampWav(110));
    folder.write("lib/Keys/Near/b.wav", rampWav(120));
    const std::string absolute = folder.write("elsewhere/c.wav", rampWav(130));

    PnqInstrument file;
    file.settings = lightSettings();
    // Seen from lib/Keys, "..\\Samples\\a.wav" reaches lib/Samples/a.wav, and both spellings of
    // Near/b.wav reach lib/Keys/Near/b.wav.
    file.groups = {groupOf("G", {zoneOn("..\\Samples\\a.wav", 60), zoneOn("Near/b.wav", 60),
                                 zoneOn("Near\\b.wav", 60), zoneOn(absolute, 60)})};
    ASSERT_TRUE(load(file, "lib/Keys/inst.pnq"));
    EXPECT_TRUE(delegate.requests.empty());
    ASSERT_EQ(zoneCount(0), 4);
    const std::uint64_t expectedFrames[] = {110, 120, 120, 130};
    for (int z = 0; z < 4; ++z)
        EXPECT_EQ(zoneAt(0, z)->getSoundFile()->getNumFrames(), expectedFrames[z]) << z;
}

TEST_F(InstrumentFileTest, ProgressReportsEveryZoneInOrderWithItsStoredPath)
{
    PnqInstrument file;
    file.settings = lightSettings();
    // gone.wav does not exist; it is still reported in progress, and with no answer it is left
    // out.
    file.groups = {groupOf("Soft", {zoneOn("tone.wav", 60), zoneOn("gone.wav", 61)}),
                   groupOf("Hard", {zoneOn(".\\tone.wav", 62)})};
    ASSERT_TRUE(load(file));

    ASSERT_EQ(delegate.progress.size(), 3u);
    const RecordingDelegate::Progress expected[] = {
        {0.0f, "Soft", "tone.wav"}, {0.25f, "Soft", "gone.wav"}, {0.5f, "Hard", ".\\tone.wav"}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(delegate.progress[i].fraction, expected[i].fraction) << i;
        EXPECT_EQ(delegate.progress[i].groupName, expected[i].groupName) << i;
        EXPECT_EQ(delegate.progress[i].samplePath, expected[i].samplePath) << i;
    }
}

TEST_F(InstrumentFileTest, ProgressAnsweringFalseStopsTheLoadKeepingWhatWasRead)
{
    PnqInstrument file;
    file.settings = lightSettings();
    file.groups = {groupOf("A", {zoneOn("tone.wav", 60), zoneOn("tone.wav", 61)}),
                   groupOf("B", {zoneOn("tone.wav", 62), zoneOn("tone.wav", 63)}, true)};
    // The third call is B's first zone: A keeps both zones, B is created but left empty, and the
    // load returns false.
    delegate.stopAtProgressCall = 3;
    EXPECT_FALSE(load(file));
    ASSERT_EQ(engine.getNumGroups(), 2);
    EXPECT_EQ(zoneCount(0), 2);
    EXPECT_EQ(zoneCount(1), 0) << "the zone being read is dropped";
    EXPECT_EQ(delegate.progress.size(), 3u);
    // A stopped load still leaves as many voices as the settings say.
    EXPECT_EQ(engine.getNumVoices(), engine.settings.voiceCount.load());
}

TEST_F(InstrumentFileTest, MissingSamplesAreAskedForAtMostThreeFailedTimes)
{
    // 40 frames, so a zone playing it differs from the 100-frame tone.
    const std::string replacement = folder.write("found/other.wav", rampWav(40));
    const struct
    {
        const char* name;
        bool withDelegate;
        std::vector<std::string> answers;
        int missingZones; // before one zone that opens
        int expectedRequests;
        int expectedZones;
    } cases[] = {
        {"no delegate: left out silently", false, {}, 2, 0, 1},
        {"empty answers: three requests, then none", true, {}, 5, 3, 1},
        {"a file that does not open counts as a failure", true, {"/no/such.wav", ""}, 5, 3, 1},
        {"a replacement is played with the stored settings", true, {replacement}, 1, 1, 2},
        {"replacements do not count as failures",
         true,
         {replacement, "", replacement, "", ""},
         6,
         5,
         3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingDelegate recorder;
        recorder.answers = c.answers;
        // A null delegate is allowed; missing zones are then left out without asking.
        engine.setDelegate(c.withDelegate ? &recorder : nullptr);

        PnqInstrument file;
        file.settings = lightSettings();
        PnqGroup group = groupOf("G", {});
        for (int i = 0; i < c.missingZones; ++i)
            group.zones.push_back(zoneOn("Missing\\m" + std::to_string(i) + ".wav", 30 + i));
        group.zones.push_back(zoneOn("tone.wav", 90));
        file.groups = {group};

        ASSERT_TRUE(load(file));
        EXPECT_EQ(static_cast<int>(recorder.requests.size()), c.expectedRequests);
        EXPECT_TRUE(recorder.buffersArrivedZeroed);
        ASSERT_EQ(zoneCount(0), c.expectedZones);
        // The zone after the missing ones still reads its own settings.
        EXPECT_EQ(zoneAt(0, c.expectedZones - 1)->settings.rootKey, 90);
        if (!recorder.requests.empty())
        {
            EXPECT_EQ(recorder.requests[0], folder.path("Missing/m0.wav"))
                << "the request names the resolved path";
        }
    }
    // recorder is destroyed at the end of each iteration, so the fixture's delegate is set back
    // before the engine could use a dangling pointer.
    engine.setDelegate(&delegate);
}

TEST_F(InstrumentFileTest, ReplacementZonesAreValidatedAgainstTheirOwnSample)
{
    const std::string replacement = folder.write("found/short.wav", rampWav(40));
    delegate.answers = {replacement};
    PnqInstrument file;
    file.settings = lightSettings();
    PnqZone missing = zoneOn("gone.wav", 50);
    // These points fit the lost, longer sample but not the 40-frame replacement; the end becomes
    // 39, its last frame, and the other points are only required to be ordered within it.
    missing.settings.start = 60; // points of the lost, longer sample
    missing.settings.end = 5000;
    missing.settings.loopMode = LoopMode::Loop;
    missing.settings.loopStart = 100;
    missing.settings.loopEnd = 4000;
    file.groups = {groupOf("G", {missing})};

    ASSERT_TRUE(load(file));
    ASSERT_EQ(zoneCount(0), 1);
    const ZoneSettings& s = zoneAt(0, 0)->settings;
    EXPECT_EQ(s.rootKey, 50);
    EXPECT_EQ(s.end, 39u);
    EXPECT_LT(s.start, s.end);
    EXPECT_LT(s.loopStart, s.loopEnd);
    EXPECT_LE(s.loopEnd, 39u);
    expectConsistentEngine();
}

TEST_F(InstrumentFileTest, EmbeddedInstrumentKeepsItsFileOpenUntilItIsCleared)
{
    PnqInstrument embedded;
    embedded.embedded = true;
    embedded.settings = lightSettings();
    embedded.groups = {
        groupOf("G", {zoneOn("a", 60, rampBlock(10)), zoneOn("b", 61, rampBlock(10))})};
    PnqInstrument files;
    files.settings = lightSettings();
    files.groups = {groupOf("G", {zoneOn("tone.wav", 60)})};
    // Taken before any load, so the counts below measure only the descriptors this engine holds.
    const int baseline = openFileCount();

    ASSERT_TRUE(load(embedded, "e.pnq"));
    // An embedded instrument keeps exactly one descriptor, its own file, after loading.
    EXPECT_EQ(openFileCount(), baseline + 1);
    ASSERT_TRUE(load(files, "f.pnq"));
    EXPECT_EQ(openFileCount(), baseline) << "a sample-file instrument is closed after its load";
    ASSERT_TRUE(load(embedded, "e.pnq"));
    // Clearing the instrument must close the embedded file.
    engine.newInstrument();
    EXPECT_EQ(openFileCount(), baseline);

    // A load stopped by the delegate keeps the file only when zones read from it.
    delegate.stopAtProgressCall = 1;
    delegate.progress.clear();
    EXPECT_FALSE(load(embedded, "e.pnq"));
    EXPECT_EQ(openFileCount(), baseline);
    delegate.stopAtProgressCall = 2;
    delegate.progress.clear();
    EXPECT_FALSE(load(embedded, "e.pnq"));
    EXPECT_EQ(zoneCount(0), 1);
    EXPECT_EQ(openFileCount(), baseline + 1);
    engine.clear();
    EXPECT_EQ(openFileCount(), baseline);
}

TEST_F(InstrumentFileTest, LoadedInstrumentsPlay)
{
    // A constant sample at half scale: an attack-free note plays it at once.
    const std::vector<std::int16_t> half(2000, 16384);
    const struct
    {
        const char* name;
        bool embedded;
        bool sixteenBit; // a float block plays from float memory
        Bytes block;
    } cases[] = {
        {"sample file", false, true, {}},
        {"16-bit block", true, true, embeddedBlock16(44100, 1, half)},
        {"float block", true, false, embeddedBlockFloat(44100, 1, std::vector<float>(2000, 0.5f))},
    };
    // A 16-bit PCM file of the same constant, next to the instrument, for the sample-file case.
    folder.write("half.wav", makePcmWav(16, 1, std::vector<std::int32_t>(2000, 16384)));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PnqInstrument file;
        file.embedded = c.embedded;
        file.settings = lightSettings();
        file.settings.pendingSixteenBit = c.sixteenBit ? 1 : 0;
        PnqZone zone = zoneOn("half.wav", 60, c.block);
        // No release, so after the note-off and 512 frames the output must be back at 0.
        zone.settings.release = 0.0f;
        file.groups = {groupOf("G", {zone})};
        ASSERT_TRUE(load(file));
        render(64); // the controller resets queued by the load

        engine.queueMidiEvent(0x90, 0, 60, 127, 0);
        const auto out = render(64);
        // Both ends of the first block must be at 0.5 on both channels: the note sounds at full
        // level from its first sample.
        EXPECT_NEAR(out[0][0], 0.5f, 1e-4);
        EXPECT_NEAR(out[1][0], 0.5f, 1e-4);
        EXPECT_NEAR(out[0][63], 0.5f, 1e-4);
        engine.queueMidiEvent(0x80, 0, 60, 0, 0);
        render(512);
        EXPECT_NEAR(render(16)[0][15], 0.0f, 1e-4);
    }
}

TEST_F(InstrumentFileTest, ReadInstrumentHeaderGivesColourAndNameOrVendor)
{
    PnqInstrument file;
    file.name = "Strings";
    file.vendor = "Tolvane";
    file.settings.colour = static_cast<std::int32_t>(0xFF336699);
    std::vector<PnqField> fields;
    const Bytes whole = makePnq(file, &fields);
    // The colour is taken as lying 100 bytes into the settings record.
    const std::size_t colourAt = fieldNamed(fields, "settings").offset + 100;

    Bytes oldVersion = whole;
    // The version word at offset 4 is changed; readInstrumentHeader does not check it, so name and
    // colour still come back.
    putInt32(oldVersion, 4, 199);
    Bytes badMagic = whole;
    badMagic[3] = 'X';
    // Keeps only the colour's first two bytes, 0x99 and 0x66; read little-endian with the missing
    // bytes as 0, 0xFF336699 becomes 0x6699.
    const Bytes shortOfColour(whole.begin(), whole.begin() + colourAt + 2);

    const struct
    {
        const char* name;
        Bytes bytes;
        bool wantVendor;
        std::int32_t colour;
        const char* text;
    } cases[] = {
        {"name", whole, false, static_cast<std::int32_t>(0xFF336699), "Strings"},
        {"vendor", whole, true, static_cast<std::int32_t>(0xFF336699), "Tolvane"},
        {"version 199 is not checked", oldVersion, false, static_cast<std::int32_t>(0xFF336699),
         "Strings"},
        {"bad magic", badMagic, false, 0, "unchanged"},
        {"cut inside the colour: the bytes present", shortOfColour, true, 0x6699, "Tolvane"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = "unchanged";
        EXPECT_EQ(
            MInstrument::readInstrumentHeader(folder.write("h.pnq", c.bytes), text, c.wantVendor),
            c.colour);
        EXPECT_EQ(text, c.text);
    }
    std::string text = "unchanged";
    // A missing file gives colour 0 and leaves the text as passed in.
    EXPECT_EQ(MInstrument::readInstrumentHeader(folder.path("none.pnq"), text, false), 0);
    EXPECT_EQ(text, "unchanged");
}

TEST_F(InstrumentFileTest, RefusedFilesLeaveTheInstrumentClearedWithItsPreviousHead)
{
    PnqInstrument first;
    first.name = "First";
    first.settings = lightSettings();
    first.settings.pendingVoiceCount = 3;
    first.groups = {groupOf("G", {zoneOn("tone.wav", 60)})};
    const Bytes good = makePnq(first);

    // No instrument has been loaded yet; a file that cannot be opened only returns false.
    EXPECT_FALSE(engine.load(folder.path("missing.pnq")));
    PnqInstrument other = first;
    other.name = "Other";
    other.settings.pendingVoiceCount = 7;
    Bytes badMagic = makePnq(other);
    badMagic[0] = 'X';
    Bytes fourthByte = makePnq(other);
    fourthByte[3] = '_';
    Bytes oldVersion = makePnq(other);
    putInt32(oldVersion, 4, 199);

    for (const Bytes* refused : {&badMagic, &fourthByte, &oldVersion})
    {
        // The good file is reloaded on each pass, so each refusal is seen against a loaded
        // instrument.
        ASSERT_TRUE(loadBytes(good));
        EXPECT_FALSE(engine.load(folder.path("missing.pnq")));
        EXPECT_EQ(engine.getNumGroups(), 1) << "a file that cannot be opened changes nothing";

        EXPECT_FALSE(loadBytes(*refused));
        // A refused file clears groups and current group but keeps the previous name and voice
        // count: "First" with 3 voices, not "Other" with 7.
        EXPECT_EQ(engine.getNumGroups(), 0);
        EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
        EXPECT_EQ(engine.name, "First");
        EXPECT_EQ(engine.getNumVoices(), 3);
        expectConsistentEngine();
    }
}

TEST_F(InstrumentFileTest, StringFieldsStopAtTheirLimit)
{
    PnqInstrument file;
    file.name = std::string(1024, 'n');
    file.vendor = "Vendor";
    file.settings = lightSettings();
    file.groups = {groupOf("G", {zoneOn("tone.wav", 60)})};
    std::vector<PnqField> fields;
    Bytes bytes = makePnq(file, &fields);
    // Removes the byte just before the vendor field, the end of the name, so the 1024 n's run
    // straight into "Vendor".
    bytes.erase(bytes.begin() +
                static_cast<std::ptrdiff_t>(fieldNamed(fields, "vendor").offset - 1));

    ASSERT_TRUE(loadBytes(bytes));
    // The name comes back as 1023 n's and the vendor still reads, so the reader consumed exactly
    // the 1024 bytes of the name, as readCString's limit rule gives.
    EXPECT_EQ(engine.name, std::string(1023, 'n'));
    EXPECT_EQ(engine.vendor, "Vendor");
    EXPECT_EQ(zoneCount(0), 1);
}

TEST(ReadCString, ReadsUpToTheNulTheLimitOrTheEnd)
{
    const struct
    {
        std::string bytes;
        std::int32_t limit;
        std::string expected;
        long nextByteAt;
    } cases[] = {
        {std::string("abc\0def", 7), 1024, "abc", 4},
        {"abcdef", 4, "abc", 4}, // no NUL within the limit: its last byte is dropped
        {"abc", 1024, "abc", 3}, // the file ends
        {std::string("\0x", 2), 8, "", 1},
        {"xyz", 1, "", 1},
        {"xyz", 0, "", 0},
    };
    for (const auto& c : cases)
    {
        // A temporary file deleted on close, holding exactly the case's bytes.
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
        std::rewind(file);
        EXPECT_EQ(readCString(file, c.limit), c.expected) << c.bytes << " / " << c.limit;
        EXPECT_EQ(std::ftell(file), c.nextByteAt) << c.bytes << " / " << c.limit;
        std::fclose(file);
    }
}

/** Instruments for the hostile-file tables: every kind of field, zones that all open. */
PnqInstrument embeddedFixture()
{
    PnqInstrument file;
    file.embedded = true;
    file.name = "Hostile";
    file.vendor = "Tests";
    file.info = "i";
    file.image = {1, 2, 3};
    file.layout = "<L/>";
    file.settings = lightSettings();
    // "a" and "b" each have a block and a later zone repeating the path; "b" is two-channel, and
    // G1 is stored active.
    file.groups = {groupOf("G0", {zoneOn("a", 60, rampBlock(64)), zoneOn("a", 61),
                                  zoneOn("b", 62, rampBlock(32, 2))}),
                   groupOf("G1", {zoneOn("b", 63)}, true)};
    return file;
}

PnqInstrument sampleFileFixture()
{
    // Keeps the texts, image and settings of the embedded fixture, adds a string, and uses zones
    // that all open tone.wav.
    PnqInstrument file = embeddedFixture();
    file.embedded = false;
    file.strings = {"s"};
    file.groups = {groupOf("G0", {zoneOn("tone.wav", 60), zoneOn("tone.wav", 61)}),
                   groupOf("G1", {zoneOn("tone.wav", 63)}, true)};
    return file;
}

TEST_F(InstrumentFileTest, HostileFieldsAreRefusedOrStopTheReadAtTheEndOfTheFile)
{
    std::vector<PnqField> f;
    const Bytes original = makePnq(embeddedFixture(), &f);
    auto at = [&](const std::string& name) { return fieldNamed(f, name).offset; };
    // Block header offsets, as the patches below use them: bytes per sample at +0, rate at +4,
    // channels at +8 and the 8-byte frame count at +16.
    const std::size_t block0 = at("group[0].zone[0].block");
    const std::size_t block2 = at("group[0].zone[2].block");
    constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

    const struct
    {
        const char* name;
        std::function<void(Bytes&)> patch;
        bool loads;
        int groups;
        std::vector<int> zones; // per group; empty: not checked
    } cases[] = {
        {"unchanged", [](Bytes&) {}, true, 2, {3, 1}},
        {"bad magic", [](Bytes& b) { b[3] = 'X'; }, false, 0, {}},
        {"old version", [](Bytes& b) { putInt32(b, 4, 199); }, false, 0, {}},
        {"negative version", [](Bytes& b) { putInt32(b, 4, -300); }, false, 0, {}},
        {"negative image size", [&](Bytes& b) { putInt32(b, at("imageSize"), -1); }, false, 0, {}},
        {"image size beyond the file",
         [&](Bytes& b) { putInt32(b, at("imageSize"), int32Max); },
         true,
         0,
         {}},
        {"negative string count",
         [&](Bytes& b) { putInt32(b, at("stringCount"), -7); },
         true,
         2,
         {3, 1}},
        {"string count beyond the file",
         [&](Bytes& b) { putInt32(b, at("stringCount"), int32Max); },
         true,
         0,
         {}},
        {"negative group count", [&](Bytes& b) { putInt32(b, at("groupCount"), -1); }, true, 0, {}},
        {"group count beyond the file",
         [&](Bytes& b) { putInt32(b, at("groupCount"), int32Max); },
         true,
         2,
         {3, 1}},
        {"negative zone count",
         [&](Bytes& b) { putInt32(b, at("group[1].zoneCount"), -2); },
         true,
         2,
         {3, 0}},
        {"zone count beyond the file",
         [&](Bytes& b) { putInt32(b, at("group[1].zoneCount"), int32Max); },
         true,
         2,
         {3, 1}},
        {"block of more frames than the file holds",
         [&](Bytes& b) { putInt64(b, block0 + 16, 64 + 100000); },
         true,
         1,
         {0}},
        {"block whose size overflows",
         [&](Bytes& b) { putInt64(b, block0 + 16, std::numeric_limits<std::int64_t>::max() / 2); },
         true,
         1,
         {0}},
        {"block of negative frames", [&](Bytes& b) { putInt64(b, block0 + 16, -1); }, true, 1, {0}},
        // Refused blocks are stepped over by the size they state; a wrong one makes the
        // fields after it come from the wrong place.
        {"block of 3-byte samples", [&](Bytes& b) { putInt32(b, block0, 3); }, true, -1, {}},
        {"block without channels", [&](Bytes& b) { putInt32(b, block0 + 8, 0); }, true, -1, {}},
        {"block without a rate", [&](Bytes& b) { putInt32(b, block0 + 4, 0); }, true, 2, {1, 1}},
        {"later block that lies",
         [&](Bytes& b) { putInt64(b, block2 + 16, 1 << 30); },
         true,
         1,
         {2}},
        {"block of fewer frames than it holds",
         [&](Bytes& b) { putInt64(b, block0 + 16, 10); },
         true,
         -1,
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes bytes = original;
        c.patch(bytes);
        EXPECT_EQ(loadBytes(bytes), c.loads);
        // A groups value of -1 means the fields after a wrongly sized block come from the wrong
        // place, so only the invariants are checked.
        if (c.groups >= 0)
        {
            EXPECT_EQ(engine.getNumGroups(), c.groups);
        }
        for (std::size_t g = 0; g < c.zones.size(); ++g)
            EXPECT_EQ(zoneCount(static_cast<int>(g)), c.zones[g]) << "group " << g;
        expectConsistentEngine();
    }

    // An image that runs past the end keeps only the bytes the file holds.
    Bytes longImage = original;
    putInt32(longImage, at("imageSize"), int32Max);
    ASSERT_TRUE(loadBytes(longImage));
    // The image keeps exactly the bytes from its offset to the end of the file.
    EXPECT_EQ(engine.imageSize, static_cast<std::int32_t>(original.size() - at("image")));
}

/** A block of the size its header states, whatever a reader makes of the header. */
Bytes blockAsStated(std::int32_t bytesPerSample, std::int32_t sampleRate, std::int32_t channels,
                    std::int64_t frames)
{
    Bytes block = embeddedBlockHeader(bytesPerSample, sampleRate, channels, frames);
    // The payload is frames × channels × bytesPerSample bytes of 0x5A; with zero channels or zero
    // bytes per sample the block is only its header.
    block.resize(block.size() + static_cast<std::size_t>(frames * channels * bytesPerSample), 0x5A);
    return block;
}

/** A readable zone, then the given block's zone and one that repeats its path, then more. */
PnqInstrument fileWithBlockAmongOthers(Bytes block)
{
    PnqInstrument file;
    file.embedded = true;
    file.settings = lightSettings();
    // Zones in order: a, the given block under "bad", a zone repeating "bad", b on a two-channel
    // block; then G1 with a zone repeating "b", and c.
    file.groups = {groupOf("G0", {zoneOn("a", 60, rampBlock(64)), zoneOn("bad", 61, block),
                                  zoneOn("bad", 62), zoneOn("b", 63, rampBlock(32, 2))}),
                   groupOf("G1", {zoneOn("b", 64), zoneOn("c", 65, rampBlock(16, 1, 700))}, true)};
    return file;
}

std::vector<std::string> progressPaths(const RecordingDelegate& delegate)
{
    std::vector<std::string> paths;
    for (const RecordingDelegate::Progress& progress : delegate.progress)
        paths.push_back(progress.samplePath);
    return paths;
}

TEST_F(InstrumentFileTest, ABlockNoReaderAcceptsCostsOnlyItsOwnZones)
{
    const struct
    {
        const char* name;
        Bytes block;
    } cases[] = {
        {"no bytes per sample", blockAsStated(0, 44100, 1, 64)},
        {"1-byte samples", blockAsStated(1, 44100, 1, 64)},
        {"3-byte samples", blockAsStated(3, 44100, 2, 64)},
        {"no channels", blockAsStated(2, 44100, 0, 64)},
        {"three channels", blockAsStated(4, 44100, 3, 10)},
        {"thousands of channels", blockAsStated(2, 44100, 5000, 3)},
        {"no rate", blockAsStated(2, 0, 1, 64)},
        {"a negative rate", blockAsStated(4, -44100, 2, 8)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        delegate = RecordingDelegate();
        const std::string path =
            folder.writeInstrument("bad.pnq", fileWithBlockAmongOthers(c.block));
        // The block is refused but can be stepped over, so the load succeeds and only the two
        // "bad" zones are missing.
        ASSERT_TRUE(engine.load(path));

        ASSERT_EQ(engine.getNumGroups(), 2);
        ASSERT_EQ(zoneCount(0), 2);
        ASSERT_EQ(zoneCount(1), 2);
        EXPECT_EQ(zoneAt(0, 0)->settings.rootKey, 60);
        EXPECT_EQ(zoneAt(0, 1)->settings.rootKey, 63);
        EXPECT_EQ(zoneAt(1, 0)->settings.rootKey, 64);
        EXPECT_EQ(zoneAt(1, 1)->settings.rootKey, 65);
        // G1's "b" zone shares G0's two-channel block, so the read went on past the refused block
        // from the right offset.
        EXPECT_EQ(memoryOf(*zoneAt(1, 0)), asFloats(rampValues(32, 2)));
        EXPECT_EQ(memoryOf(*zoneAt(1, 1)), asFloats(rampValues(16, 1, 700)));
        EXPECT_EQ(engine.activeGroups.size(), 1u);
        EXPECT_EQ(engine.activeGroups.at(0), engine.getGroup(1));

        // Both zones on the refused block failed to open: reported, and asked for.
        EXPECT_EQ(progressPaths(delegate),
                  (std::vector<std::string>{"a", "bad", "bad", "b", "b", "c"}));
        // Both zones on "bad" ask once each, with the path resolved against the instrument's
        // folder.
        const std::string resolved = resolveSamplePath("bad", path);
        EXPECT_EQ(delegate.requests, (std::vector<std::string>{resolved, resolved}));
        expectConsistentEngine();
    }

    // Like any zone that failed to open, it plays a replacement with its stored settings.
    delegate = RecordingDelegate();
    // Only the first request is answered: the first "bad" zone plays tone.wav with its stored root
    // key 61, the second is dropped, and G0 keeps 3 zones.
    delegate.answers = {tonePath};
    ASSERT_TRUE(load(fileWithBlockAmongOthers(blockAsStated(2, 0, 1, 64))));
    ASSERT_EQ(zoneCount(0), 3);
    EXPECT_EQ(zoneAt(0, 1)->settings.rootKey, 61);
    EXPECT_EQ(zoneAt(0, 1)->getSoundFile()->getNumFrames(), 100u);
    EXPECT_EQ(zoneAt(0, 2)->settings.rootKey, 63);
    EXPECT_EQ(zoneCount(1), 2);
    EXPECT_EQ(delegate.requests.size(), 2u);
    expectConsistentEngine();
}

TEST_F(InstrumentFileTest, ABlockThatCannotBeSteppedOverEndsTheReadThere)
{
    constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    const struct
    {
        const char* name;
        Bytes block;
        std::ptrdiff_t cutInBlock; // the file ends this far into the block; -1: not cut
    } cases[] = {
        {"data past the end of the file", embeddedBlockHeader(2, 44100, 1, 1 << 20), -1},
        {"refused block past the end of the file", embeddedBlockHeader(3, 0, 7, 1 << 20), -1},
        {"negative frames", embeddedBlockHeader(2, 44100, 1, -1), -1},
        {"negative channels", embeddedBlockHeader(2, 44100, -1, 64), -1},
        {"negative bytes per sample", embeddedBlockHeader(-2, 44100, -1, 64), -1},
        {"a size beyond 64 bits", embeddedBlockHeader(4, 44100, 2, int64Max / 4), -1},
        {"a header cut off", blockAsStated(2, 44100, 1, 64), 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        delegate = RecordingDelegate();
        std::vector<PnqField> fields;
        Bytes bytes = makePnq(fileWithBlockAmongOthers(c.block), &fields);
        // The offset of the "bad" zone's block, where the file is cut if the case asks for it.
        const std::size_t blockAt = fieldNamed(fields, "group[0].zone[1].block").offset;
        if (c.cutInBlock >= 0)
            bytes.resize(blockAt + static_cast<std::size_t>(c.cutInBlock));

        ASSERT_TRUE(loadBytes(bytes));
        // The read ends at the bad block: only G0 with zone "a" remains, and the block's own zone
        // counts as a zone that failed to open.
        ASSERT_EQ(engine.getNumGroups(), 1);
        ASSERT_EQ(zoneCount(0), 1);
        EXPECT_EQ(zoneAt(0, 0)->settings.rootKey, 60);
        EXPECT_EQ(progressPaths(delegate), (std::vector<std::string>{"a", "bad"}));
        EXPECT_EQ(delegate.requests.size(), 1u) << "the zone failed to open, like any other";
        expectConsistentEngine();
    }
}

TEST_F(InstrumentFileTest, FilesCutShortAnywhereLoadWhatTheyHold)
{
    for (const bool embedded : {true, false})
    {
        std::vector<PnqField> fields;
        const Bytes whole = makePnq(embedded ? embeddedFixture() : sampleFileFixture(), &fields);
        for (const PnqField& field : fields)
            for (const std::size_t cut : {field.offset, field.offset + field.size / 2})
            {
                SCOPED_TRACE(std::string(embedded ? "embedded, " : "sample files, ") + "cut in " +
                             field.name + " at " + std::to_string(cut));
                const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
                EXPECT_EQ(loadBytes(bytes), cut >= 8) << "magic and version must be whole";
                EXPECT_LE(engine.getNumGroups(), 2);
                // Whatever starts before the cut is there; nothing after it.
                int group = -1;
                int zone = -1;
                // 32 bytes for a %31s match, leaving room for the terminator.
                char rest[32] = {};
                const char* name = field.name.c_str();
                // Cut at the start of a zone's samplePath, its group must hold exactly the zones
                // before it; cut at a group's name, exactly the groups before it must exist.
                if (cut != field.offset)
                    ; // inside a field: checked by the invariants only
                else if (std::sscanf(name, "group[%d].zone[%d].%31s", &group, &zone, rest) == 3)
                {
                    if (std::string(rest) == "samplePath")
                    {
                        EXPECT_EQ(zoneCount(group), zone);
                    }
                }
                else if (std::sscanf(name, "group[%d].%31s", &group, rest) == 2 &&
                         std::string(rest) == "name")
                {
                    EXPECT_EQ(engine.getNumGroups(), group);
                }
                expectConsistentEngine();
            }
    }
}
} // namespace
