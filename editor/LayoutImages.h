#pragma once

#include "editor/PictureFormats.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <optional>

/** The decoder JUCE's format detection would pick for a file's first bytes. */
enum class PictureKind
{
    none,
    png,
    jpeg,
    gif,
};

PictureKind detectPictureKind(const void* bytes, std::size_t size);

/** The size the file's header declares for the image its decoder would make. */
std::optional<PictureDimensions> readPictureDimensions(const void* bytes, std::size_t size);

/**
    The check every picture from an instrument passes before it is decoded (the layout's
    images and the instrument's background): a PNG, JPEG or GIF file whose header declares a
    size within the limits. A file that fails it counts as one no decoder accepts.
*/
bool isPictureWithinLimits(const void* bytes, std::size_t size, const PictureLimits& limits = {});

/**
    The picture in a PNG, JPEG or GIF file; an invalid image for 4 bytes or fewer, other data,
    a size beyond the limits or a damaged file.
*/
juce::Image decodePicture(const void* bytes, std::size_t size, const PictureLimits& limits = {});

/**
    decodePicture for one of several pictures that share a pixel allowance: nothing when the
    size the header declares passes what is left, which is otherwise spent before decoding (a
    damaged picture costs its work too).
*/
juce::Image decodePictureWithin(const void* bytes, std::size_t size, const PictureLimits& limits,
                                std::int64_t& pixelsLeft);

/**
    The bytes of JUCE's MemoryBlock base-64 text: the byte count, a full stop, then six bits per
    character. Nothing without a full stop, or when the count is negative or more than the
    characters after the full stop can fill: JUCE would allocate the count before reading any
    character, so a few bytes of text could ask for gigabytes.
*/
std::optional<juce::MemoryBlock> decodeBase64Block(const juce::String& text);
