/*
 * Tests the layout reader, which turns a Player document into a LayoutXml holding its surface
 * size, website, decoded images and widgets. The tests cover how each key's value is read and
 * clamped, and how budgets leave out texts, pictures and meters. They also cover the errors
 * returned for malformed or oversized text and the nesting bound that guards the parser. Most
 * tests build a document with player() and imageElement(), read it with readOrFail or with
 * readLayoutXml and a narrowed LayoutBudget, then compare fields of the result. Widgets come out
 * in document order, and a widget only finds images read before it, so document order matters to
 * several expectations.
 */
#include "editor/LayoutXml.h"
#include "editor/LayoutXmlGuard.h"
#include "engine/DefaultLayout.h"
#include "processor/TextConversion.h"
#include "tests/editor/LayoutTesting.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

using namespace layout_testing;

namespace
{
// On failure the error text is reported and an empty LayoutXml is returned, so the calling test
// carries on to its own checks.
LayoutXml readOrFail(const std::string& text)
{
    LayoutReading reading = readLayoutXml(juce::String(text));
    EXPECT_FALSE(reading.error) << text << ": " << reading.error->message;
    return reading.layout ? *reading.layout : LayoutXml{};
}

/** The only widget of a document with one element. */
LayoutWidget onlyWidget(const std::string& element)
{
    const LayoutXml layout = readOrFail(player(element));
    EXPECT_EQ(layout.widgets.size(), 1u) << element;
    // When the document yields no widget, a default LayoutWidget is returned so callers never
    // index an empty vector.
    return layout.widgets.empty() ? LayoutWidget{} : layout.widgets.front();
}

std::string repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// For example nested(3) gives <a><a><a></a></a></a>: all the opens, then all the closes, so levels
// is the depth added.
std::string nested(int levels, const std::string& open = "<a>", const std::string& close = "</a>")
{
    return repeat(open, levels) + repeat(close, levels);
}

std::vector<int> colourIdsOf(const LayoutWidget& widget)
{
    std::vector<int> ids;
    for (const LayoutColour& colour : widget.colours)
        ids.push_back(colour.colourId);
    return ids;
}
} // namespace

TEST(LayoutXmlTest, DefaultDocumentIsTheEnginesBytes)
{
    const juce::String text = defaultLayoutText();
    // The engine's default document is 1036 bytes of UTF-8, and defaultLayoutText must decode to
    // the same text as the raw defaultLayoutXml.
    EXPECT_EQ(defaultLayoutXmlSize, 1036u);
    EXPECT_EQ(text.getNumBytesAsUTF8(), defaultLayoutXmlSize);
    EXPECT_EQ(text, juce::String(defaultLayoutXml));
}

TEST(LayoutXmlTest, DefaultDocumentModel)
{
    const LayoutReading reading = readLayoutXml(defaultLayoutText());
    ASSERT_TRUE(reading.layout);
    const LayoutXml& layout = *reading.layout;
    EXPECT_EQ(layout.width, 593);
    EXPECT_EQ(layout.height, 242);
    EXPECT_TRUE(layout.website.isEmpty());
    EXPECT_TRUE(layout.images.empty());

    using K = LayoutWidgetKind;
    struct Expected
    {
        K kind;
        int x, y, width, height, code;
    };
    // In document order: two labels, the keyboard, six knobs, a button and two meters. A code of
    // -1 here stands for no control code.
    const Expected expected[] = {
        {K::label, 173, 62, 286, 21, 1},    {K::label, 149, 82, 317, 23, 2},
        {K::keyboard, 9, 180, 574, 60, -1}, {K::knob, 75, 123, 40, 40, 101},
        {K::knob, 148, 124, 40, 40, 102},   {K::knob, 222, 123, 40, 40, 103},
        {K::knob, 309, 124, 40, 40, 104},   {K::knob, 393, 124, 40, 40, 2},
        {K::knob, 477, 124, 40, 40, 3},     {K::button, 471, 82, 24, 22, 9},
        {K::meter, 479, 67, 2, 14, 1},      {K::meter, 485, 67, 2, 14, 2},
    };
    ASSERT_EQ(layout.widgets.size(), std::size(expected));
    for (std::size_t i = 0; i < layout.widgets.size(); ++i)
    {
        const LayoutWidget& widget = layout.widgets[i];
        SCOPED_TRACE("widget " + std::to_string(i + 1) + " <" + widget.tag.toStdString() + ">");
        EXPECT_EQ(widget.kind, expected[i].kind);
        EXPECT_EQ(juce::Rectangle<int>(widget.x, widget.y, widget.width, widget.height),
                  juce::Rectangle<int>(expected[i].x, expected[i].y, expected[i].width,
                                       expected[i].height));
        EXPECT_EQ(widget.controlCode.value_or(-1), expected[i].code);
        // Only the button has image id 0; every other default widget has -1, the same value a
        // widget gets when the key is absent.
        EXPECT_EQ(widget.imageId, widget.kind == K::button ? 0 : -1);
        EXPECT_FALSE(widget.image.isValid());
        EXPECT_FALSE(widget.flag);
        EXPECT_FALSE(widget.groupMask);
        EXPECT_FALSE(widget.noteNumber);
        EXPECT_EQ(widget.frameCount, 0);
        EXPECT_EQ(widget.fontHeight, 12.0f);
        EXPECT_TRUE(widget.text.isEmpty());
        // Only the keyboard has a range in the default document.
        EXPECT_EQ(widget.range.has_value(), widget.kind == K::keyboard);
    }

    for (int label : {0, 1})
    {
        ASSERT_EQ(layout.widgets[label].colours.size(), 1u);
        EXPECT_EQ(layout.widgets[label].colours[0].colourId, juce::Label::textColourId);
        EXPECT_EQ(layout.widgets[label].colours[0].argb, 0xffffffffu);
    }
    EXPECT_EQ(layout.widgets[2].range->low, 36);
    EXPECT_EQ(layout.widgets[2].range->high, 95);
    // Channel 1 comes from a keyboard with no control code; WidgetKeyRules shows codes are clamped
    // into 1..16.
    EXPECT_EQ(layout.widgets[2].keyboardChannel(), 1);
    for (std::size_t knob = 3; knob <= 8; ++knob)
    {
        const auto& colours = layout.widgets[knob].colours;
        ASSERT_EQ(colours.size(), 2u);
        EXPECT_EQ(colours[0].colourId, juce::Slider::rotarySliderOutlineColourId);
        EXPECT_EQ(colours[0].argb, 0x66dfc4c4u);
        EXPECT_EQ(colours[1].colourId, juce::Slider::rotarySliderFillColourId);
        EXPECT_EQ(colours[1].argb, 0x7fdadadcu);
    }
}

