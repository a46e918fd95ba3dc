// Voice throughput of the sampler engine: N simultaneously sounding looped voices at 48 kHz
// in 512-sample blocks, for every interpolation quality, in memory and streamed from disk,
// against FluidSynth on the same load (same 16-bit sample, same loop, same pitches, effects
// and master filter off) at 4th-order and linear interpolation when the library is available.
// FluidSynth's per-voice low-pass cannot be switched off; it runs at its open default cutoff.
//
// Every load renders one slice per round and the loads take turns within a round, so that a
// busy machine slows all of them alike; figures are medians over the rounds and each ratio is
// the median of the per-round ratios.
//
// Then the idle cost: an instrument loaded, no note sounding, effect tails decayed, rendered
// into the 32 channels the processor passes, with every effect off and with every effect on,
// in percent of a core.
//
// Usage: bench_render [rounds [load-name filter]], e.g. bench_render 5 "ours q2" to profile
// one load, or bench_render 5 idle for the idle cost alone. TROV_BENCH_BASELINE=1 in the
// environment runs the voices' loops for any x86-64 even where AVX2 ones would run;
// TROV_BENCH_STREAM_FRAMES=N streams through halves of N frames instead of 2048 (the plug-in's
// default is 44100: fewer hand-overs between the threads per second of sound).

#include "bench/EveryEffect.h"
#include "bench/Median.h"
#include "core/WideVectors.h"
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "engine/VoiceSteps.h"

#ifdef TROV_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerSlice = 24; // 0.256 s of audio per load and round
constexpr int defaultRounds = 15;
constexpr int rootKey = 60;
constexpr int fineTuneCents = 7; // no voice lands on whole frames
/** 2048 frames unless TROV_BENCH_STREAM_FRAMES names another size. */
int streamBufferFrames()
{
    static const int frames = []
    {
        const char* text = std::getenv("TROV_BENCH_STREAM_FRAMES");
        const int asked = text != nullptr ? std::atoi(text) : 0;
        return asked > 0 ? asked : 2048;
    }();
    return frames;
}
const int voiceCounts[] = {32, 128, 256};

// ---------------------------------------------------------------------------------------------
// The sample both synthesizers play: two seconds of a tone of eight harmonics at 48 kHz.

struct Sample
{
    std::vector<std::int16_t> frames;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0; // first frame after the loop
};

Sample makeSample()
{
    Sample sample;
    const std::uint32_t frames = 96000;
    const double cycle = 48000.0 / 220.0;
    sample.frames.resize(frames);
    for (std::uint32_t f = 0; f < frames; ++f)
    {
        const double phase = 2.0 * M_PI * f / cycle;
        double value = 0.0;
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            value += std::sin(harmonic * phase) / harmonic;
        sample.frames[f] = static_cast<std::int16_t>(std::lround(value * 12000.0));
    }
    // Whole cycles of 220 Hz: the loop joins without a step.
    sample.loopStart = 4800;
    sample.loopEnd = 4800 + 400 * 218;
    return sample;
}

/** Chooses the key of voice i so that no two voices share a channel and key. */
int keyOfVoice(int i)
{
    return 36 + (3 * (i / 16) + i % 16) % 48;
}
int channelOfVoice(int i)
{
    return i % 16;
}

// ---------------------------------------------------------------------------------------------
// File writers.

class ByteWriter
{
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v & 0xFF));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void tag(const char* fourCc) { bytes.insert(bytes.end(), fourCc, fourCc + 4); }
    void text(const std::string& s, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i)
            u8(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    }
    void append(const std::vector<std::uint8_t>& other)
    {
        bytes.insert(bytes.end(), other.begin(), other.end());
    }
    /** A chunk: its id, its size and its body, padded to an even length. */
    void chunk(const char* id, const std::vector<std::uint8_t>& body)
    {
        tag(id);
        u32(static_cast<std::uint32_t>(body.size()));
        append(body);
        if (body.size() % 2 != 0)
            u8(0);
    }
    void list(const char* riffOrList, const char* type, const std::vector<std::uint8_t>& body)
    {
        ByteWriter inner;
        inner.tag(type);
        inner.append(body);
        chunk(riffOrList, inner.bytes);
    }

    std::vector<std::uint8_t> bytes;
};

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeWav(const std::string& path, const Sample& sample)
{
    ByteWriter format;
    format.u16(1); // PCM
    format.u16(1); // mono
    format.u32(static_cast<std::uint32_t>(sampleRate));
    format.u32(static_cast<std::uint32_t>(sampleRate) * 2);
    format.u16(2);
    format.u16(16);
    ByteWriter data;
    for (std::int16_t value : sample.frames)
        data.u16(static_cast<std::uint16_t>(value));
    ByteWriter body;
    body.chunk("fmt ", format.bytes);
    body.chunk("data", data.bytes);
    ByteWriter file;
    file.list("RIFF", "WAVE", body.bytes);
    return writeFile(path, file.bytes);
}

