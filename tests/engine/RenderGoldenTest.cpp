/*
 * Runs one scripted performance through a fully configured instrument and folds every output
 * float, and the state of each voice after every block, into two FNV-1a checksums that must equal
 * the values recorded for each configuration. Rig builds the engine on a manual clock, with three
 * groups and four zones made from generated WAV files, and provides MIDI helpers. script() lists
 * steps whose callbacks queue events or change settings before a block of the given length is
 * rendered. A second suite builds two identical one-zone instruments and checks that per-sample
 * voice rendering matches the render loop bit for bit.
 */
#include "engine/MDSVoice.h"
#include "tests/engine/EngineTesting.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>

// Pins every bit of a busy render: many voices at interpolating pitches, loops, a sample
// that ends, envelopes, gain and pan ramps, stealing, the sustain pedal, pitch-bend ramps,
// the LFO on pitch, gain and pan, glide, four output pairs with the master filter, in memory
// and streamed. The checksums were recorded from the straightforward sample-by-sample render
// loop; any restructuring of the render path must reproduce them exactly. A voice's own
// render(), one sample at a time, must also give what the render loop's runs give.
namespace
{
using enginetest::ManualClock;

// FNV-1a over raw bits, so that even the sign of a zero counts.
class BitHash
{
public:
    // Copies the value's object representation and feeds it in memory order: each byte is XORed
    // in, then the hash is multiplied by the 64-bit FNV prime. The result therefore depends on
    // every bit and on the platform's byte order, so 0.0f and -0.0f give different hashes.
    template <typename T> void add(T value)
    {
        unsigned char bytes[sizeof(T)];
        // memcpy reads the raw bytes without type punning, for floats, doubles, bools and ints
        // alike.
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char byte : bytes)
            hash = (hash ^ byte) * 0x100000001b3ull;
    }
    // Reading the hash leaves it unchanged, so it can be read at any point in the run.
    std::uint64_t value() const { return hash; }

private:
    // This is the standard 64-bit FNV-1a offset basis. Each BitHash starts from it, so two hashes
    // fed the same sequence are equal.
    std::uint64_t hash = 0xcbf29ce484222325ull;
};

// A deterministic, band-limited-ish wave with some noise, so that every interpolation
// quality gives a different value between frames.
std::vector<std::int32_t> toneSamples(std::uint32_t frames, int channels, double cycle)
{
    // Samples are interleaved frame by frame, with the channel in the inner loop, so the vector
    // holds frames * channels values.
    std::vector<std::int32_t> samples;
    // A fixed seed makes every call with the same arguments produce identical samples, so the
    // recorded checksums can be reproduced.
    std::uint32_t noise = 12345u;
    for (std::uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // This is a linear congruential step that wraps modulo 2^32 on the unsigned type. It
            // advances once per sample, so the two channels of a frame get different noise.
            noise = noise * 1664525u + 1013904223u;
            // Each channel stretches the cycle by 1 + 0.13c. For example, with a cycle of 51.7
            // frames, channel 1 repeats every 58.421 frames, so the stereo channels differ.
            const double phase = 2.0 * M_PI * f / (cycle * (1.0 + 0.13 * c));
            // noise >> 20 keeps the top 12 bits (0 to 4095), and subtracting 2048 centres them on
            // zero. The peak magnitude is at most 9000 + 4000 + 2048 = 15048, which fits 16-bit
            // PCM.
            const double value = 9000.0 * std::sin(phase) + 4000.0 * std::sin(3.1 * phase) +
                                 static_cast<double>(noise >> 20) - 2048.0;
            samples.push_back(static_cast<std::int32_t>(std::lround(value)));
        }
    return samples;
}

// Wraps toneSamples in a PCM WAV image through the test helpers. Only the channel count and the
// rate are set; every other format field keeps the PcmWav default.
trov::test::Bytes toneWav(std::uint32_t frames, int channels, std::uint32_t rate, double cycle)
{
    trov::test::PcmWav wav;
    wav.format.channels = static_cast<std::uint16_t>(channels);
    wav.format.sampleRate = rate;
    wav.samples = toneSamples(frames, channels, cycle);
    return trov::test::makePcmWav(wav);
}

// One recorded configuration: the load mode, the sample format, the buffer size, the output width,
// and the two checksums expected from the script.
struct Config
{
    const char* name;
    bool streaming;
    bool sixteenBit;
    // This value goes both to the engine's pending buffer size and to makeZone, so the zones are
    // opened with the same buffering.
    std::int32_t bufferFrames;
    int channels; // 8: every group on its own pair; 2: all of them mixed on pair 0
    // The hash of every rendered float, fed frame by frame with all channels of a frame together.
    std::uint64_t audioHash;
    // The hash of the voice and engine fields that hashVoices reads after each block.
    std::uint64_t voiceHash;
};

