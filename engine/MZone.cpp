#include "engine/MZone.h"

#include "engine/MEmbeddedSoundFile.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MWaveFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

// Opening a zone, its defaults from the file and the limits of its points.

namespace
{
constexpr float defaultReleaseMs = 100.0f;

std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> serials{0};
    return serials.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

MZone::MZone(MInstrument& owner, const std::string& path, std::FILE* container,
             std::int64_t blockOffset, Opening opening)
    : instrument(owner)
{
    std::memset(static_cast<void*>(&settings), 0, sizeof(settings));
    streaming = instrument.settings.streaming != 0;
    sixteenBit = instrument.settings.sixteenBit != 0;
    // The instrument keeps its buffer size within what a voice can allocate; a zone made
    // before that check still gets a usable preload.
    preloadFrames = std::clamp(instrument.settings.bufferFrames.load(),
                               MInstrument::minimumBufferFrames, MInstrument::maximumBufferFrames);
    readerKeptOpen = opening == Opening::untilValidated;
    open(path, container, blockOffset);
}

MZone::~MZone()
{
    stopInstrumentVoices();
}

void MZone::stopInstrumentVoices()
{
    // A voice's queued note may name this zone: drop it before finishing, or finishing
    // would start it.
    for (auto& voice : instrument.voices)
    {
        if (voice != nullptr && voice->isActive())
        {
            voice->clearQueuedNote();
            voice->finish();
        }
    }
}

bool MZone::open(const std::string& path, std::FILE* container, std::int64_t blockOffset)
{
    // Memory and crossfade source belong to the previous sample, if any, and may not even
    // match the new one's channel count.
    opened = false;
    memory.clear();
    crossfade.clear();
    if (container != nullptr)
        soundFile.reset(new (std::nothrow) MEmbeddedSoundFile());
    else
        soundFile.reset(new (std::nothrow) MWaveFile());
    if (soundFile == nullptr)
        return false;

    const bool readerOpened = soundFile->open(path, container, blockOffset);
    const std::int32_t channels = soundFile->getNumChannels();
    mono = channels == 1;
    // Kept here for the voices: the streaming thread reopens the reader, which rewrites its
    // format fields while the audio thread starts notes.
    sampleRate = soundFile->getSampleRate();
    if (!readerOpened)
        return false;
    if (channels < 1 || channels > maxChannels)
    {
        soundFile->close();
        return false;
    }
    serial = nextSerial();

    takeDefaultsFromFile();
    // A loop from the file's "smpl" chunk can lie anywhere; the preload follows it.
    clampPoints();
    // A zone that a load validates next reads its memory there, once: the preload depends on
    // the points, and the load first checks the memory against its budget, so that a sample
    // too large for it is refused before any of it is allocated or read.
    const bool loaded = readerKeptOpen || (streaming ? preload() : loadWholeSample());
    if (!loaded)
    {
        soundFile->close();
        return false;
    }
    endReaderUse();
    updateCoefficients();
    opened = true;
    return true;
}

void MZone::takeDefaultsFromFile()
{
    const std::uint64_t frames = soundFile->getNumFrames();
    settings.end = frames > 0 ? frames - 1 : 0;
    settings.loopMode = LoopMode::PlayToEnd;
    settings.attack = 0.0f;
    settings.decay = 0.0f;
    settings.sustain = 0.0f;
    settings.release = defaultReleaseMs;
    if (soundFile->hasLoop())
    {
        settings.loopMode = LoopMode::Loop;
        settings.loopStart = static_cast<std::uint64_t>(soundFile->getLoopStart());
        settings.loopEnd = static_cast<std::uint64_t>(soundFile->getLoopEnd());
    }
    else
    {
        settings.loopStart = 0;
        settings.loopEnd = settings.end.load();
    }
    if (soundFile->hasSampleChunk())
        settings.rootKey = static_cast<std::int8_t>(soundFile->getUnityNote());
}

void MZone::clampPoints()
{
    // A sample without frames is treated as one silent frame: its memory holds one frame,
    // so every point below stays meaningful and no count wraps.
    const std::uint64_t frames = std::max<std::uint64_t>(soundFile->getNumFrames(), 1);
    std::uint64_t start = settings.start;
    std::uint64_t end = settings.end;
    std::uint64_t loopStart = settings.loopStart;
    std::uint64_t loopEnd = settings.loopEnd;

    if (end >= frames)
        end = frames - 1;
    if (start >= frames)
        start = frames - 1;
    if (end == 0)
        end = 1;
    if (start >= end)
        start = end - 1;
    if (loopEnd > end)
        loopEnd = end;
    if (loopStart < start)
        loopStart = start;
    if (loopEnd == 0)
        loopEnd = 1;
    if (loopStart >= loopEnd)
        loopStart = loopEnd - 1;
    // A loop that ends at or before the start point cannot be reached from it (and would
    // give the reads a negative first segment): loop the whole played range instead.
    if (loopStart < start)
    {
        loopStart = start;
        loopEnd = end;
    }

    settings.start = start;
    settings.end = end;
    settings.loopStart = loopStart;
    settings.loopEnd = loopEnd;
}

bool MZone::validatePoints()
{
    if (soundFile == nullptr)
        return false;
    clampPoints();
    // The crossfade source first: the preload and the stream fills blend it into their loop
    // passes. A zone kept in memory plays its frames as stored and needs none.
    crossfade.clear();
    if (streaming && settings.loopCrossfade != 0)
        loadCrossfadeSource();
    bool loaded = true;
    if (streaming)
        loaded = preload();
    else if (memory.getFrames() == 0)
        loaded = loadWholeSample(); // opened for a load: not read yet
    readerKeptOpen = false;
    endReaderUse();
    return loaded || memory.getFrames() > 0;
}

bool MZone::reopenReader()
{
    if (soundFile == nullptr)
        return false;
    soundFile->reopen();
    // Buffers are sized by the channel count of the first open.
    return soundFile->isOpen() && soundFile->getNumChannels() == getNumChannels();
}

void MZone::endReaderUse()
{
    if (soundFile != nullptr && !readerKeptOpen)
        soundFile->close();
}