/** A SoundFont with one preset, one instrument and the sample, looped, 7 cents sharp. */
bool writeSoundFont(const std::string& path, const Sample& sample)
{
    ByteWriter info;
    ByteWriter version;
    version.u16(2);
    version.u16(1);
    info.chunk("ifil", version.bytes);
    ByteWriter engineName;
    engineName.text("EMU8000", 8);
    info.chunk("isng", engineName.bytes);
    ByteWriter bankName;
    bankName.text("Render bench", 14);
    info.chunk("INAM", bankName.bytes);

    ByteWriter samples;
    for (std::int16_t value : sample.frames)
        samples.u16(static_cast<std::uint16_t>(value));
    for (int i = 0; i < 46; ++i) // the zero guard that every sample is followed by
        samples.u16(0);
    ByteWriter sdta;
    sdta.chunk("smpl", samples.bytes);

    ByteWriter phdr;
    for (const auto& [name, bag] : {std::pair<std::string, int>{"Tone", 0}, {"EOP", 1}})
    {
        phdr.text(name, 20);
        phdr.u16(0); // preset
        phdr.u16(0); // bank
        phdr.u16(static_cast<std::uint16_t>(bag));
        phdr.u32(0);
        phdr.u32(0);
        phdr.u32(0);
    }
    auto bags = [](int generatorsInZone)
    {
        ByteWriter bag;
        bag.u16(0);
        bag.u16(0);
        bag.u16(static_cast<std::uint16_t>(generatorsInZone));
        bag.u16(0);
        return bag.bytes;
    };
    ByteWriter terminalModulator;
    terminalModulator.text("", 10);
    ByteWriter pgen;
    pgen.u16(41); // instrument
    pgen.u16(0);
    pgen.u32(0);
    ByteWriter inst;
    inst.text("Tone", 20);
    inst.u16(0);
    inst.text("EOI", 20);
    inst.u16(1);
    ByteWriter igen;
    igen.u16(52); // fineTune
    igen.u16(static_cast<std::uint16_t>(fineTuneCents));
    igen.u16(54); // sampleModes: loop continuously
    igen.u16(1);
    igen.u16(53); // sampleID, last
    igen.u16(0);
    igen.u32(0);
    ByteWriter shdr;
    shdr.text("Tone", 20);
    shdr.u32(0);
    shdr.u32(static_cast<std::uint32_t>(sample.frames.size()));
    shdr.u32(sample.loopStart);
    shdr.u32(sample.loopEnd);
    shdr.u32(static_cast<std::uint32_t>(sampleRate));
    shdr.u8(rootKey);
    shdr.u8(0);
    shdr.u16(0);
    shdr.u16(1); // mono
    shdr.text("EOS", 46);

    ByteWriter pdta;
    pdta.chunk("phdr", phdr.bytes);
    pdta.chunk("pbag", bags(1));
    pdta.chunk("pmod", terminalModulator.bytes);
    pdta.chunk("pgen", pgen.bytes);
    pdta.chunk("inst", inst.bytes);
    pdta.chunk("ibag", bags(3));
    pdta.chunk("imod", terminalModulator.bytes);
    pdta.chunk("igen", igen.bytes);
    pdta.chunk("shdr", shdr.bytes);

    ByteWriter body;
    body.list("LIST", "INFO", info.bytes);
    body.list("LIST", "sdta", sdta.bytes);
    body.list("LIST", "pdta", pdta.bytes);
    ByteWriter file;
    file.list("RIFF", "sfbk", body.bytes);
    return writeFile(path, file.bytes);
}

// ---------------------------------------------------------------------------------------------
// Loads: one synthesizer with N voices sounding, rendering block after block.

class Load
{
public:
    Load(std::string loadName, int voiceCount) : name(std::move(loadName)), voices(voiceCount) {}
    virtual ~Load() = default;
    virtual void renderBlock() = 0;
    virtual int soundingVoices() const = 0;

    const std::string name;
    const int voices;
    std::vector<double> voiceSamplesPerSecond; // one per round
};

