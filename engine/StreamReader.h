#pragma once

#include "engine/MSoundFile.h"

#include <cstdint>
#include <memory>

class MZone;

/**
    The streaming thread's side of one voice's stream: the zone it reads, the file frame the
    next block continues at, and a reader of the zone's sample file of its own, kept open and
    parsed from one fill to the next (and from note to note while the voice plays the same
    sample), so that a fill is a seek and a read rather than an open, a parse and a close.

    Files kept open this way are few (one per voice at most) and bounded for the process:
    beyond maximumOpenFiles, or for a sample that cannot be opened again, the fills go
    through the zone's own reader, which opens the file for each block. An embedded sample
    always does: it is read through the instrument's open file.
*/
class StreamReader
{
public:
    static constexpr int maximumOpenFiles = 512;

    StreamReader() = default;
    ~StreamReader();

    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    /** Reads the zone's stream from a file frame on; keeps the open file of the same sample. */
    void restart(MZone* zone, std::uint64_t position);

    /**
        Reads the next block of the stream (the zone's preloadFrames frames, following its
        loop and crossfade) into destination, which holds preloadFrames × channels values.
    */
    void readNext(std::int16_t* destination);
    void readNext(float* destination);

    MZone* getZone() const { return zone; }
    /** Closes the file kept open; the next restart opens one again. */
    void closeFile();
    bool hasOpenFile() const { return file != nullptr; }

    /** Files kept open by every stream reader of the process. */
    static int openFileCount();

private:
    template <typename Sample> void readNextAs(Sample* destination);

    MZone* zone = nullptr;
    std::uint64_t position = 0;
    std::unique_ptr<MSoundFile> file;
    std::uint64_t fileZoneSerial = 0; // the zone the open file was opened for
};
