#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

/*
    The sample readers' shared interface. A reader reports its source's format and delivers
    interleaved frames (left, right for two channels) as 16-bit integers or as floats, whatever
    the stored width; a destination for n frames holds n × channels values. Sources come from
    users and the internet, so every reader refuses what it cannot read safely and never
    indexes past its sample data.
*/

/**
    Opens a file named by a UTF-8 path for reading in binary mode; null when it is missing or
    unreadable, or when the path is longer than the 255 UTF-16 code units (plus the NUL)
    that the host system's file names allow.
*/
std::FILE* openFileUtf8(const std::string& path);

/** The head of a sample block stored inside an instrument file; the frames follow it. */
struct EmbeddedSampleHeader
{
    std::int32_t bytesPerSample = 0; // 2: 16-bit signed integers, 4: 32-bit floats
    std::int32_t sampleRate = 0;     // Hz
    std::int32_t channels = 0;       // 1 or 2
    std::int32_t reserved = 0;       // written as zero, ignored on reading
    std::int64_t frames = 0;
};

/** Bytes an EmbeddedSampleHeader takes in a file (little-endian, no padding). */
constexpr std::int64_t embeddedSampleHeaderBytes = 24;

/**
    Bytes of sample data that follow a header: frames × channels × bytesPerSample. Returns -1
    for a header no reader accepts (a width other than 2 or 4, channels outside 1..2, a rate
    that is not positive, a negative frame count, or a size beyond 64 bits), so a caller can
    step over a block without trusting its header.
*/
std::int64_t embeddedSampleDataBytes(const EmbeddedSampleHeader& header);

/** Reads a header at the stream's position; false when the stream ends first. */
bool readEmbeddedSampleHeader(std::FILE* in, EmbeddedSampleHeader& header);

/** Writes a header at the stream's position; false when the stream refuses the bytes. */
bool writeEmbeddedSampleHeader(std::FILE* out, const EmbeddedSampleHeader& header);

class MSoundFile
{
public:
    MSoundFile() = default;
    MSoundFile(const MSoundFile&) = delete;
    MSoundFile& operator=(const MSoundFile&) = delete;
    virtual ~MSoundFile() = default;

    /** A disk file reader parses path; an embedded reader reads the block at offset in container.
     */
    virtual bool open(const std::string& path, std::FILE* container, std::int64_t offset) = 0;
    virtual void reopen() = 0;
    virtual void close() = 0;

    /**
        Writes the whole sample as an embedded block of bytesPerSample 2 (16-bit) or 4 (float).
        A closed reader is opened for the copy and closed again; nothing is written when it
        cannot be opened, when the width is another value or when no buffer can be had.
    */
    virtual void writeEmbedded(std::FILE* out, std::int32_t bytesPerSample);

    /**
        Read up to frameCount frames from the current frame and return how many the sample
        delivered. Destination values past those frames are zeroed, so a short read never
        leaves stale data; a closed reader returns 0 and leaves the destination alone.
    */
    virtual std::uint64_t readFrames16(std::int16_t* destination, std::uint64_t frameCount) = 0;
    virtual std::uint64_t readFramesFloat(float* destination, std::uint64_t frameCount) = 0;

    /** Positions the next read; a frame past the end leaves nothing to read. */
    virtual void seekFrame(std::uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual std::int32_t getSampleRate() const = 0;
    virtual std::int32_t getNumChannels() const = 0;
    virtual std::uint64_t getNumFrames() const = 0;
    virtual std::uint64_t getDataSize() const = 0;
    virtual std::int32_t getBytesPerSample() const = 0;
    virtual std::string getPath() const = 0;

    /** The text after the path's last backslash (empty without one); kept in fileName. */
    virtual std::string getFileName();

    /**
        Another reader of the same sample, open, for a caller that keeps it open across many
        reads (a stream's fills) instead of reopening this one for each. Null when the kind
        needs none (an embedded block is read through the instrument's open file) or the
        sample cannot be opened again as it was.
    */
    virtual std::unique_ptr<MSoundFile> openAnother() const { return nullptr; }

    virtual bool hasSampleChunk() const { return false; }
    virtual bool hasLoop() const { return false; }
    virtual std::int64_t getLoopStart() const { return 0; }
    virtual std::int64_t getLoopEnd() const { return 0; }
    virtual std::uint8_t getUnityNote() const { return 0; }

protected:
    /** Byte length of a stream, or -1 when it cannot be measured. Moves the stream. */
    static std::int64_t streamLength(std::FILE* stream);

    /** Positions a stream at an absolute byte offset; false when that is impossible. */
    static bool seekStream(std::FILE* stream, std::uint64_t offset);

    /** Silence for the frames a read asked for but could not deliver. */
    template <typename Sample>
    static void zeroFramesAfter(Sample* destination, std::uint64_t delivered,
                                std::uint64_t requested, std::int32_t channels)
    {
        const auto values = static_cast<std::uint64_t>(channels);
        std::fill(destination + delivered * values, destination + requested * values, Sample(0));
    }

    std::string fileName;
};
