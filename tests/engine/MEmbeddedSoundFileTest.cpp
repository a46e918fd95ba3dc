/*
 * Tests the reader for a sound block stored inside an instrument's own stream. open() gets a
 * stream and a byte offset, and the tests expect it to accept only a well-formed header whose
 * frames fit in the bytes that follow. Once open, the reader reports the header's rate, channels,
 * frame count and width. It reads frames as 16-bit or float values and keeps its own position even
 * when other code moves the shared stream. The SampleFileTesting helpers build blocks and wrap
 * bytes in a stream. read16 and readFloat return the values along with how many frames were
 * delivered.
 */
#include "engine/MEmbeddedSoundFile.h"

#include "tests/engine/SampleFileTesting.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace sampletest;
using namespace trov::test;

namespace
{
// Appends to the by-value copy of the first argument, so rows can be built from temporaries
// without touching either input.
Bytes concatenated(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Used only to cut bytes off, giving a header shorter than a whole one.
Bytes truncated(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// One row of the open table: the stream's bytes, the offset passed to open, and whether open must
// succeed.
struct EmbeddedOpenCase
{
    std::string name;
    Bytes container;
    std::int64_t offset;
    bool opens;
};

std::vector<EmbeddedOpenCase> embeddedOpenCases()
{
    // Two stereo 16-bit frames: a header followed by 2 × 2 × 2 = 8 data bytes.
    const Bytes stereo16 = embeddedBlock16(44100, 2, {1, -1, 2, -2});
    // Five bytes placed before the float block, which is why that row opens at offset 5.
    const Bytes prefix{'P', 'N', 'Q', ' ', 0};
    // Builds a header followed by exactly 64 zero bytes, so a row can declare more frames than the
    // stream holds. At width 2 with two channels, 16 frames need 16 × 2 × 2 = 64 bytes and fit
    // exactly, while 17 need 68 and must fail.
    const auto header =
        [](std::int32_t width, std::int32_t rate, std::int32_t channels, std::int64_t frames)
    { return concatenated(embeddedBlockHeader(width, rate, channels, frames), Bytes(64, 0)); };
    // At width 4 with two channels, maxFrames / 4 frames need about 2 × maxFrames bytes, which is
    // more than a signed 64-bit size holds. Width 2 mono at maxFrames overflows likewise, and both
    // rows must fail.
    const std::int64_t maxFrames = std::numeric_limits<std::int64_t>::max();

    return {
        {"16-bit stereo", stereo16, 0, true},
        {"float mono after other data", concatenated(prefix, embeddedBlockFloat(48000, 1, {0.5f})),
         5, true},
        {"no frames", embeddedBlockHeader(2, 44100, 1, 0), 0, true},
        {"frames fill the stream exactly", header(2, 44100, 2, 16), 0, true},
        {"3 bytes per sample", header(3, 44100, 1, 1), 0, false},
        {"0 bytes per sample", header(0, 44100, 1, 1), 0, false},
        {"no channels", header(2, 44100, 0, 1), 0, false},
        {"three channels", header(2, 44100, 3, 1), 0, false},
        {"sample rate 0", header(2, 0, 1, 1), 0, false},
        {"negative sample rate", header(2, -44100, 1, 1), 0, false},
        {"negative frame count", header(2, 44100, 1, -1), 0, false},
        {"one frame more than the stream holds", header(2, 44100, 2, 17), 0, false},
        {"frame count whose size overflows", header(4, 44100, 2, maxFrames / 4), 0, false},
        {"largest frame count", header(2, 44100, 1, maxFrames), 0, false},
        {"header cut short", truncated(stereo16, 20), 0, false},
        {"offset past the end", stereo16, 100, false},
        {"offset leaves no room for the header", stereo16, 10, false},
        {"negative offset", stereo16, -1, false},
    };
}
} // namespace

TEST(MEmbeddedSoundFile, StartsClosedWithNothingToReport)
{
    MEmbeddedSoundFile reader;
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.getNumChannels(), 0);
    EXPECT_EQ(reader.getNumFrames(), 0u);
    EXPECT_EQ(reader.getPath(), "");
}

TEST(MEmbeddedSoundFile, OpensOnlyBlocksThatLieInTheStream)
{
    for (const EmbeddedOpenCase& row : embeddedOpenCases())
    {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh stream and reader, so one row's failed open leaves nothing behind
        // for the next.
        const FilePtr stream = streamHolding(row.container);
        MEmbeddedSoundFile reader;
        // isOpen is checked as well as the return value, so a failing open must also leave the
        // reader closed.
        EXPECT_EQ(reader.open("ignored.wav", stream.get(), row.offset), row.opens);
        EXPECT_EQ(reader.isOpen(), row.opens);
    }
}

TEST(MEmbeddedSoundFile, OpenWithoutAStreamFails)
{
    MEmbeddedSoundFile reader;
    EXPECT_FALSE(reader.open("a.wav", nullptr, 0));
    EXPECT_FALSE(reader.isOpen());
}

TEST(MEmbeddedSoundFile, ReportsTheHeaderAndNoLoop)
{
    // Three padding bytes come first so the offset given to open is not zero; the block holds
    // three stereo frames.
    const FilePtr stream =
        streamHolding(concatenated(Bytes(3, 0), embeddedBlock16(32000, 2, {1, 2, 3, 4, 5, 6})));
    MEmbeddedSoundFile reader;
    ASSERT_TRUE(reader.open("", stream.get(), 3));
    EXPECT_EQ(reader.getSampleRate(), 32000);
    EXPECT_EQ(reader.getNumChannels(), 2);
    EXPECT_EQ(reader.getNumFrames(), 3u);
    EXPECT_EQ(reader.getBytesPerSample(), 2);
    // 24 bytes plus 3 frames × 2 channels × 2 bytes = 36, so the reported size counts the header
    // as well as the samples.
    EXPECT_EQ(reader.getDataSize(), 24u + 3 * 2 * 2);
    // The expectations show that no sample chunk, loop or unity note comes from an embedded block.
    EXPECT_FALSE(reader.hasSampleChunk());
    EXPECT_FALSE(reader.hasLoop());
    EXPECT_EQ(reader.getUnityNote(), 0);
    EXPECT_EQ(reader.getFileName(), "");

    // The stream is the instrument's: close and reopen leave the block readable.
    reader.close();
    reader.reopen();
    EXPECT_TRUE(reader.isOpen());
    // After reopen the position is back at frame 0, so three stereo frames yield all six values.
    EXPECT_EQ(read16(reader, 3).values, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(MEmbeddedSoundFile, DeliversEachStoredTypeAsTheReadAsks)
{
    const FilePtr shorts = streamHolding(embeddedBlock16(44100, 1, {0, 16384, -32768, 32767}));
    MEmbeddedSoundFile reader16;
    ASSERT_TRUE(reader16.open("", shorts.get(), 0));
    EXPECT_EQ(read16(reader16, 4).values, (std::vector<std::int16_t>{0, 16384, -32768, 32767}));
    reader16.seekFrame(0);
    // A float read of 16-bit data divides by 32768: 16384 gives 0.5, -32768 gives -1.0, and 32767
    // falls just short of 1.
    EXPECT_EQ(readFloat(reader16, 4).values,
              (std::vector<float>{0.0f, 0.5f, -1.0f, 32767 / 32768.0f}));

    const FilePtr floats = streamHolding(embeddedBlockFloat(44100, 2, {0.25f, -0.75f}));
    MEmbeddedSoundFile readerFloat;
    ASSERT_TRUE(readerFloat.open("", floats.get(), 0));
    EXPECT_EQ(readFloat(readerFloat, 1).values, (std::vector<float>{0.25f, -0.75f}));

    // Floats are never narrowed: a 16-bit read of a float block delivers nothing.
    readerFloat.seekFrame(0);
    const auto narrowed = read16(readerFloat, 1);
    EXPECT_EQ(narrowed.delivered, 0u);
    // The values hold frames × channels entries and are zero-filled, so one stereo frame gives two
    // zeros even when nothing is delivered.
    EXPECT_EQ(narrowed.values, std::vector<std::int16_t>(2, 0));
}

TEST(MEmbeddedSoundFile, ReadsStopAtTheEndOfTheBlock)
{
    // The next block follows directly: its header must not be delivered as frames.
    for (int width : {2, 4})
    {
        SCOPED_TRACE(width);
        // Three mono frames of either width, followed directly by a second block of two frames.
        const Bytes first = width == 2 ? embeddedBlock16(44100, 1, {100, 200, 300})
                                       : embeddedBlockFloat(44100, 1, {0.1f, 0.2f, 0.3f});
        const FilePtr stream =
            streamHolding(concatenated(first, embeddedBlock16(44100, 1, {7, 7})));
        MEmbeddedSoundFile reader;
        ASSERT_TRUE(reader.open("", stream.get(), 0));
        reader.seekFrame(1);
        // Starting at frame 1 of three, a request for 4 frames gets frames 1 and 2 only; the last
        // two slots stay zero.
        const auto asFloat = readFloat(reader, 4);
        EXPECT_EQ(asFloat.delivered, 2u);
        const std::vector<float> expected =
            width == 2 ? std::vector<float>{200 / 32768.0f, 300 / 32768.0f, 0, 0}
                       : std::vector<float>{0.2f, 0.3f, 0, 0};
        EXPECT_EQ(asFloat.values, expected);

        // A seek past the last frame delivers nothing, so only zeros come back.
        reader.seekFrame(50);
        EXPECT_EQ(readFloat(reader, 2).values, std::vector<float>(2, 0.0f));
    }
}

TEST(MEmbeddedSoundFile, ReadersSharingTheInstrumentStreamReadTheirOwnFrames)
{
    const Bytes blockA = embeddedBlock16(44100, 1, {10, 11, 12, 13});
    const Bytes blockB = embeddedBlock16(44100, 2, {20, 21, 22, 23});
    const FilePtr stream = streamHolding(concatenated(blockA, blockB));
    MEmbeddedSoundFile readerA;
    MEmbeddedSoundFile readerB;
    ASSERT_TRUE(readerA.open("", stream.get(), 0));
    // The second reader opens at the byte where block A ends, which is where block B begins in the
    // shared stream.
    ASSERT_TRUE(readerB.open("", stream.get(), static_cast<std::int64_t>(blockA.size())));

    readerA.seekFrame(2);
    readerB.seekFrame(1);
    // Stereo frame 1 of block B is the pair 22, 23.
    EXPECT_EQ(read16(readerB, 1).values, (std::vector<std::int16_t>{22, 23}));
    std::rewind(stream.get()); // the instrument load moves the stream as well
    // Reader A still reads its own frame 2 and then frame 3 after the rewind, so each reader keeps
    // its own position.
    EXPECT_EQ(read16(readerA, 1).values, (std::vector<std::int16_t>{12}));
    EXPECT_EQ(read16(readerA, 1).values, (std::vector<std::int16_t>{13}));
}

TEST(MEmbeddedSoundFile, ZeroFrameBlockReadsNothing)
{
    const FilePtr stream = streamHolding(embeddedBlockHeader(2, 44100, 2, 0));
    MEmbeddedSoundFile reader;
    ASSERT_TRUE(reader.open("", stream.get(), 0));
    EXPECT_EQ(reader.getDataSize(), 24u);
    const auto result = readFloat(reader, 2);
    // Two stereo frames are requested, so four zeroed values come back with none delivered.
    EXPECT_EQ(result.delivered, 0u);
    EXPECT_EQ(result.values, std::vector<float>(4, 0.0f));
}
