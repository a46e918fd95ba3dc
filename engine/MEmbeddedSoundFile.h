#pragma once

#include "engine/MSoundFile.h"

#include <cstdint>
#include <cstdio>
#include <string>

/**
    Reads a sample block stored inside an instrument file: an EmbeddedSampleHeader followed
    by 16-bit integer or 32-bit float frames. The stream belongs to the instrument, which
    keeps it open for as long as its zones play; every embedded reader of the instrument
    shares it, so each read positions the stream at its own frame first.
*/
class MEmbeddedSoundFile : public MSoundFile
{
public:
    MEmbeddedSoundFile() = default;

    /**
        Reads the header at offset in container; path is not used. A header that does not
        describe a block lying wholly inside the stream is refused before anything is read
        from the block.
    */
    bool open(const std::string& path, std::FILE* container, std::int64_t offset) override;

    // The block is opened once and stays open: the stream is not this reader's to close.
    void reopen() override {}
    void close() override {}

    std::uint64_t readFrames16(std::int16_t* destination, std::uint64_t frameCount) override;
    std::uint64_t readFramesFloat(float* destination, std::uint64_t frameCount) override;
    void seekFrame(std::uint64_t frame) override;

    bool isOpen() const override { return opened; }
    std::int32_t getSampleRate() const override { return header.sampleRate; }
    std::int32_t getNumChannels() const override { return header.channels; }
    std::uint64_t getNumFrames() const override
    {
        return static_cast<std::uint64_t>(header.frames);
    }
    std::uint64_t getDataSize() const override;
    std::int32_t getBytesPerSample() const override { return header.bytesPerSample; }
    std::string getPath() const override { return fileName; } // a block has no path of its own

private:
    std::uint64_t frameBytes() const;
    std::uint64_t framesLeft() const { return getNumFrames() - nextFrame; }
    std::uint64_t readStored(void* destination, std::uint64_t frames);

    std::FILE* file = nullptr; // borrowed from the instrument
    std::int64_t blockOffset = 0;
    bool opened = false;
    EmbeddedSampleHeader header;
    std::uint64_t nextFrame = 0; // frame the next read starts at; never above the frame count
};
