#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <optional>

/**
    Reading PNG, JPEG and GIF files that come from instruments. JUCE's own loaders cannot be
    given such bytes: with Debian's system libpng its error handler returns into a stale jump
    buffer (any damaged PNG crashes the process), its JPEG error handler returns to libjpeg,
    which must never happen, and its GIF decoder indexes before its buffer on every file and
    follows LZW chains without bound. These decoders produce the same images as JUCE's for
    well-formed files (same pixel formats, premultiplied alpha, GIF transparency, first GIF
    frame only) and an invalid image for anything else.
*/

/**
    The largest picture accepted: beyond it a file counts as one no decoder accepts. The pixel
    count bounds the memory; the side limit lies far beyond real pictures (knob and fader
    filmstrips of a hundred frames and more are tens of thousands of pixels long) and only keeps
    every coordinate exact in JUCE's float geometry.
*/
struct PictureLimits
{
    std::int64_t maximumSide = std::int64_t{1} << 20;
    std::int64_t maximumPixels = std::int64_t{64} * 1024 * 1024;

    bool accepts(std::int64_t width, std::int64_t height) const;
};

/** The size of the image a decoder would make, as the file's header declares it. */
struct PictureDimensions
{
    std::int64_t width = 0;
    std::int64_t height = 0;
};

/** IHDR's size; nothing when IHDR is not the first chunk. */
std::optional<PictureDimensions> readPngDimensions(const std::uint8_t* bytes, std::size_t size);
/** The first SOFn marker's size, found as libjpeg walks markers; nothing without one. */
std::optional<PictureDimensions> readJpegDimensions(const std::uint8_t* bytes, std::size_t size);
/** The first image descriptor's size (the frame that is decoded); nothing without one. */
std::optional<PictureDimensions> readGifDimensions(const std::uint8_t* bytes, std::size_t size);

/**
    Each decoder checks the size its library reads against the limits before it allocates
    pixel memory, and gives an invalid image for a damaged or refused file.
*/
juce::Image decodePngFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits);
juce::Image decodeJpegFile(const std::uint8_t* bytes, std::size_t size,
                           const PictureLimits& limits);
juce::Image decodeGifFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits);
