/*
 * Tests how a host state chunk is split into a path ending in NUL and the state block that follows
 * it. Chunks that lack the NUL, hold a path that is not valid UTF-8, or come with a null pointer
 * or a size of zero or less are refused. Paths are cut at a character boundary before they go into
 * a chunk. The StateBlock reader is checked so that its counts and group checks never reach past
 * the block it was given.
 */
#include "processor/HostStateChunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}
} // namespace

TEST(HostStateChunk, SplitsPathAndStateBlock)
{
    // The path is everything before the first NUL, and every byte after that NUL becomes the state
    // block.
    std::vector<char> chunk = bytes(std::string("/i/a.pnq") + '\0' + "xyz");
    const auto parts = HostStateChunk::split(chunk.data(), static_cast<std::int64_t>(chunk.size()));
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->path, juce::String("/i/a.pnq"));
    EXPECT_EQ(parts->stateBlock.toString(), juce::String("xyz"));
}

TEST(HostStateChunk, RefusesChunksItCannotReadSafely)
{
    const struct
    {
        const char* what;
        std::string chunk;
    } cases[] = {
        {"no terminating zero", "/i/a.pnq"},
        {"invalid UTF-8 path", std::string("/i/\xff\xfe.pnq") + '\0'},
        {"truncated UTF-8 sequence", std::string("/i/\xc3") + '\0'},
        {"overlong slash", std::string("/i/\xc0\xaf.pnq") + '\0'},
        {"surrogate", std::string("/i/\xed\xa0\x80.pnq") + '\0'},
        {"above U+10FFFF", std::string("/i/\xf4\x90\x80\x80.pnq") + '\0'},
    };
    // Each case either has no NUL to end the path or a path that is not valid UTF-8, so split
    // returns an empty optional rather than a partial result.
    for (const auto& c : cases)
        EXPECT_FALSE(
            HostStateChunk::split(c.chunk.data(), static_cast<std::int64_t>(c.chunk.size()))
                .has_value())
            << c.what;
    // A null pointer with a positive size is refused, and so is a real buffer whose size is zero
    // or negative.
    EXPECT_FALSE(HostStateChunk::split(nullptr, 10).has_value());
    const char one = 'a';
    EXPECT_FALSE(HostStateChunk::split(&one, 0).has_value());
    EXPECT_FALSE(HostStateChunk::split(&one, -5).has_value());
}

TEST(HostStateChunk, LongPathsAreCutAtACharacterBoundary)
{
    // 4094 ASCII bytes then a two-byte character: it would end at byte 4096, leaving no room
    // for the NUL, so it goes whole.
    const juce::String path =
        juce::String::repeatedString("a", 4094) + juce::String::fromUTF8("\xc3\xa9") + "tail";
    const std::string cut = HostStateChunk::pathBytesForChunk(path);
    EXPECT_EQ(cut.size(), 4094u);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(cut.data(), static_cast<int>(cut.size())));

    // A path made only of single-byte characters is cut to 4095 bytes, leaving the last of 4096
    // bytes for the NUL.
    EXPECT_EQ(HostStateChunk::pathBytesForChunk(juce::String::repeatedString("b", 5000)).size(),
              4095u);
    // Paths that already fit are kept byte for byte.
    EXPECT_EQ(HostStateChunk::pathBytesForChunk("/short").size(), 6u);
}

TEST(HostStateChunk, StateBlockReadsStayWithinTheBlock)
{
    // The block holds 600 zero bytes, which is the smallest size that still counts as having the
    // fixed part, as the 599-byte block below shows.
    juce::MemoryBlock block(600, true);
    const std::int32_t count = 3;
    std::memcpy(static_cast<char*>(block.getData()) + 592, &count, 4);
    const HostStateChunk::StateBlock reader(block);
    EXPECT_TRUE(reader.hasFixedPart());
    // The group count is read as a 32-bit int from offset 592 inside the fixed part.
    EXPECT_EQ(reader.groupCount(), 3);
    // Three groups need bytes past the fixed part, and a 600-byte block has none. Zero groups fit,
    // and a negative count or the largest int is refused rather than turned into a size.
    EXPECT_FALSE(reader.holdsGroups(3));
    EXPECT_TRUE(reader.holdsGroups(0));
    EXPECT_FALSE(reader.holdsGroups(-1));
    EXPECT_FALSE(reader.holdsGroups(std::numeric_limits<std::int32_t>::max()));

    juce::MemoryBlock shortBlock(599, true);
    const HostStateChunk::StateBlock shortReader(shortBlock);
    EXPECT_FALSE(shortReader.hasFixedPart());
    // Without the fixed part the reader returns defaults, 0 groups and current group -1, instead
    // of reading the short block.
    EXPECT_EQ(shortReader.groupCount(), 0);
    EXPECT_EQ(shortReader.currentGroup(), -1);
}
