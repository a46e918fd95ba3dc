#include "engine/MWaveFile.h"

#include "platform/Mutex.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

namespace
{
// One conversion buffer for the whole process, zero until first used. Every engine instance
// and both the loader and the streaming thread read through it, so a read holds the lock
// for as long as it uses the buffer. The audio thread never reads sample files.
unsigned char scratch[waveScratchBytes];
trov::Mutex scratchLock;

constexpr std::uint64_t riffHeaderBytes = 12;
constexpr std::uint64_t chunkHeaderBytes = 8;
constexpr std::size_t formatFieldBytes = 16;
// A "smpl" chunk up to the end field of its first loop record.
constexpr std::size_t sampleChunkBytesRead = 52;
constexpr std::size_t unityNoteOffset = 12;
constexpr std::size_t loopCountOffset = 28;
constexpr std::size_t firstLoopStartOffset = 44;
constexpr std::size_t firstLoopEndOffset = 48;
constexpr std::uint16_t integerPcmFormat = 1;

bool hasId(const unsigned char* bytes, const char* id)
{
    return std::memcmp(bytes, id, 4) == 0;
}

std::uint16_t readU16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t readU32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

bool isSupportedBitDepth(std::uint16_t bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

/**
    Takes the format from the first 16 bytes of a "fmt " chunk. Only integer PCM of one or
    two channels, 8/16/24/32 bits, a usable rate and a block align that matches the samples
    is accepted: the reads size their pieces by the block align and step through them by
    channels × bytes per sample, so the two must agree.
*/
bool takeFormatChunk(const unsigned char* fields, MWaveFile::Layout& layout)
{
    const std::uint16_t formatTag = readU16(fields);
    const std::uint16_t channels = readU16(fields + 2);
    const std::uint32_t sampleRate = readU32(fields + 4);
    const std::uint16_t storedBlockAlign = readU16(fields + 12);
    const std::uint16_t bitsPerSample = readU16(fields + 14);
    if (formatTag != integerPcmFormat || channels < 1 || channels > 2)
        return false;
    if (!isSupportedBitDepth(bitsPerSample) || sampleRate == 0 || sampleRate > INT32_MAX)
        return false;
    const std::uint64_t frameBytes = std::uint64_t(channels) * (bitsPerSample / 8);
    const std::uint64_t blockAlign = storedBlockAlign == 0 ? frameBytes : storedBlockAlign;
    if (blockAlign != frameBytes)
        return false;

    layout.channels = channels;
    layout.sampleRate = static_cast<std::int32_t>(sampleRate);
    layout.blockAlign = blockAlign;
    layout.bytesPerSample = bitsPerSample / 8;
    return true;
}

/**
    Notes where the samples start and how many whole frames the file really holds: a size
    field that runs past the end of the file (a truncated or still-recording file) does not
    count. Samples met before any format have no frame size and count as no frames.
*/
void takeDataChunk(std::uint64_t bodyOffset, std::uint64_t bytesInFile, MWaveFile::Layout& layout)
{
    layout.dataOffset = bodyOffset;
    layout.frameCount = layout.blockAlign == 0 ? 0 : bytesInFile / layout.blockAlign;
}

/** Takes the unity note and the first loop, as far as the chunk holds them. */
void takeSampleChunk(const unsigned char* body, std::size_t bytesRead, MWaveFile::Layout& layout)
{
    if (bytesRead <= unityNoteOffset)
        return; // too short to say anything
    layout.sampleChunk = true;
    layout.unityNote = body[unityNoteOffset];
    if (bytesRead < firstLoopEndOffset + 4 || readU32(body + loopCountOffset) == 0)
        return;
    layout.loopFound = true;
    layout.loopStart = readU32(body + firstLoopStartOffset);
    layout.loopEnd = readU32(body + firstLoopEndOffset);
}

template <int Width> std::int32_t decodeSample(const unsigned char* bytes)
{
    if constexpr (Width == 1)
        return std::int32_t(bytes[0]) - 128; // unsigned, 128 is silence
    else if constexpr (Width == 2)
        return static_cast<std::int16_t>(readU16(bytes));
    else if constexpr (Width == 3)
    {
        const std::int32_t value =
            std::int32_t(bytes[0]) | std::int32_t(bytes[1]) << 8 | std::int32_t(bytes[2]) << 16;
        return (value & 0x800000) != 0 ? value - 0x1000000 : value;
    }
    else
        return static_cast<std::int32_t>(readU32(bytes));
}

template <int Width> std::int16_t toInt16Sample(std::int32_t sample)
{
    if constexpr (Width == 1)
        return static_cast<std::int16_t>(sample * 256);
    else
        // Integer division truncates toward zero, as the conversion is defined.
        return static_cast<std::int16_t>(sample / (std::int32_t(1) << (8 * Width - 16)));
}

template <int Width> float toFloatSample(std::int32_t sample)
{
    constexpr float fullScale = static_cast<float>(std::int64_t(1) << (8 * Width - 1));
    return static_cast<float>(sample) / fullScale;
}

template <int Width, typename Sample>
void convertSamples(const unsigned char* source, Sample* destination, std::size_t values)
{
    for (std::size_t i = 0; i < values; ++i)
    {
        const std::int32_t sample = decodeSample<Width>(source + i * Width);
        if constexpr (std::is_same_v<Sample, float>)
            destination[i] = toFloatSample<Width>(sample);
        else
            destination[i] = toInt16Sample<Width>(sample);
    }
}

template <typename Sample>
void convertSamples(std::int32_t width, const unsigned char* source, Sample* destination,
                    std::size_t values)
{
    switch (width)
    {
    case 1:
        convertSamples<1>(source, destination, values);
        break;
    case 2:
        convertSamples<2>(source, destination, values);
        break;
    case 3:
        convertSamples<3>(source, destination, values);
        break;
    case 4:
        convertSamples<4>(source, destination, values);
        break;
    default:
        break;
    }
}

} // namespace

MWaveFile::~MWaveFile()
{
    close();
}

bool MWaveFile::open(const std::string& path, std::FILE*, std::int64_t)
{
    close();
    filePath = path;
    return openStoredPath(0);
}

void MWaveFile::reopen()
{
    if (!opened)
        openStoredPath(everOpened ? channels : 0);
}

std::unique_ptr<MSoundFile> MWaveFile::openAnother() const
{
    if (!everOpened)
        return nullptr;
    std::unique_ptr<MWaveFile> another(new (std::nothrow) MWaveFile());
    if (another == nullptr)
        return nullptr;
    another->filePath = filePath;
    if (!another->openStoredPath(channels))
        return nullptr;
    return another;
}

void MWaveFile::close()
{
    if (file != nullptr)
        std::fclose(file);
    file = nullptr;
    opened = false;
}

bool MWaveFile::openStoredPath(std::int32_t requiredChannels)
{
    std::FILE* candidate = openFileUtf8(filePath);
    if (candidate == nullptr)
        return false;
    Layout layout;
    const bool usable = parseHeader(candidate, layout) &&
                        (requiredChannels == 0 || layout.channels == requiredChannels);
    if (!usable)
    {
        std::fclose(candidate);
        return false;
    }
    file = candidate;
    adopt(layout);
    opened = true;
    everOpened = true;
    return true;
}

bool MWaveFile::parseHeader(std::FILE* stream, Layout& layout)
{
    const std::int64_t length = streamLength(stream);
    unsigned char head[riffHeaderBytes];
    if (length < static_cast<std::int64_t>(riffHeaderBytes) || !seekStream(stream, 0) ||
        std::fread(head, 1, sizeof head, stream) != sizeof head)
        return false;
    if (!hasId(head, "RIFF") || !hasId(head + 8, "WAVE"))
        return false;
    layout.riffSize = readU32(head + 4);

    // 64-bit positions: no chunk size can wrap them, and the walk ends at the end of the
    // file whatever the RIFF size claims.
    const auto fileLength = static_cast<std::uint64_t>(length);
    const std::uint64_t walkEnd = std::min(8 + layout.riffSize, fileLength);
    bool formatFound = false;
    for (std::uint64_t position = riffHeaderBytes; position + chunkHeaderBytes <= walkEnd;)
    {
        unsigned char chunk[chunkHeaderBytes];
        if (!seekStream(stream, position) ||
            std::fread(chunk, 1, sizeof chunk, stream) != sizeof chunk)
            break;
        const std::uint64_t size = readU32(chunk + 4);
        const std::uint64_t body = position + chunkHeaderBytes;
        const std::uint64_t bytesInFile = std::min(size, fileLength - body);
        if (hasId(chunk, "fmt "))
        {
            unsigned char fields[formatFieldBytes];
            if (bytesInFile < sizeof fields ||
                std::fread(fields, 1, sizeof fields, stream) != sizeof fields)
                return false;
            if (!takeFormatChunk(fields, layout))
                return false;
            formatFound = true;
        }
        else if (hasId(chunk, "data"))
            takeDataChunk(body, bytesInFile, layout);
        else if (hasId(chunk, "smpl"))
        {
            unsigned char fields[sampleChunkBytesRead];
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytesInFile, sizeof fields));
            takeSampleChunk(fields, std::fread(fields, 1, wanted, stream), layout);
        }
        position = body + size + (size & 1); // an odd-sized chunk is followed by a pad byte
    }
    // Without a format the samples cannot be interpreted.
    return formatFound;
}

