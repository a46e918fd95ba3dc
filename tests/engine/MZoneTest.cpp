/*
 * Exercises MZone against WAV fixtures written into a temporary folder: opening and defaults,
 * refusal of unusable files, point validation, looped and crossfaded reading, the preload,
 * per-frame access and the envelope, gain and pan coefficients. Most fixtures are ramps from
 * rampWav, whose expected 16-bit value per file frame comes from rampValue, with a stereo ramp's
 * right channel expected to be its left one negated. Reads are checked in runs through
 * expectSegment, which rebuilds each expected value from a Segment, and silence through
 * expectZeroFrom. 16-bit blocks pass through normalised first, so both read paths share one check.
 * The tests change settings points and then call validatePoints before reading, since the preload
 * is read or reread there.
 */
#include "engine/MZone.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MSoundFile.h"
#include "tests/engine/ZoneTesting.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

using namespace zonetest;
using trov::test::SampleLoop;

namespace
{

// Divisor that maps 16-bit sample values onto the float scale of the zone's float reads: -32768
// becomes -1.0 and 16384 becomes 0.5.
constexpr float fullScale = 32768.0f;

// Brings a 16-bit block read by readLooped onto the scale of a float read, so expectSegment and
// expectZeroFrom can check either; an untouched 0x5A5A filler value stays nonzero after
// conversion.
std::vector<float> normalised(const std::vector<std::int16_t>& values)
{
    std::vector<float> result;
    for (std::int16_t value : values)
        result.push_back(static_cast<float>(value) / fullScale);
    return result;
}

/**
    A run of frames read from a ramp fixture: frames read from file position `position` on,
    placed at destination frame `at`; the last `blended` of them are crossfaded with the
    frames one loop length earlier, with weights rising from 0.
*/
struct Segment
{
    std::uint64_t at;
    std::uint64_t position;
    std::uint64_t frames;
    // Zero means the segment has no crossfaded tail, and loopLength is then never read.
    std::uint64_t blended = 0;
    // Distance in frames back to the blend source; only used when blended is nonzero.
    std::uint64_t loopLength = 0;
};

// Checks each frame of the segment in an interleaved block of one or two channels. The expected
// value is the ramp at the file frame; in the last blended frames it is mixed with the ramp one
// loop length earlier, the weight rising from 0 in steps of 1/blended and never reaching 1.
// Example: frames 100, blended 40, loopLength 4000: at i = 80 the weight is 20/40 = 0.5, giving
// half of rampValue(position) plus half of rampValue(position - 4000). An ASSERT failure returns
// from this helper only, at the first wrong frame; values.at throws if the block is too short.
void expectSegment(const std::vector<float>& values, int channels, const Segment& segment,
                   float tolerance)
{
    // Needs blended <= frames; a larger blended would wrap this unsigned difference.
    const std::uint64_t plainFrames = segment.frames - segment.blended;
    for (std::uint64_t i = 0; i < segment.frames; ++i)
    {
        const std::uint64_t position = segment.position + i;
        double expected = rampValue(position);
        if (i >= plainFrames)
        {
            // Reached only with blended nonzero: with blended 0, plainFrames equals frames and the
            // branch is skipped, so this never divides by zero.
            const double weight =
                static_cast<double>(i - plainFrames) / static_cast<double>(segment.blended);
            expected =
                expected * (1.0 - weight) + rampValue(position - segment.loopLength) * weight;
        }
        expected /= fullScale;
        // Interleaved layout: in a stereo block destination frame 30 starts at value 60.
        const std::size_t first = static_cast<std::size_t>((segment.at + i) * channels);
        ASSERT_NEAR(values.at(first), expected, tolerance)
            << "destination frame " << segment.at + i << ", file frame " << position;
        // A stereo ramp is expected to carry the negated left value on the right.
        if (channels == 2)
        {
            ASSERT_NEAR(values.at(first + 1), -expected, tolerance)
                << "right channel of destination frame " << segment.at + i;
        }
    }
}

// firstValue counts values, not frames: in a stereo block frame 40 starts at value 80. Equality is
// exact, so any leftover filler value fails.
void expectZeroFrom(const std::vector<float>& values, std::size_t firstValue)
{
    for (std::size_t i = firstValue; i < values.size(); ++i)
        ASSERT_EQ(values[i], 0.0f) << "value " << i;
}

// Opens a looped mono ramp and a plain stereo ramp and checks the settings and coefficients the
// zone has with no further call.
TEST(MZone, OpenTakesItsDefaultsFromTheFile)
{
    TempFolder folder;
    MInstrument engine;
    {
        // A "smpl" unity note above 127 is taken as a signed byte.
        auto zone = makeZone(engine, folder.write("looped.wav", rampWav(100, 1, {{10, 30}}, 200)));
        ASSERT_TRUE(zone->isOpened());
        EXPECT_EQ(zone->settings.loopMode, LoopMode::Loop);
        EXPECT_EQ(zone->settings.loopStart, 10u);
        EXPECT_EQ(zone->settings.loopEnd, 30u);
        // The fixture's unity note 200 read as a signed byte is 200 - 256 = -56.
        EXPECT_EQ(zone->settings.rootKey, -56);
        EXPECT_EQ(zone->settings.start, 0u);
        // end is the last frame index, 99 for 100 frames, not the frame count.
        EXPECT_EQ(zone->settings.end, 99u);
        EXPECT_EQ(zone->settings.release, 100.0f);
        EXPECT_EQ(zone->settings.attack, 0.0f);
        EXPECT_EQ(zone->settings.sustain, 0.0f);
        EXPECT_EQ(zone->getNumChannels(), 1);
    }
    {
        auto zone = makeZone(engine, folder.write("plain.wav", rampWav(100, 2)));
        ASSERT_TRUE(zone->isOpened());
        // With no loop in the file the loop spans the whole sample, 0..99, and play runs to the
        // end.
        EXPECT_EQ(zone->settings.loopMode, LoopMode::PlayToEnd);
        EXPECT_EQ(zone->settings.loopStart, 0u);
        EXPECT_EQ(zone->settings.loopEnd, 99u);
        EXPECT_EQ(zone->settings.rootKey, 0);
        EXPECT_EQ(zone->getNumChannels(), 2);
        // Coefficients are ready before the zone joins a group.
        EXPECT_EQ(zone->coefficients().attack, 1.0f);
        EXPECT_EQ(zone->coefficients().outputGain, 1.0f);
    }
}

// Three sources the zone cannot use: a WAV whose format tag 3 with 32 bits marks IEEE float data,
// bytes that are no WAV at all, and a path that does not exist; each is tried streaming and in
// memory.
TEST(MZone, SampleThatCannotBeOpenedLeavesTheZoneUnopenedWithoutMemory)
{
    TempFolder folder;
    MInstrument engine;
    trov::test::PcmWav floatingPoint;
    floatingPoint.format.formatTag = 3;
    floatingPoint.format.bitsPerSample = 32;
    floatingPoint.samples = {0, 0, 0, 0};
    const std::string paths[] = {folder.write("float.wav", trov::test::makePcmWav(floatingPoint)),
                                 folder.write("junk.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w'}),
                                 "/no/such/folder/missing.wav"};
    for (const std::string& path : paths)
    {
        for (bool streaming : {true, false})
        {
            auto zone = makeZone(engine, path, {streaming, true, 64});
            EXPECT_FALSE(zone->isOpened()) << path;
            EXPECT_EQ(zone->getMemoryFrames(), 0u) << path;
            // Both sides start at 1, so the checks show that getFrame writes silence rather than
            // leaving them alone.
            float left = 1.0f;
            float right = 1.0f;
            zone->getFrame(0, left, right);
            EXPECT_EQ(left, 0.0f);
            EXPECT_EQ(right, 0.0f);
        }
    }
}

// The zone is given a stream, an empty path and the offset of a block embedded after 40 filler
// bytes.
TEST(MZone, EmbeddedBlockIsReadFromTheInstrumentStream)
{
    MInstrument engine;
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    const trov::test::Bytes prefix(40, 0xEE);
    const trov::test::Bytes block = trov::test::embeddedBlock16(48000, 2, {100, -100, 200, -200});
    std::fwrite(prefix.data(), 1, prefix.size(), stream);
    std::fwrite(block.data(), 1, block.size(), stream);

    // Whole-sample 16-bit memory, so memoryOf holds both stereo frames as written.
    engine.settings.streaming = 0;
    engine.settings.sixteenBit = 1;
    {
        MZone zone(engine, "", stream, static_cast<std::int64_t>(prefix.size()));
        ASSERT_TRUE(zone.isOpened());
        EXPECT_EQ(zone.getSoundFile()->getSampleRate(), 48000);
        // Four values in two channels make two frames, so the last frame index is 1.
        EXPECT_EQ(zone.settings.end, 1u);
        EXPECT_EQ(memoryOf(zone), (std::vector<float>{100 / fullScale, -100 / fullScale,
                                                      200 / fullScale, -200 / fullScale}));
    }
    // The inner scope ends the zone before the stream it reads from is closed; the test owns the
    // stream.
    std::fclose(stream);
}

// One validatePoints case: the four points written into the settings and the four validation must
// leave.
struct PointCase
{
    const char* what;
    std::uint32_t sampleFrames;
    std::uint64_t start, end, loopStart, loopEnd;                 // as stored
    std::uint64_t wantStart, wantEnd, wantLoopStart, wantLoopEnd; // after validation
};

TEST(MZone, ValidatePointsKeepsEveryPointInsideTheSample)
{
    // Traced from the rows: an empty loop 300..300 keeps its end and moves its start back to 299;
    // start 800 after end 400 becomes 399..400, and the loop 100..300, lying before that start, is
    // pulled onto 399..400; a loop wholly before start 500 takes the whole span 500..900, while
    // one that only starts before it keeps its end, 500..700. Samples of zero or one frame leave
    // every point at 0..1.
    const PointCase cases[] = {
        {"points inside stay", 1000, 10, 900, 100, 800, 10, 900, 100, 800},
        {"start and end past the sample", 1000, 2000, 0, 0, 5000, 0, 1, 0, 1},
        {"loop end past the end", 1000, 0, 5000, 100, 5000, 0, 999, 100, 999},
        {"loop of no length", 1000, 0, 999, 300, 300, 0, 999, 299, 300},
        {"loop start after loop end", 1000, 0, 999, 500, 200, 0, 999, 199, 200},
        {"loop end of zero", 1000, 0, 999, 0, 0, 0, 999, 0, 1},
        {"start after end", 1000, 800, 400, 100, 300, 399, 400, 399, 400},
        {"loop before the start point", 1000, 500, 900, 10, 100, 500, 900, 500, 900},
        {"loop starts before the start point", 1000, 500, 900, 10, 700, 500, 900, 500, 700},
        {"one-frame sample", 1, 0, 0, 0, 0, 0, 1, 0, 1},
        {"sample without frames", 0, 5, 7, 3, 9, 0, 1, 0, 1},
    };
    TempFolder folder;
    MInstrument engine;
    for (const PointCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case rewrites the same file name and opens it in whole-sample 16-bit memory.
        auto zone = makeZone(engine, folder.write("points.wav", rampWav(c.sampleFrames, 1)),
                             {false, true, 64});
        ASSERT_TRUE(zone->isOpened());
        zone->settings.start = c.start;
        zone->settings.end = c.end;
        zone->settings.loopStart = c.loopStart;
        zone->settings.loopEnd = c.loopEnd;
        zone->validatePoints();
        EXPECT_EQ(zone->settings.start, c.wantStart);
        EXPECT_EQ(zone->settings.end, c.wantEnd);
        EXPECT_EQ(zone->settings.loopStart, c.wantLoopStart);
        EXPECT_EQ(zone->settings.loopEnd, c.wantLoopEnd);
    }
}

TEST(MZone, ValidatedPointsAlwaysOrderStartLoopAndEnd)
{
    // Whatever a file stores: start < end, start <= loopStart < loopEnd <= end, and no point
    // beyond the last frame (or frame 1 of a sample too short to have two).
    TempFolder folder;
    MInstrument engine;
    for (std::uint32_t frames : {0u, 1u, 2u, 1000u})
    {
        auto zone =
            makeZone(engine, folder.write("grid.wav", rampWav(frames, 1)), {true, true, 16});
        ASSERT_TRUE(zone->isOpened());
        const std::uint64_t n = frames;
        // For n = 0, n - 1 wraps to the largest unsigned value, as ~0 does at every size; 8 values
        // on four points give 4096 combinations per sample size.
        const std::uint64_t values[] = {0, 1, 2, n / 2, n - 1, n, n + 1, ~std::uint64_t{0}};
        // max(n - 1, 1) is 1 for samples of 0, 1 or 2 frames and 999 for 1000.
        const std::uint64_t lastPoint = std::max<std::uint64_t>(n == 0 ? 0 : n - 1, 1);
        for (std::uint64_t start : values)
            for (std::uint64_t end : values)
                for (std::uint64_t loopStart : values)
                    for (std::uint64_t loopEnd : values)
                    {
                        zone->settings.start = start;
                        zone->settings.end = end;
                        zone->settings.loopStart = loopStart;
                        zone->settings.loopEnd = loopEnd;
                        zone->validatePoints();
                        const std::uint64_t s = zone->settings.start;
                        const std::uint64_t e = zone->settings.end;
                        const std::uint64_t ls = zone->settings.loopStart;
                        const std::uint64_t le = zone->settings.loopEnd;
                        ASSERT_TRUE(s < e && s <= ls && ls < le && le <= e && e <= lastPoint)
                            << "frames " << n << " stored " << start << " " << end << " "
                            << loopStart << " " << loopEnd << " gave " << s << " " << e << " " << ls
                            << " " << le;
                    }
    }
}

TEST(MZone, LoopFromTheFileIsLimitedBeforeThePreloadReadsIt)
{
    // Loops stored past the end, reversed or empty: the preload follows the limited loop.
    TempFolder folder;
    MInstrument engine;
    // One loop ends far past the 50-frame sample, one is reversed, one has no length; the
    // 200-frame preload is four times the sample, so it must wrap through the limited loop several
    // times.
    const SampleLoop loops[] = {{40, 5000}, {30, 10}, {20, 20}};
    for (const SampleLoop& loop : loops)
    {
        auto zone = makeZone(engine, folder.write("bad-loop.wav", rampWav(50, 2, {loop})),
                             {true, true, 200});
        ASSERT_TRUE(zone->isOpened());
        const std::uint64_t loopStart = zone->settings.loopStart;
        const std::uint64_t loopEnd = zone->settings.loopEnd;
        EXPECT_LT(loopStart, loopEnd);
        EXPECT_LE(loopEnd, zone->settings.end.load());
        ASSERT_EQ(zone->getMemoryFrames(), 200u);
        const std::vector<float> memory = memoryOf(*zone);
        // The preload first plays straight from frame 0 up to the limited loop end.
        expectSegment(memory, 2, {0, 0, loopEnd}, 0.0f);
        // After the first segment every frame lies inside the loop.
        for (std::size_t f = loopEnd; f < 200; ++f)
        {
            // The left value in 16-bit units is compared directly with the loop bounds as frame
            // numbers.
            const float frame = memory[2 * f] * fullScale;
            EXPECT_GE(frame, loopStart);
            EXPECT_LT(frame, loopEnd);
        }
    }
}

// readLooped fills one block from a file position and returns where the next block starts; the
// 16-bit and the float overload are checked on each case.
TEST(MZone, ReadLoopedFollowsTheLoopAcrossTheLoopPoint)
{
    TempFolder folder;
    MInstrument engine;
    // Frames 0..199, loop 10..30 (20 frames), 50 frames per block.
    auto zone =
        makeZone(engine, folder.write("ramp.wav", rampWav(200, 1, {{10, 30}})), {true, true, 50});
    ASSERT_TRUE(zone->isOpened());

    // The preload: start segment, then one whole pass.
    const std::vector<float> preload = memoryOf(*zone);
    // A mono zone's 50 values are its 50-frame preload: frames 0..29, then 10..29 once.
    ASSERT_EQ(preload.size(), 50u);
    expectSegment(preload, 1, {0, 0, 30}, 0.0f);
    expectSegment(preload, 1, {30, 10, 20}, 0.0f);

    struct Case
    {
        std::uint64_t position;
        std::vector<Segment> segments;
        std::uint64_t next;
    };
    // Traced: from 25 the block takes 5 frames to the loop end 30, two 20-frame passes and 5
    // frames from 10, filling 50 and leaving the next block at 15; from 12 it takes 18, 20 and 12,
    // next 22.
    const Case cases[] = {
        {0, {{0, 0, 30}, {30, 10, 20}}, 10},
        {25, {{0, 25, 5}, {5, 10, 20}, {25, 10, 20}, {45, 10, 5}}, 15},
        {12, {{0, 12, 18}, {18, 10, 20}, {38, 10, 12}}, 22},
        {30, {{0, 10, 20}, {20, 10, 20}, {40, 10, 10}}, 20}, // at the loop end: wraps at once
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.position);
        // The filler values show any frame the read leaves unwritten.
        std::vector<std::int16_t> block(50, 0x5A5A);
        EXPECT_EQ(zone->readLooped(c.position, block.data()), c.next);
        std::vector<float> floats(50, 9.0f);
        EXPECT_EQ(zone->readLooped(c.position, floats.data()), c.next);
        for (const Segment& segment : c.segments)
        {
            expectSegment(normalised(block), 1, segment, 0.0f);
            expectSegment(floats, 1, segment, 0.0f);
        }
    }

    // Without a loop the block runs on and stops at the end of the sample: the frames the
    // file does not have read as silence, and the position moves by what was read.
    zone->settings.loopMode = LoopMode::PlayToEnd;
    std::vector<std::int16_t> tail(50, 0x5A5A);
    // From 160 only 40 of the 200 frames remain: the last 10 of the 50 read as zero and the next
    // position is the sample's end.
    EXPECT_EQ(zone->readLooped(160, tail.data()), 200u);
    expectSegment(normalised(tail), 1, {0, 160, 40}, 0.0f);
    expectZeroFrom(normalised(tail), 40);
}

TEST(MZone, AZoneOpenedForALoadReadsItsPreloadOnceItsPointsAreKnown)
{
    // A load validates every zone right after reading its settings: the preload, which
    // depends on the points, is read there and not when the zone opens.
    TempFolder folder;
    MInstrument engine;
    const std::string path = folder.write("ramp.wav", rampWav(200, 2, {{10, 30}}));
    for (bool sixteenBit : {true, false})
    {
        SCOPED_TRACE(sixteenBit);
        engine.settings.streaming = 1;
        engine.settings.sixteenBit = sixteenBit ? 1 : 0;
        engine.settings.bufferFrames = 50;
        // Opening::untilValidated defers the preload; complete opens the usual way and is the
        // reference both must match.
        MZone forLoad(engine, path, nullptr, 0, MZone::Opening::untilValidated);
        MZone complete(engine, path, nullptr, 0);
        ASSERT_TRUE(forLoad.isOpened());
        EXPECT_EQ(forLoad.getMemoryFrames(), 0u);
        EXPECT_EQ(forLoad.getMemoryBytes(), complete.getMemoryBytes()); // counted all the same

        for (MZone* zone : {&forLoad, &complete})
        {
            // Same points for both zones; end keeps its default 199.
            zone->settings.start = 5;
            zone->settings.loopStart = 20;
            zone->settings.loopEnd = 40;
            EXPECT_TRUE(zone->validatePoints());
        }
        // Traced: from start 5 the preload plays 35 frames to the loop end 40, then 15 frames of
        // the loop from 20, 50 in all.
        ASSERT_EQ(forLoad.getMemoryFrames(), 50u);
        EXPECT_EQ(memoryOf(forLoad), memoryOf(complete));
        expectSegment(memoryOf(forLoad), 2, {0, 5, 35}, 0.0f);
        expectSegment(memoryOf(forLoad), 2, {35, 20, 15}, 0.0f);
    }
}

TEST(MZone, AZoneOpenedForALoadReadsNoMemoryBeforeItIsValidated)
{
    // A load counts each zone's memory against its budget between opening and validation:
    // a zone kept in memory must not have read (or allocated) its whole sample by then, or
    // a sample far beyond the budget would be read before it is refused.
    TempFolder folder;
    MInstrument engine;
    const std::string path = folder.write("ramp.wav", rampWav(200, 2, {{10, 30}}));
    // Whole-sample memory: after validation the deferred zone must hold all 200 frames.
    engine.settings.streaming = 0;
    for (bool sixteenBit : {true, false})
    {
        SCOPED_TRACE(sixteenBit);
        engine.settings.sixteenBit = sixteenBit ? 1 : 0;
        MZone forLoad(engine, path, nullptr, 0, MZone::Opening::untilValidated);
        MZone complete(engine, path, nullptr, 0);
        ASSERT_TRUE(forLoad.isOpened());
        EXPECT_EQ(forLoad.getMemoryFrames(), 0u);
        EXPECT_EQ(forLoad.getMemoryBytes(), complete.getMemoryBytes()); // counted all the same

        EXPECT_TRUE(forLoad.validatePoints());
        ASSERT_EQ(forLoad.getMemoryFrames(), 200u);
        EXPECT_EQ(memoryOf(forLoad), memoryOf(complete));
    }
}

// The file is deleted after the zone opened with a 50-frame float preload; reading again fails but
// keeps what is already in memory.
TEST(MZone, LostSampleFileReadsSilenceAndKeepsThePreload)
{
    TempFolder folder;
    MInstrument engine;
    const std::string path = folder.write("lost.wav", rampWav(200, 2, {{10, 30}}));
    auto zone = makeZone(engine, path, {true, false, 50});
    ASSERT_TRUE(zone->isOpened());
    const std::vector<float> before = memoryOf(*zone);
    std::filesystem::remove(path);

    // preload() reports the failed reread by returning false.
    EXPECT_FALSE(zone->preload());
    EXPECT_EQ(memoryOf(*zone), before);

    std::vector<float> block(100, 9.0f);
    // A stereo block of 100 values is 50 frames.
    EXPECT_EQ(zone->readLooped(25, block.data()), 10u); // the read wrapped
    expectZeroFrom(block, 0);
    zone->settings.loopMode = LoopMode::PlayToEnd;
    block.assign(100, 9.0f);
    // Nothing could be read in play-to-end mode, so the position stays at 25.
    EXPECT_EQ(zone->readLooped(25, block.data()), 25u);
    expectZeroFrom(block, 0);
}

// With loopCrossfade on, frames approaching each loop end are mixed with frames one loop length
// earlier; float reads are checked within 1e-6, 16-bit reads within two steps.
TEST(MZone, LoopCrossfadeBlendsThePreLoopFramesIntoEveryLoopEnd)
{
    // Loop 5000..9000 of a 10,000-frame ramp: a full 4,000-frame crossfade source.
    TempFolder folder;
    MInstrument engine;
    for (int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        const std::string path =
            folder.write("xfade.wav", rampWav(10000, channels, {{5000, 9000}}));
        auto zone = makeZone(engine, path, {true, false, 8200});
        ASSERT_TRUE(zone->isOpened());
        // Crossfade is switched on before validatePoints so the preload is read with it.
        zone->settings.loopCrossfade = 1;
        zone->validatePoints();

        // A block that starts 100 frames before the loop end: that segment is blended over
        // its whole length, each following pass over the last 4,000 frames (all of it).
        const std::vector<Segment> segments = {{0, 8900, 100, 100, 4000},
                                               {100, 5000, 4000, 4000, 4000},
                                               {4100, 5000, 4000, 4000, 4000},
                                               {8100, 5000, 100}};
        // Traced: from 8900 the block takes 100 frames to the loop end 9000, two 4000-frame passes
        // from 5000 and 100 more, 8200 in all, so the next block starts at 5100.
        std::vector<float> floats(8200 * channels, 9.0f);
        EXPECT_EQ(zone->readLooped(8900, floats.data()), 5100u);
        std::vector<std::int16_t> shorts(8200 * channels, 0x5A5A);
        EXPECT_EQ(zone->readLooped(8900, shorts.data()), 5100u);
        for (const Segment& segment : segments)
        {
            expectSegment(floats, channels, segment, 1e-6f);
            // 16-bit blends truncate toward zero twice.
            expectSegment(normalised(shorts), channels, segment, 2.0f / fullScale);
        }

        // The preload is blended too: from start 4000 its first 5,000 frames reach the loop
        // end, the last 4,000 of them fading into the frames before the loop start.
        zone->settings.start = 4000;
        zone->validatePoints();
        const std::vector<float> preload = memoryOf(*zone);
        expectSegment(preload, channels, {0, 4000, 5000, 4000, 4000}, 1e-6f);
        // The preload stops after 5000 + 3200 = 8200 frames, its buffer size, before the loop end
        // comes again, so this run is plain.
        expectSegment(preload, channels, {5000, 5000, 3200}, 1e-6f);
    }
}

TEST(MZone, LoopNearTheSampleStartCrossfadesOverTheFramesBeforeIt)
{
    // Only 100 frames precede the loop start: the blend uses those, never silence.
    TempFolder folder;
    MInstrument engine;
    auto zone = makeZone(engine, folder.write("early.wav", rampWav(1000, 1, {{100, 300}})),
                         {true, false, 400});
    ASSERT_TRUE(zone->isOpened());
    zone->settings.loopCrossfade = 1;
    zone->validatePoints();

    std::vector<float> block(400, 9.0f);
    // Traced: 50 frames from 250 to the loop end 300 blend over their whole length, a full
    // 200-frame pass blends its last 100 frames with frames 0..99, and 150 plain frames from 100
    // fill the 400, leaving the next block at 250.
    EXPECT_EQ(zone->readLooped(250, block.data()), 250u);
    expectSegment(block, 1, {0, 250, 50, 50, 200}, 1e-6f);
    expectSegment(block, 1, {50, 100, 200, 100, 200}, 1e-6f);
    expectSegment(block, 1, {250, 100, 150}, 1e-6f);

    // A loop from the very first frame has nothing before it to blend.
    zone->settings.loopStart = 0;
    zone->validatePoints();
    // Loop 0..300 is 300 frames: 50 to its end, one pass and 50 more make 400, so the next block
    // starts at 50.
    EXPECT_EQ(zone->readLooped(250, block.data()), 50u);
    expectSegment(block, 1, {0, 250, 50}, 0.0f);
    expectSegment(block, 1, {50, 0, 300}, 0.0f);
    expectSegment(block, 1, {350, 0, 50}, 0.0f);
}

TEST(MZone, WholeSampleMemoryHoldsTheFramesAsStored)
{
    TempFolder folder;
    MInstrument engine;
    for (bool sixteenBit : {true, false})
    {
        auto zone = makeZone(engine, folder.write("whole.wav", rampWav(6000, 2, {{4500, 5000}})),
                             {false, sixteenBit, 64});
        ASSERT_TRUE(zone->isOpened());
        // Even with crossfade on, whole-sample memory is expected to hold the file's frames
        // unblended, in both sample formats.
        zone->settings.loopCrossfade = 1;
        zone->validatePoints();
        ASSERT_EQ(zone->getMemoryFrames(), 6000u);
        expectSegment(memoryOf(*zone), 2, {0, 0, 6000}, 0.0f);
    }
}

TEST(MZone, GetFrameGivesTheLastFramePastTheMemory)
{
    TempFolder folder;
    MInstrument engine;
    struct Case
    {
        EngineConfig config;
        int channels;
        std::uint64_t lastFrame;
    };
    // Streaming zones with a 20-frame preload give frame 19 past their memory; whole-sample zones
    // give frame 99 of 100.
    const Case cases[] = {{{true, true, 20}, 1, 19},
                          {{true, false, 20}, 2, 19},
                          {{false, true, 20}, 2, 99},
                          {{false, false, 20}, 1, 99}};
    for (const Case& c : cases)
    {
        auto zone =
            makeZone(engine, folder.write("frames.wav", rampWav(100, c.channels)), c.config);
        ASSERT_TRUE(zone->isOpened());
        // The largest unsigned index is included and is still expected to give the last frame.
        for (std::uint64_t index : {c.lastFrame, c.lastFrame + 1, ~std::uint64_t{0}})
        {
            float left = 0.0f;
            float right = 0.0f;
            zone->getFrame(index, left, right);
            EXPECT_EQ(left, rampValue(c.lastFrame) / fullScale);
            // A mono zone gives its one channel to both sides.
            EXPECT_EQ(right, (c.channels == 1 ? 1.0f : -1.0f) * left);
        }
    }
}

TEST(MZone, SampleWithoutFramesPlaysOneSilentFrame)
{
    TempFolder folder;
    MInstrument engine;
    for (EngineConfig config : {EngineConfig{true, true, 32}, EngineConfig{false, false, 32}})
    {
        // The file has no frames and stores a loop 0..0; validation gives the zone one frame to
        // play, end 1.
        auto zone = makeZone(engine, folder.write("empty.wav", rampWav(0, 2, {{0, 0}})), config);
        ASSERT_TRUE(zone->isOpened());
        EXPECT_EQ(zone->settings.end, 1u);
        EXPECT_GE(zone->getMemoryFrames(), 1u);
        std::vector<std::int16_t> block(64, 0x5A5A);
        // 64 values run past the one stored frame; every one must read as zero.
        zone->readLooped(0, block.data());
        expectZeroFrom(normalised(block), 0);
        float left = 1.0f;
        float right = 1.0f;
        zone->getFrame(5, left, right);
        EXPECT_EQ(left, 0.0f);
        EXPECT_EQ(right, 0.0f);
    }
}

// One-pole coefficient for a stage of timeMs at sampleRate: 1 - exp(-1 / samples). Example: 10 ms
// at 44100 Hz is 441 samples, about 0.002265.
double stageCoefficient(double timeMs, double sampleRate)
{
    return 1.0 - std::exp(-1.0 / (timeMs * sampleRate / 1000.0));
}

struct EnvelopeCase
{
    const char* what;
    float attack, decay, sustain, release;
    // Raw loop mode value for the zone's settings; the rows use 0, 1 and 2.
    std::int32_t loopMode;
    bool withGroup;
    float attackScale, decayScale, sustainScale, releaseScale;
    // The stage times in ms the coefficients must stand for (0: no stage), and the level.
    double attackMs, decayMs, releaseMs, sustainDecibels;
};

TEST(MZone, EnvelopeCoefficientsFollowTheStageTimesAtTheEngineRate)
{
    // Read from the rows: joining a group multiplies times by its scales, 10 ms by 2 giving 20; a
    // zero attack gives coefficient 1, a missing decay or release 0. A zero decay before a level
    // below full and a zero release in loop mode 0 act as 1 ms stages, while a zero decay to full
    // level or a zero release in loop mode 1 give none. Sustain -6 dB with scale 2 stops at full
    // level, 0 dB.
    const EnvelopeCase cases[] = {
        {"plain times", 10, 200, -12, 300, 0, false, 1, 1, 1, 1, 10, 200, 300, -12},
        {"no attack, no decay to a lower level, no release", 0, 0, -6, 0, 0, false, 1, 1, 1, 1, 0,
         1, 1, -6},
        {"no decay to full level", 5, 0, 0, 50, 2, false, 1, 1, 1, 1, 5, 0, 50, 0},
        {"one-shot without release", 5, 20, -3, 0, 1, false, 1, 1, 1, 1, 5, 20, 0, -3},
        {"group scales", 10, 50, -12, 200, 0, true, 2, 0.5f, 1.2f, 1.5f, 20, 25, 300, -6},
        {"sustain scale cannot raise the level above full", 10, 0, -6, 100, 0, true, 1, 1, 2, 1, 10,
         0, 100, 0},
    };
    TempFolder folder;
    MInstrument engine;
    const std::string path = folder.write("env.wav", rampWav(10, 1));
    for (float rate : {44100.0f, 96000.0f})
    {
        // The rate is set before the zones are made; both rates must give coefficients for the
        // same times.
        engine.sampleRate = rate;
        for (const EnvelopeCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate));
            MGroup group;
            group.settings.attackScale = c.attackScale;
            group.settings.decayScale = c.decayScale;
            group.settings.sustainScale = c.sustainScale;
            group.settings.releaseScale = c.releaseScale;
            std::unique_ptr<MZone> owned = makeZone(engine, path);
            MZone* zone = owned.get();
            zone->settings.attack = c.attack;
            zone->settings.decay = c.decay;
            zone->settings.sustain = c.sustain;
            zone->settings.release = c.release;
            zone->settings.loopMode = c.loopMode;
            // Joining the group computes the coefficients with its scales, and the group takes
            // ownership; a zone alone computes them with updateCoefficients.
            if (c.withGroup)
                ASSERT_TRUE(group.addZone(owned.release()));
            else
                zone->updateCoefficients();

            EXPECT_NEAR(zone->coefficients().attack,
                        c.attackMs > 0 ? stageCoefficient(c.attackMs, rate) : 1.0, 1e-6);
            EXPECT_NEAR(zone->coefficients().decay,
                        c.decayMs > 0 ? stageCoefficient(c.decayMs, rate) : 0.0, 1e-6);
            EXPECT_NEAR(zone->coefficients().release,
                        c.releaseMs > 0 ? stageCoefficient(c.releaseMs, rate) : 0.0, 1e-6);
            EXPECT_NEAR(zone->coefficients().sustainLevel, std::pow(10.0, c.sustainDecibels / 20.0),
                        1e-6);
        }
    }
}