/** The tone, looped, on every key of the engine's first group. */
void addToneZone(MInstrument& engine, const std::string& wavPath, const Sample& sample)
{
    auto zone = std::make_unique<MZone>(engine, wavPath, nullptr, 0);
    if (!zone->isOpened())
    {
        std::fprintf(stderr, "cannot open %s\n", wavPath.c_str());
        std::exit(1);
    }
    ZoneSettings& s = zone->settings;
    s.keyLow = 0;
    s.keyHigh = 127;
    s.velocityLow = 0;
    s.velocityHigh = 127;
    s.rootKey = rootKey;
    s.fineTune = static_cast<float>(fineTuneCents);
    s.loopMode = LoopMode::Loop;
    s.loopStart = sample.loopStart;
    s.loopEnd = sample.loopEnd;
    s.attack = 0.0f;
    s.release = 100.0f;
    zone->validatePoints();
    if (!engine.getGroup(0)->addZone(zone.get()))
        std::exit(1);
    zone.release();
}

class EngineLoad : public Load
{
public:
    EngineLoad(const std::string& wavPath, const Sample& sample, int voiceCount, int quality,
               bool streaming)
        : Load(std::string(streaming ? "ours streamed" : "ours") + " q" + std::to_string(quality),
               voiceCount)
    {
        engine.settings.pendingStreaming = streaming ? 1 : 0;
        engine.settings.pendingSixteenBit = 1;
        engine.settings.pendingBufferFrames = streaming ? streamBufferFrames() : 44100;
        engine.settings.pendingVoiceCount = voiceCount;
        engine.applyPendingSettings();
        engine.createVoices();
        engine.setSampleRate(static_cast<float>(sampleRate));
        engine.settings.interpolationQuality = quality;
        addToneZone(engine, wavPath, sample);
        engine.updateDerivedParameters();
        for (int i = 0; i < voiceCount; ++i)
            engine.queueMidiEvent(0x90, static_cast<std::uint8_t>(channelOfVoice(i)),
                                  static_cast<std::uint8_t>(keyOfVoice(i)), 127, 0);
        left.resize(blockSize);
        right.resize(blockSize);
        renderBlock();
    }

    void renderBlock() override
    {
        float* channels[2] = {left.data(), right.data()};
        engine.render(channels, 2, blockSize);
    }

    int soundingVoices() const override
    {
        int count = 0;
        for (int i = 0; i < engine.getNumVoices(); ++i)
            count += engine.getVoice(i)->isActive() ? 1 : 0;
        return count;
    }

    /** Fill requests that the streaming thread has not served yet, over all voices. */
    int pendingRequests() const
    {
        int pending = 0;
        for (int i = 0; i < engine.getNumVoices(); ++i)
            if (const auto* voice = dynamic_cast<const MDSVoice*>(engine.getVoice(i)))
                pending += voice->getPendingRequests();
        return pending;
    }

    /** Parts that voices needed before their fill was there, played as silence. */
    std::uint64_t underruns() const { return countStreamUnderruns(engine); }

private:
    MInstrument engine;
    std::vector<float> left, right;
};

#ifdef TROV_HAVE_FLUIDSYNTH
class FluidLoad : public Load
{
public:
    FluidLoad(const std::string& soundFontPath, int voiceCount, int method)
        : Load(method == FLUID_INTERP_LINEAR ? "fluid linear" : "fluid 4th", voiceCount)
    {
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", sampleRate);
        fluid_settings_setint(settings, "synth.polyphony", 1024);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        synth = new_fluid_synth(settings);
        const int font = fluid_synth_sfload(synth, soundFontPath.c_str(), 1);
        if (font == FLUID_FAILED)
        {
            std::fprintf(stderr, "FluidSynth cannot load %s\n", soundFontPath.c_str());
            std::exit(1);
        }
        for (int channel = 0; channel < 16; ++channel)
            fluid_synth_program_select(synth, channel, font, 0, 0); // channel 10 too
        fluid_synth_set_interp_method(synth, -1, method);
        for (int i = 0; i < voiceCount; ++i)
            fluid_synth_noteon(synth, channelOfVoice(i), keyOfVoice(i), 127);
        left.resize(blockSize);
        right.resize(blockSize);
        renderBlock();
    }
    ~FluidLoad() override
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }

    void renderBlock() override
    {
        fluid_synth_write_float(synth, blockSize, left.data(), 0, 1, right.data(), 0, 1);
    }

    int soundingVoices() const override { return fluid_synth_get_active_voice_count(synth); }

private:
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::vector<float> left, right;
};
#endif

// ---------------------------------------------------------------------------------------------
// Measurement.

double timeSlice(Load& load)
{
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocksPerSlice; ++b)
        load.renderBlock();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(load.voices) * blocksPerSlice * blockSize / elapsed.count();
}

