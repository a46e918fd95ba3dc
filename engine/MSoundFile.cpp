#include "engine/MSoundFile.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace
{
// Windows file names take 256 UTF-16 code units including the terminating NUL; a longer
// path is refused on every system so that an instrument behaves the same everywhere.
constexpr std::size_t maxPathUtf16Units = 256;

// Frames copied per step by writeEmbedded: a bounded buffer whatever the sample's length.
constexpr std::uint64_t embedCopyFrames = 16384;

/** Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one. */
std::size_t utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool isContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

/** UTF-16 code units of a UTF-8 text; each malformed byte counts as one replacement unit. */
std::size_t utf16Length(const std::string& text)
{
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t length = utf8SequenceLength(static_cast<unsigned char>(text[i]));
        bool wellFormed = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k)
            wellFormed = isContinuationByte(static_cast<unsigned char>(text[i + k]));
        if (!wellFormed)
        {
            ++units;
            ++i;
            continue;
        }
        units += length == 4 ? 2 : 1; // a code point beyond the BMP takes a surrogate pair
        i += length;
    }
    return units;
}

std::int32_t decodeInt32(const unsigned char* bytes)
{
    const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

std::int64_t decodeInt64(const unsigned char* bytes)
{
    const std::uint64_t low = static_cast<std::uint32_t>(decodeInt32(bytes));
    const std::uint64_t high = static_cast<std::uint32_t>(decodeInt32(bytes + 4));
    return static_cast<std::int64_t>(low | high << 32);
}

void encodeInt32(unsigned char* bytes, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void encodeInt64(unsigned char* bytes, std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::uint64_t readInto(MSoundFile& reader, std::int16_t* destination, std::uint64_t frames)
{
    return reader.readFrames16(destination, frames);
}

std::uint64_t readInto(MSoundFile& reader, float* destination, std::uint64_t frames)
{
    return reader.readFramesFloat(destination, frames);
}

/** Writes the open reader's whole sample as a block of Sample values. */
template <typename Sample> void copyAsEmbeddedBlock(MSoundFile& reader, std::FILE* out)
{
    const std::int32_t channels = reader.getNumChannels();
    if (channels < 1 || channels > 2)
        return;
    // The buffer comes first: a block header without its frames would corrupt the output.
    const std::size_t bufferValues =
        static_cast<std::size_t>(embedCopyFrames) * static_cast<std::size_t>(channels);
    std::unique_ptr<Sample[]> buffer(new (std::nothrow) Sample[bufferValues]);
    if (!buffer)
        return;

    EmbeddedSampleHeader header;
    header.bytesPerSample = static_cast<std::int32_t>(sizeof(Sample));
    header.sampleRate = reader.getSampleRate();
    header.channels = channels;
    header.frames = static_cast<std::int64_t>(reader.getNumFrames());
    if (!writeEmbeddedSampleHeader(out, header))
        return;

    reader.seekFrame(0);
    const std::uint64_t frameBytes = sizeof(Sample) * static_cast<std::uint64_t>(channels);
    for (std::uint64_t done = 0; done < reader.getNumFrames();)
    {
        const std::uint64_t count = std::min(embedCopyFrames, reader.getNumFrames() - done);
        readInto(reader, buffer.get(), count); // a short read is zero-filled
        if (std::fwrite(buffer.get(), frameBytes, count, out) != count)
            return;
        done += count;
    }
}
} // namespace

std::FILE* openFileUtf8(const std::string& path)
{
    if (utf16Length(path) + 1 > maxPathUtf16Units)
        return nullptr;
    return trov::openFileUtf8(path.c_str(), "rb");
}

std::int64_t embeddedSampleDataBytes(const EmbeddedSampleHeader& header)
{
    const bool knownWidth = header.bytesPerSample == 2 || header.bytesPerSample == 4;
    const bool knownChannels = header.channels == 1 || header.channels == 2;
    if (!knownWidth || !knownChannels || header.sampleRate <= 0 || header.frames < 0)
        return -1;
    const std::int64_t frameBytes = std::int64_t(header.bytesPerSample) * header.channels;
    if (header.frames > std::numeric_limits<std::int64_t>::max() / frameBytes)
        return -1;
    return header.frames * frameBytes;
}

bool readEmbeddedSampleHeader(std::FILE* in, EmbeddedSampleHeader& header)
{
    unsigned char bytes[embeddedSampleHeaderBytes];
    if (in == nullptr || std::fread(bytes, 1, sizeof bytes, in) != sizeof bytes)
        return false;
    header.bytesPerSample = decodeInt32(bytes);
    header.sampleRate = decodeInt32(bytes + 4);
    header.channels = decodeInt32(bytes + 8);
    header.reserved = decodeInt32(bytes + 12);
    header.frames = decodeInt64(bytes + 16);
    return true;
}

bool writeEmbeddedSampleHeader(std::FILE* out, const EmbeddedSampleHeader& header)
{
    unsigned char bytes[embeddedSampleHeaderBytes];
    encodeInt32(bytes, header.bytesPerSample);
    encodeInt32(bytes + 4, header.sampleRate);
    encodeInt32(bytes + 8, header.channels);
    encodeInt32(bytes + 12, header.reserved);
    encodeInt64(bytes + 16, header.frames);
    return out != nullptr && std::fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
}

void MSoundFile::writeEmbedded(std::FILE* out, std::int32_t bytesPerSample)
{
    if (out == nullptr || (bytesPerSample != 2 && bytesPerSample != 4))
        return;
    const bool openedHere = !isOpen();
    if (openedHere && !open(getPath(), nullptr, 0))
        return;
    if (bytesPerSample == 2)
        copyAsEmbeddedBlock<std::int16_t>(*this, out);
    else
        copyAsEmbeddedBlock<float>(*this, out);
    if (openedHere)
        close();
}

std::string MSoundFile::getFileName()
{
    // Sample paths are Windows paths: only a backslash separates folders.
    const std::string path = getPath();
    const std::size_t separator = path.rfind('\\');
    fileName = separator == std::string::npos ? std::string() : path.substr(separator + 1);
    return fileName;
}

std::int64_t MSoundFile::streamLength(std::FILE* stream)
{
    if (stream == nullptr || std::fseek(stream, 0, SEEK_END) != 0)
        return -1;
    const long length = std::ftell(stream);
    return length < 0 ? -1 : static_cast<std::int64_t>(length);
}

bool MSoundFile::seekStream(std::FILE* stream, std::uint64_t offset)
{
    // The C stream API addresses files with long; a position it cannot express is refused.
    if (stream == nullptr || offset > static_cast<std::uint64_t>(LONG_MAX))
        return false;
    return std::fseek(stream, static_cast<long>(offset), SEEK_SET) == 0;
}
