/*
 * Tests the WAV reader against files built byte by byte: which formats and chunk layouts it opens
 * or refuses, what it reports for channels, sample width, frames and the sampler chunk, and how it
 * converts stored samples to 16-bit and float frames. Readers are opened, read through the read16
 * and readFloat helpers, seeked, closed and reopened, while expected16 and expectedFloat compute
 * the expected output from the stored values. Further tests cover reads running past the data
 * chunk, long reads made in pieces, concurrent readers, and reopening after the file changed on
 * disk.
 */
#include "engine/MWaveFile.h"

#include "tests/engine/SampleFileTesting.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

using namespace sampletest;
using namespace trov::test;

namespace
{
// Only bits and channels are set; every other WavFormat field keeps its default until a case
// overrides it.
WavFormat format(int bits, int channels)
{
    WavFormat result;
    result.bitsPerSample = static_cast<std::uint16_t>(bits);
    result.channels = static_cast<std::uint16_t>(channels);
    return result;
}

// For layouts the short makePcmWav form cannot express, such as a changed tag, rate or block
// align.
Bytes wavWithFormat(const WavFormat& wavFormat, const std::vector<std::int32_t>& samples)
{
    PcmWav wav;
    wav.format = wavFormat;
    wav.samples = samples;
    return makePcmWav(wav);
}

// at() throws on an offset past the end, so a bad offset fails the test instead of growing the
// file.
Bytes withByte(Bytes bytes, std::size_t at, unsigned char value)
{
    bytes.at(at) = value;
    return bytes;
}

// resize would pad with zeros if length were larger; every case here shortens.
Bytes truncated(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// One row of the open-or-refuse table; counts and samples are checked only for rows that open.
struct WaveCase
{
    std::string name;
    Bytes file;
    bool opens = false;
    std::int32_t channels = 0;
    std::int32_t bytesPerSample = 0;
    std::uint64_t frames = 0;
    std::vector<std::int16_t> values16; // every frame the file holds
    // Left empty, the sample comparison is skipped and only the counts and trailing silence are
    // checked.
    std::vector<float> valuesFloat;
};

WaveCase opens(std::string name, Bytes file, std::int32_t channels, std::int32_t bytesPerSample,
               std::uint64_t frames, std::vector<std::int16_t> values16 = {},
               std::vector<float> valuesFloat = {})
{
    return {std::move(name),     std::move(file),       true, channels, bytesPerSample, frames,
            std::move(values16), std::move(valuesFloat)};
}

// A refused row keeps opens false and all counts at 0.
WaveCase refuses(std::string name, Bytes file)
{
    WaveCase result;
    result.name = std::move(name);
    result.file = std::move(file);
    return result;
}

std::vector<WaveCase> waveCases()
{
    // Also the base for the cut and corrupted cases: 12 + 8 + 10 bytes keep the RIFF header, the
    // fmt chunk header and 10 of its 16 body bytes; byte 3 lies in the RIFF tag and byte 8 starts
    // the WAVE tag.
    const Bytes mono16 = makePcmWav(16, 1, {0, 1000, -1000, 32767, -32768});
    const Bytes fmtMono16 = formatChunkBody(format(16, 1));
    // Three 16-bit frames, 6 bytes: a data size claimed past the end still yields these 3 frames,
    // while a junk chunk claiming 0xFFFFFFF0 bytes ends the walk before data is found, so that
    // file opens with 0 frames.
    const Bytes threeFrames16 = pcmSampleBytes(16, {1, 2, 3});

    // Gives the 18-byte fmt chunk the first case name refers to.
    WavFormat extended = format(16, 1);
    extended.extensionSize = true;
    WavFormat zeroAlign = format(16, 2);
    zeroAlign.blockAlign = 0;
    WavFormat floatFormat = format(32, 1);
    floatFormat.formatTag = 3;
    WavFormat extensible = format(16, 1);
    extensible.formatTag = 0xFFFE;
    // 12 bits with a 2-byte block align is a consistent layout, yet a width the reader refuses.
    WavFormat twelveBits = format(12, 1);
    twelveBits.blockAlign = 2;
    WavFormat wrongAlign = format(16, 2);
    wrongAlign.blockAlign = 2;
    WavFormat noRate = format(16, 1);
    noRate.sampleRate = 0;
    WavFormat hugeRate = format(16, 1);
    // 0x80000000 does not fit a signed 32-bit rate.
    hugeRate.sampleRate = 0x80000000u;

    // Seven bytes, so the chunk after it sits behind a pad byte.
    const Bytes inst7{60, 0, 0, 0, 127, 1, 127};
    // An INFO list whose one ISFT entry has the odd size 3.
    Bytes listBody{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T'};
    appendU32(listBody, 3);
    listBody.insert(listBody.end(), {'a', 'b', 0});

    // In the 8-bit row stored 0 maps to (0 - 128) * 256 = -32768 and 255 to 32512; in the 24-bit
    // row -257 / 256 truncates to -1 and 255 / 256 to 0; in the 32-bit row -65537 gives -1, and
    // INT32_MAX as a float rounds to 1.0.
    return {
        opens("16-bit mono", mono16, 1, 2, 5, {0, 1000, -1000, 32767, -32768},
              {0.0f, 1000 / 32768.0f, -1000 / 32768.0f, 32767 / 32768.0f, -1.0f}),
        opens("16-bit stereo", makePcmWav(16, 2, {1, -1, 2, -2}), 2, 2, 2, {1, -1, 2, -2},
              {1 / 32768.0f, -1 / 32768.0f, 2 / 32768.0f, -2 / 32768.0f}),
        opens("8-bit stereo: 128 is silence", makePcmWav(8, 2, {128, 128, 0, 255, 1, 127}), 2, 1, 3,
              {0, 0, -32768, 32512, -32512, -256},
              {0.0f, 0.0f, -1.0f, 127 / 128.0f, -127 / 128.0f, -1 / 128.0f}),
        opens("24-bit mono truncates toward zero",
              makePcmWav(24, 1, {-1, 8388607, -8388608, 256, -257, 255}), 1, 3, 6,
              {0, 32767, -32768, 1, -1, 0},
              {-1 / 8388608.0f, 8388607 / 8388608.0f, -1.0f, 256 / 8388608.0f, -257 / 8388608.0f,
               255 / 8388608.0f}),
        opens("32-bit stereo truncates toward zero",
              makePcmWav(32, 2, {-1, 65536, INT32_MIN, INT32_MAX, -65537, 65535}), 2, 4, 3,
              {0, 1, -32768, 32767, -1, 0},
              {-1 / 2147483648.0f, 65536 / 2147483648.0f, -1.0f, 1.0f, -65537 / 2147483648.0f,
               65535 / 2147483648.0f}),
        opens("18-byte fmt chunk", wavWithFormat(extended, {5, 6}), 1, 2, 2, {5, 6}),
        opens("block align 0 means channels x bytes", wavWithFormat(zeroAlign, {7, 8, 9, 10}), 2, 2,
              2, {7, 8, 9, 10}),
        opens("odd-sized chunk before fmt is padded",
              WavBuilder()
                  .chunk("inst", inst7)
                  .chunk("fmt ", fmtMono16)
                  .chunk("data", threeFrames16)
                  .build(),
              1, 2, 3, {1, 2, 3}),
        opens("LIST chunk between fmt and data",
              WavBuilder()
                  .chunk("fmt ", fmtMono16)
                  .chunk("LIST", listBody)
                  .chunk("data", threeFrames16)
                  .build(),
              1, 2, 3, {1, 2, 3}),
        opens("data size past the end of the file counts what the file holds",
              WavBuilder()
                  .chunk("fmt ", fmtMono16)
                  .chunkClaiming("data", 100000, threeFrames16)
                  .build(),
              1, 2, 3, {1, 2, 3}),
        opens("partial last frame is not counted", makePcmWav(16, 2, {1, 2, 3, 4, 5}), 2, 2, 2,
              {1, 2, 3, 4}),
        opens("data before fmt has no frames",
              WavBuilder().chunk("data", threeFrames16).chunk("fmt ", fmtMono16).build(), 1, 2, 0),
        opens("chunk size past the end of the file ends the walk",
              WavBuilder()
                  .chunk("fmt ", fmtMono16)
                  .chunkClaiming("junk", 0xFFFFFFF0u, {})
                  .chunk("data", threeFrames16)
                  .riffSize(0xFFFFFFFFu)
                  .build(),
              1, 2, 0),
        opens("no data chunk", WavBuilder().chunk("fmt ", fmtMono16).build(), 1, 2, 0),
        opens("empty data chunk", makePcmWav(16, 1, {}), 1, 2, 0),
        refuses("float samples", wavWithFormat(floatFormat, {0, 0})),
        refuses("extensible format", wavWithFormat(extensible, {0, 0})),
        refuses("three channels", makePcmWav(16, 3, {0, 0, 0})),
        refuses("no channels", wavWithFormat(format(16, 0), {})),
        refuses("12 bits", wavWithFormat(twelveBits, {0, 0})),
        refuses("block align disagrees with the samples", wavWithFormat(wrongAlign, {0, 0})),
        refuses("sample rate 0", wavWithFormat(noRate, {0})),
        refuses("sample rate beyond 31 bits", wavWithFormat(hugeRate, {0})),
        refuses("no fmt chunk", WavBuilder().chunk("data", threeFrames16).build()),
        refuses("fmt chunk shorter than its fields", WavBuilder()
                                                         .chunk("fmt ", truncated(fmtMono16, 14))
                                                         .chunk("data", threeFrames16)
                                                         .build()),
        refuses("file ends inside the fmt chunk", truncated(mono16, 12 + 8 + 10)),
        refuses("not RIFF", withByte(mono16, 3, 'X')),
        refuses("not WAVE", withByte(mono16, 8, 'A')),
        refuses("shorter than the RIFF header", truncated(mono16, 11)),
        refuses("empty file", {}),
    };
}

// Mirrors the 16-bit conversion: 8-bit is unsigned around 128, wider widths drop their low byte or
// two, and C++ division truncates toward zero, so -257 at 24 bits gives -1 and 255 gives 0.
std::int16_t expected16(int bits, std::int32_t stored)
{
    switch (bits)
    {
    case 8:
        return static_cast<std::int16_t>((stored - 128) * 256);
    case 16:
        return static_cast<std::int16_t>(stored);
    case 24:
        return static_cast<std::int16_t>(stored / 256);
    default:
        return static_cast<std::int16_t>(stored / 65536);
    }
}

// Divides by 2^(bits - 1) after recentring 8-bit values on 128: 24-bit 4000 gives 4000 / 8388608.
float expectedFloat(int bits, std::int32_t stored)
{
    switch (bits)
    {
    case 8:
        return (stored - 128) / 128.0f;
    case 16:
        return stored / 32768.0f;
    case 24:
        return stored / 8388608.0f;
    default:
        return static_cast<float>(stored) / 2147483648.0f;
    }
}

/** A varied sample in the stored range of the width. */
std::int32_t patternSample(int bits, std::uint64_t index)
{
    // span is 2^bits in 64 bits, so the 32-bit case does not overflow; the product also stays
    // within 64 bits for the indices used here.
    const std::uint64_t span = std::uint64_t(1) << bits;
    const auto value = static_cast<std::int64_t>((index * 2654435761u) % span);
    // 8-bit samples are stored unsigned and stay in 0..255; wider ones shift to -span/2 .. span/2
    // - 1, so index 0 gives 0 at 8 bits and -32768 at 16.
    return static_cast<std::int32_t>(bits == 8 ? value
                                               : value - static_cast<std::int64_t>(span / 2));
}

std::vector<std::int32_t> patternSamples(int bits, std::uint64_t count)
{
    std::vector<std::int32_t> samples(count);
    for (std::uint64_t i = 0; i < count; ++i)
        samples[i] = patternSample(bits, i);
    return samples;
}
} // namespace

TEST(MWaveFile, StartsClosedWithTheDefaultFormat)
{
    MWaveFile reader;
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.getSampleRate(), 44100);
    EXPECT_EQ(reader.getNumChannels(), 2);
    EXPECT_EQ(reader.getNumFrames(), 0u);
    EXPECT_EQ(reader.getPath(), "");
    EXPECT_FALSE(reader.hasSampleChunk());

    // A closed reader delivers nothing and leaves the destination alone.
    const auto result = read16(reader, 2);
    EXPECT_EQ(result.delivered, 0u);
    EXPECT_EQ(result.values, std::vector<std::int16_t>(4, 0x5A5A));
}

TEST(MWaveFile, OpensWhatItCanReadAndRefusesTheRest)
{
    TempFolder folder;
    int index = 0;
    for (const WaveCase& row : waveCases())
    {
        SCOPED_TRACE(row.name);
        const std::string path = folder.write("case" + std::to_string(index++) + ".wav", row.file);
        MWaveFile reader;
        // ASSERT ends the row on a wrong open result, before reads that depend on it.
        ASSERT_EQ(reader.open(path, nullptr, 0), row.opens);
        EXPECT_EQ(reader.isOpen(), row.opens);
        // The path is kept whether or not the file opened.
        EXPECT_EQ(reader.getPath(), path);
        if (!row.opens)
            continue;
        EXPECT_EQ(reader.getNumChannels(), row.channels);
        EXPECT_EQ(reader.getBytesPerSample(), row.bytesPerSample);
        EXPECT_EQ(reader.getNumFrames(), row.frames);

        // One frame more than the file holds: the extra frame comes back as silence.
        const std::size_t held = static_cast<std::size_t>(row.frames * row.channels);
        const auto as16 = read16(reader, row.frames + 1);
        EXPECT_EQ(as16.delivered, row.frames);
        if (!row.values16.empty())
        {
            EXPECT_EQ(prefix(as16.values, held), row.values16);
        }
        EXPECT_EQ(suffixFrom(as16.values, held), std::vector<std::int16_t>(row.channels, 0));

        // Rewound so the float pass covers the same frames as the 16-bit pass.
        reader.seekFrame(0);
        const auto asFloat = readFloat(reader, row.frames + 1);
        EXPECT_EQ(asFloat.delivered, row.frames);
        if (!row.valuesFloat.empty())
        {
            EXPECT_EQ(prefix(asFloat.values, held), row.valuesFloat);
        }
        EXPECT_EQ(suffixFrom(asFloat.values, held), std::vector<float>(row.channels, 0.0f));
    }
}

TEST(MWaveFile, ReadsTheSampleRate)
{
    TempFolder folder;
    MWaveFile reader;
    ASSERT_TRUE(reader.open(folder.write("rate.wav", makePcmWav(16, 1, {0}, 22050)), nullptr, 0));
    EXPECT_EQ(reader.getSampleRate(), 22050);
}

TEST(MWaveFile, MissingFileFailsAndKeepsThePath)
{
    TempFolder folder;
    MWaveFile reader;
    const std::string path = folder.path() + "/missing.wav";
    EXPECT_FALSE(reader.open(path, nullptr, 0));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.getPath(), path);
}

