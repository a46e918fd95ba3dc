// Feeds arbitrary bytes to the instrument file reader as a file on disk: MInstrument::load
// and MInstrument::readInstrumentHeader. Sample paths may name a small WAV file beside the
// instrument (or one folder up, in "Samples"), and the delegate answers missing-sample
// requests with that file, nothing or a file that does not exist, and now and then stops a
// load. After every load the checks below hold the engine to what any file must leave it
// with, and a note is played from memory; the sanitizers report any access outside the
// buffers.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MSoundFile.h"
#include "engine/MZone.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// A file may ask for up to 1024 voices with 2^20-frame buffers, which the engine honours at
// gigabytes of memory. The target caps both so that it explores the reader, not the
// allocator.
constexpr std::int32_t maximumFuzzVoices = 8;
constexpr std::int32_t maximumFuzzBufferFrames = 4096;
constexpr std::size_t settingsFieldLimit = 1024; // of the name and vendor fields

std::string folder;
std::string instrumentPath;
std::string tonePath;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

/** A mono 16-bit RIFF/WAVE file of a few frames with a loop. */
std::vector<unsigned char> toneWav()
{
    const std::int16_t frames[] = {0, 1000, -1000, 2000, -2000, 3000, -3000, 0};
    std::vector<unsigned char> bytes;
    auto u32 = [&](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v)
    {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto id = [&](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
    id("RIFF");
    u32(4 + 8 + 16 + 8 + sizeof frames + 8 + 60);
    id("WAVE");
    id("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    id("data");
    u32(sizeof frames);
    for (std::int16_t frame : frames)
        u16(static_cast<std::uint16_t>(frame));
    id("smpl");
    u32(60);
    for (std::uint32_t field : {0u, 0u, 0u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 2u, 6u, 0u, 0u})
        u32(field);
    return bytes;
}

void writeFile(const std::string& path, const unsigned char* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

class FuzzDelegate : public PNQDelegate
{
public:
    bool loadProgress(float fraction, const char* groupName, const char* samplePath) override
    {
        check(fraction >= 0.0f && fraction <= 1.0f);
        check(groupName != nullptr && samplePath != nullptr);
        return ++progressCalls % 41 != 0;
    }

    void activeGroupsChanged() override {}

    void locateMissingSample(const char* resolvedPath, char buffer[512]) override
    {
        check(resolvedPath != nullptr);
        for (int i = 0; i < 512; ++i)
            check(buffer[i] == 0);
        switch (requests++ % 3)
        {
        case 0:
            std::snprintf(buffer, 512, "%s", tonePath.c_str());
            break;
        case 1:
            break; // none
        default:
            std::snprintf(buffer, 512, "%s/none.wav", folder.c_str());
            break;
        }
    }

    void parametersChanged() override {}

private:
    unsigned progressCalls = 0;
    unsigned requests = 0;
};

MInstrument* engine = nullptr;
FuzzDelegate delegate;

/** Bytes a string field takes: up to its NUL, its limit or the end of the data. */
std::size_t stringFieldBytes(const std::uint8_t* data, std::size_t size, std::size_t at)
{
    if (at >= size)
        return 0;
    const std::size_t available = std::min(settingsFieldLimit, size - at);
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data + at, 0, available));
    return nul != nullptr ? static_cast<std::size_t>(nul - (data + at)) + 1 : available;
}

/**
    Caps the int32 at `at` when the input holds it whole. A word the input cuts off is
    completed by the engine's previous (capped) value; its bytes present are zeroed, so the
    mix stays below that value.
*/
void capInt32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t maximum)
{
    if (at >= bytes.size())
        return;
    if (bytes.size() - at < 4)
    {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), 0);
        return;
    }
    std::int32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    value = std::min(value, maximum);
    std::memcpy(bytes.data() + at, &value, 4);
}

/** The input with the engine configuration it asks for capped. */
std::vector<std::uint8_t> withCappedConfiguration(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    std::size_t at = 9; // magic, version, embedded flag
    at += stringFieldBytes(data, size, at);
    at += stringFieldBytes(data, size, at);
    capInt32(bytes, at + 4, maximumFuzzBufferFrames); // pendingBufferFrames
    capInt32(bytes, at + 28, maximumFuzzVoices);      // pendingVoiceCount
    return bytes;
}

void checkZone(const MZone& zone, const MGroup& group)
{
    const ZoneSettings& s = zone.settings;
    check(zone.group == &group);
    check(zone.isOpened());
    check(s.start < s.end && s.loopStart < s.loopEnd && s.loopEnd <= s.end);
    const std::uint64_t frames = zone.getSoundFile()->getNumFrames();
    check(s.end <= std::max<std::uint64_t>(frames, 2) - 1);
}

void checkEngine()
{
    check(engine->getNumVoices() == engine->settings.voiceCount);
    check((engine->imageSize == 0) == (engine->imageData == nullptr));
    check(engine->imageSize >= 0);
    for (const MGroup* group : engine->groups)
        for (const MZone* zone : group->zones)
            checkZone(*zone, *group);
    for (std::size_t i = 0; i < engine->activeGroups.size(); ++i)
        check(std::find(engine->groups.begin(), engine->groups.end(), engine->activeGroups.at(i)) !=
              engine->groups.end());
}

void playANote()
{
    float left[64];
    float right[64];
    float* channels[] = {left, right};
    engine->render(channels, 2, 64); // the controller resets the load queued
    engine->queueMidiEvent(0x90, 0, 60, 100, 0);
    engine->queueMidiEvent(0x90, 0, 72, 20, 10);
    // Only the sanitizers judge the output: a file's settings may ask for any gain at all.
    engine->render(channels, 2, 64);
    engine->stopAllVoices();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp != nullptr ? temp : "/tmp") + "/trov-pnq-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    folder = pattern;
    std::filesystem::create_directories(folder + "/Keys");
    std::filesystem::create_directories(folder + "/Samples");
    const std::vector<unsigned char> wav = toneWav();
    tonePath = folder + "/Keys/tone.wav";
    writeFile(tonePath, wav.data(), wav.size());
    writeFile(folder + "/Samples/tone.wav", wav.data(), wav.size());
    instrumentPath = folder + "/Keys/inst.pnq";
    std::atexit(
        []
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });

    engine = new MInstrument(); // lives as long as the process
    engine->setDelegate(&delegate);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes = withCappedConfiguration(data, size);
    writeFile(instrumentPath, bytes.data(), bytes.size());

    std::string text;
    MInstrument::readInstrumentHeader(instrumentPath, text, false);
    MInstrument::readInstrumentHeader(instrumentPath, text, true);

    engine->load(instrumentPath);
    checkEngine();
    if (engine->settings.streaming == 0)
        playANote();
    return 0;
}