TEST(LayoutXmlTest, SkinColourIdsAreJucesInOrder)
{
    const std::array<int, 15> jucesIds = {
        juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::rotarySliderFillColourId,
        juce::TextButton::buttonColourId,
        juce::TextButton::buttonOnColourId,
        juce::Label::textColourId,
        juce::MidiKeyboardComponent::whiteNoteColourId,
        juce::MidiKeyboardComponent::blackNoteColourId,
        juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
        juce::MidiKeyboardComponent::keyDownOverlayColourId,
        juce::MidiKeyboardComponent::keySeparatorLineColourId,
        juce::ComboBox::textColourId,
        juce::ComboBox::outlineColourId,
        juce::ComboBox::buttonColourId,
        juce::ComboBox::arrowColourId,
        juce::ComboBox::backgroundColourId,
    };
    // skinColourIds must equal these 15 JUCE ids in exactly this order, so inserting or reordering
    // an entry on either side fails the test.
    EXPECT_EQ(skinColourIds, jucesIds);
}

TEST(LayoutXmlTest, ScalarValueRules)
{
    using namespace layoutvalues;
    // readInteger skips leading whitespace, takes an optional sign that must touch the digits, and
    // stops at the first non-digit. It saturates to INT_MAX or INT_MIN: "1.9" reads 1, "- 3" and
    // "abc" read 0, and eleven nines saturate.
    const std::pair<const char*, int> integers[] = {
        {"12", 12},
        {"  -7px", -7},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"\t\n 42", 42},
        {"1.9", 1},
        {"- 3", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : integers)
        EXPECT_EQ(readInteger(text), value) << '"' << text << '"';

    // Every accepted text starts, after blanks, with 1, t, T, y or Y; "on" and "x1" start
    // otherwise and are false.
    for (const char* yes : {"1", "true", "T", " yes", "Y", "\ttrue"})
        EXPECT_TRUE(readBoolean(yes)) << yes;
    for (const char* no : {"0", "false", "", "on", "x1"})
        EXPECT_FALSE(readBoolean(no)) << no;

    // Only hex digits count and the last eight are kept. "1ff00ff00" drops its leading 1,
    // "0xAbCdEf12" loses the leading 0, and "f f-0.0" gathers f, f, 0, 0 into 0xff00.
    const std::pair<const char*, juce::uint32> colours[] = {
        {"#FF00FF00", 0xff00ff00},  {"ff000000", 0xff000000}, {"1ff00ff00", 0xff00ff00},
        {"0xAbCdEf12", 0xabcdef12}, {"f f-0.0", 0xff00},      {"xyz", 0},
    };
    for (const auto& [text, argb] : colours)
        EXPECT_EQ(readColour(text), argb) << text;

    // The text splits at the first comma into two integers, an absent side reads 0, and anything
    // after a second comma is ignored.
    const std::tuple<const char*, int, int> ranges[] = {
        {"36,95", 36, 95}, {"-5,200", -5, 200}, {"60", 60, 0}, {",7", 0, 7}, {"1,2,3", 1, 2},
    };
    for (const auto& [text, low, high] : ranges)
    {
        EXPECT_EQ(readRange(text).low, low) << text;
        EXPECT_EQ(readRange(text).high, high) << text;
    }

    // Heights are clamped to 0.1..10000; unreadable text and NaN give the minimum 0.1 and an
    // overflowing 1e999 gives the maximum.
    const std::pair<const char*, float> heights[] = {
        {"20.5", 20.5f},     {"0", 0.1f},          {"-3", 0.1f},  {"abc", 0.1f},
        {"1e999", 10000.0f}, {"123456", 10000.0f}, {"nan", 0.1f},
    };
    for (const auto& [text, height] : heights)
        EXPECT_EQ(readFontHeight(text), height) << text;
}