namespace
{
struct SampleChunkCase
{
    std::string name;
    Bytes file;
    bool sampleChunk;
    bool loop;
    std::int64_t loopStart;
    std::int64_t loopEnd;
    std::uint8_t unityNote;
};

std::vector<SampleChunkCase> sampleChunkCases()
{
    // Three 8-bit samples make odd data, so a pad byte sits before the smpl chunk that follows.
    PcmWav odd8;
    odd8.format = format(8, 1);
    odd8.samples = {100, 128, 156};
    odd8.unityNote = 60;
    odd8.loops = {{1, 2}};

    // One 24-bit sample is 3 bytes, odd as well.
    PcmWav odd24;
    odd24.format = format(24, 1);
    odd24.samples = {-1};
    odd24.unityNote = 72;
    odd24.loops = {{0, 1}};

    // Copies of odd8 keep its 8-bit, 3-sample layout, so each still reports 3 frames.
    PcmWav noLoops = odd8;
    noLoops.unityNote = 64;
    noLoops.loops = {};

    PcmWav twoLoops = odd8;
    twoLoops.loops = {{0, 1}, {1, 2}};

    // Loop points far past the 3 frames are reported unchanged.
    PcmWav loopBeyondSample = odd8;
    loopBeyondSample.loops = {{5000, 9000}};

    const Bytes fmt8 = formatChunkBody(format(8, 1));
    const Bytes data8 = pcmSampleBytes(8, {100, 128, 156});
    const Bytes smplOneLoop = sampleChunkBody(60, {{1, 2}});

    // 36 bytes end just after the loop count, so a count of 1 has no record and no loop is
    // reported; 40 bytes, or a claimed 60 that the file cuts to 40, leave the record incomplete
    // yet keep the unity note; 8 bytes end before the unity note, so no sample chunk is reported
    // at all.
    return {
        {"8-bit mono, odd data, then smpl", makePcmWav(odd8), true, true, 1, 2, 60},
        {"24-bit mono, odd data, then smpl", makePcmWav(odd24), true, true, 0, 1, 72},
        {"loop count 0", makePcmWav(noLoops), true, false, 0, 0, 64},
        {"first of two loops", makePcmWav(twoLoops), true, true, 0, 1, 60},
        {"loop reported as stored, even past the sample", makePcmWav(loopBeyondSample), true, true,
         5000, 9000, 60},
        {"smpl before fmt",
         WavBuilder().chunk("smpl", smplOneLoop).chunk("fmt ", fmt8).chunk("data", data8).build(),
         true, true, 1, 2, 60},
        {"loop count without its record",
         WavBuilder()
             .chunk("fmt ", fmt8)
             .chunk("data", data8)
             .chunk("smpl", truncated(smplOneLoop, 36))
             .build(),
         true, false, 0, 0, 60},
        {"smpl cut off by the end of the file",
         WavBuilder()
             .chunk("fmt ", fmt8)
             .chunk("data", data8)
             .chunkClaiming("smpl", 60, truncated(smplOneLoop, 40))
             .build(),
         true, false, 0, 0, 60},
        {"smpl too short for the unity note",
         WavBuilder()
             .chunk("fmt ", fmt8)
             .chunk("data", data8)
             .chunk("smpl", truncated(smplOneLoop, 8))
             .build(),
         false, false, 0, 0, 0},
    };
}
} // namespace

