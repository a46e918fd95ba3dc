#include "processor/SettingsFileCheck.h"

#include "processor/TextConversion.h"

#include <cstring>
#include <limits>

namespace trov::settingsfile
{
namespace
{
// JUCE's binary settings form: the magic 'PROP', a count, then NUL-terminated key and value
// texts. A file that ends inside a text is read by JUCE as if the text ended there.
constexpr char binaryMagic[4] = {'P', 'R', 'O', 'P'};

class Reader
{
public:
    explicit Reader(const juce::MemoryBlock& block)
        : bytes(static_cast<const char*>(block.getData())), size(block.getSize())
    {
    }

    bool readInt32(juce::int32& value)
    {
        if (size - position < 4)
            return false;
        value = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + position));
        position += 4;
        return true;
    }

    bool exhausted() const { return position >= size; }

    /** Skips one text; false when it is not valid UTF-8. */
    bool skipText()
    {
        const char* start = bytes + position;
        const void* nul = std::memchr(start, 0, size - position);
        const std::size_t length =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - start)
                           : size - position;
        position += nul != nullptr ? length + 1 : length;
        return trov::text::isValidUtf8(start, length);
    }

    bool startsWithMagic() const
    {
        return size >= sizeof(binaryMagic) &&
               std::memcmp(bytes, binaryMagic, sizeof(binaryMagic)) == 0;
    }

    void skip(std::size_t count) { position += count; }

private:
    const char* bytes;
    std::size_t size;
    std::size_t position = 0;
};

// Enough for any user to notice: past it, the settings live in memory only.
constexpr int maximumSetAsideFiles = 100;

juce::File unusedSetAsideName(const juce::File& file)
{
    const juce::String first = file.getFileName() + ".unreadable";
    for (int number = 1; number <= maximumSetAsideFiles; ++number)
    {
        const juce::File aside =
            file.getSiblingFile(number == 1 ? first : first + "." + juce::String(number));
        if (!aside.exists())
            return aside;
    }
    return {};
}
} // namespace

bool isSafeToRead(const juce::File& file)
{
    if (!file.exists())
        return true;
    if (file.isDirectory() || file.getSize() > maximumBytes)
        return false;
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block) || block.getSize() > static_cast<std::size_t>(maximumBytes))
        return false;

    Reader reader(block);
    if (!reader.startsWithMagic())
        return false;
    reader.skip(sizeof(binaryMagic));
    juce::int32 count = 0;
    if (!reader.readInt32(count))
        return true; // JUCE reads the missing count as 0 entries
    // JUCE's reader decrements the count before it compares it: the lowest one overflows there.
    if (count == std::numeric_limits<juce::int32>::min())
        return false;
    // The same loop as JUCE's reader: it stops at the count or at the end of the file.
    while (--count >= 0 && !reader.exhausted())
        if (!reader.skipText() || !reader.skipText())
            return false;
    return true;
}

bool setAsideIfUnsafe(const juce::File& file)
{
    if (isSafeToRead(file))
        return true;
    // Every file set aside earlier is kept: the user may still want what it holds.
    const juce::File aside = unusedSetAsideName(file);
    return aside != juce::File() && file.moveFileTo(aside) && !file.exists();
}
} // namespace trov::settingsfile