// The test listing shows a case by its name rather than by the record's bytes.
void PrintTo(const Config& config, std::ostream* out)
{
    *out << config.name;
}

// The instrument under test: three groups on three output pairs, four zones.
class Rig
{
public:
    // Settings go through the pending fields and are applied before the voices are created. Each
    // voice is then switched to synchronous serving, before any zone is loaded.
    explicit Rig(const Config& config) : config(config)
    {
        // A fixed start at 1000 ms makes event timing identical on every run. render() advances
        // this clock after each block.
        ManualClock::now() = 1000.0;
        engine.setClock(&ManualClock::read);
        engine.settings.pendingStreaming = config.streaming ? 1 : 0;
        engine.settings.pendingSixteenBit = config.sixteenBit ? 1 : 0;
        engine.settings.pendingBufferFrames = config.bufferFrames;
        engine.settings.pendingVoiceCount = 10;
        engine.applyPendingSettings();
        engine.createVoices();
        // The dynamic_cast skips any voice that is not an MDSVoice.
        for (int i = 0; i < engine.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<MDSVoice*>(engine.getVoice(i)))
                voice->setServedSynchronously(true);

        // The three files differ in rate, length and channel count, so resampling increments
        // differ per zone. short32k has only 1500 frames so that its one-shot zone runs out during
        // the script.
        const std::string mono48k = folder.write("mono48k.wav", toneWav(6000, 1, 48000, 37.3));
        const std::string stereo = folder.write("stereo.wav", toneWav(5000, 2, 44100, 51.7));
        const std::string short32k = folder.write("short32k.wav", toneWav(1500, 1, 32000, 23.1));

        // Group 0 is the engine's existing group. It gets a looped zone on keys 0-63 (root 60) and
        // a play-to-end zone on keys 64-127 (root 72).
        MGroup* main = engine.getGroup(0);
        addZone(main, mono48k, 0, 63, 60,
                [](ZoneSettings& s)
                {
                    s.loopMode = LoopMode::Loop;
                    s.loopStart = 1000;
                    // The loop of 1000..4999 lies inside the file's 6000 frames.
                    s.loopEnd = 4999;
                    s.attack = 5.0f;
                    s.decay = 20.0f;
                    s.sustain = -6.0f;
                    s.release = 30.0f;
                });
        addZone(main, short32k, 64, 127, 72,
                [](ZoneSettings& s)
                {
                    // With PlayToEnd and no loop, this is the zone whose sample ends while a voice
                    // still plays it.
                    s.loopMode = LoopMode::PlayToEnd;
                    s.release = 10.0f;
                    s.pan = 0.4f;
                });

        MGroup* pads = engine.addGroup("pads");
        engine.activateGroup(pads);
        // With eight output channels, pair 1 is channels 2 and 3. With two channels, the test
        // expects it to mix onto pair 0.
        pads->settings.outputPair = 1;
        pads->settings.pan = -0.5f;
        pads->settings.gain = -3.0f;
        pads->settings.tune = 0.3f;
        addZone(pads, stereo, 0, 127, 62,
                [](ZoneSettings& s)
                {
                    s.loopMode = LoopMode::Loop;
                    s.loopStart = 700;
                    s.loopEnd = 4100;
                    // The crossfade of 200 frames fits before loopStart 700, inside the loop's
                    // 3400 frames.
                    s.loopCrossfade = 200;
                    s.attack = 2.0f;
                    s.release = 15.0f;
                    s.fineTune = 13.0f;
                });

        MGroup* layer = engine.addGroup("layer");
        engine.activateGroup(layer);
        // Pair 3 is the only other pair used; no group is routed to pair 2, and the test requires
        // that pair to stay exactly silent.
        layer->settings.outputPair = 3;
        // The group answers only keys 55..70, while its zone covers every key.
        layer->settings.keyLow = 55;
        layer->settings.keyHigh = 70;
        addZone(layer, mono48k, 0, 127, 64,
                [](ZoneSettings& s)
                {
                    s.loopMode = LoopMode::Loop;
                    s.loopStart = 300;
                    s.loopEnd = 5900;
                    s.fineTune = -37.0f;
                    s.ignoreVelocity = 1;
                    s.release = 5.0f;
                    s.gain = -4.0f;
                });

        // Master gain and pan away from 1, so that the mix's rounding shows.
        engine.settings.volume = -7.0f;
        // Pan, the filter and the LFO are set, and updateDerivedParameters is called last so that
        // values derived from them are computed from the final settings.
        engine.settings.pan = 0.3f;
        engine.settings.filterType = FilterType::LowPass;
        engine.settings.filterCutoff = 0.45f;
        engine.settings.lfoRate = 6.0f;
        engine.settings.lfoShape = LfoShape::Sin;
        engine.updateDerivedParameters();
    }

