/*
 * Helpers for the sample-reader tests. streamHolding puts bytes into an anonymous temporary stream
 * and rewinds it, and contentsOf reads a stream back from its start. read16 and readFloat fill the
 * destination with a sentinel before the reader writes into it, so a test can tell the values the
 * reader wrote from the ones it left alone. prefix and suffixFrom cut that result at bounds
 * clamped to its size.
 */
#pragma once

#include "engine/MSoundFile.h"
#include "tests/support/TempFolder.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Helpers shared by the sample-reader tests.
namespace sampletest
{
using trov::test::Bytes;
using TempFolder = trov::test::TempFolder;

struct FileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file != nullptr)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/** An anonymous read-write stream holding bytes, positioned at its start. */
inline FilePtr streamHolding(const Bytes& bytes)
{
    // std::tmpfile can fail; the empty pointer is then returned as it is, with no write and no
    // rewind.
    FilePtr stream(std::tmpfile());
    // An empty byte vector writes nothing and leaves an empty stream.
    if (stream && !bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
    // The write leaves the position at the end, so the rewind lets a reader start at byte 0.
    if (stream)
        std::rewind(stream.get());
    return stream;
}

/** Everything a stream holds. */
inline Bytes contentsOf(std::FILE* stream)
{
    Bytes bytes;
    // Reads from the start wherever the stream stood, and leaves the position at its end.
    std::rewind(stream);
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream))
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

template <typename Sample> struct ReadResult
{
    std::uint64_t delivered = 0;
    std::vector<Sample> values; // frames asked × channels
};

/** Reads frames from the reader's position into a destination pre-filled with a sentinel. */
inline ReadResult<std::int16_t> read16(MSoundFile& reader, std::uint64_t frames,
                                       std::int16_t sentinel = 0x5A5A)
{
    ReadResult<std::int16_t> result;
    // Sized frames × channels. For example, asking for 10 stereo frames when 6 are delivered
    // leaves values 12 to 19 at the sentinel.
    result.values.assign(frames * reader.getNumChannels(), sentinel);
    result.delivered = reader.readFrames16(result.values.data(), frames);
    return result;
}

inline ReadResult<float> readFloat(MSoundFile& reader, std::uint64_t frames,
                                   float sentinel = 123.0f)
{
    ReadResult<float> result;
    result.values.assign(frames * reader.getNumChannels(), sentinel);
    result.delivered = reader.readFramesFloat(result.values.data(), frames);
    return result;
}

template <typename Sample>
std::vector<Sample> prefix(const std::vector<Sample>& values, std::size_t count)
{
    // A count past the size is clamped, so it returns the whole vector rather than reading out of
    // range.
    return std::vector<Sample>(values.begin(), values.begin() + std::min(count, values.size()));
}

template <typename Sample>
std::vector<Sample> suffixFrom(const std::vector<Sample>& values, std::size_t first)
{
    return std::vector<Sample>(values.begin() + std::min(first, values.size()), values.end());
}
} // namespace sampletest
