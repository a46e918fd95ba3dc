#pragma once

#include "core/ChangeCounter.h"
#include "core/RelaxedField.h"
#include "core/SettingsRecords.h"
#include "engine/FrameSource.h"
#include "engine/LoopCrossfade.h"
#include "engine/SampleMemory.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class MGroup;
class MInstrument;
class MSoundFile;

/** What a zone's voices apply at every step, derived from the zone's and its group's settings. */
struct ZoneCoefficients
{
    float attack = 1.0f;
    float decay = 0.0f;
    float release = 0.0f;
    float sustainLevel = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    float outputGain = 1.0f;
};

/**
    One sample of an instrument, mapped to a range of notes and velocities inside one group:
    its stored settings, the envelope, gain and pan coefficients derived from them and from
    its group, its sample reader and the sample memory the voices play from.

    When the instrument streams from disk the memory holds only the first preloadFrames
    frames from the start point and the streaming voices fetch the rest through readLooped;
    otherwise it holds the whole sample. A zone with a loop crossfade also keeps the frames
    that precede its loop start, blended into the end of the loop as blocks are read, so
    playback itself never crossfades.

    The load (loader thread) creates, opens and validates a zone; afterwards the audio thread
    reads its memory and coefficients, and the streaming thread reads blocks through
    readLooped. A thread that changes a setting marks the coefficients changed; the audio
    thread derives them anew before it next reads them.

    The member functions are defined by concept: opening and points (MZone.cpp), coefficients
    (ZoneCoefficients.cpp), sample memory and preload (ZoneMemory.cpp), block reads and the
    loop crossfade (ZoneBlockReads.cpp) and the looped reads that feed streams
    (ZoneStreamReads.cpp).
*/
class MZone
{
public:
    /** Frames of the loop crossfade at most. */
    static constexpr std::uint64_t maxCrossfadeFrames = LoopCrossfade::maxFrames;
    /** A zone plays one or two channels. */
    static constexpr int maxChannels = 2;

    /** What a new zone reads of its sample before its stored settings are known. */
    enum class Opening
    {
        /** Everything: the zone plays as opened; validatePoints reads again what it changes. */
        complete,
        /**
            For a load that validates the zone next: the sample file stays open until then,
            and the zone reads its memory (a streaming zone's preload depends on the points)
            only there, once, after the load has counted it against its budget. Such a zone
            must be validated before it plays.
        */
        untilValidated,
    };

    /**
        Takes the engine configuration (streaming, 16-bit memory, preload frames) from the
        instrument's settings and opens the sample: the block at blockOffset of container
        when one is given (an embedded instrument), else the file at path.
    */
    MZone(MInstrument& owner, const std::string& path, std::FILE* container,
          std::int64_t blockOffset, Opening opening = Opening::complete);

    /** Stops every sounding voice of the instrument first, so none plays freed memory. */
    ~MZone();

    MZone(const MZone&) = delete;
    MZone& operator=(const MZone&) = delete;

    /**
        Creates and opens the reader, takes the defaults from the file, loads the memory (not
        yet for a zone opened untilValidated) and marks the coefficients changed. False when
        the sample cannot be opened or its memory cannot be had; the zone then holds no memory
        and must not be played.
    */
    bool open(const std::string& path, std::FILE* container, std::int64_t blockOffset);

    /**
        Limits the points to the sample so that start < end and, for the loop,
        start <= loopStart < loopEnd <= end; then, when streaming, reloads the crossfade
        source and the preload, and a zone opened untilValidated and kept in memory reads its
        whole sample. Called after the stored settings were read over the zone. False when the
        zone has no memory to play afterwards.
    */
    bool validatePoints();

    /**
        Tells the zone that its settings, its group's or the sample rate changed. Any thread;
        the coefficients are derived anew by the next coefficients() call.
    */
    void updateCoefficients() { coefficientChanges.markChanged(); }