TEST(LayoutXmlTest, TagsIgnoreCaseAttributeNamesDoNot)
{
    const LayoutXml layout = readOrFail("<PLAYER Width=\"700\" height=\"300\">"
                                        "<LABEL/><KeyBoard/><KNOB/><combo/><BUTTON/>"
                                        "<Fader/><METER/><Vu/><slider/><Images/></PLAYER>");
    // Tag names match in any case but attribute names do not: "Width" is not width, so the default
    // 600 stays, while height is read. Neither <slider> nor <Images> builds a widget.
    EXPECT_EQ(layout.width, 600);
    EXPECT_EQ(layout.height, 300);
    using K = LayoutWidgetKind;
    std::vector<K> kinds;
    for (const LayoutWidget& widget : layout.widgets)
        kinds.push_back(widget.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::label, K::keyboard, K::knob, K::combo, K::button, K::fader,
                                     K::meter, K::vu}));

    // The uppercase X and Width are ignored, so x comes from the lowercase key (9) and the knob
    // keeps the default width 50.
    const LayoutWidget knob = onlyWidget("<knob X=\"5\" Width=\"70\" x=\"9\" 16782198=\"ff\"/>");
    EXPECT_EQ(knob.x, 9);
    EXPECT_EQ(knob.width, 50);
}

TEST(LayoutXmlTest, DefaultsWhenKeysAreAbsent)
{
    const LayoutXml layout = readOrFail("<player>text between <combo/> elements</player>");
    EXPECT_EQ(layout.width, 600);
    EXPECT_EQ(layout.height, 250);
    EXPECT_TRUE(layout.website.isEmpty());
    ASSERT_EQ(layout.widgets.size(), 1u);
    const LayoutWidget& combo = layout.widgets[0];
    EXPECT_EQ(juce::Rectangle<int>(combo.x, combo.y, combo.width, combo.height),
              juce::Rectangle<int>(0, 0, 50, 50));
    EXPECT_EQ(combo.imageId, -1);
    EXPECT_FALSE(combo.controlCode);
    EXPECT_FALSE(combo.flag);
    EXPECT_FALSE(combo.range);
    EXPECT_EQ(combo.justification, 0);
    EXPECT_TRUE(combo.fontName.isEmpty());
    EXPECT_EQ(combo.fontHeight, 12.0f);
    EXPECT_TRUE(combo.text.isEmpty());
    EXPECT_FALSE(combo.groupMask);
    EXPECT_FALSE(combo.noteNumber);
    EXPECT_EQ(combo.frameCount, 0);
    EXPECT_TRUE(combo.colours.empty());

    EXPECT_EQ(readOrFail(player("", " website=\"https://example.org/skin\"")).website,
              "https://example.org/skin");
}