struct GainPanCase
{
    const char* what;
    bool withGroup;
    float groupGain, zoneGain, groupPan, zonePan;
    // Expected linear output gain and the left and right pan factors.
    double outputGain, panLeft, panRight;
};

TEST(MZone, GainAndPanCombineTheZoneWithItsGroup)
{
    // Traced: gains add in dB, 3 - 9 = -6; a group at -30 dB silences the zone despite +6 dB on
    // it, while -29.9 dB does not; the sum is capped at +60 dB, a factor of 1000; pans add and
    // clamp, 0.8 + 0.5 giving right only; a pan lowers the opposite side by its amount, -0.25
    // leaving right at 0.75. Opposite infinite pans add to not a number and so sit in the centre.
    const GainPanCase cases[] = {
        {"zone alone", false, 0, -6, 0, -0.25f, std::pow(10.0, -6.0 / 20), 1, 0.75},
        {"gains add", true, 3, -9, 0, 0, std::pow(10.0, -6.0 / 20), 1, 1},
        {"group at -30 dB is silent", true, -30, 6, 0, 0, 0, 1, 1},
        {"group just above -30 dB", true, -29.9f, 0, 0, 0, std::pow(10.0, -29.9 / 20), 1, 1},
        {"pans add and stop at the side", true, 0, 0, 0.8f, 0.5f, 1, 0, 1},
        {"left pan lowers the right side", true, 0, 0, -0.5f, 0.25f, 1, 1, 0.75},
        {"hard left", true, 0, 0, -1, -1, 1, 1, 0},
        // Values from files and chunks: the gain stays finite, at most +60 dB; not a number
        // counts as 0 dB or the centre.
        {"group gain of 10,000 dB", true, 10000, 0, 0, 0, 1000, 1, 1},
        {"gains that add beyond +60 dB", true, 40, 40, 0, 0, 1000, 1, 1},
        {"infinite zone gain", false, 0, INFINITY, 0, 0, 1000, 1, 1},
        {"minus infinite zone gain", true, 0, -INFINITY, 0, 0, 0, 1, 1},
        {"zone gain not a number", true, -6, NAN, 0, 0, std::pow(10.0, -6.0 / 20), 1, 1},
        {"group gain not a number", true, NAN, -6, 0, 0, std::pow(10.0, -6.0 / 20), 1, 1},
        {"pan not a number", true, 0, 0, 0.5f, NAN, 1, 0.5, 1},
        {"infinite pans", true, 0, 0, INFINITY, -INFINITY, 1, 1, 1},
        {"huge pan", true, 0, 0, 0, -1e30f, 1, 1, 0},
    };
    TempFolder folder;
    MInstrument engine;
    const std::string path = folder.write("gain.wav", rampWav(10, 1));
    for (const GainPanCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        MGroup group;
        group.settings.gain = c.groupGain;
        group.settings.pan = c.groupPan;
        std::unique_ptr<MZone> owned = makeZone(engine, path);
        MZone* zone = owned.get();
        zone->settings.gain = c.zoneGain;
        zone->settings.pan = c.zonePan;
        if (c.withGroup)
            ASSERT_TRUE(group.addZone(owned.release()));
        else
            zone->updateCoefficients();
        // The tolerance grows with the expected gain, so the 1000 cases are checked to one part in
        // a million.
        EXPECT_NEAR(zone->coefficients().outputGain, c.outputGain,
                    1e-6 * std::max(1.0, c.outputGain));
        EXPECT_NEAR(zone->coefficients().panLeft, c.panLeft, 1e-6);
        EXPECT_NEAR(zone->coefficients().panRight, c.panRight, 1e-6);
    }
}
} // namespace
