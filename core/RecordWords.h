#pragma once

#include "core/SettingsRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

/*
    The settings records are read and written whole (host state) while other threads read and
    write single fields. The fields of a record's leading part are 32-bit values accessed
    atomically (relaxed); these helpers move that part word by word with the same kind of
    access, and the reserved tail, which no other thread touches, with a plain copy.
*/
namespace trov::records
{
// The leading parts of the records that other threads read and write field by field; the
// reserved tails are nobody's but the record's owner.
constexpr std::size_t instrumentSharedBytes = offsetof(InstrumentSettings, reserved192);
constexpr std::size_t groupSharedBytes = offsetof(GroupSettings, reserved96);

inline std::uint32_t loadWord(const void* record, std::size_t offset)
{
    const auto* word =
        reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(record) + offset);
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

inline void storeWord(void* record, std::size_t offset, std::uint32_t value)
{
    auto* word = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(record) + offset);
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

/** Copies a live record into plain bytes: sharedBytes word by word, then the rest. */
inline void readRecord(unsigned char* destination, const void* record, std::size_t sharedBytes,
                       std::size_t totalBytes)
{
    for (std::size_t offset = 0; offset < sharedBytes; offset += 4)
    {
        const std::uint32_t word = loadWord(record, offset);
        std::memcpy(destination + offset, &word, 4);
    }
    std::memcpy(destination + sharedBytes, static_cast<const unsigned char*>(record) + sharedBytes,
                totalBytes - sharedBytes);
}

/** Reads a little-endian 32-bit word from plain bytes. */
inline std::uint32_t wordAt(const unsigned char* bytes, std::size_t offset)
{
    std::uint32_t word;
    std::memcpy(&word, bytes + offset, 4);
    return word;
}

inline float floatFromWord(std::uint32_t word)
{
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}
} // namespace trov::records
