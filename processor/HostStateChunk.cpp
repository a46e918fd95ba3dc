/*
 * Builds and takes apart the chunk the plug-in hands its host. write appends the path, cut to fit
 * and NUL-terminated, then either fresh settings and group records or a state block as it stands.
 * split undoes the path part and leaves the block to StateBlock. StateBlock reads the block in
 * place through a reference, so the MemoryBlock must outlive it, and its readers check the size
 * before reading the fixed part.
 */
#include "processor/HostStateChunk.h"

#include "core/RecordWords.h"
#include "processor/TextConversion.h"

#include <cstring>

namespace HostStateChunk
{
std::string pathBytesForChunk(const juce::String& path)
{
    std::string bytes = path.toStdString();
    // Below the limit the whole path fits with its NUL: 4095 bytes plus the terminator make 4096.
    if (bytes.size() < maximumPathBytes)
        return bytes;
    // Cut before the character that crosses the limit: back up over continuation bytes.
    std::size_t length = maximumPathBytes - 1;
    // Example: a three-byte character at bytes 4094 to 4096 makes bytes[4095] a continuation byte,
    // so length backs up to 4094, its lead byte, and the character is dropped whole.
    while (length > 0 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80)
        --length;
    bytes.resize(length);
    return bytes;
}

namespace
{
void appendPath(juce::MemoryBlock& destination, const juce::String& path)
{
    const std::string pathBytes = pathBytesForChunk(path);
    destination.append(pathBytes.data(), pathBytes.size());
    const char terminator = '\0';
    destination.append(&terminator, 1);
}
} // namespace

void write(juce::MemoryBlock& destination, const juce::String& path,
           const InstrumentSettings& settings, const std::vector<const GroupSettings*>& groups,
           std::int32_t currentGroup)
{
    appendPath(destination, path);

    // One buffer serves the settings record and each group record, so it takes the larger of the
    // two sizes.
    unsigned char record[settingsBytes > groupBytes ? settingsBytes : groupBytes];
    trov::records::readRecord(record, &settings, trov::records::instrumentSharedBytes,
                              settingsBytes);
    destination.append(record, settingsBytes);

    const auto count = static_cast<std::int32_t>(groups.size());
    // Count, then current group, four bytes each, copied as they lie in memory; the layout expects
    // little-endian.
    destination.append(&count, 4);
    destination.append(&currentGroup, 4);

    for (const GroupSettings* group : groups)
    {
        trov::records::readRecord(record, group, trov::records::groupSharedBytes, groupBytes);
        destination.append(record, groupBytes);
    }
}

void write(juce::MemoryBlock& destination, const juce::String& path,
           const juce::MemoryBlock& stateBlock)
{
    appendPath(destination, path);
    destination.append(stateBlock.getData(), stateBlock.getSize());
}

std::optional<Parts> split(const void* data, std::int64_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;
    const auto* bytes = static_cast<const char*>(data);
    const auto size = static_cast<std::size_t>(sizeInBytes);
    const auto* terminator = static_cast<const char*>(std::memchr(bytes, 0, size));
    if (terminator == nullptr)
        return std::nullopt;

    const auto pathLength = static_cast<std::size_t>(terminator - bytes);
    // A path that is not UTF-8 names no file this plug-in could have saved.
    if (!trov::text::isValidUtf8(bytes, pathLength))
        return std::nullopt;

    Parts parts;
    parts.path = trov::text::fromBytes(bytes, pathLength);
    // The block starts after the NUL; a NUL as the last byte gives an empty block.
    const std::size_t blockStart = pathLength + 1;
    parts.stateBlock.append(bytes + blockStart, size - blockStart);
    return parts;
}

std::int32_t StateBlock::int32At(std::size_t offset) const
{
    return static_cast<std::int32_t>(trov::records::wordAt(bytes(), offset));
}

std::int32_t StateBlock::groupCount() const
{
    return hasFixedPart() ? int32At(groupCountOffset) : 0;
}

std::int32_t StateBlock::currentGroup() const
{
    return hasFixedPart() ? int32At(currentGroupOffset) : -1;
}

bool StateBlock::holdsGroups(std::int32_t count) const
{
    if (!hasFixedPart() || count < 0)
        return false;
    // Worked in 64 bits so that even the largest count times the record size cannot wrap around.
    const std::uint64_t needed = static_cast<std::uint64_t>(firstGroupOffset) +
                                 static_cast<std::uint64_t>(count) * groupBytes;
    return static_cast<std::uint64_t>(block.getSize()) >= needed;
}
} // namespace HostStateChunk
