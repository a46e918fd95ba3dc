/*
 * Checks that rendering in 512-sample blocks gives the same bits as rendering one sample per
 * block, both with wide vector loops allowed and with them barred. Each parameter case builds a
 * noise sample file with its own channels, rate, length and loop. RunRig loads that file into a
 * fresh instrument with a fixed clock. It then plays the note-on, the case's bends and a note-off
 * at 2600 over 4096 samples, and the test compares the output word by word.
 */
#include "core/WideVectors.h"
#include "engine/VoiceSteps.h"
#include "tests/engine/EngineTesting.h"

#include <cstring>
#include <ostream>

// A voice renders a whole run at a time and takes shortcuts there: at a steady pitch its
// positions are computed side by side instead of one addition after another, and the inner
// loops run in wide vectors where the processor has them. Blocks of one sample leave nothing
// to compute side by side, so they play every position exactly as the additions reach it:
// whatever the pitch, the loop or the edges of the memory do, runs must give the same bits,
// with the wide loops and without.
namespace
{
using enginetest::ManualClock;

// One MIDI message, placed at an absolute sample index of the whole script.
struct Event
{
    int sample;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

// One parameter case: the sample file's shape, the zone's loop, the interpolation quality and the
// note played.
struct RunCase
{
    const char* name;
    int channels;
    bool sixteenBit;
    std::int32_t quality;
    std::uint32_t sampleRate; // the engine runs at 44,100 Hz
    std::uint32_t frames;
    std::int32_t loopMode;
    std::uint32_t loopStart;
    std::uint32_t loopEnd;
    int note; // the zone's root key is 60
    std::vector<Event> events;
};

// GoogleTest calls this to print a case, so failures name the case rather than dumping its bytes.
void PrintTo(const RunCase& runCase, std::ostream* out)
{
    *out << runCase.name;
}

// Both block sizes used, 1 and 512, divide 4096, so every block fits inside the output exactly.
constexpr int totalSamples = 4096;
constexpr int noteOffAt = 2600;

// Splits a 14-bit pitch-bend value into its low and high 7 bits; for example 12000 gives data1 96
// and data2 93, and 8192 is the centre.
Event bend(int sample, int value)
{
    return {sample, 0xE0, static_cast<std::uint8_t>(value & 0x7F),
            static_cast<std::uint8_t>(value >> 7)};
}

/** Noise on a slow wave: every interpolation quality gives its own value between frames. */
trov::test::Bytes noiseWav(const RunCase& c)
{
    trov::test::PcmWav wav;
    wav.format.channels = static_cast<std::uint16_t>(c.channels);
    wav.format.sampleRate = c.sampleRate;
    // A fixed seed makes every rig load identical noise, so runs can be compared bit for bit.
    std::uint32_t state = 2024u;
    for (std::uint32_t f = 0; f < c.frames * static_cast<std::uint32_t>(c.channels); ++f)
    {
        // Linear congruential step; bits above 18, taken modulo 20000 and shifted down by 10000,
        // give -10000 to 9999. A sawtooth repeating every 97 samples adds 0 to 4800 on top.
        state = state * 1664525u + 1013904223u;
        wav.samples.push_back(static_cast<std::int32_t>((state >> 18) % 20000) - 10000 +
                              static_cast<std::int32_t>(f % 97) * 50);
    }
    return trov::test::makePcmWav(wav);
}

class RunRig
{
public:
    RunRig(const RunCase& c, const std::string& path)
    {
        // Both rigs read the same fixed time, so nothing time-dependent can differ between the
        // reference run and the run in blocks.
        ManualClock::now() = 1000.0;
        engine.setClock(&ManualClock::read);
        // Streaming is off and there are two voices; the pending values take effect only through
        // applyPendingSettings, before the voices are created.
        engine.settings.pendingStreaming = 0;
        engine.settings.pendingSixteenBit = c.sixteenBit ? 1 : 0;
        engine.settings.pendingVoiceCount = 2;
        engine.applyPendingSettings();
        engine.createVoices();
        auto zone = zonetest::makeZone(engine, path, {false, c.sixteenBit, 64});
        EXPECT_TRUE(zone->isOpened());
        ZoneSettings& s = zone->settings;
        s.keyLow = 0;
        s.keyHigh = 127;
        s.velocityLow = 0;
        s.velocityHigh = 127;
        s.rootKey = 60;
        s.loopMode = c.loopMode;
        s.loopStart = c.loopStart;
        s.loopEnd = c.loopEnd;
        s.attack = 2.0f;
        s.decay = 5.0f;
        s.sustain = -6.0f;
        s.release = 10.0f;
        // Run after the points are set, so the case's loop points are checked against the file
        // before the zone is added.
        zone->validatePoints();
        EXPECT_TRUE(engine.getGroup(0)->addZone(zone.get()));
        // Drops the unique_ptr's hold on the zone without deleting it, once the group has accepted
        // it.
        zone.release();
        engine.settings.interpolationQuality = c.quality;
        engine.updateDerivedParameters();
    }