TEST(LayoutXmlTest, WidgetKeyRules)
{
    struct Case
    {
        const char* element;
        std::function<void(const LayoutWidget&)> check;
    };
    // Each case reads a one-widget document and checks one key rule. A note of 0 or unreadable
    // text becomes 60 and an empty value gives none, and an empty or zero font height gives 0.1. A
    // group mask of -1 means none while other text is kept as written. A negative control code
    // means none, and frame counts clamp between 0 and layoutCoordinateLimit. When a key is
    // repeated, the first value wins.
    const Case cases[] = {
        {"<Button 10=\"0\"/>", [](auto& w) { EXPECT_EQ(w.noteNumber, 60); }},
        {"<Button 10=\"abc\"/>", [](auto& w) { EXPECT_EQ(w.noteNumber, 60); }},
        {"<Button 10=\"64\"/>", [](auto& w) { EXPECT_EQ(w.noteNumber, 64); }},
        {"<Button 10=\"\"/>", [](auto& w) { EXPECT_FALSE(w.noteNumber); }},
        {"<Label/>", [](auto& w) { EXPECT_EQ(w.fontHeight, 12.0f); }},
        {"<Label 7=\"0\"/>", [](auto& w) { EXPECT_EQ(w.fontHeight, 0.1f); }},
        {"<Label 7=\"\"/>", [](auto& w) { EXPECT_EQ(w.fontHeight, 0.1f); }},
        {"<Label 6=\"Serif\" 8=\"Caf&#233; &amp; Bar\" 5=\"36\"/>",
         [](auto& w)
         {
             EXPECT_EQ(w.fontName, "Serif");
             // Character and entity references in the text are decoded, so &#233; arrives as the
             // UTF-8 pair C3 A9 and &amp; as &.
             EXPECT_EQ(w.text, trov::text::fromBytes("Caf\xc3\xa9 & Bar"));
             EXPECT_EQ(w.justification, 36);
         }},
        {"<knob 9=\"-1\"/>", [](auto& w) { EXPECT_FALSE(w.groupMask); }},
        {"<knob 9=\" 5\"/>", [](auto& w) { EXPECT_EQ(w.groupMask, juce::String(" 5")); }},
        {"<knob 2=\"-4\"/>", [](auto& w) { EXPECT_FALSE(w.controlCode); }},
        {"<knob 2=\"0\"/>", [](auto& w) { EXPECT_EQ(w.controlCode, 0); }},
        {"<knob 1=\"\"/>", [](auto& w) { EXPECT_EQ(w.imageId, 0); }},
        {"<knob 11=\"-2\"/>", [](auto& w) { EXPECT_EQ(w.frameCount, 0); }},
        {"<knob 11=\"4\"/>", [](auto& w) { EXPECT_EQ(w.frameCount, 4); }},
        {"<knob 11=\"99999999999\"/>",
         [](auto& w) { EXPECT_EQ(w.frameCount, layoutCoordinateLimit); }},
        {"<fader 3=\"yes\"/>", [](auto& w) { EXPECT_TRUE(w.flag); }},
        {"<keyboard 4=\"36,95\"/>",
         [](auto& w)
         {
             ASSERT_TRUE(w.range);
             EXPECT_EQ(w.range->low, 36);
             EXPECT_EQ(w.range->high, 95);
         }},
        {"<keyboard 4=\"-5,200\"/>",
         [](auto& w)
         {
             ASSERT_TRUE(w.range);
             EXPECT_EQ(w.range->low, -5);
             EXPECT_EQ(w.range->high, 200);
         }},
        {"<keyboard 4=\"60\"/>",
         [](auto& w)
         {
             ASSERT_TRUE(w.range);
             EXPECT_EQ(w.range->low, 60);
             EXPECT_EQ(w.range->high, 0);
         }},
        {"<vu 4=\"\"/>", [](auto& w) { EXPECT_FALSE(w.range); }},
        {"<keyboard 2=\"20\"/>", [](auto& w) { EXPECT_EQ(w.keyboardChannel(), 16); }},
        {"<keyboard 2=\"0\"/>", [](auto& w) { EXPECT_EQ(w.keyboardChannel(), 1); }},
        {"<keyboard 2=\"-3\"/>", [](auto& w) { EXPECT_EQ(w.keyboardChannel(), 1); }},
        {"<keyboard 2=\"7\"/>", [](auto& w) { EXPECT_EQ(w.keyboardChannel(), 7); }},
        {"<meter x=\"99999999999\" y=\"-99999999999\" width=\"-5\" height=\"1e9\"/>",
         [](auto& w)
         {
             // Coordinates clamp to ±layoutCoordinateLimit and a negative width to 0. "1e9" reads
             // as 1 because readInteger stops at the e.
             EXPECT_EQ(w.x, layoutCoordinateLimit);
             EXPECT_EQ(w.y, -layoutCoordinateLimit);
             EXPECT_EQ(w.width, 0);
             EXPECT_EQ(w.height, 1);
         }},
        {"<meter width=\"\"/>", [](auto& w) { EXPECT_EQ(w.width, 0); }},
        {"<Combo 16779876=\"#FF00FF00\" 16780388=\"\" 16780132=\"1ff00ff00\" 100=\"ff\"/>",
         [](auto& w)
         {
             // The key with an empty value and the unknown key 100 set no colour. The other two
             // keep document order, and "1ff00ff00" keeps only its last eight digits.
             EXPECT_EQ(colourIdsOf(w), (std::vector<int>{juce::ComboBox::textColourId,
                                                         juce::ComboBox::backgroundColourId}));
             EXPECT_EQ(w.colours[0].argb, 0xff00ff00u);
             EXPECT_EQ(w.colours[1].argb, 0xff00ff00u);
         }},
        {"<knob 2=\"5\" 2=\"6\"/>", [](auto& w) { EXPECT_EQ(w.controlCode, 5); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        c.check(onlyWidget(c.element));
    }

    // The surface width saturates and is then clamped to the budget's maximumSurfaceSide, and the
    // negative height is clamped to 0.
    const LayoutXml huge = readOrFail(player("", " width=\"99999999999\" height=\"-1\""));
    EXPECT_EQ(huge.width, LayoutBudget().maximumSurfaceSide);
    EXPECT_EQ(huge.height, 0);
}

TEST(LayoutXmlTest, UnknownTagsAndTextBuildNothing)
{
    // Text between elements, the unknown <slider> and the knob nested inside it all build nothing,
    // so only the two top-level knobs remain, in order.
    const LayoutXml layout =
        readOrFail(player("<knob 2=\"1\"/>words<slider x=\"3\"><knob/></slider><knob 2=\"2\"/>"));
    ASSERT_EQ(layout.widgets.size(), 2u);
    EXPECT_EQ(layout.widgets[0].controlCode, 1);
    EXPECT_EQ(layout.widgets[1].controlCode, 2);
}

TEST(LayoutXmlTest, ImagesByIdAndDocumentOrder)
{
    const Bytes red = pngFile(twoColourImage(4, 2, juce::Colours::red, juce::Colours::red));
    const Bytes blue = pngFile(twoColourImage(6, 3, juce::Colours::blue, juce::Colours::blue));
    // There are two Images blocks in different case, a duplicate id 5, a tag with no number (id
    // 0), bytes that are no picture, and a tag "-3x" whose leading integer is -3.
    const std::string layoutText =
        player("<fader 1=\"5\"/>"
               "<Images>" +
               imageElement("5", red) + imageElement("5", blue) + imageElement("img", blue) +
               imageElement("7", Bytes{1, 2, 3, 4, 5, 6}) + imageElement("8", red) +
               "</Images>"
               "<images>" +
               imageElement("7", blue) + imageElement("-3x", red) +
               "</images>"
               "<fader 1=\"5\"/><knob 1=\"0\"/><Button 1=\"7\"/><meter 1=\"-3\"/><vu 1=\"9\"/>");
    const LayoutXml layout = readOrFail(layoutText);

    std::vector<int> ids;
    for (const LayoutImage& image : layout.images)
    {
        ids.push_back(image.id);
        EXPECT_EQ(image.image.getProperties()->getWithDefault("path", {}).toString(), image.tag);
    }
    // Images keep document order with duplicates included, and each decoded image carries its tag
    // in the "path" property.
    EXPECT_EQ(ids, (std::vector<int>{5, 5, 0, 8, 7, -3})) << "the undecodable 7 is skipped";

    ASSERT_EQ(layout.widgets.size(), 6u);
    EXPECT_FALSE(layout.widgets[0].image.isValid()) << "a fader before the images";
    EXPECT_EQ(layout.widgets[1].image.getWidth(), 4) << "the first image of id 5";
    EXPECT_EQ(layout.widgets[2].image.getWidth(), 6) << "the tag without a number is id 0";
    EXPECT_EQ(layout.widgets[3].image.getWidth(), 6) << "the first 7 that decodes";
    EXPECT_EQ(layout.widgets[4].image.getWidth(), 4);
    EXPECT_FALSE(layout.widgets[5].image.isValid());
}

TEST(LayoutXmlTest, LayoutImagesShareAPixelBudget)
{
    const Bytes picture = pngFile(twoColourImage(10, 10, juce::Colours::red, juce::Colours::red));
    LayoutBudget budget;
    // With a 16-pixel side and 250 pixels in all, image 1 costs 100. Image 2 is 20 wide and is
    // refused without cost, image 3 brings the total to 200, and image 4 would make 300.
    budget.maximumTotalPixels = 250;
    budget.limits.maximumSide = 16;
    const Bytes large = pngFile(twoColourImage(20, 2, juce::Colours::red, juce::Colours::red));
    const std::string text =
        player("<Images>" + imageElement("1", picture) + imageElement("2", large) +
               imageElement("3", picture) + imageElement("4", picture) + "</Images>");
    const LayoutReading reading = readLayoutXml(juce::String(text), budget);
    ASSERT_TRUE(reading.layout);
    std::vector<int> ids;
    for (const LayoutImage& image : reading.layout->images)
        ids.push_back(image.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 3})) << "2 is too wide; 4 would pass 250 pixels";
}