TEST(MWaveFile, TakesTheUnityNoteAndFirstLoopOfTheSampleChunk)
{
    TempFolder folder;
    int index = 0;
    for (const SampleChunkCase& row : sampleChunkCases())
    {
        SCOPED_TRACE(row.name);
        MWaveFile reader;
        ASSERT_TRUE(reader.open(folder.write("smpl" + std::to_string(index++) + ".wav", row.file),
                                nullptr, 0));
        EXPECT_EQ(reader.hasSampleChunk(), row.sampleChunk);
        EXPECT_EQ(reader.hasLoop(), row.loop);
        // Without a loop both loop points read 0.
        EXPECT_EQ(reader.getLoopStart(), row.loopStart);
        EXPECT_EQ(reader.getLoopEnd(), row.loopEnd);
        EXPECT_EQ(reader.getUnityNote(), row.unityNote);
        // The pad byte after odd data is skipped, not taken as a frame.
        EXPECT_EQ(reader.getNumFrames(), reader.getBytesPerSample() == 1 ? 3u : 1u);
    }
}

TEST(MWaveFile, ReadsStopAtTheEndOfTheDataChunk)
{
    // Chunks follow the samples: their bytes must never come back as frames, and the
    // destination beyond the delivered frames is silence, whichever path the read takes.
    TempFolder folder;
    for (int bits : {16, 24})
    {
        SCOPED_TRACE(bits);
        PcmWav wav;
        wav.format = format(bits, 2);
        // Four stereo frames; seeking to frame 2 leaves two to deliver.
        wav.samples = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000};
        // 0x7F values make the trailing smpl chunk non-zero, so any of its bytes read as frames
        // would show against the zero padding.
        wav.unityNote = 0x7F;
        wav.loops = {{0x7F7F7F, 0x7F7F7F}};
        MWaveFile reader;
        ASSERT_TRUE(reader.open(folder.write("tail.wav", makePcmWav(wav)), nullptr, 0));

        reader.seekFrame(2);
        // Five frames asked for, two delivered: ten values, the last six zero.
        const auto as16 = read16(reader, 5);
        EXPECT_EQ(as16.delivered, 2u);
        const std::vector<std::int16_t> expected16Values{expected16(bits, 3000),
                                                         expected16(bits, -3000),
                                                         expected16(bits, 4000),
                                                         expected16(bits, -4000),
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         0};
        EXPECT_EQ(as16.values, expected16Values);

        reader.seekFrame(2);
        const auto asFloat = readFloat(reader, 5);
        EXPECT_EQ(asFloat.delivered, 2u);
        const std::vector<float> expectedFloats{expectedFloat(bits, 3000),
                                                expectedFloat(bits, -3000),
                                                expectedFloat(bits, 4000),
                                                expectedFloat(bits, -4000),
                                                0,
                                                0,
                                                0,
                                                0,
                                                0,
                                                0};
        EXPECT_EQ(asFloat.values, expectedFloats);

        // Past the end nothing is read, however far the seek went.
        reader.seekFrame(1000000);
        // Past the end the reader writes silence over all six values, unlike the closed reader,
        // which leaves the fill.
        EXPECT_EQ(read16(reader, 3).values, std::vector<std::int16_t>(6, 0));
    }
}

