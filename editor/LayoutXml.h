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
    juce::String fontName;                 // "6": empty means the default typeface; budgeted
    float fontHeight = 12.0f;              // "7": within 0.1 to 10000
    juce::String text;                     // "8": left out beyond the text budget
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
    int width = 600;  // within the budget's surface side
    int height = 250; // within the budget's surface side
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

/** Widget geometry is kept within this many pixels. */
constexpr int layoutCoordinateLimit = 16384;

/**
    What one layout may cost the editor, on the host's message thread: far beyond any real
    skin, and within it one editor stays under about 512 MiB and a repaint well under a second.
    What would pass it is left out like other refused input: the picture, the widget or the
    text, without a message.
*/
struct LayoutBudget
{
    /** Each picture. */
    PictureLimits limits;
    /**
        All pictures of a surface together, its background included (4 bytes each once
        decoded). A picture that would pass it is skipped.
    */
    std::int64_t maximumTotalPixels = std::int64_t{32} * 1024 * 1024;
    /**
        The surface's width and height: the host's window holds a few buffers of the
        surface's size.
    */
    int maximumSurfaceSide = 4096;
    /**
        The widgets' areas within the surface, added up: painting costs about that much. A
        widget that would pass it is left out.
    */
    std::int64_t maximumTotalWidgetArea = std::int64_t{64} * 1024 * 1024;
    /**
        A label or button text or a font name (JUCE lays a label's text out at every paint,
        about 140 bytes per character). A longer one is left out.
    */
    int maximumTextLength = 4096;
    /** All texts and font names of a layout together; those that would pass it are left out. */
    std::int64_t maximumTotalTextLength = 65536;
    /**
        Level and VU meters, counted in document order: each repaints about twenty times a
        second while it falls or follows the sound. The meters beyond the count are left out.
    */
    int maximumMeters = 128;
    /**
        The meters' areas within the surface, added up, at the size the surface gives them
        (a VU meter with key "11" takes a frame of its strip). Every tick of their fall
        repaints that much, with the surface beneath (its background scaled to the surface's
        size) and a fading meter's blend, up to about 100 ns a pixel: about 50 ms a tick at
        most, and under a second for the whole fall of about 30 ticks. A meter that would
        pass it is left out.
    */
    std::int64_t maximumTotalMeterArea = std::int64_t{512} * 1024;
};

/** Reads layout text (any characters). */
LayoutReading readLayoutXml(const juce::String& text, const LayoutBudget& budget = {});

/**
    Reads the engine's layout bytes up to the first zero byte, as every text from an instrument
    is read: UTF-8, or byte by byte as ISO 8859-1 when they are not UTF-8.
*/
LayoutReading readLayoutXmlBytes(const std::string& bytes, const LayoutBudget& budget = {});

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
