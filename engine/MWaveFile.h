#pragma once

#include "engine/MSoundFile.h"

#include <cstdint>
#include <cstdio>
#include <string>

/** Bytes of the process-wide buffer through which every converted WAV read passes. */
constexpr std::size_t waveScratchBytes = 264600;

/**
    Reads a RIFF/WAVE file of integer PCM samples of 8, 16, 24 or 32 bits in one or two
    channels, with the first loop and the unity note of its "smpl" chunk. The file is open
    only while it is read: the owner closes it after each use and reopens it, which parses
    the header again, so an instrument with thousands of samples does not hold thousands
    of open files.
*/
class MWaveFile : public MSoundFile
{
public:
    MWaveFile() = default;
    ~MWaveFile() override;

    /** Parses the file at path; container and offset are not used. */
    bool open(const std::string& path, std::FILE* container, std::int64_t offset) override;

    /**
        Opens the stored path again when closed. A file whose channel count changed since it
        was last opened is refused: buffers sized by the old count would overflow.
    */
    void reopen() override;
    void close() override;
    /** A reader of the stored path of its own, refused when the channel count changed. */
    std::unique_ptr<MSoundFile> openAnother() const override;

    std::uint64_t readFrames16(std::int16_t* destination, std::uint64_t frameCount) override;
    std::uint64_t readFramesFloat(float* destination, std::uint64_t frameCount) override;
    void seekFrame(std::uint64_t frame) override;

    bool isOpen() const override { return opened; }
    std::int32_t getSampleRate() const override { return sampleRate; }
    std::int32_t getNumChannels() const override { return channels; }
    std::uint64_t getNumFrames() const override { return frameCount; }
    std::uint64_t getDataSize() const override { return riffSize; }
    std::int32_t getBytesPerSample() const override { return bytesPerSample; }
    std::string getPath() const override { return filePath; }

    bool hasSampleChunk() const override { return sampleChunk; }
    bool hasLoop() const override { return loopFound; }
    std::int64_t getLoopStart() const override { return loopStart; }
    std::int64_t getLoopEnd() const override { return loopEnd; }
    std::uint8_t getUnityNote() const override { return unityNote; }

    /** What a successful parse of the header found; the reader takes it whole or not at all. */
    struct Layout
    {
        std::uint64_t dataOffset = 0;
        std::int32_t sampleRate = 44100;
        std::int32_t channels = 2;
        bool sampleChunk = false;
        bool loopFound = false;
        std::int32_t bytesPerSample = 0;
        std::int64_t loopStart = 0;
        std::int64_t loopEnd = 0;
        std::uint64_t blockAlign = 0;
        std::uint64_t riffSize = 0;
        std::uint64_t frameCount = 0;
        std::uint8_t unityNote = 0;
    };

private:
    bool openStoredPath(std::int32_t requiredChannels);
    static bool parseHeader(std::FILE* stream, Layout& layout);
    void adopt(const Layout& layout);
    std::uint64_t framesLeft() const { return frameCount - nextFrame; }
    template <typename Sample>
    std::uint64_t readConverted(Sample* destination, std::uint64_t frames);
    std::uint64_t readStored16(std::int16_t* destination, std::uint64_t frames);

    std::FILE* file = nullptr;
    std::uint64_t dataOffset = 0; // file offset of the "data" chunk's body
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 2;
    bool opened = false;
    bool sampleChunk = false;
    bool loopFound = false;
    std::int32_t bytesPerSample = 0;
    std::int64_t loopStart = 0; // as stored; owners check it against the sample
    std::int64_t loopEnd = 0;
    std::uint64_t blockAlign = 0;
    std::uint64_t riffSize = 0;
    std::uint64_t frameCount = 0; // what the "data" chunk holds within the file
    std::uint8_t unityNote = 0;
    std::string filePath;
    std::uint64_t nextFrame = 0; // frame the next read starts at; never above frameCount
    bool everOpened = false;     // channels holds the count a previous open reported
};
