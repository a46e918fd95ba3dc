#pragma once

#include <cstdint>

/** One queued MIDI event: 8 bytes. */
struct MidiEvent
{
    std::uint8_t status = 0; // type in the high four bits, channel 0..15 in the low four
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t fromReset = 0; // 1: queued by a controller reset
    std::int32_t offset = 0; // sample index within the block, compared as unsigned
};

static_assert(sizeof(MidiEvent) == 8);
