// Instrument loading: an instrument of a few hundred MiB of 16-bit stereo WAV samples, written
// by this program into a temporary folder, loaded from memory and streamed from disk, against
// reading the same bytes with fread into fresh buffers (the floor a load cannot beat). The page
// cache is warm: every file is read once before anything is timed.
//
// For each kind of load it prints the load time and its ratio to the reference read of the
// same round (medians over the rounds), and the process's resident memory after the load,
// after malloc_trim, and after a note has played on every voice for a moment. The in-memory
// reference reads every file whole; the streaming reference reads each file's header and the
// preload a zone keeps (what a streaming load has to read at least).
//
// Usage: bench_load [MiB of samples [rounds]], e.g. bench_load 384 5.

#include "bench/Median.h"
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "tools/instrumentwriter/PnqWriter.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using trov::test::Bytes;

constexpr std::uint32_t sampleRate = 44100;
constexpr std::uint32_t framesPerFile = 352800; // 8 s of stereo 16-bit: 1.35 MiB per file
constexpr std::uint32_t bytesPerFrame = 4;
constexpr std::int32_t preloadFrames = 44100; // the engine's default buffer
constexpr int defaultMebibytes = 384;
constexpr int defaultRounds = 5;
// Bytes of a file before its samples: RIFF header, "fmt " and the "data" chunk header.
constexpr std::size_t headerBytes = 12 + 8 + 16 + 8;

double mebibytes(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

double residentMebibytes()
{
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0.0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return mebibytes(static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)));
}

/** A looped tone that differs from file to file, so no two files compress or cache alike. */
Bytes toneWav(int index)
{
    trov::test::PcmWav wav;
    wav.format.channels = 2;
    wav.format.bitsPerSample = 16;
    wav.format.sampleRate = sampleRate;
    wav.samples.resize(static_cast<std::size_t>(framesPerFile) * 2);
    const double step = 2.0 * M_PI * (110.0 + index) / sampleRate;
    for (std::uint32_t f = 0; f < framesPerFile; ++f)
    {
        const auto value = static_cast<std::int32_t>(std::lround(9000.0 * std::sin(step * f)));
        wav.samples[2 * f] = value;
        wav.samples[2 * f + 1] = -value;
    }
    wav.unityNote = static_cast<std::uint8_t>(36 + index % 60);
    wav.loops = {{framesPerFile / 2, framesPerFile - 1000}};
    return trov::test::makePcmWav(wav);
}

struct Instrument
{
    std::vector<std::string> samplePaths;
    std::string memoryPath;
    std::string streamingPath;
};

/** One zone per file, on a key of its own; every other zone crossfades its loop. */
trov::test::PnqInstrument describe(const std::vector<std::string>& names, bool streaming)
{
    trov::test::PnqInstrument instrument;
    instrument.name = streaming ? "Load bench (streaming)" : "Load bench (memory)";
    instrument.settings.pendingStreaming = streaming ? 1 : 0;
    instrument.settings.pendingSixteenBit = 1;
    instrument.settings.pendingBufferFrames = preloadFrames;
    instrument.settings.pendingVoiceCount = 32;
    trov::test::PnqGroup& group = instrument.groups.emplace_back();
    group.name = "Tones";
    group.settings.active = 1;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        trov::test::PnqZone& zone = group.zones.emplace_back();
        zone.samplePath = names[i];
        zone.settings.keyLow = static_cast<std::int32_t>(i % 128);
        zone.settings.keyHigh = static_cast<std::int32_t>(i % 128);
        zone.settings.rootKey = static_cast<std::int32_t>(i % 128);
        zone.settings.loopMode = LoopMode::Loop;
        zone.settings.loopStart = framesPerFile / 2;
        zone.settings.loopEnd = framesPerFile - 1000;
        zone.settings.loopCrossfade = static_cast<std::int32_t>(i % 2);
    }
    return instrument;
}

Instrument writeInstrument(const std::filesystem::path& folder, int files)
{
    Instrument instrument;
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i)
    {
        const std::string name = "tone" + std::to_string(i) + ".wav";
        const std::string path = (folder / name).string();
        if (!trov::test::writeBytesToFile(path, toneWav(i)))
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        names.push_back(name);
        instrument.samplePaths.push_back(path);
    }
    instrument.memoryPath = (folder / "memory.pnq").string();
    instrument.streamingPath = (folder / "streaming.pnq").string();
    if (!trov::test::writePnq(instrument.memoryPath, describe(names, false)) ||
        !trov::test::writePnq(instrument.streamingPath, describe(names, true)))
    {
        std::fprintf(stderr, "cannot write the instrument files in %s\n", folder.c_str());
        std::exit(1);
    }
    return instrument;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** Memory never touched before, straight from the system, whatever the heap holds. */
class FreshBuffer
{
public:
    explicit FreshBuffer(std::size_t size) : bytes(size)
    {
        void* pages =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        memory = pages == MAP_FAILED ? nullptr : static_cast<unsigned char*>(pages);
        if (memory == nullptr)
            std::exit(1);
    }
    ~FreshBuffer() { munmap(memory, bytes); }
    FreshBuffer(const FreshBuffer&) = delete;
    FreshBuffer& operator=(const FreshBuffer&) = delete;
    unsigned char* get() const { return memory; }

private:
    unsigned char* memory = nullptr;
    std::size_t bytes;
};