TEST(LayoutXmlTest, TextsBeyondTheBudgetAreLeftOut)
{
    LayoutBudget budget;
    budget.maximumTextLength = 5;
    // Font names are charged against the same total as texts. The 6-character text is over the
    // per-text limit, and the last label loses both its font and its text once the total is spent.
    budget.maximumTotalTextLength = 12;
    const std::string text = player("<Label 6=\"Sans\" 8=\"12345\"/>" // 9 characters
                                    "<Label 8=\"123456\"/>"           // too long, costs nothing
                                    "<Button 8=\"abc\"/>"             // 12 in all
                                    "<Label 6=\"Serif\" 8=\"x\"/>");  // nothing left
    const LayoutReading reading = readLayoutXml(juce::String(text), budget);
    ASSERT_TRUE(reading.layout);
    std::vector<juce::String> texts;
    std::vector<juce::String> fonts;
    for (const LayoutWidget& widget : reading.layout->widgets)
    {
        texts.push_back(widget.text);
        fonts.push_back(widget.fontName);
    }
    EXPECT_EQ(texts, (std::vector<juce::String>{"12345", "", "abc", ""}));
    EXPECT_EQ(fonts, (std::vector<juce::String>{"Sans", "", "", ""}));

    // At its own size: laid out at every paint, a 5 MB label took 726 MB.
    const std::string longest(static_cast<std::size_t>(LayoutBudget().maximumTextLength), 'a');
    const std::string huge(5 * 1024 * 1024, 'a');
    const LayoutXml layout =
        readOrFail(player("<Label 8=\"" + longest + "\"/><Label 8=\"" + huge + "\"/>"));
    ASSERT_EQ(layout.widgets.size(), 2u);
    EXPECT_EQ(layout.widgets[0].text.length(), LayoutBudget().maximumTextLength);
    EXPECT_TRUE(layout.widgets[1].text.isEmpty());
}

