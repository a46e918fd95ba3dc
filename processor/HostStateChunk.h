#pragma once

#include "core/SettingsRecords.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

/*
    The state handed to the host: the loaded instrument's path (UTF-8, NUL-terminated, at
    most 4096 bytes with the NUL), then the state block: the InstrumentSettings record (592
    bytes), the group count (int32), the current group's index (int32, -1 for none) and every
    group's GroupSettings record (580 bytes each). Little-endian, no gaps.
*/
namespace HostStateChunk
{
constexpr std::size_t maximumPathBytes = 4096;
constexpr std::size_t settingsBytes = sizeof(InstrumentSettings);
constexpr std::size_t groupBytes = sizeof(GroupSettings);
constexpr std::size_t groupCountOffset = settingsBytes;
constexpr std::size_t currentGroupOffset = settingsBytes + 4;
constexpr std::size_t firstGroupOffset = settingsBytes + 8;

/** The path's UTF-8 bytes, cut after the last whole character that leaves room for the NUL. */
std::string pathBytesForChunk(const juce::String& path);

/** Appends a chunk: the path, the live settings record, the live group records. */
void write(juce::MemoryBlock& destination, const juce::String& path,
           const InstrumentSettings& settings, const std::vector<const GroupSettings*>& groups,
           std::int32_t currentGroup);

/** Appends a chunk made of the path and a state block as it stands (one split() gave). */
void write(juce::MemoryBlock& destination, const juce::String& path,
           const juce::MemoryBlock& stateBlock);

/** A host chunk split into its path and its state block. */
struct Parts
{
    juce::String path;
    juce::MemoryBlock stateBlock;
};

/**
    Splits an untrusted chunk. Nothing (std::nullopt) for a null or empty chunk, a chunk
    without a NUL within its size, or a path that is not valid UTF-8.
*/
std::optional<Parts> split(const void* data, std::int64_t sizeInBytes);

/** Bounds-checked reading of a state block. */
class StateBlock
{
public:
    explicit StateBlock(const juce::MemoryBlock& stateBlock) : block(stateBlock) {}

    /** The settings record, group count and current group are all there. */
    bool hasFixedPart() const { return block.getSize() >= firstGroupOffset; }
    std::int32_t groupCount() const;
    std::int32_t currentGroup() const;
    /** True when the block holds this many whole group records. */
    bool holdsGroups(std::int32_t count) const;
    const unsigned char* settings() const { return bytes(); }
    const unsigned char* group(std::int32_t index) const { return bytes() + groupOffset(index); }
    /** Where group record index starts in the block. */
    static std::size_t groupOffset(std::int32_t index)
    {
        return firstGroupOffset + static_cast<std::size_t>(index) * groupBytes;
    }

private:
    const unsigned char* bytes() const
    {
        return static_cast<const unsigned char*>(block.getData());
    }
    std::int32_t int32At(std::size_t offset) const;

    const juce::MemoryBlock& block;
};
} // namespace HostStateChunk
