#pragma once

#include "editor/PictureFormats.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/**
    The layout model: what an instrument's layout document says, read into plain records with
    every value rule applied. The player surface builds its widgets from it; nothing here knows
    a component.
*/

/** The numeric widget keys (attribute names "1" to "11"). */
enum class LayoutKey : int
{
    imageId = 1,
    controlCode = 2,
    flag = 3,
    range = 4,
    justification = 5,
    fontName = 6,
    fontHeight = 7,
    text = 8,
    groupMask = 9,
    noteNumber = 10,
    frameCount = 11,
};

/** The JUCE colour ids a layout may set, in the order they are applied; key = id + 100. */
extern const std::array<int, 15> skinColourIds;

/** The items a "Combo" element receives, by its control code. */
struct ComboChoiceLists
{
    /** Item texts in order (item id = position + 1); empty for codes without a list. */
    static juce::StringArray itemsFor(int controlCode);
};

enum class LayoutWidgetKind
{
    label,
    keyboard,
    knob,
    combo,
    button,
    fader,
    meter,
    vu,
};

/** Key "4": two integers, low then high. */
struct LayoutRange
{
    int low = 0;
    int high = 0;
};

/** A colour key with a non-empty value: the JUCE colour id and the ARGB value to set. */
struct LayoutColour
{
    int colourId = 0;
    juce::uint32 argb = 0;
};

/** One widget element. Every key is read for every kind; the surface applies those it uses. */
struct LayoutWidget
{
    LayoutWidgetKind kind = LayoutWidgetKind::label;
    juce::String tag; // as written

    // Geometry, limited to +-layoutCoordinateLimit and sizes to 0..layoutCoordinateLimit.
    int x = 0;
    int y = 0;
    int width = 50;
    int height = 50;

    int imageId = -1;                      // "1"
    std::optional<int> controlCode;        // "2": absent when missing or negative
    bool flag = false;                     // "3"
    std::optional<LayoutRange> range;      // "4": absent when missing or empty
    int justification = 0;                 // "5": JUCE Justification flags
    juce::String fontName;                 // "6": empty means the default typeface
    float fontHeight = 12.0f;              // "7": within 0.1 to 10000
    juce::String text;                     // "8"
    std::optional<juce::String> groupMask; // "9": absent when missing or "-1"
    std::optional<int> noteNumber;         // "10": absent when missing or empty; 0 reads as 60
    int frameCount = 0;                    // "11": 0 means none; never negative
    std::vector<LayoutColour> colours;     // in skinColourIds order

    /** The image key "1" names among those decoded before this element; invalid when none. */
    juce::Image image;

    /** The MIDI channel a keyboard plays on: code 0 counts as 1, above 16 as 16; else 1. */
    int keyboardChannel() const;
};

/** An "Images" child that decoded: its id (the tag's leading number) and the picture. */
struct LayoutImage
{
    int id = 0;
    juce::String tag;
    juce::Image image; // carries the image property "path" = tag
};

/** The document: the root's keys, the decoded images and the widgets, in document order. */
struct LayoutXml
{
    int width = 600;
    int height = 250;
    juce::String website;
    std::vector<LayoutImage> images;
    std::vector<LayoutWidget> widgets;
};

/** A message box the surface shows (asynchronously, no icon, one "OK" button). */
struct LayoutError
{
    juce::String title;
    juce::String message;
};

/** Either the model or the box that reports why there is none. */
struct LayoutReading
{
    std::optional<LayoutXml> layout;
    std::optional<LayoutError> error;
};

extern const char* const layoutFormatErrorTitle; // "Layout XML Format Error"
extern const char* const noPlayerNodeTitle;      // "Tolvane Sampler Player"
extern const char* const noPlayerNodeMessage;    // "No Player Node found"

/** Widget geometry and the surface's size are kept within this many pixels. */
constexpr int layoutCoordinateLimit = 16384;

/** How much decoding one layout's images may do, beyond the limits of each picture. */
struct LayoutPictureBudget
{
    PictureLimits limits;
    /** All images of a layout together; a picture that would pass it is skipped. */
    std::int64_t maximumTotalPixels = std::int64_t{128} * 1024 * 1024;
};

/** Reads layout text (any characters). */
LayoutReading readLayoutXml(const juce::String& text, const LayoutPictureBudget& budget = {});

/**
    Reads the engine's layout bytes up to the first zero byte, as every text from an instrument
    is read: UTF-8, or byte by byte as ISO 8859-1 when they are not UTF-8.
*/
LayoutReading readLayoutXmlBytes(const std::string& bytes, const LayoutPictureBudget& budget = {});

/** The document the engine holds when an instrument brings none, as text. */
juce::String defaultLayoutText();

/** The attribute rules, exposed for the surface and tests. */
namespace layoutvalues
{
/** As C's atoi: white space, a sign, digits; the rest ignored; limited to the int range. */
int readInteger(const juce::String& text);
/** True when the first character after white space is 1, t, T, y or Y. */
bool readBoolean(const juce::String& text);
/** Every hexadecimal digit, the last eight of them as ARGB. */
juce::uint32 readColour(const juce::String& text);
/** Key "4": the text before and after the first comma. */
LayoutRange readRange(const juce::String& text);
/** Key "7": a decimal number limited to 0.1 to 10000; text without a number gives 0.1. */
float readFontHeight(const juce::String& text);
} // namespace layoutvalues
