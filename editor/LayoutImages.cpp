/*
 * Recognises a PNG, JPEG or GIF file by its first bytes and reads the size its header declares. It
 * decodes the file only when that size fits the limits, using per-format readers and decoders that
 * take the same bytes. decodePicture and decodePictureWithin both check the header first, so an
 * oversized picture is refused before any pixel is allocated. decodeBase64Block turns MemoryBlock
 * base-64 text into bytes, but only after checking that the characters can fill the declared
 * count.
 */
#include "editor/LayoutImages.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace
{
// A character's six-bit value is its position in this string.
const char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

/** Characters from "+" to "z" carry six bits (0 when not in the alphabet); others are skipped. */
bool carriesBits(juce::juce_wchar c)
{
    return c >= '+' && c <= 'z';
}

int base64Value(juce::juce_wchar c)
{
    // Only called for characters from '+' to 'z', so the search never matches the string's
    // terminating zero.
    const char* found = std::strchr(base64Alphabet, static_cast<int>(c));
    return found != nullptr ? static_cast<int>(found - base64Alphabet) : 0;
}

const std::uint8_t* asBytes(const void* bytes)
{
    return static_cast<const std::uint8_t*>(bytes);
}
} // namespace

PictureKind detectPictureKind(const void* data, std::size_t size)
{
    const std::uint8_t* bytes = asBytes(data);
    if (bytes == nullptr)
        return PictureKind::none;
    // PNG is tried first, and only the three letters after the first byte are compared.
    if (size >= 4 && std::memcmp(bytes + 1, "PNG", 3) == 0)
        return PictureKind::png;
    // A JPEG must be at least 24 bytes long and start with the start-of-image marker.
    if (size >= 24 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return PictureKind::jpeg;
    if (size >= 4 && std::memcmp(bytes, "GIF", 3) == 0)
        return PictureKind::gif;
    return PictureKind::none;
}

std::optional<PictureDimensions> readPictureDimensions(const void* data, std::size_t size)
{
    switch (detectPictureKind(data, size))
    {
    case PictureKind::png:
        return readPngDimensions(asBytes(data), size);
    case PictureKind::jpeg:
        return readJpegDimensions(asBytes(data), size);
    case PictureKind::gif:
        return readGifDimensions(asBytes(data), size);
    case PictureKind::none:
        break;
    }
    return std::nullopt;
}

bool isPictureWithinLimits(const void* bytes, std::size_t size, const PictureLimits& limits)
{
    const auto dimensions = readPictureDimensions(bytes, size);
    return dimensions && limits.accepts(dimensions->width, dimensions->height);
}

juce::Image decodePicture(const void* data, std::size_t size, const PictureLimits& limits)
{
    if (size <= 4 || !isPictureWithinLimits(data, size, limits))
        return {};
    // Only std::bad_alloc from a decoder becomes an invalid image; other exceptions leave this
    // function.
    try
    {
        switch (detectPictureKind(data, size))
        {
        case PictureKind::png:
            return decodePngFile(asBytes(data), size, limits);
        case PictureKind::jpeg:
            return decodeJpegFile(asBytes(data), size, limits);
        case PictureKind::gif:
            return decodeGifFile(asBytes(data), size, limits);
        case PictureKind::none:
            break;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    return {};
}

juce::Image decodePictureWithin(const void* bytes, std::size_t size, const PictureLimits& limits,
                                std::int64_t& pixelsLeft)
{
    const auto dimensions = readPictureDimensions(bytes, size);
    if (!dimensions || !limits.accepts(dimensions->width, dimensions->height))
        return {};
    // Refused pictures spend nothing. Example: with 1000 left, a 20 by 30 picture spends 600; a
    // following 30 by 20 one then asks 600 of 400 and is refused, leaving 400.
    const std::int64_t pixels = dimensions->width * dimensions->height;
    if (pixels > pixelsLeft)
        return {};
    pixelsLeft -= pixels;
    return decodePicture(bytes, size, limits);
}

std::optional<juce::MemoryBlock> decodeBase64Block(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        return std::nullopt;
    const juce::int64 count = text.substring(0, dot).getLargeIntValue();

    std::int64_t characters = 0;
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
        if (carriesBits(*p))
            ++characters;
    // This is the most bytes the characters can fill, rounded up: 7 characters carry 42 bits, so a
    // count up to 6 passes and 7 is refused.
    if (count < 0 || count > (characters * 6 + 7) / 8)
        return std::nullopt;

    // The block starts zeroed, so bytes the characters don't reach stay 0.
    juce::MemoryBlock block(static_cast<std::size_t>(count), true);
    auto* out = static_cast<std::uint8_t*>(block.getData());
    const auto size = static_cast<std::size_t>(count);
    std::size_t written = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty() && written < size; ++p)
    {
        if (!carriesBits(*p))
            continue;
        // Each character's six bits go above those still held, and bytes leave from the low end,
        // so fewer than 14 bits are ever held.
        bits |= static_cast<std::uint32_t>(base64Value(*p)) << bitCount;
        bitCount += 6;
        for (; bitCount >= 8 && written < size; bitCount -= 8, bits >>= 8)
            out[written++] = static_cast<std::uint8_t>(bits);
    }
    // Leftover bits become one more byte when the count asks for it: 7 characters give 5 full
    // bytes plus 2 bits, which are written as a sixth byte for a count of 6.
    if (bitCount > 0 && written < size)
        out[written] = static_cast<std::uint8_t>(bits);
    return block;
}
