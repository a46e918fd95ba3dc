#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Picture files and layout documents made for the layout tests and the fuzz seeds.
namespace layout_testing
{
using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

inline juce::MemoryBlock toBlock(const Bytes& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

/** A picture of the given size, its left half one colour and its right half another. */
inline juce::Image twoColourImage(int width, int height, juce::Colour left, juce::Colour right)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.setColour(left);
    g.fillRect(0, 0, width / 2, height);
    g.setColour(right);
    g.fillRect(width / 2, 0, width - width / 2, height);
    return image;
}

/** Encoding is safe with JUCE's writers; only its readers must not see untrusted bytes. */
inline Bytes encode(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream(image, out);
    return toBytes(out.getMemoryBlock());
}

inline Bytes pngFile(const juce::Image& image)
{
    juce::PNGImageFormat png;
    return encode(png, image);
}

inline Bytes jpegFile(const juce::Image& image)
{
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(1.0f);
    return encode(jpeg, image);
}

inline void putBigEndian32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void putBigEndian16(Bytes& bytes, int value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

inline void putLittleEndian16(Bytes& bytes, int value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

/** The signature and an IHDR chunk declaring the size, nothing after it. */
inline Bytes pngHeader(std::uint32_t width, std::uint32_t height)
{
    Bytes bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    putBigEndian32(bytes, 13);
    bytes.insert(bytes.end(), {'I', 'H', 'D', 'R'});
    putBigEndian32(bytes, width);
    putBigEndian32(bytes, height);
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

/** A PNG chunk: its length (stated: the data's size unless given), type, data and CRC. */
inline Bytes pngChunk(const char* type, const Bytes& data, std::optional<std::uint32_t> stated = {})
{
    Bytes bytes;
    putBigEndian32(bytes, stated.value_or(static_cast<std::uint32_t>(data.size())));
    const std::size_t typeStart = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = typeStart; i < bytes.size(); ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    putBigEndian32(bytes, ~crc);
    return bytes;
}

/** The PNG file with a chunk put right after its IHDR. */
inline Bytes withChunkAfterHeader(const Bytes& png, const Bytes& chunk)
{
    constexpr std::ptrdiff_t afterHeader = 8 + 12 + 13;
    Bytes bytes(png.begin(), png.begin() + afterHeader);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    bytes.insert(bytes.end(), png.begin() + afterHeader, png.end());
    return bytes;
}

/** SOI, an APP0 segment, a stray byte, then a frame header of the given marker and size. */
inline Bytes jpegHeader(int width, int height, int frameMarker = 0xc0)
{
    Bytes bytes{0xff, 0xd8, 0xff, 0xe0};
    putBigEndian16(bytes, 16);
    bytes.insert(bytes.end(), {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    bytes.push_back(0x42); // libjpeg skips stray bytes before a marker
    bytes.insert(bytes.end(), {0xff, 0xff, static_cast<std::uint8_t>(frameMarker)});
    putBigEndian16(bytes, 17);
    bytes.push_back(8);
    putBigEndian16(bytes, height);
    putBigEndian16(bytes, width);
    bytes.insert(bytes.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    return bytes;
}

/**
    A GIF89a file of one frame: a palette of four colours, an optional transparent index, and
    pixels (palette indices, in the file's row order) coded with a clear code before every
    second pixel, so that every code stays three bits wide.
*/
inline Bytes gifFile(int width, int height, const std::vector<int>& pixels,
                     int transparentIndex = -1, bool interlaced = false)
{
    Bytes bytes{'G', 'I', 'F', '8', '9', 'a'};
    putLittleEndian16(bytes, width);
    putLittleEndian16(bytes, height);
    bytes.insert(bytes.end(), {0x81, 0, 0}); // global palette of four entries
    bytes.insert(bytes.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    if (transparentIndex >= 0)
        bytes.insert(bytes.end(),
                     {0x21, 0xf9, 4, 1, 0, 0, static_cast<std::uint8_t>(transparentIndex), 0});
    bytes.push_back(',');
    putLittleEndian16(bytes, 0);
    putLittleEndian16(bytes, 0);
    putLittleEndian16(bytes, width);
    putLittleEndian16(bytes, height);
    bytes.push_back(interlaced ? 0x40 : 0);
    bytes.push_back(2); // minimum code size: clear 4, end 5

    Bytes data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](int value)
    {
        bits |= static_cast<std::uint32_t>(value) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            data.push_back(static_cast<std::uint8_t>(bits));
    };
    for (std::size_t i = 0; i < pixels.size(); ++i)
    {
        if (i % 2 == 0)
            code(4);
        code(pixels[i]);
    }
    code(5);
    if (count > 0)
        data.push_back(static_cast<std::uint8_t>(bits));
    for (std::size_t at = 0; at < data.size(); at += 255)
    {
        const std::size_t length = std::min<std::size_t>(255, data.size() - at);
        bytes.push_back(static_cast<std::uint8_t>(length));
        bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    bytes.push_back(0);
    bytes.push_back(';');
    return bytes;
}

/** An "Images" child: the tag and the bytes in JUCE's base-64 text form. */
inline std::string imageElement(const std::string& tag, const Bytes& bytes)
{
    return "<" + tag + ">" + toBlock(bytes).toBase64Encoding().toStdString() + "</" + tag + ">";
}

inline std::string player(const std::string& children, const std::string& rootKeys = "")
{
    return "<Player" + rootKeys + ">" + children + "</Player>";
}
} // namespace layout_testing
