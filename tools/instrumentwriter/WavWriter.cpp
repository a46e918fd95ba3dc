/*
 * Encodes little-endian integers and floats, the bodies of "fmt ", "data" and "smpl" chunks, and
 * embedded sample blocks. WavBuilder collects chunks in the order they are added, and build puts
 * the RIFF and WAVE header in front of them. makePcmWav uses the builder to write "fmt ", then
 * "data", then an optional "smpl". writeBytesToFile stores any of these images on disk.
 */
#include "tools/instrumentwriter/WavWriter.h"

#include <cstdio>
#include <cstring>

namespace trov::test
{
namespace
{
void appendId(Bytes& bytes, const std::string& id)
{
    // Ids are cut or padded to four bytes with spaces, so "fmt" becomes "fmt ".
    for (std::size_t i = 0; i < 4; ++i)
        bytes.push_back(i < id.size() ? static_cast<unsigned char>(id[i]) : ' ');
}

void appendBytes(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void appendSample(Bytes& bytes, int bitsPerSample, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    // Writes the lowest bitsPerSample / 8 bytes, low byte first: -1 at 24 bits gives FF FF FF, and
    // 128 at 8 bits gives 80.
    for (int i = 0; i < bitsPerSample / 8; ++i)
        bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}
} // namespace

void appendU16(Bytes& bytes, std::uint16_t value)
{
    // Low byte first; appendU32 and appendI64 build on this order by writing their low halves
    // first.
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}

void appendU32(Bytes& bytes, std::uint32_t value)
{
    appendU16(bytes, static_cast<std::uint16_t>(value));
    appendU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

void appendI64(Bytes& bytes, std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    appendU32(bytes, static_cast<std::uint32_t>(bits));
    appendU32(bytes, static_cast<std::uint32_t>(bits >> 32));
}

void appendFloat(Bytes& bytes, float value)
{
    std::uint32_t bits;
    // Copies the float's bit pattern unchanged rather than converting its value.
    std::memcpy(&bits, &value, sizeof bits);
    appendU32(bytes, bits);
}

Bytes formatChunkBody(const WavFormat& format)
{
    // Two channels of 16 bits make 4 bytes per frame; the byte rate written below is sampleRate ×
    // blockAlign, so 44100 × 4 = 176400. A given blockAlign changes the byte rate too.
    const auto frameBytes =
        static_cast<std::uint16_t>(format.channels * (format.bitsPerSample / 8));
    const std::uint16_t blockAlign = format.blockAlign.value_or(frameBytes);
    Bytes body;
    appendU16(body, format.formatTag);
    appendU16(body, format.channels);
    appendU32(body, format.sampleRate);
    appendU32(body, format.sampleRate * blockAlign);
    appendU16(body, blockAlign);
    appendU16(body, format.bitsPerSample);
    // Adds a zero extension size, giving an 18-byte body instead of 16.
    if (format.extensionSize)
        appendU16(body, 0);
    return body;
}

Bytes pcmSampleBytes(int bitsPerSample, const std::vector<std::int32_t>& samples)
{
    Bytes bytes;
    for (std::int32_t sample : samples)
        appendSample(bytes, bitsPerSample, sample);
    return bytes;
}

Bytes sampleChunkBody(std::uint8_t unityNote, const std::vector<SampleLoop>& loops)
{
    Bytes body;
    appendU32(body, 0);     // manufacturer
    appendU32(body, 0);     // product
    appendU32(body, 22675); // sample period in ns
    appendU32(body, unityNote);
    appendU32(body, 0); // pitch fraction
    appendU32(body, 0); // SMPTE format
    appendU32(body, 0); // SMPTE offset
    // The body is 36 bytes, plus 24 bytes for each loop.
    appendU32(body, static_cast<std::uint32_t>(loops.size()));
    appendU32(body, 0); // sampler data bytes
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        appendU32(body, static_cast<std::uint32_t>(i)); // identifier
        appendU32(body, 0);                             // forward loop
        appendU32(body, loops[i].start);
        appendU32(body, loops[i].end);
        appendU32(body, 0); // fraction
        appendU32(body, 0); // play count: endless
    }
    return body;
}

WavBuilder& WavBuilder::chunk(const std::string& id, const Bytes& body)
{
    appendId(chunks, id);
    appendU32(chunks, static_cast<std::uint32_t>(body.size()));
    appendBytes(chunks, body);
    // The pad byte follows the body but is not counted in the size field.
    if (body.size() % 2 != 0)
        chunks.push_back(0);
    return *this;
}

WavBuilder& WavBuilder::chunkClaiming(const std::string& id, std::uint32_t declaredSize,
                                      const Bytes& body)
{
    appendId(chunks, id);
    appendU32(chunks, declaredSize);
    // The body goes in as given, with no pad, so the declared size may disagree with the bytes
    // that follow.
    appendBytes(chunks, body);
    return *this;
}

WavBuilder& WavBuilder::riffSize(std::uint32_t size)
{
    riffSizeOverride = size;
    return *this;
}

Bytes WavBuilder::build() const
{
    Bytes bytes;
    appendId(bytes, "RIFF");
    // Without an override the size counts "WAVE" (4 bytes) plus every chunk with its header and
    // padding: a 16-byte "fmt " body and an 8-byte "data" body give 4 + 24 + 16 = 44, in a 52-byte
    // file.
    appendU32(bytes, riffSizeOverride.value_or(static_cast<std::uint32_t>(4 + chunks.size())));
    appendId(bytes, "WAVE");
    appendBytes(bytes, chunks);
    return bytes;
}

Bytes makePcmWav(const PcmWav& wav)
{
    WavBuilder builder;
    builder.chunk("fmt ", formatChunkBody(wav.format));
    builder.chunk("data", pcmSampleBytes(wav.format.bitsPerSample, wav.samples));
    // A "smpl" chunk is written only when a unity note is set; loops are ignored without one.
    if (wav.unityNote)
        builder.chunk("smpl", sampleChunkBody(*wav.unityNote, wav.loops));
    return builder.build();
}

Bytes makePcmWav(int bitsPerSample, int channels, const std::vector<std::int32_t>& samples,
                 std::uint32_t sampleRate)
{
    PcmWav wav;
    wav.format.bitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
    wav.format.channels = static_cast<std::uint16_t>(channels);
    wav.format.sampleRate = sampleRate;
    wav.samples = samples;
    return makePcmWav(wav);
}

bool writeBytesToFile(const std::string& path, const Bytes& bytes)
{
    // "wb" empties any existing file. An empty image skips fwrite, and the result of fclose counts
    // too, since buffered bytes are written out there.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

Bytes embeddedBlockHeader(std::int32_t bytesPerSample, std::int32_t sampleRate,
                          std::int32_t channels, std::int64_t frames)
{
    Bytes bytes;
    appendU32(bytes, static_cast<std::uint32_t>(bytesPerSample));
    appendU32(bytes, static_cast<std::uint32_t>(sampleRate));
    appendU32(bytes, static_cast<std::uint32_t>(channels));
    // 24 bytes in all: three 32-bit fields, a zero 32-bit field, then a 64-bit frame count.
    appendU32(bytes, 0);
    appendI64(bytes, frames);
    return bytes;
}

Bytes embeddedBlock16(std::int32_t sampleRate, std::int32_t channels,
                      const std::vector<std::int16_t>& samples)
{
    // The frame count comes from integer division, so channels must not be zero. Five samples in
    // stereo count as 2 frames, but all five samples are still appended.
    Bytes bytes = embeddedBlockHeader(2, sampleRate, channels,
                                      static_cast<std::int64_t>(samples.size()) / channels);
    for (std::int16_t sample : samples)
        appendU16(bytes, static_cast<std::uint16_t>(sample));
    return bytes;
}

Bytes embeddedBlockFloat(std::int32_t sampleRate, std::int32_t channels,
                         const std::vector<float>& samples)
{
    // Like embeddedBlock16, but each sample takes 4 bytes, which the header's first field states.
    Bytes bytes = embeddedBlockHeader(4, sampleRate, channels,
                                      static_cast<std::int64_t>(samples.size()) / channels);
    for (float sample : samples)
        appendFloat(bytes, sample);
    return bytes;
}
} // namespace trov::test