/** Runs the rounds: every load renders one slice per round, starting at a rotating load. */
void measure(std::vector<std::unique_ptr<Load>>& loads, int rounds)
{
    for (auto& load : loads) // warm caches and branch predictors; not counted
        timeSlice(*load);
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < loads.size(); ++k)
        {
            Load& load = *loads[(k + static_cast<std::size_t>(round)) % loads.size()];
            load.voiceSamplesPerSecond.push_back(timeSlice(load));
        }
}

const Load* find(const std::vector<std::unique_ptr<Load>>& loads, const std::string& name)
{
    for (const auto& load : loads)
        if (load->name == name)
            return load.get();
    return nullptr;
}

void printRatio(const std::vector<std::unique_ptr<Load>>& loads, const std::string& ours,
                const std::string& theirs)
{
    const Load* a = find(loads, ours);
    const Load* b = find(loads, theirs);
    if (a == nullptr || b == nullptr)
        return;
    std::vector<double> ratios;
    for (std::size_t r = 0; r < a->voiceSamplesPerSecond.size(); ++r)
        ratios.push_back(a->voiceSamplesPerSecond[r] / b->voiceSamplesPerSecond[r]);
    std::sort(ratios.begin(), ratios.end());
    std::printf("    %-18s / %-14s %6.2fx   (rounds: %.2f .. %.2f)\n", ours.c_str(), theirs.c_str(),
                median(ratios), ratios.front(), ratios.back());
}

void printLoads(const std::vector<std::unique_ptr<Load>>& loads)
{
    for (const auto& load : loads)
    {
        const auto& v = load->voiceSamplesPerSecond;
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        std::printf("    %-18s %8.1f M voice-samples/s   (rounds: %.1f .. %.1f)   "
                    "%4d voices sounding\n",
                    load->name.c_str(), median(v) / 1e6, *low / 1e6, *high / 1e6,
                    load->soundingVoices());
    }
}

void runVoiceCount(int voices, const std::string& wavPath, const std::string& soundFontPath,
                   const Sample& sample, int rounds, const std::string& filter)
{
    std::vector<std::unique_ptr<Load>> loads;
    for (int quality : {0, 1, 2})
        loads.push_back(std::make_unique<EngineLoad>(wavPath, sample, voices, quality, false));
    loads.push_back(std::make_unique<EngineLoad>(wavPath, sample, voices, 2, true));
#ifdef TROV_HAVE_FLUIDSYNTH
    loads.push_back(std::make_unique<FluidLoad>(soundFontPath, voices, FLUID_INTERP_4THORDER));
    loads.push_back(std::make_unique<FluidLoad>(soundFontPath, voices, FLUID_INTERP_LINEAR));
#else
    (void)soundFontPath;
#endif
    loads.erase(std::remove_if(loads.begin(), loads.end(),
                               [&](const std::unique_ptr<Load>& load)
                               { return load->name.find(filter) == std::string::npos; }),
                loads.end());
    measure(loads, rounds);

    std::printf("\nN = %d voices, %d rounds of %d blocks of %d samples at %.0f Hz\n", voices,
                rounds, blocksPerSlice, blockSize, sampleRate);
    printLoads(loads);
    if (const auto* streamed = dynamic_cast<const EngineLoad*>(find(loads, "ours streamed q2")))
        std::printf("    (streamed: %d-frame halves; %d fill requests waiting at the end; %llu "
                    "underruns, each a part played as silence)\n",
                    streamBufferFrames(), streamed->pendingRequests(),
                    static_cast<unsigned long long>(streamed->underruns()));
    std::printf("  ratios (median of per-round ratios):\n");
    printRatio(loads, "ours q2", "fluid 4th");
    printRatio(loads, "ours q1", "fluid 4th");
    printRatio(loads, "ours q0", "fluid linear");
    printRatio(loads, "ours streamed q2", "fluid 4th");
    printRatio(loads, "ours streamed q2", "ours q2");
}

// ---------------------------------------------------------------------------------------------
// Idle: what an instance costs while nothing sounds.

constexpr int idleChannels = 32;        // the processor always passes all sixteen pairs
constexpr int idleBlocksPerRound = 400; // 4.3 s of audio per round
constexpr double idleDecaySeconds = 30.0;

/** Flushes denormal numbers to zero while it lives, as the processor's audio callback does. */
class FlushDenormals
{
public:
#ifdef __SSE__
    FlushDenormals() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | 0x8040);
    }
    ~FlushDenormals()
    {
        _mm_setcsr(saved);
    }
#else
    FlushDenormals() = default;
#endif
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned int saved = 0;
};