void MWaveFile::adopt(const Layout& layout)
{
    dataOffset = layout.dataOffset;
    sampleRate = layout.sampleRate;
    channels = layout.channels;
    sampleChunk = layout.sampleChunk;
    loopFound = layout.loopFound;
    bytesPerSample = layout.bytesPerSample;
    loopStart = layout.loopStart;
    loopEnd = layout.loopEnd;
    blockAlign = layout.blockAlign;
    riffSize = layout.riffSize;
    frameCount = layout.frameCount;
    unityNote = layout.unityNote;
    nextFrame = 0;
}

void MWaveFile::seekFrame(std::uint64_t frame)
{
    if (opened)
        nextFrame = std::min(frame, frameCount);
}

std::uint64_t MWaveFile::readFrames16(std::int16_t* destination, std::uint64_t frames)
{
    if (!opened || destination == nullptr)
        return 0;
    std::uint64_t delivered = 0;
    const std::uint64_t wanted = std::min(frames, framesLeft());
    if (wanted > 0 && seekStream(file, dataOffset + nextFrame * blockAlign))
        delivered = bytesPerSample == 2 ? readStored16(destination, wanted)
                                        : readConverted(destination, wanted);
    nextFrame += delivered;
    zeroFramesAfter(destination, delivered, frames, channels);
    return delivered;
}