    /** The whole script in blocks of blockSize samples. */
    std::vector<float> play(const RunCase& c, int blockSize)
    {
        std::vector<Event> script = c.events;
        // The note starts at sample 0 and ends at noteOffAt. With 512-sample blocks the note-off
        // falls in the block starting at 2560, at offset 40.
        script.push_back({0, 0x90, static_cast<std::uint8_t>(c.note), 100});
        script.push_back({noteOffAt, 0x80, static_cast<std::uint8_t>(c.note), 0});
        std::vector<float> out(2 * totalSamples);
        std::vector<float> left(static_cast<std::size_t>(blockSize));
        std::vector<float> right(static_cast<std::size_t>(blockSize));
        for (int first = 0; first < totalSamples; first += blockSize)
        {
            // Each block queues only the events inside it, with offsets relative to its first
            // sample.
            for (const Event& event : script)
                if (event.sample >= first && event.sample < first + blockSize)
                    engine.queueMidiEvent(event.status, 0, event.data1, event.data2,
                                          event.sample - first);
            float* channels[2] = {left.data(), right.data()};
            engine.render(channels, 2, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                // Interleaves the two block channels into out: sample n goes to 2n on the left and
                // 2n + 1 on the right.
                out[static_cast<std::size_t>(2 * (first + i))] = left[static_cast<std::size_t>(i)];
                out[static_cast<std::size_t>(2 * (first + i) + 1)] =
                    right[static_cast<std::size_t>(i)];
            }
        }
        return out;
    }

    MInstrument engine;
};

class VoiceRuns : public ::testing::TestWithParam<RunCase>
{
protected:
    // The wide-vector switch is global, so it is set back to allowed after each case for later
    // tests.
    void TearDown() override { widevectors::allow(true); }

    zonetest::TempFolder folder;
};

TEST_P(VoiceRuns, GiveTheSamplesThatOneSampleBlocksGive)
{
    const RunCase& c = GetParam();
    const std::string path = folder.write("noise.wav", noiseWav(c));
    // The reference, rendered one sample per block.
    const std::vector<float> reference = RunRig(c, path).play(c, 1);
    int sounding = 0;
    for (float value : reference)
        sounding += value != 0.0f ? 1 : 0;
    // Guards against a silent note, where both runs would agree trivially.
    ASSERT_GT(sounding, 1000) << "the note must really sound";

    for (bool wide : {true, false})
    {
        widevectors::allow(wide);
        const std::vector<float> inRuns = RunRig(c, path).play(c, 512);
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(std::memcmp(&reference[i], &inRuns[i], sizeof(float)), 0)
                << (wide ? "wide" : "baseline") << " loops, sample " << i / 2 << " channel "
                << i % 2 << ": " << inRuns[i] << " instead of " << reference[i];
    }
}

// Steps follow from the note, the root key 60 and the file rate against the engine's 44,100 Hz.
// For example, note 72 at 44,100 Hz steps two frames a sample. Note 61 at 48,000 Hz steps about
// 1.0595 × 1.088 ≈ 1.15 frames. Note 86 at 48,000 Hz steps about 4.49 × 1.088 ≈ 4.9 frames, past
// the loop from 700 to 703.
INSTANTIATE_TEST_SUITE_P(
    Pitches, VoiceRuns,
    ::testing::Values(
        RunCase{"FractionalSteps", 1, true, 2, 48000, 6000, LoopMode::Loop, 1000, 5000, 61, {}},
        RunCase{
            "WholeFramesAtTheRootKey", 1, true, 2, 44100, 6000, LoopMode::Loop, 500, 4000, 60, {}},
        RunCase{"EveryOtherFrameAnOctaveUp",
                2,
                false,
                1,
                44100,
                9000,
                LoopMode::Loop,
                300,
                8000,
                72,
                {}},
        RunCase{
            "StepsLongerThanTheLoop", 1, true, 2, 48000, 3000, LoopMode::Loop, 700, 703, 86, {}},
        RunCase{"BendsUpAndBack",
                2,
                false,
                1,
                32000,
                8000,
                LoopMode::Loop,
                2000,
                7000,
                57,
                {bend(700, 12000), bend(1500, 8192), bend(2000, 3000)}},
        RunCase{"OneShotToItsEnd", 1, false, 0, 48000, 3000, LoopMode::PlayToEnd, 0, 0, 63, {}},
        RunCase{"LoopToTheLastFrame", 2, true, 2, 48000, 2000, LoopMode::Loop, 1200, 1999, 65, {}},
        RunCase{"LinearStereo", 2, true, 0, 22050, 4000, LoopMode::Loop, 100, 3900, 66, {}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });
} // namespace
