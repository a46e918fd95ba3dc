/*
 * Keeps each stream reader's sample file open and parsed across fills, with a process-wide count
 * that caps how many such files are open at once. restart sets the zone and start frame, and opens
 * a new file only when the zone's serial differs from the one the kept file was opened for.
 * readNext reads one block, from the kept file when there is one and otherwise through the zone's
 * own reader, then stores the returned frame for the next block.
 */
#include "engine/StreamReader.h"

#include "engine/MSoundFile.h"
#include "engine/MZone.h"

#include <atomic>

namespace
{
std::atomic<int> openFiles{0};

/** Takes one of the process's places for an open stream file; false when none is left. */
bool takeOpenFilePlace()
{
    // The place is taken first and checked after: with 512 already open, fetch_add returns 512,
    // which is not below the maximum, so the place is given back.
    if (openFiles.fetch_add(1, std::memory_order_relaxed) < StreamReader::maximumOpenFiles)
        return true;
    openFiles.fetch_sub(1, std::memory_order_relaxed);
    return false;
}
} // namespace

StreamReader::~StreamReader()
{
    closeFile();
}

void StreamReader::closeFile()
{
    if (file == nullptr)
        return;
    file.reset();
    // Clears the serial that restart compares, so that the file is opened again on the next
    // restart.
    fileZoneSerial = 0;
    openFiles.fetch_sub(1, std::memory_order_relaxed);
}

int StreamReader::openFileCount()
{
    return openFiles.load(std::memory_order_relaxed);
}

void StreamReader::restart(MZone* streamedZone, std::uint64_t startPosition)
{
    zone = streamedZone;
    position = startPosition;
    if (zone == nullptr || zone->getSerial() == fileZoneSerial)
        return;
    closeFile();
    // With no place left, file stays null and every block goes through the zone's own reader.
    if (!takeOpenFilePlace())
        return;
    file = zone->openStreamFile();
    if (file == nullptr)
    {
        // Gives back the place taken above, since no file holds it.
        openFiles.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    fileZoneSerial = zone->getSerial();
}

void StreamReader::readNext(std::int16_t* destination)
{
    readNextAs(destination);
}

void StreamReader::readNext(float* destination)
{
    readNextAs(destination);
}

template <typename Sample> void StreamReader::readNextAs(Sample* destination)
{
    if (zone == nullptr || destination == nullptr)
        return;
    position = file != nullptr ? zone->readLooped(*file, position, destination)
                               : zone->readLooped(position, destination);
}
