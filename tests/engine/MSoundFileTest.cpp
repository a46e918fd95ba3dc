/*
 * Tests the shared sound-file layer: opening files by UTF-8 path with a length limit counted in
 * UTF-16 units, taking the file name from a backslash path, and writing any reader's frames as an
 * embedded block. copyAsEmbedded drives the write into a temporary stream, then parses the header
 * and reads the frames back through MEmbeddedSoundFile. Each copy test compares what the source
 * reader delivered with what the block holds, and the failure cases check that nothing at all is
 * written.
 */
#include "engine/MSoundFile.h"
#include "engine/MEmbeddedSoundFile.h"
#include "engine/MWaveFile.h"

#include "tests/engine/SampleFileTesting.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

using namespace sampletest;
using namespace trov::test;

namespace
{
/** A reader whose only behaviour is the path it reports, for the shared file-name rule. */
class PathOnlyReader : public MWaveFile
{
public:
    explicit PathOnlyReader(std::string path) : path(std::move(path)) {}
    std::string getPath() const override { return path; }

private:
    std::string path;
};
} // namespace

TEST(openFileUtf8, OpensExistingFilesOnly)
{
    TempFolder folder;
    const std::string path = folder.write("x.bin", {1, 2, 3});
    FilePtr file(openFileUtf8(path));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file.get()), 1);
    EXPECT_EQ(openFileUtf8(folder.path() + "/missing.bin"), nullptr);
    EXPECT_EQ(openFileUtf8(""), nullptr);
}

TEST(openFileUtf8, RefusesPathsLongerThan255Utf16Units)
{
    // The limit counts UTF-16 code units, not bytes: a character beyond the BMP takes two
    // units and four bytes, an accented letter one unit and two bytes.
    struct LengthCase
    {
        const char* name;
        std::string lead; // then ASCII up to the length
        std::size_t leadUnits;
        std::size_t units;
        bool opens;
    };
    TempFolder folder;
    const std::string base = folder.path() + "/";
    for (const LengthCase& row :
         {LengthCase{"ASCII, 255 units", "", 0, 255, true},
          LengthCase{"ASCII, 256 units", "", 0, 256, false},
          LengthCase{"emoji, 255 units", "\xF0\x9F\x98\x80", 2, 255, true},
          LengthCase{"emoji, 256 units", "\xF0\x9F\x98\x80", 2, 256, false},
          LengthCase{"accents, 255 units", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, 255, true}})
    {
        SCOPED_TRACE(row.name);
        // Units left for ASCII after the folder path and the lead: with a 20-character folder and
        // the four-byte lead, 255 - 20 - 2 = 233 letters make a 257-byte path that still opens.
        const std::size_t asciiUnits = row.units - base.size() - row.leadUnits;
        const std::string path = base + row.lead + std::string(asciiUnits, 'a');
        ASSERT_TRUE(writeBytesToFile(path, {0}));
        FilePtr file(openFileUtf8(path));
        // A null result is the refusal; every path was written first, so a missing file cannot be
        // the cause.
        EXPECT_EQ(file != nullptr, row.opens);
    }
}

TEST(MSoundFile, FileNameIsTheTextAfterTheLastBackslash)
{
    struct NameCase
    {
        const char* path;
        const char* name;
    };
    // Only a backslash separates: no backslash, forward slashes only, or a trailing backslash all
    // give an empty name.
    for (const NameCase& row :
         {NameCase{"C:\\Samples\\Piano\\b.wav", "b.wav"}, NameCase{"\\b.wav", "b.wav"},
          NameCase{"b.wav", ""}, NameCase{"Samples/b.wav", ""}, NameCase{"C:\\Samples\\", ""},
          NameCase{"", ""}})
    {
        SCOPED_TRACE(row.path);
        PathOnlyReader reader(row.path);
        EXPECT_EQ(reader.getFileName(), row.name);
    }
}

namespace
{
struct EmbeddedCopy
{
    EmbeddedSampleHeader header;
    std::vector<std::int16_t> values16;
    std::vector<float> valuesFloat;
    // Measured before the header is parsed, so it is reported even when the block cannot be read
    // back.
    std::size_t bytesWritten = 0;
};

/** Lets the reader write itself as an embedded block and reads that block back. */
EmbeddedCopy copyAsEmbedded(MSoundFile& source, std::int32_t width)
{
    EmbeddedCopy copy;
    const FilePtr out(std::tmpfile());
    source.writeEmbedded(out.get(), width);
    copy.bytesWritten = contentsOf(out.get()).size();
    // Back to byte 0 so the header parse and the reader both start at the beginning of the block.
    std::rewind(out.get());
    // An empty or malformed block returns with no values, leaving only bytesWritten to check.
    if (!readEmbeddedSampleHeader(out.get(), copy.header))
        return copy;
    MEmbeddedSoundFile reader;
    if (!reader.open("", out.get(), 0))
        return copy;
    const std::uint64_t frames = reader.getNumFrames();
    // Width 2 holds 16-bit samples and is read back as such; width 4 is read back as floats.
    if (width == 2)
        copy.values16 = read16(reader, frames).values;
    else
        copy.valuesFloat = readFloat(reader, frames).values;
    return copy;
}
} // namespace