    /**
        The envelope, gain and pan coefficients of the current settings. The audio thread's
        (and a single-threaded caller's): it derives them when a change was marked, so the
        voices always read one whole set, derived by one thread.
    */
    const ZoneCoefficients& coefficients()
    {
        if (coefficientChanges.takeChange())
            deriveCoefficients();
        return derived;
    }

    /**
        One frame of memory as two floats; an index past the memory gives the last frame, a
        mono zone gives the same value to both outputs. Audio thread.
    */
    void getFrame(std::uint64_t index, float& left, float& right) const;
    /** The sample memory as a frame view, read as getFrame reads it. Audio thread. */
    FrameSource getFrameSource() const { return memory.view(); }

    /**
        Reads preloadFrames frames from file frame position, following the loop and blending
        its crossfade, into a destination of preloadFrames × channels values. Returns the
        file frame at which the next block continues. Whatever the file does not deliver is
        zeroed. Opens the zone's reader for the read and closes it again.
    */
    std::uint64_t readLooped(std::uint64_t position, std::int16_t* destination);
    std::uint64_t readLooped(std::uint64_t position, float* destination);
    /**
        readLooped through a reader of this zone's sample that the caller keeps open between
        reads (from openStreamFile), which saves opening and parsing the file for every block.
    */
    std::uint64_t readLooped(MSoundFile& file, std::uint64_t position, std::int16_t* destination);
    std::uint64_t readLooped(MSoundFile& file, std::uint64_t position, float* destination);
    /**
        A reader of this zone's sample of the caller's own, open, for a stream that reads block
        after block. Null when the sample needs none (an embedded block is read through the
        instrument's open file) or cannot be opened again as it was.
    */
    std::unique_ptr<MSoundFile> openStreamFile() const;

    /** Reads preloadFrames frames from the start point; false keeps the memory it had. */
    bool preload();
    /** Reads the whole sample; false keeps the memory it had. */
    bool loadWholeSample();

    MSoundFile* getSoundFile() const { return soundFile.get(); }
    bool isOpened() const { return opened; }
    int getNumChannels() const { return mono ? 1 : 2; }
    /** The sample's rate in Hz, as read when the zone was opened. */
    std::int32_t getSampleRate() const { return sampleRate; }
    /** Frames of each stream block and of the preload, as configured when the zone was made. */
    std::int32_t getPreloadFrames() const { return preloadFrames; }
    /** Frames the sample memory holds (0 before a successful open). */
    std::uint64_t getMemoryFrames() const { return memory.getFrames(); }
    /** Bytes the sample memory takes once loaded, a preload not yet read included. */
    std::uint64_t getMemoryBytes() const;
    /** A number that no other opening of a zone in the process has had. */
    std::uint64_t getSerial() const { return serial; }

    // Stored settings first: the load reads the record over it.
    ZoneSettings settings;

    MInstrument& instrument;
    MGroup* group = nullptr; // set by the group that takes the zone

private:
    void deriveCoefficients();
    void takeDefaultsFromFile();
    void clampPoints();
    bool reopenReader();
    /** Closes the reader after a use, unless it is kept open until validation. */
    void endReaderUse();
    void loadCrossfadeSource();
    void stopInstrumentVoices();
    template <typename Sample> bool preloadAs();
    template <typename Sample> bool loadWholeSampleAs();
    template <typename Sample>
    std::uint64_t readLoopedFrom(MSoundFile* file, std::uint64_t position, Sample* destination);
    template <typename Sample>
    std::uint64_t readBlockFrom(MSoundFile* file, Sample* destination, std::uint64_t frames,
                                std::uint64_t atFrame);

    bool opened = false;
    std::unique_ptr<MSoundFile> soundFile;
    bool readerKeptOpen = false; // opened untilValidated and not validated yet
    bool mono = false;
    std::int32_t sampleRate = 0;
    bool streaming = false;
    bool sixteenBit = false;
    std::int32_t preloadFrames = 0;
    std::uint64_t serial = 0;
    SampleMemory memory;
    LoopCrossfade crossfade;
    ChangeCounter coefficientChanges;
    ZoneCoefficients derived; // coefficients()'s thread only
};