/**
    Reads up to limit bytes of every file into a fresh buffer of its own, kept until all are
    read, as a load keeps its sample memory; returns the seconds taken (freeing not counted).
*/
double timeReference(const Instrument& instrument, std::size_t limit)
{
    std::vector<std::unique_ptr<FreshBuffer>> buffers;
    buffers.reserve(instrument.samplePaths.size());
    const auto start = Clock::now();
    for (const std::string& path : instrument.samplePaths)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            std::exit(1);
        std::fseek(file, 0, SEEK_END);
        const auto size = std::min(static_cast<std::size_t>(std::ftell(file)), limit);
        std::fseek(file, 0, SEEK_SET);
        buffers.emplace_back(new FreshBuffer(size));
        if (std::fread(buffers.back()->get(), 1, size, file) != size)
            std::exit(1);
        std::fclose(file);
    }
    return secondsSince(start);
}

struct LoadFigures
{
    std::vector<double> seconds;
    std::vector<double> ratios; // to the reference read of the same round
    double residentBefore = 0.0;
    double residentEngine = 0.0; // constructed and prepared, nothing loaded
    double residentAfterLoad = 0.0;
    double residentAfterTrim = 0.0;
    double residentAfterNotes = 0.0;
    int sounding = 0;
    std::uint64_t underruns = 0;
};

std::uint64_t underrunsOf(const MInstrument& engine)
{
    std::uint64_t underruns = 0;
    for (int i = 0; i < engine.getNumVoices(); ++i)
        if (const auto* voice = dynamic_cast<const MDSVoice*>(engine.getVoice(i)))
            underruns += voice->getUnderrunCount();
    return underruns;
}

/** Plays a note on every voice for 1.5 s of audio, past the preload into the stream. */
void playEveryVoice(MInstrument& engine)
{
    for (int i = 0; i < engine.getNumVoices(); ++i)
        engine.queueMidiEvent(0x90, static_cast<std::uint8_t>(i % 16),
                              static_cast<std::uint8_t>(i % 128), 100, 0);
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    for (int block = 0; block < 130; ++block)
    {
        engine.render(channels, 2, 512);
        // Real time for the streaming thread: a block of 512 samples lasts 11.6 ms.
        usleep(2000);
    }
}

void measureLoad(const std::string& pnqPath, double reference, LoadFigures& figures, bool last)
{
    malloc_trim(0);
    const double residentBefore = residentMebibytes();
    auto engine = std::make_unique<MInstrument>();
    engine->setSampleRate(static_cast<float>(sampleRate));
    const double residentEngine = residentMebibytes();
    const auto start = Clock::now();
    if (!engine->load(pnqPath))
    {
        std::fprintf(stderr, "cannot load %s\n", pnqPath.c_str());
        std::exit(1);
    }
    const double seconds = secondsSince(start);
    figures.seconds.push_back(seconds);
    figures.ratios.push_back(seconds / reference);
    if (!last)
        return;
    figures.residentBefore = residentBefore;
    figures.residentEngine = residentEngine;
    figures.residentAfterLoad = residentMebibytes();
    malloc_trim(0);
    figures.residentAfterTrim = residentMebibytes();
    playEveryVoice(*engine);
    figures.residentAfterNotes = residentMebibytes();
    figures.underruns = underrunsOf(*engine);
    for (int i = 0; i < engine->getNumVoices(); ++i)
        figures.sounding += engine->getVoice(i)->isActive() ? 1 : 0;
}

void printFigures(const char* name, const LoadFigures& figures, const std::vector<double>& refs,
                  const char* refName)
{
    const auto [lowRatio, highRatio] =
        std::minmax_element(figures.ratios.begin(), figures.ratios.end());
    std::printf("  %-10s load %7.1f ms   %-22s %7.1f ms   ratio %5.2fx (rounds: %.2f .. %.2f)\n",
                name, 1000.0 * median(figures.seconds), refName, 1000.0 * median(refs),
                median(figures.ratios), *lowRatio, *highRatio);
    std::printf("             resident: %.1f MiB before the engine, %.1f MiB with the engine, "
                "%.1f MiB after the load, %.1f MiB after malloc_trim, %.1f MiB after notes on "
                "every voice (%d sounding, %llu underruns)\n",
                figures.residentBefore, figures.residentEngine, figures.residentAfterLoad,
                figures.residentAfterTrim, figures.residentAfterNotes, figures.sounding,
                static_cast<unsigned long long>(figures.underruns));
}
} // namespace

int main(int argc, char** argv)
{
    const int wantedMebibytes = argc > 1 ? std::max(8, std::atoi(argv[1])) : defaultMebibytes;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : defaultRounds;
    const auto fileBytes = static_cast<double>(framesPerFile) * bytesPerFrame;
    const int files =
        std::max(1, static_cast<int>(std::lround(wantedMebibytes * 1048576.0 / fileBytes)));

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("trov-bench-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const Instrument instrument = writeInstrument(folder, files);
    const std::size_t wholeFiles = static_cast<std::size_t>(-1);
    const std::size_t preloadBytes = headerBytes + static_cast<std::size_t>(preloadFrames) * 4;
    timeReference(instrument, wholeFiles); // warm the page cache

    std::printf("%d files of %.2f MiB (%.1f MiB of samples), 16-bit stereo, %d-frame preload, "
                "%d rounds\n",
                files, mebibytes(fileBytes), mebibytes(fileBytes * files), preloadFrames, rounds);
    LoadFigures memory, streaming;
    std::vector<double> wholeReads, preloadReads;
    for (int round = 0; round < rounds; ++round)
    {
        const bool last = round == rounds - 1;
        wholeReads.push_back(timeReference(instrument, wholeFiles));
        measureLoad(instrument.memoryPath, wholeReads.back(), memory, last);
        preloadReads.push_back(timeReference(instrument, preloadBytes));
        measureLoad(instrument.streamingPath, preloadReads.back(), streaming, last);
    }
    printFigures("in memory", memory, wholeReads, "fread of whole files");
    printFigures("streaming", streaming, preloadReads, "fread of the preloads");

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