    // Velocity 0 is sent as a note-off (0x80) rather than a note-on with velocity 0. The offset is
    // the sample position inside the next rendered block.
    void note(int number, int velocity, int offset)
    {
        engine.queueMidiEvent(velocity > 0 ? 0x90 : 0x80, 0, number, velocity, offset);
    }
    void controller(int number, int value, int offset)
    {
        engine.queueMidiEvent(0xB0, 0, number, value, offset);
    }
    void bend(int value, int offset)
    {
        // Splits the 14-bit bend into its low and high 7 bits. For example, 16383 gives 127,127;
        // 8192 (centre) gives 0,64; and 0 gives 0,0.
        engine.queueMidiEvent(0xE0, 0, value & 0x7F, value >> 7, offset);
    }

    void render(int samples)
    {
        // The buffers are fresh and zeroed for each block, so any value left in them is what the
        // engine wrote.
        Channels out(static_cast<std::size_t>(config.channels),
                     std::vector<float>(static_cast<std::size_t>(samples)));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        engine.render(pointers.data(), config.channels, samples);
        // All channels of frame i are hashed before frame i+1, so the audio hash depends on the
        // channel count as well as on the samples.
        for (int i = 0; i < samples; ++i)
            for (const auto& channel : out)
                audio.add(channel[static_cast<std::size_t>(i)]);
        // c / 2 maps channels 0..7 onto pairs 0..3. With two channels, only pairPeak[0] can
        // change.
        for (std::size_t c = 0; c < out.size(); ++c)
            for (float sample : out[c])
                pairPeak[c / 2] = std::max(pairPeak[c / 2], std::fabs(sample));
        hashVoices();
        // Advancing the clock by the block's length keeps wall time in step with audio time. For
        // example, 512 samples advance it by about 11.61 ms.
        ManualClock::now() += samples * 1000.0 / 44100.0;
    }

    // The field order is part of the checksum. Each streamed voice adds two more fields, so the
    // voice hash differs between memory and streamed runs. The engine-wide values come after all
    // voices.
    void hashVoices()
    {
        for (int i = 0; i < engine.getNumVoices(); ++i)
        {
            const MVoice* voice = engine.getVoice(i);
            voices.add(voice->isActive());
            voices.add(voice->isReleasing());
            voices.add(voice->isStealing());
            voices.add(voice->getNote());
            voices.add(voice->getPosition());
            voices.add(voice->getIncrement());
            voices.add(voice->getEnvelope());
            voices.add(voice->getGainLeft());
            voices.add(voice->getGainRight());
            voices.add(voice->getGlideRatio());
            if (const auto* streamed = dynamic_cast<const MDSVoice*>(voice))
            {
                voices.add(streamed->getStreamPosition());
                voices.add(streamed->getCurrentHalf());
            }
        }
        voices.add(engine.getPitchRatio());
        voices.add(engine.masterGain);
        voices.add(engine.lfoValue);
        // load() passes the plain float to add rather than the atomic wrapper's bytes.
        voices.add(engine.settings.pan.load());
    }

    Config config;
    zonetest::TempFolder folder;
    MInstrument engine;
    BitHash audio;
    BitHash voices;
    // Holds the largest absolute sample seen on each of the four pairs over the whole run.
    float pairPeak[4] = {};

private:
    using Channels = std::vector<std::vector<float>>;

