#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/*
    Sample fixtures made from scratch: RIFF/WAVE images built chunk by chunk (so a test can
    add odd-sized, misplaced or lying chunks) and embedded sample blocks.
*/

namespace trov::test
{
using Bytes = std::vector<unsigned char>;

void appendU16(Bytes& bytes, std::uint16_t value);
void appendU32(Bytes& bytes, std::uint32_t value);
void appendI64(Bytes& bytes, std::int64_t value);
void appendFloat(Bytes& bytes, float value);

/** The fields of a "fmt " chunk. */
struct WavFormat
{
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 44100;
    std::uint16_t bitsPerSample = 16;
    std::optional<std::uint16_t> blockAlign; // none: channels × bytes per sample
    bool extensionSize = false;              // 18-byte chunk ending in a zero extension size
};

struct SampleLoop
{
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

/** Body of a "fmt " chunk. */
Bytes formatChunkBody(const WavFormat& format);

/**
    Interleaved samples stored at bitsPerSample (8, 16, 24 or 32), little-endian. Values are
    taken in the stored range: 0..255 for 8 bits (128 is silence), signed otherwise.
*/
Bytes pcmSampleBytes(int bitsPerSample, const std::vector<std::int32_t>& samples);

/** Body of a "smpl" chunk with the unity note and the loops given. */
Bytes sampleChunkBody(std::uint8_t unityNote, const std::vector<SampleLoop>& loops);

/** A RIFF/WAVE image assembled from chunks in the order they are added. */
class WavBuilder
{
public:
    /** Adds a chunk whose size field is the body's length; an odd body gets its pad byte. */
    WavBuilder& chunk(const std::string& id, const Bytes& body);

    /** Adds a chunk whose size field says declaredSize whatever the body holds; no pad. */
    WavBuilder& chunkClaiming(const std::string& id, std::uint32_t declaredSize, const Bytes& body);

    /** Replaces the RIFF size field, which otherwise covers exactly the chunks added. */
    WavBuilder& riffSize(std::uint32_t size);

    Bytes build() const;

private:
    Bytes chunks;
    std::optional<std::uint32_t> riffSizeOverride;
};

/** What an ordinary PCM file holds; the "smpl" chunk follows "data", as editors write it. */
struct PcmWav
{
    WavFormat format;
    std::vector<std::int32_t> samples;     // interleaved, in the stored range
    std::optional<std::uint8_t> unityNote; // set: a "smpl" chunk is written
    std::vector<SampleLoop> loops;
};

Bytes makePcmWav(const PcmWav& wav);

/** A plain PCM file: "fmt " and "data" only. */
Bytes makePcmWav(int bitsPerSample, int channels, const std::vector<std::int32_t>& samples,
                 std::uint32_t sampleRate = 44100);

/** Writes bytes to a file, replacing it; false when the file cannot be written. */
bool writeBytesToFile(const std::string& path, const Bytes& bytes);

/** The 24-byte head of an embedded sample block. */
Bytes embeddedBlockHeader(std::int32_t bytesPerSample, std::int32_t sampleRate,
                          std::int32_t channels, std::int64_t frames);

/** A whole embedded block of 16-bit samples; frames = samples / channels. */
Bytes embeddedBlock16(std::int32_t sampleRate, std::int32_t channels,
                      const std::vector<std::int16_t>& samples);

/** A whole embedded block of float samples; frames = samples / channels. */
Bytes embeddedBlockFloat(std::int32_t sampleRate, std::int32_t channels,
                         const std::vector<float>& samples);
} // namespace trov::test