/** An engine that played one short note long ago: every tail has decayed. */
class IdleEngine
{
public:
    IdleEngine(const std::string& wavPath, const Sample& sample, bool effectsOn)
    {
        engine.settings.pendingStreaming = 0;
        engine.settings.pendingSixteenBit = 1;
        engine.settings.pendingVoiceCount = 32;
        engine.applyPendingSettings();
        engine.createVoices();
        engine.setSampleRate(static_cast<float>(sampleRate));
        addToneZone(engine, wavPath, sample);
        if (effectsOn)
            enableEveryEffect(engine.settings);
        engine.updateDerivedParameters();
        for (auto& channel : channels)
            channel.resize(blockSize);
        for (int c = 0; c < idleChannels; ++c)
            pointers[c] = channels[static_cast<std::size_t>(c)].data();

        engine.queueMidiEvent(0x90, 0, rootKey, 100, 0);
        engine.queueMidiEvent(0x80, 0, rootKey, 0, blockSize / 2);
        const int decayBlocks = static_cast<int>(idleDecaySeconds * sampleRate / blockSize);
        for (int b = 0; b < decayBlocks; ++b)
            renderBlock();
    }

    void renderBlock() { engine.render(pointers, idleChannels, blockSize); }

    bool anyVoiceSounds() const
    {
        for (int i = 0; i < engine.getNumVoices(); ++i)
            if (engine.getVoice(i)->isActive())
                return true;
        return false;
    }

    /** The largest magnitude of the last block over every channel. */
    float lastPeak() const
    {
        float peak = 0.0f;
        for (const auto& channel : channels)
            for (float value : channel)
                peak = std::max(peak, std::fabs(value));
        return peak;
    }

private:
    MInstrument engine;
    std::vector<float> channels[idleChannels];
    float* pointers[idleChannels] = {};
};

void runIdle(const std::string& wavPath, const Sample& sample, int rounds)
{
    const FlushDenormals flush;
    std::printf("\nIdle: no voice sounding, tails decayed, %d channels, blocks of %d samples at "
                "%.0f Hz, %d rounds of %d blocks\n",
                idleChannels, blockSize, sampleRate, rounds, idleBlocksPerRound);
    for (bool effectsOn : {false, true})
    {
        IdleEngine idle(wavPath, sample, effectsOn);
        std::vector<double> percents;
        for (int round = 0; round < rounds; ++round)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int b = 0; b < idleBlocksPerRound; ++b)
                idle.renderBlock();
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            const double audioSeconds = idleBlocksPerRound * blockSize / sampleRate;
            percents.push_back(100.0 * elapsed.count() / audioSeconds);
        }
        const auto [low, high] = std::minmax_element(percents.begin(), percents.end());
        std::printf("    %-18s %7.4f %% of a core   (rounds: %.4f .. %.4f)   peak %g%s\n",
                    effectsOn ? "every effect on" : "effects off", median(percents), *low, *high,
                    static_cast<double>(idle.lastPeak()),
                    idle.anyVoiceSounds() ? "   (a voice still sounds!)" : "");
    }
}
} // namespace

int main(int argc, char** argv)
{
#ifdef TROV_HAVE_FLUIDSYNTH
    // FluidSynth's OpenMP workers spin between its parallel sections and would take CPU time
    // from the loads being measured: run again with workers that sleep instead.
    if (std::getenv("OMP_WAIT_POLICY") == nullptr)
    {
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        execv("/proc/self/exe", argv);
    }
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr); // no default drum preset: expected
#endif
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : defaultRounds;
    const std::string filter = argc > 2 ? argv[2] : "";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("trov-bench-render-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const Sample sample = makeSample();
    const std::string wavPath = (folder / "tone.wav").string();
    const std::string soundFontPath = (folder / "tone.sf2").string();
    if (!writeWav(wavPath, sample) || !writeSoundFont(soundFontPath, sample))
    {
        std::fprintf(stderr, "cannot write the bench files in %s\n", folder.c_str());
        return 1;
    }
#ifndef TROV_HAVE_FLUIDSYNTH
    std::printf("FluidSynth not found: only our figures.\n");
#endif
    if (const char* baseline = std::getenv("TROV_BENCH_BASELINE"); baseline && *baseline == '1')
        widevectors::allow(false);
    std::printf("Voice loops: %s\n", widevectors::inUse() ? "AVX2" : "any x86-64 (no AVX2)");
    if (filter != "idle")
        for (int voices : voiceCounts)
            runVoiceCount(voices, wavPath, soundFontPath, sample, rounds, filter);
    if (filter.empty() || filter == "idle")
        runIdle(wavPath, sample, rounds);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