    // Opens a zone with the configuration's load mode, format and buffer size, sets its key and
    // velocity ranges and root, applies the tweak, then validates and adds it.
    void addZone(MGroup* group, const std::string& path, int keyLow, int keyHigh, int rootKey,
                 const std::function<void(ZoneSettings&)>& tweak)
    {
        auto zone = zonetest::makeZone(engine, path,
                                       {config.streaming, config.sixteenBit, config.bufferFrames});
        // ASSERT_TRUE returns from this function on failure, before release(), so the owning
        // pointer still frees a zone that was never added.
        ASSERT_TRUE(zone->isOpened());
        zone->settings.keyLow = keyLow;
        zone->settings.keyHigh = keyHigh;
        zone->settings.velocityLow = 0;
        zone->settings.velocityHigh = 127;
        zone->settings.rootKey = rootKey;
        tweak(zone->settings);
        // Loop points are validated after the tweak, because the tweak is what sets them.
        zone->validatePoints();
        ASSERT_TRUE(group->addZone(zone.get()));
        // Ownership is given up only after addZone succeeds; from then on the group holds the
        // zone.
        zone.release();
    }
};

// One block of the script: what happens before it, then its length.
struct Step
{
    // Runs before the block and may queue events with offsets inside it or change settings.
    std::function<void(Rig&)> before;
    // The block length in samples; each event offset in the callback must fall inside it.
    int samples;
};

// The steps are built once and reused by every configuration, so each run receives the same events
// in the same order.
const std::vector<Step>& script()
{
    static const std::vector<Step> steps = {
        {[](Rig& r)
         {
             r.note(60, 100, 0);
             // The second note starts 17 samples into the first block, at the same velocity path
             // but a different key.
             r.note(64, 90, 17);
         },
         512},
        {[](Rig& r)
         {
             r.note(67, 127, 5);
             // The bend is queued at offset 100, so the ramp starts partway through the block.
             r.bend(16383, 100); // +2 semitones, ramped
             r.note(55, 40, 250);
         },
         300},
        {[](Rig& r) { r.controller(1, 90, 3); }, 37}, // LFO on pitch
        {[](Rig& r)
         {
             // Every voice sounds: these steal, and the one-shot sample runs out.
             r.note(72, 110, 0);
             // Changing the pads group mid-run only reaches its zones through
             // updateZoneCoefficients. The voices already playing in that group then move to the
             // new gain and pan.
             r.note(58, 80, 31);
             MGroup* pads = r.engine.getGroup(1);
             pads->settings.gain = -12.0f;
             pads->settings.pan = 0.8f;
             pads->updateZoneCoefficients();
         },
         512},
        {[](Rig&) {}, 1},
        {[](Rig& r)
         {
             // The pedal goes down before both note-offs, so keys 60 and 64 are held rather than
             // released.
             r.controller(64, 127, 0);
             r.note(60, 0, 10);
             r.note(64, 0, 200);
             r.bend(0, 150); // -2 semitones
         },
         480},
        {[](Rig& r)
         {
             // Lifting the pedal at offset 128 starts the held keys' releases in the middle of
             // this block.
             r.controller(64, 0, 128);
             r.bend(8192, 0);
             // Switching quality between blocks, from Low here to Mid and then High, makes each
             // interpolation mode contribute to the checksum.
             r.engine.settings.interpolationQuality = InterpolationQuality::Low;
             r.note(61, 70, 20);
         },
         256},
        {[](Rig& r)
         {
             r.engine.settings.interpolationQuality = InterpolationQuality::Mid;
             r.engine.settings.velocityCurve = VelocityCurve::Weak;
             r.note(63, 50, 0);
             r.note(59, 127, 99);
             r.controller(1, 30, 40);
         },
         333},
        {[](Rig& r)
         {
             r.engine.settings.interpolationQuality = InterpolationQuality::High;
             // Mono mode with a 15 ms glide: the second note, 300 samples later, glides from note
             // 50.
             r.engine.settings.voiceMode = VoiceMode::Mono;
             r.engine.settings.glideTime = 15.0f;
             r.note(50, 100, 0);
             r.note(57, 100, 300);
         },
         700},
        {[](Rig& r)
         {
             r.engine.settings.voiceMode = VoiceMode::Legato;
             r.note(62, 100, 0);
             r.note(65, 100, 200);
             // Key 62 is released at offset 400 while key 65 is still held.
             r.note(62, 0, 400);
         },
         640},
        {[](Rig& r)
         {
             r.engine.settings.voiceMode = VoiceMode::Poly;
             // Poly mode returns, with the LFO on gain and the mod wheel at its maximum.
             r.engine.settings.lfoTarget = LfoTarget::Expression;
             r.controller(1, 127, 0);
             r.note(48, 90, 0);
             r.note(52, 90, 1);
         },
         400},
        {[](Rig& r)
         {
             r.engine.settings.lfoTarget = LfoTarget::Pan;
             r.controller(11, 90, 64); // expression ramps the master gain
         },
         500},
        {[](Rig& r)
         {
             r.engine.settings.lfoTarget = LfoTarget::Pitch;
             r.engine.settings.filterType = FilterType::HighPass;
             // The filter type only takes effect through updateDerivedParameters, unlike the LFO
             // target changes above.
             r.engine.updateDerivedParameters();
             r.note(66, 120, 0);
         },
         512},
        {[](Rig& r) { r.controller(120, 0, 300); }, 512}, // all sound off
        {[](Rig&) {}, 128},
    };
    return steps;
}

