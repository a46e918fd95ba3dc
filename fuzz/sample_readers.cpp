// Feeds arbitrary bytes to both sample readers: as a WAV file on disk and as an instrument
// stream holding an embedded block. Every reader that opens is read at its start, across
// its end and past it, in both sample types, and copied as an embedded block; the
// sanitizers report any access outside the buffers, and the checks below any read that
// delivers more than asked or leaves stale values behind.
#include "engine/MEmbeddedSoundFile.h"
#include "engine/MWaveFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string wavePath;

constexpr std::uint64_t framesPerRead = 1024;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

template <typename Sample>
void checkRead(std::uint64_t delivered, std::uint64_t available, const std::vector<Sample>& values,
               std::int32_t channels)
{
    check(delivered <= framesPerRead && delivered <= available);
    for (std::size_t i = delivered * channels; i < values.size(); ++i)
        check(values[i] == Sample(0));
}

void readAround(MSoundFile& reader, std::uint64_t frame)
{
    const std::int32_t channels = reader.getNumChannels();
    const std::uint64_t frames = reader.getNumFrames();
    const std::uint64_t available = frame < frames ? frames - frame : 0;

    // Exactly sized destinations, filled with garbage, so an overrun or a stale value shows.
    std::vector<std::int16_t> shorts(framesPerRead * channels, 0x7777);
    reader.seekFrame(frame);
    checkRead(reader.readFrames16(shorts.data(), framesPerRead), available, shorts, channels);

    std::vector<float> floats(framesPerRead * channels, 7.0f);
    reader.seekFrame(frame);
    checkRead(reader.readFramesFloat(floats.data(), framesPerRead), available, floats, channels);
}

void exercise(MSoundFile& reader)
{
    check(reader.getNumChannels() == 1 || reader.getNumChannels() == 2);
    check(reader.getSampleRate() > 0);
    const std::uint64_t frames = reader.getNumFrames();
    for (std::uint64_t frame :
         {std::uint64_t(0), frames / 2, frames > 3 ? frames - 3 : 0, frames + 5})
        readAround(reader, frame);
    reader.hasLoop();
    reader.getLoopStart();
    reader.getLoopEnd();
    reader.getFileName();

    if (std::FILE* sink = std::tmpfile())
    {
        reader.writeEmbedded(sink, 2);
        reader.writeEmbedded(sink, 4);
        std::fclose(sink);
    }
}

void fuzzWaveFile(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(wavePath.c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    MWaveFile reader;
    if (!reader.open(wavePath, nullptr, 0))
        return;
    exercise(reader);
    reader.close();
    reader.reopen(); // parses the same bytes again
    check(reader.isOpen());
    exercise(reader);
}

void fuzzEmbeddedBlock(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (stream == nullptr)
        return;
    // The block at the start, and at an offset the input chooses.
    for (std::int64_t offset : {std::int64_t(0), std::int64_t(data[0])})
    {
        MEmbeddedSoundFile reader;
        if (reader.open("", stream, offset))
            exercise(reader);
    }
    std::fclose(stream);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr ? folder : "/tmp") + "/trov-fuzz-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0)
        std::abort();
    close(descriptor);
    wavePath = pattern;
    std::atexit([] { std::remove(wavePath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzWaveFile(data, size);
    fuzzEmbeddedBlock(data, size);
    return 0;
}