TEST(LayoutXmlTest, LongKnobStripsFitThePictureBudget)
{
    // 128 frames of 150 pixels, 19,200 pixels long; how long one picture may be is the
    // decoders' limit, not the layout's.
    LayoutBudget budget;
    // The side limit is raised so a 19,200-row strip passes. Four strips of 150 × 19,200 =
    // 2,880,000 pixels, 11,520,000 in all, still fit the default total.
    budget.limits.maximumSide = 32768;
    const Bytes strip = pngFile(juce::Image(juce::Image::ARGB, 150, 128 * 150, true));
    std::string images;
    std::string knobs;
    for (int id = 1; id <= 4; ++id)
    {
        images += imageElement(std::to_string(id), strip);
        knobs += "<knob 1=\"" + std::to_string(id) + "\" 11=\"128\"/>";
    }
    const LayoutReading reading =
        readLayoutXml(juce::String(player("<Images>" + images + "</Images>" + knobs)), budget);
    ASSERT_TRUE(reading.layout);
    EXPECT_EQ(reading.layout->images.size(), 4u);
    for (const LayoutWidget& knob : reading.layout->widgets)
        EXPECT_EQ(knob.image.getHeight(), 128 * 150);
}

// Meters repaint at every tick of their fall: how many a layout has and the area they paint
// are budgeted, in document order, and what would pass the budget is left out.
TEST(LayoutXmlTest, MetersBeyondTheMeterBudgetAreLeftOut)
{
    LayoutBudget budget;
    // A meter left out for area does not count toward maximumMeters. That is why the meter at x 95
    // is still the third one kept and only the one at x 6 is refused as a fourth.
    budget.maximumMeters = 3;
    budget.maximumTotalMeterArea = 1000;
    const std::string text =
        player("<meter x=\"1\" width=\"10\" height=\"10\"/>"           // 100
               "<meter x=\"2\" width=\"40\" height=\"40\"/>"           // 1600: would pass the area
               "<vu x=\"3\" width=\"20\" height=\"20\"/>"              // 500 in all
               "<knob x=\"4\" width=\"90\" height=\"90\"/>"            // not a meter
               "<meter x=\"95\" y=\"95\" width=\"30\" height=\"30\"/>" // 25 on the surface
               "<meter x=\"6\" width=\"1\" height=\"1\"/>",            // a fourth meter
               " width=\"100\" height=\"100\"");
    const LayoutReading reading = readLayoutXml(juce::String(text), budget);
    ASSERT_TRUE(reading.layout);
    std::vector<int> kept;
    for (const LayoutWidget& widget : reading.layout->widgets)
        kept.push_back(widget.x);
    EXPECT_EQ(kept, (std::vector<int>{1, 3, 4, 95}));

    // The defaults keep a rich skin's meters: 32 VU meters of 120 by 120 pixels.
    std::string meters;
    // Eight columns by four rows of 120 pixels tile the 960 × 480 surface exactly, 460,800 pixels
    // of meters in all.
    for (int i = 0; i < 32; ++i)
        meters += "<vu x=\"" + std::to_string(i % 8 * 120) + "\" y=\"" +
                  std::to_string(i / 8 * 120) + "\" width=\"120\" height=\"120\"/>";
    EXPECT_EQ(readOrFail(player(meters, " width=\"960\" height=\"480\"")).widgets.size(), 32u);
}