TEST(MWaveFile, LongReadsInOddSizedCallsMatchEveryStoredSample)
{
    // Conversions pass a bounded buffer piece by piece; calls of a size unrelated to the
    // pieces must still line up frame for frame.
    struct LongCase
    {
        int bits;
        int channels;
        std::uint64_t frames;
    };
    TempFolder folder;
    // Frame counts well beyond one call at each width, so the reads cross many pieces and partial
    // pieces.
    for (const LongCase& row : {LongCase{24, 2, 100000}, LongCase{8, 1, 600000},
                                LongCase{16, 1, 300000}, LongCase{32, 2, 70000}})
    {
        SCOPED_TRACE(row.bits);
        const auto stored = patternSamples(row.bits, row.frames * row.channels);
        MWaveFile reader;
        ASSERT_TRUE(reader.open(
            folder.write("long.wav", makePcmWav(row.bits, row.channels, stored)), nullptr, 0));
        ASSERT_EQ(reader.getNumFrames(), row.frames);

        // 70001 frames per call: 100000 frames at 24 bits become calls of 70001 and 29999.
        constexpr std::uint64_t callFrames = 70001;
        std::vector<std::int16_t> all16;
        std::vector<float> allFloat;
        for (std::uint64_t at = 0; at < row.frames; at += callFrames)
        {
            const std::uint64_t count = std::min(callFrames, row.frames - at);
            // Each piece is read twice from the same frame, once per output type.
            reader.seekFrame(at);
            const auto part16 = read16(reader, count);
            ASSERT_EQ(part16.delivered, count);
            all16.insert(all16.end(), part16.values.begin(), part16.values.end());
            reader.seekFrame(at);
            const auto partFloat = readFloat(reader, count);
            ASSERT_EQ(partFloat.delivered, count);
            allFloat.insert(allFloat.end(), partFloat.values.begin(), partFloat.values.end());
        }
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < stored.size(); ++i)
            mismatches += all16[i] != expected16(row.bits, stored[i]) ||
                          allFloat[i] != expectedFloat(row.bits, stored[i]);
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(MWaveFile, ConcurrentConvertedReadsKeepTheirOwnSamples)
{
    // All readers of the process convert through one shared buffer; readers on different
    // threads must never see each other's samples.
    constexpr int threadCount = 4;
    constexpr std::uint64_t frames = 150000;
    TempFolder folder;
    std::vector<std::string> paths;
    // Each file repeats one value, (t + 1) * 100000, so any sample taken from another thread's
    // file counts as wrong.
    for (int t = 0; t < threadCount; ++t)
        paths.push_back(
            folder.write("constant" + std::to_string(t) + ".wav",
                         makePcmWav(24, 1, std::vector<std::int32_t>(frames, (t + 1) * 100000))));

    std::atomic<int> wrongValues{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(
            [&, t]
            {
                MWaveFile reader;
                // A failed open counts as a wrong value, so the test cannot pass without reading.
                if (!reader.open(paths[t], nullptr, 0))
                {
                    ++wrongValues;
                    return;
                }
                // t = 0 expects 100000 / 8388608 ≈ 0.0119.
                const float expected = (t + 1) * 100000 / 8388608.0f;
                std::vector<float> destination(frames);
                // Each pass rereads all 150000 frames from frame 0.
                for (int pass = 0; pass < 8; ++pass)
                {
                    reader.seekFrame(0);
                    reader.readFramesFloat(destination.data(), frames);
                    for (float value : destination)
                        wrongValues += value != expected;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongValues.load(), 0);
}

TEST(MWaveFile, CloseThenReopenParsesTheFileAgain)
{
    TempFolder folder;
    const std::string path = folder.write("edit.wav", makePcmWav(16, 1, {1, 2, 3, 4}));
    MWaveFile reader;
    ASSERT_TRUE(reader.open(path, nullptr, 0));
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    const auto whileClosed = read16(reader, 2);
    EXPECT_EQ(whileClosed.delivered, 0u);
    EXPECT_EQ(whileClosed.values, std::vector<std::int16_t>(2, 0x5A5A));

    // The file changed while closed: the reopen reports the new format and starts at frame 0.
    folder.write("edit.wav", makePcmWav(24, 1, {256, 512, 768, 1024, 1280, 1536}, 48000));
    reader.reopen();
    ASSERT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.getNumFrames(), 6u);
    EXPECT_EQ(reader.getSampleRate(), 48000);
    EXPECT_EQ(reader.getBytesPerSample(), 3);
    // 24-bit 256 and 512 drop their low byte to 1 and 2, which also shows the read starts at frame
    // 0.
    EXPECT_EQ(read16(reader, 2).values, (std::vector<std::int16_t>{1, 2}));
}

TEST(MWaveFile, ReopenRefusesAFileWhoseChannelCountChanged)
{
    // Buffers were sized by the channel count of the first open; a stereo file in place of
    // a mono one would make every later read write twice what they hold.
    TempFolder folder;
    const std::string path = folder.write("swap.wav", makePcmWav(16, 1, {1, 2}));
    MWaveFile reader;
    ASSERT_TRUE(reader.open(path, nullptr, 0));
    reader.close();
    folder.write("swap.wav", makePcmWav(16, 2, {1, 2, 3, 4}));
    reader.reopen();
    EXPECT_FALSE(reader.isOpen());
    // The channel count of the first open is kept, and reads deliver nothing.
    EXPECT_EQ(reader.getNumChannels(), 1);
    EXPECT_EQ(read16(reader, 2).delivered, 0u);
}

TEST(MWaveFile, FailedOpenLeavesTheReaderClosed)
{
    TempFolder folder;
    MWaveFile reader;
    ASSERT_TRUE(reader.open(folder.write("good.wav", makePcmWav(16, 1, {1, 2})), nullptr, 0));
    // Three channels are refused, and the reader does not fall back to the file opened before.
    EXPECT_FALSE(reader.open(folder.write("bad.wav", makePcmWav(16, 3, {1, 2, 3})), nullptr, 0));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(read16(reader, 1).delivered, 0u);
}