TEST(MSoundFile, WaveFileCopiedAsEmbeddedBlockReadsTheSame)
{
    // Long enough to be copied in several steps.
    constexpr std::uint64_t frames = 40000;
    std::vector<std::int32_t> stored(frames * 2);
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<std::int32_t>((i * 7919) % 16777216) - 8388608;
    TempFolder folder;
    const std::string path = folder.write("copy.wav", makePcmWav(24, 2, stored, 48000));

    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    const auto expected16 = read16(wave, frames).values;
    wave.seekFrame(0);
    const auto expectedFloat = readFloat(wave, frames).values;
    // Closed here so that each copy below has to open the reader for itself.
    wave.close();

    for (std::int32_t width : {2, 4})
    {
        SCOPED_TRACE(width);
        const EmbeddedCopy copy = copyAsEmbedded(wave, width);
        // A 24-byte header then frames × 2 channels × width bytes: 24 + 40000 × 2 × 2 = 160024 for
        // width 2.
        EXPECT_EQ(copy.bytesWritten, 24 + frames * 2 * width);
        EXPECT_EQ(copy.header.bytesPerSample, width);
        EXPECT_EQ(copy.header.sampleRate, 48000);
        EXPECT_EQ(copy.header.channels, 2);
        EXPECT_EQ(copy.header.frames, static_cast<std::int64_t>(frames));
        EXPECT_EQ(copy.header.reserved, 0);
        if (width == 2)
        {
            EXPECT_EQ(copy.values16, expected16);
        }
        else
        {
            EXPECT_EQ(copy.valuesFloat, expectedFloat);
        }
        // The copy opened the closed reader for itself and closed it again.
        EXPECT_FALSE(wave.isOpen());
    }

    // An open reader stays open.
    wave.reopen();
    copyAsEmbedded(wave, 2);
    EXPECT_TRUE(wave.isOpen());
}

TEST(MSoundFile, EmbeddedBlockCopiedAsFloats)
{
    const FilePtr stream = streamHolding(embeddedBlock16(22050, 1, {16384, -8192}));
    MEmbeddedSoundFile block;
    ASSERT_TRUE(block.open("", stream.get(), 0));
    const EmbeddedCopy copy = copyAsEmbedded(block, 4);
    EXPECT_EQ(copy.header.sampleRate, 22050);
    // 16384 / 32768 = 0.5 and -8192 / 32768 = -0.25.
    EXPECT_EQ(copy.valuesFloat, (std::vector<float>{0.5f, -0.25f}));
}

TEST(MSoundFile, CopyWritesNothingItCannotComplete)
{
    TempFolder folder;
    const std::string path = folder.write("short.wav", makePcmWav(16, 1, {1, 2}));
    MWaveFile wave;
    ASSERT_TRUE(wave.open(path, nullptr, 0));
    // Widths 3 and 1 write nothing, not even a header.
    EXPECT_EQ(copyAsEmbedded(wave, 3).bytesWritten, 0u);
    EXPECT_EQ(copyAsEmbedded(wave, 1).bytesWritten, 0u);

    MWaveFile missing;
    missing.open(folder.path() + "/missing.wav", nullptr, 0);
    // A reader whose open failed writes nothing either.
    EXPECT_EQ(copyAsEmbedded(missing, 2).bytesWritten, 0u);

    // An embedded reader that was never opened has no path to open itself from.
    MEmbeddedSoundFile unopened;
    EXPECT_EQ(copyAsEmbedded(unopened, 2).bytesWritten, 0u);
}

TEST(MSoundFile, ZeroFrameSampleCopiesAsAHeaderOnly)
{
    TempFolder folder;
    MWaveFile wave;
    ASSERT_TRUE(wave.open(folder.write("empty.wav", makePcmWav(8, 2, {})), nullptr, 0));
    const EmbeddedCopy copy = copyAsEmbedded(wave, 4);
    // Zero frames still give the full 24-byte header, carrying the channel count.
    EXPECT_EQ(copy.bytesWritten, 24u);
    EXPECT_EQ(copy.header.frames, 0);
    EXPECT_EQ(copy.header.channels, 2);
}