class BusyRender : public ::testing::TestWithParam<Config>
{
};

TEST_P(BusyRender, MatchesTheRecordedOutputBitForBit)
{
    // A new Rig per configuration starts from a clean clock, engine and hashes.
    Rig rig(GetParam());
    for (const Step& step : script())
    {
        step.before(rig);
        rig.render(step.samples);
    }
    // Every group must really sound on its pair, or the checksums would pin silence.
    const bool ownPairs = GetParam().channels == 8;
    EXPECT_GT(rig.pairPeak[0], 0.05f);
    EXPECT_EQ(rig.pairPeak[1] > 0.05f, ownPairs);
    // No group uses pair 2, so its peak must be exactly zero in every configuration.
    EXPECT_EQ(rig.pairPeak[2], 0.0f);
    EXPECT_EQ(rig.pairPeak[3] > 0.05f, ownPairs);
    // On a mismatch, the computed hash is printed in hex.
    EXPECT_EQ(rig.audio.value(), GetParam().audioHash) << std::hex << rig.audio.value();
    EXPECT_EQ(rig.voices.value(), GetParam().voiceHash) << std::hex << rig.voices.value();
}

// Six configurations, each named in the test listing after config.name. Some share an audio or
// voice hash with another.
INSTANTIATE_TEST_SUITE_P(
    Engines, BusyRender,
    ::testing::Values(
        Config{"Memory16", false, true, 64, 8, 0x4aa530f06a82ac13ull, 0x12e072691862bfebull},
        Config{"MemoryFloat", false, false, 64, 8, 0x4aa530f06a82ac13ull, 0x12e072691862bfebull},
        Config{"Streamed16", true, true, 64, 8, 0xca7de89132dd2eaaull, 0xccf2a5995d5ab1d3ull},
        Config{"StreamedFloat", true, false, 100, 8, 0xca7de89132dd2eaaull, 0xe4b9bbfc1525bc1bull},
        Config{"MemoryOnePair", false, true, 64, 2, 0x75a1d3e130f271c9ull, 0x12e072691862bfebull},
        Config{"StreamedOnePair", true, true, 64, 2, 0x611670cab2eebe93ull, 0xccf2a5995d5ab1d3ull}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

// One voice, mixed at unity gain without clipping, rendered by the render loop (in runs) and
// by render() sample by sample on an identical instrument: both must agree bit for bit, from
// the attack through the loop to the end of the release.
struct SoloCase
{
    const char* name;
    bool streaming;
    bool stereo;
    // Passed unchanged to interpolationQuality, including 7, which is not one of the named
    // qualities.
    std::int32_t quality;
};

void PrintTo(const SoloCase& soloCase, std::ostream* out)
{
    *out << soloCase.name;
}

// A two-voice instrument with a single looped zone on every key. Output clipping is off, and
// master gain and pan are left at unity, so the loop's sum equals the voice's own output.
class SoloVoice
{
public:
    explicit SoloVoice(const SoloCase& c, const std::string& path)
    {
        engine.settings.pendingStreaming = c.streaming ? 1 : 0;
        engine.settings.pendingBufferFrames = 64;
        engine.settings.pendingVoiceCount = 2;
        engine.applyPendingSettings();
        engine.createVoices();
        for (int i = 0; i < engine.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<MDSVoice*>(engine.getVoice(i)))
                voice->setServedSynchronously(true);
        // Zones are always opened 16-bit with a 64-frame buffer; only the load mode varies between
        // cases.
        auto zone = zonetest::makeZone(engine, path, {c.streaming, true, 64});
        EXPECT_TRUE(zone->isOpened());
        zone->settings.keyLow = 0;
        zone->settings.keyHigh = 127;
        zone->settings.velocityLow = 0;
        zone->settings.velocityHigh = 127;
        zone->settings.rootKey = 60;
        zone->settings.loopMode = LoopMode::Loop;
        zone->settings.loopStart = 500;
        // The loop 500..2700 lies inside the 3000-frame file that the test writes.
        zone->settings.loopEnd = 2700;
        zone->settings.attack = 3.0f;
        zone->settings.decay = 10.0f;
        zone->settings.sustain = -9.0f;
        zone->settings.release = 20.0f;
        zone->validatePoints();
        EXPECT_TRUE(engine.getGroup(0)->addZone(zone.get()));
        zone.release();
        engine.settings.interpolationQuality = c.quality;
        // With clipping off, the loop writes values that can be compared directly with a voice's
        // own frames.
        engine.settings.clipOutput = 0;
        engine.updateDerivedParameters();
    }

    MInstrument engine;
};

class VoiceRender : public ::testing::TestWithParam<SoloCase>
{
protected:
    zonetest::TempFolder folder;
};

TEST_P(VoiceRender, SampleBySampleMatchesTheRenderLoop)
{
    const SoloCase& c = GetParam();
    const std::string path =
        folder.write("tone.wav", toneWav(3000, c.stereo ? 2 : 1, 48000, c.stereo ? 41.3 : 29.9));
    // Two instruments built from the same file start in identical states. One renders in blocks,
    // the other one voice sample by sample.
    SoloVoice inRuns(c, path), bySample(c, path);
    constexpr int noteOffAt = 2000;
    constexpr int total = 4096;

    std::vector<float> left(total), right(total);
    // Renders 16 blocks of 256. The note-off falls in block 2000 / 256 = 7, at offset 2000 % 256 =
    // 208.
    for (int block = 0; block < total / 256; ++block)
    {
        if (block == 0)
            inRuns.engine.queueMidiEvent(0x90, 0, 61, 100, 0);
        if (block == noteOffAt / 256)
            inRuns.engine.queueMidiEvent(0x80, 0, 61, 0, noteOffAt % 256);
        // The pointers address the block's slice of the full-length buffers, so the blocks
        // together fill left and right.
        float* channels[2] = {left.data() + block * 256, right.data() + block * 256};
        inRuns.engine.render(channels, 2, 256);
    }

    // Voice 0 is expected to take the note on the second instrument, as it is the first free
    // voice.
    MVoice* voice = bySample.engine.getVoice(0);
    int sounded = 0;
    for (int i = 0; i < total; ++i)
    {
        if (i == 0 || i == noteOffAt)
        {
            bySample.engine.queueMidiEvent(i == 0 ? 0x90 : 0x80, 0, 61, i == 0 ? 100 : 0, 0);
            // Events are queued at offset 0 and processed before the sample they belong to,
            // matching where the block render applies them.
            bySample.engine.processMidiEvents(0, true);
        }
        float l = 0.0f, r = 0.0f;
        // A false return means the voice produced nothing for this frame, and the loop is expected
        // to leave the channel at 0.
        const bool sounds = voice->render(l, r);
        sounded += sounds ? 1 : 0;
        // The loop adds the frame to a cleared channel at unity master gain and pan.
        const float expectedLeft = sounds ? 0.0f + l * 1.0f * 1.0f : 0.0f;
        const float expectedRight = sounds ? 0.0f + r * 1.0f * 1.0f : 0.0f;
        // ASSERT stops at the first differing sample instead of reporting every later one.
        ASSERT_EQ(std::memcmp(&expectedLeft, &left[i], sizeof(float)), 0)
            << "sample " << i << ": " << expectedLeft << " against " << left[i];
        ASSERT_EQ(std::memcmp(&expectedRight, &right[i], sizeof(float)), 0)
            << "sample " << i << ": " << expectedRight << " against " << right[i];
    }
    // The note sounds through its release and then stops.
    EXPECT_GT(sounded, noteOffAt);
    EXPECT_LT(sounded, total);
    EXPECT_FALSE(inRuns.engine.getVoice(0)->isActive());
}

// The cases cover linear, Hermite and optimal quality across memory and streamed, mono and stereo,
// plus 7, an out-of-range quality value.
INSTANTIATE_TEST_SUITE_P(Voices, VoiceRender,
                         ::testing::Values(SoloCase{"MemoryMonoLinear", false, false, 0},
                                           SoloCase{"MemoryMonoHermite", false, false, 1},
                                           SoloCase{"MemoryStereoOptimal", false, true, 2},
                                           SoloCase{"StreamedMonoOptimal", true, false, 2},
                                           SoloCase{"StreamedStereoLinear", true, true, 0},
                                           SoloCase{"UnknownQuality", false, false, 7}),
                         [](const ::testing::TestParamInfo<SoloCase>& info)
                         { return std::string(info.param.name); });
} // namespace