std::uint64_t MWaveFile::readFramesFloat(float* destination, std::uint64_t frames)
{
    if (!opened || destination == nullptr)
        return 0;
    std::uint64_t delivered = 0;
    const std::uint64_t wanted = std::min(frames, framesLeft());
    if (wanted > 0 && seekStream(file, dataOffset + nextFrame * blockAlign))
        delivered = readConverted(destination, wanted);
    nextFrame += delivered;
    zeroFramesAfter(destination, delivered, frames, channels);
    return delivered;
}

std::uint64_t MWaveFile::readStored16(std::int16_t* destination, std::uint64_t frames)
{
    // Stored little-endian, as the engine's targets are.
    return std::fread(destination, blockAlign, frames, file);
}

template <typename Sample>
std::uint64_t MWaveFile::readConverted(Sample* destination, std::uint64_t frames)
{
    trov::ScopedLock lock(scratchLock);
    const std::uint64_t framesPerPiece = waveScratchBytes / blockAlign;
    const auto valuesPerFrame = static_cast<std::uint64_t>(channels);
    std::uint64_t delivered = 0;
    while (delivered < frames)
    {
        const std::uint64_t wanted = std::min(framesPerPiece, frames - delivered);
        const std::uint64_t got = std::fread(scratch, blockAlign, wanted, file);
        convertSamples(bytesPerSample, scratch, destination + delivered * valuesPerFrame,
                       static_cast<std::size_t>(got * valuesPerFrame));
        delivered += got;
        if (got < wanted)
            break;
    }
    return delivered;
}