// A meter costs the area the surface gives it, within the surface: its layout size, or one
// frame of its strip for a VU meter given frames.
TEST(LayoutXmlTest, AMeterCostsTheAreaItPaints)
{
    const Bytes strip = pngFile(juce::Image(juce::Image::ARGB, 10, 400, true));
    const std::string images = "<Images>" + imageElement("1", strip) + "</Images>";
    struct Case
    {
        std::string element;
        std::int64_t area;
    };
    // Worked areas on the 200 × 200 surface: 30 × 20 = 600, and at x -10, y 190 only 20 × 10 = 200
    // is on the surface. A meter with no size is 50 × 50, and a plain meter ignores its image. A
    // VU with one frame and no image keeps its layout size, and four frames of the 10 × 400 strip
    // paint 10 × 100 = 1000. The built-in strip cases imply 100 columns by 6000 rows: 60 frames
    // give 100 rows, 30 give 200, and 2 give 3000, clipped to 200.
    const Case cases[] = {
        {"<meter x=\"10\" y=\"10\" width=\"30\" height=\"20\"/>", 600},
        {"<meter x=\"-10\" y=\"190\" width=\"30\" height=\"20\"/>", 200},
        {"<meter/>", 2500},
        {images + "<meter 1=\"1\"/>", 2500},
        {"<vu width=\"30\" height=\"20\" 11=\"1\"/>", 600},
        {images + "<vu 1=\"1\" 11=\"4\" width=\"1\" height=\"1\"/>", 1000},
        {"<vu 11=\"60\" width=\"1\" height=\"1\"/>", 100 * 100}, // the built-in strip
        {"<vu 11=\"30\"/>", 100 * 200},
        {"<vu 11=\"2\"/>", 100 * 200}, // 3000 rows tall, 200 on the surface
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        // Each case is read twice: with exactly its area allowed the widget is kept, with one less
        // it is dropped, which pins the charged area to the exact figure.
        for (const std::int64_t areaLeft : {c.area, c.area - 1})
        {
            LayoutBudget budget;
            budget.maximumTotalMeterArea = areaLeft;
            const LayoutReading reading = readLayoutXml(
                juce::String(player(c.element, " width=\"200\" height=\"200\"")), budget);
            ASSERT_TRUE(reading.layout);
            EXPECT_EQ(reading.layout->widgets.size(), areaLeft == c.area ? 1u : 0u) << areaLeft;
        }
    }
}

