#pragma once

#include <cstddef>

namespace trov
{
/**
    Memory straight from the operating system, zero and untouched: its pages take no room
    until they are written (reading them maps the system's shared zero page). For large
    buffers that are filled later or in part, so that memory is resident only where used,
    whatever the C runtime's heap holds. Null when it cannot be had.
*/
void* allocateZeroedPages(std::size_t bytes);

/**
    Reads one byte of each page, so that later reads of the memory take no page fault: a
    real-time thread that may read an untouched buffer then never waits for the system to map
    it. Untouched pages of allocateZeroedPages stay the shared zero page and take no room.
*/
void mapForReading(const void* memory, std::size_t bytes);

/**
    Writes one byte of each page back with the value it holds, so that later writes of the
    memory take no page fault: a buffer that the real-time thread writes is then resident
    before that thread first writes it, and keeps its contents. Nothing may use the memory
    meanwhile. Every page touched takes room, zero page or not.
*/
void mapForWriting(void* memory, std::size_t bytes);

/** Returns memory from allocateZeroedPages; bytes as it was asked for. Null does nothing. */
void freeZeroedPages(void* memory, std::size_t bytes);
} // namespace trov
