// Writes the seed corpus of the sample-reader fuzz target when TROV_FUZZ_CORPUS_DIR names a
// folder; skipped otherwise. Seeds cover every stored width, both channel counts, the
// "smpl" chunk after odd-sized data, an 18-byte "fmt " chunk and both embedded types.
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace trov::test;

namespace
{
Bytes looped(int bits, std::vector<std::int32_t> samples)
{
    PcmWav wav;
    wav.format.bitsPerSample = static_cast<std::uint16_t>(bits);
    wav.samples = std::move(samples);
    wav.unityNote = 60;
    wav.loops = {{1, 2}};
    return makePcmWav(wav);
}

Bytes extendedFormat()
{
    PcmWav wav;
    wav.format.extensionSize = true;
    wav.format.channels = 2;
    wav.samples = {1, -1, 300, -300};
    return makePcmWav(wav);
}
} // namespace

TEST(SampleReaderFuzzSeeds, WritesTheSeedCorpusWhenAsked)
{
    const char* folder = std::getenv("TROV_FUZZ_CORPUS_DIR");
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "TROV_FUZZ_CORPUS_DIR is not set";
    std::filesystem::create_directories(folder);

    const std::vector<std::pair<const char*, Bytes>> seeds{
        {"wav-8-stereo", makePcmWav(8, 2, {128, 128, 0, 255, 64, 192})},
        {"wav-16-mono", makePcmWav(16, 1, {0, 1000, -1000, 32767, -32768})},
        {"wav-24-mono-smpl", looped(24, {-1, 8388607, -8388608})},
        {"wav-8-mono-smpl", looped(8, {100, 128, 156})},
        {"wav-32-stereo", makePcmWav(32, 2, {-1, 65536, 1 << 30, -(1 << 30)})},
        {"wav-fmt18", extendedFormat()},
        {"embedded-16-stereo", embeddedBlock16(44100, 2, {1, -1, 2, -2, 3, -3})},
        {"embedded-float-mono", embeddedBlockFloat(48000, 1, {0.5f, -0.5f, 0.25f})},
    };
    for (const auto& [name, bytes] : seeds)
        EXPECT_TRUE(writeBytesToFile(std::string(folder) + "/" + name, bytes)) << name;
}