TEST(LayoutXmlTest, ErrorResults)
{
    const std::string format = layoutFormatErrorTitle;
    // Each text must give no layout and an error with exactly this title and message. A document
    // without a Player root gets its own title, and the limit messages name the bound that was
    // passed.
    const struct
    {
        std::string text;
        std::string title;
        std::string message;
    } cases[] = {
        {"", format, "not enough input"},
        {"   \n", format, ""},
        {"just words", format, ""},
        {"<player><knob>", format, "unmatched tags"},
        {"<player !/>", format, "illegal character found in player: '!'"},
        {"<Instrument width=\"5\"/>", "Tolvane Sampler Player", "No Player Node found"},
        {"<?xml version=\"1.0\"?><!-- a skin --><players/>", "Tolvane Sampler Player",
         "No Player Node found"},
        {"<!DOCTYPE player [<!ENTITY a \"&a;&a;\">]><player>&a;</player>", format,
         "a DOCTYPE with an internal subset (entity declarations) is not supported"},
        {"<player>" + nested(300) + "</player>", format,
         "elements are nested more than 256 levels deep"},
        {"<player>" + repeat("&", 9000) + "</player>", format,
         "too many \"&\" characters without a \";\" after them"},
        {"<player><knob/><?pi?>text</player>", format,
         "processing instructions (<?...?>) inside elements are not supported"},
        {player(repeat("<knob/>", 40000)), format, "more than 32768 elements"},
        {player("<knob " + repeat("=", 40000) + "/>"), format, "more than 32768 attributes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 80));
        const LayoutReading reading = readLayoutXml(juce::String(c.text));
        EXPECT_FALSE(reading.layout);
        ASSERT_TRUE(reading.error);
        EXPECT_EQ(reading.error->title.toStdString(), c.title);
        EXPECT_EQ(reading.error->message.toStdString(), c.message);
    }

    // Self-closed, explicitly closed and comment-only Player roots, in any case, read without
    // error.
    for (const char* root : {"<player/>", "<PLAYER></PLAYER>", "<Player><!-- c --></Player>"})
        EXPECT_FALSE(readLayoutXml(root).error) << root;
}

TEST(LayoutXmlTest, NestingBoundFollowsTheParser)
{
    using trov::xmlguard::boundNestingDepth;
    // boundNestingDepth bounds depth from a scan of the text. Comments, CDATA, processing
    // instructions, declarations and quoted values add nothing, and siblings do not add up: 20
    // then 30 levels inside <r> give 31. Where the scan cannot follow, each "<" from there on
    // counts one more level. In "<player>&unknown;<a/><a/></player>", player is 1 and the three
    // later "<" make 4. With b=c, the "<a" holding it and the three after it make 5.
    const struct
    {
        std::string text;
        int depth;
    } cases[] = {
        {"<player/>", 1},
        {"<player><a/><a><b/></a></player>", 3},
        {"<?xml version=\"1.0\"?>\n<!-- <a><a><a> -->\n<!DOCTYPE player>\n<player/>", 1},
        {"<player><![CDATA[<a><a><a>]]><a x='>' y=\"/>\"/></player><a><a>", 2},
        {"<player><!-- <a><a> --><?pi <a> ?>&lt;a&gt;&#60;&#x3c;</player>", 1},
        {nested(256), 256},
        {"<r>" + nested(20) + nested(30) + "</r>", 31},
        // From what it does not follow, one more level for each "<" still to come:
        {"<player>&unknown;<a/><a/></player>", 4},
        {"<player><a b=c><a/></a></player>", 5},
        {"<player><a\xc3\xa9><a/></a></player>", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boundNestingDepth(trov::text::fromBytes(c.text)), c.depth) << c.text;

    // Nesting hidden where the scanner cannot see the parser's structure is still bounded.
    for (const std::string& hidden :
         {"<player>" + repeat("<a 8=\"/>\">", 300) + "</player>",
          "<player>" + repeat("<a>/>", 300) + "</player>",
          "<player>&<" + nested(300) + ";</player>", "<player " + repeat("<a>", 300) + "/>"})
    {
        // Each hidden nesting must bound above maximumNesting and make the reader fail, while 254
        // levels inside player, 255 in all, still read.
        EXPECT_GT(boundNestingDepth(juce::String(hidden)), trov::xmlguard::maximumNesting)
            << hidden.substr(0, 40);
        EXPECT_TRUE(readLayoutXml(juce::String(hidden)).error) << hidden.substr(0, 40);
    }
    EXPECT_TRUE(readLayoutXml(juce::String("<player>" + nested(254) + "</player>")).layout);
}

TEST(LayoutXmlTest, EngineBytesAreUtf8OrElseLatin1UpToTheFirstZero)
{
    for (const char* label : {"Caf\xe9", "Caf\xc3\xa9"})
    {
        // Reading stops at the first zero byte, so "<garbage" never reaches the parser. Valid
        // UTF-8 is read as such and anything else as Latin-1, so the lone byte E9 and the pair C3
        // A9 both give é.
        std::string bytes = std::string("<player><Label 8=\"") + label + "\"/></player>";
        bytes.push_back('\0');
        bytes += "<garbage";
        const LayoutReading reading = readLayoutXmlBytes(bytes);
        ASSERT_TRUE(reading.layout) << label;
        ASSERT_EQ(reading.layout->widgets.size(), 1u) << label;
        EXPECT_EQ(reading.layout->widgets[0].text, trov::text::fromCString("Caf\xc3\xa9")) << label;
    }
}

TEST(LayoutXmlTest, ComboChoiceListsByCode)
{
    // itemsFor maps a combo's control code to its fixed choice list: 102 lists "1" to "16", and
    // 200 and 201 share one 14-entry list. The codes checked at the end give an empty list.
    EXPECT_EQ(ComboChoiceLists::itemsFor(1), juce::StringArray({"Low", "Mid", "High"}));
    EXPECT_EQ(ComboChoiceLists::itemsFor(4).size(), 5);
    EXPECT_EQ(ComboChoiceLists::itemsFor(6)[1], "Mod Wheel");
    EXPECT_EQ(ComboChoiceLists::itemsFor(100)[5], "Manual");
    EXPECT_EQ(ComboChoiceLists::itemsFor(101)[3], "Total Random");
    const juce::StringArray pairs = ComboChoiceLists::itemsFor(102);
    ASSERT_EQ(pairs.size(), 16);
    EXPECT_EQ(pairs[0], "1");
    EXPECT_EQ(pairs[15], "16");
    for (int delay : {200, 201})
    {
        const juce::StringArray values = ComboChoiceLists::itemsFor(delay);
        ASSERT_EQ(values.size(), 14);
        EXPECT_EQ(values[0], "Use time");
        EXPECT_EQ(values[13], "1/64 Triplet (1/96)");
    }
    for (int none : {0, 8, 99, 103, 202, -1})
        EXPECT_TRUE(ComboChoiceLists::itemsFor(none).isEmpty()) << none;
}
