/*
 * Tests a player surface that builds its child widgets from the layout XML held by an instrument
 * engine, along with the named pictures the layout declares and the instrument's background
 * picture. Each test sets the engine's layout text, background bytes or colour, calls loadLayout
 * (mostly through the fixture's build), and then inspects the surface's typed widget lists, child
 * components, kept images, background and reported errors. Some tests paint the surface and
 * compare pixels. Helpers sort widgets by dynamic type, read widget properties and compare colours
 * within a rounding tolerance. The fixture collects layout errors through the surface's
 * reportLayoutError callback. Later tests rebuild while widgets are dragged or ticked, and check
 * that nothing still points at the old widgets.
 */
#include "EditorImages.h"
#include "editor/CKnob.h"
#include "editor/CPlayerGUI.h"
#include "editor/LayoutImages.h"
#include "editor/LayoutXml.h"
#include "engine/MInstrument.h"
#include "tests/editor/LayoutTesting.h"
#include "tests/editor/WidgetTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

using namespace layout_testing;
using namespace widget_testing;

namespace
{
// --- Helpers ---------------------------------------------------------------------------

juce::Image builtInBackground()
{
    // Decodes the embedded default background on every call; the cast passes the byte count to
    // decodePicture as std::size_t.
    return decodePicture(EditorImages::defaultBackgroundImage_png,
                         static_cast<std::size_t>(EditorImages::defaultBackgroundImage_pngSize));
}

juce::Image builtInButton()
{
    // The default document test expects this picture to be 34 x 17, two 17-wide button faces side
    // by side.
    return decodePicture(EditorImages::defaultButtonImage_png,
                         static_cast<std::size_t>(EditorImages::defaultButtonImage_pngSize));
}

juce::Image builtInMeter()
{
    // Each meter of the default document must hold exactly these pixels.
    return decodePicture(EditorImages::defaultMeterImage_png,
                         static_cast<std::size_t>(EditorImages::defaultMeterImage_pngSize));
}

/** Within one step per channel: drawing rounds premultiplied values. */
bool nearlySame(juce::Colour a, juce::Colour b)
{
    // Every channel, alpha included, may differ by at most 1; for example, red 200 against 201
    // passes, but 200 against 202 fails.
    return std::abs(a.getRed() - b.getRed()) <= 1 && std::abs(a.getGreen() - b.getGreen()) <= 1 &&
           std::abs(a.getBlue() - b.getBlue()) <= 1 && std::abs(a.getAlpha() - b.getAlpha()) <= 1;
}

::testing::AssertionResult sameColour(juce::Colour actual, juce::Colour expected)
{
    // Returning an AssertionResult lets EXPECT_TRUE print both colours when they differ.
    if (nearlySame(actual, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual.toString() << " instead of " << expected.toString();
}

/** The area of actual shows expected's pixels from origin on. */
::testing::AssertionResult samePixels(const juce::Image& actual, juce::Rectangle<int> area,
                                      const juce::Image& expected, juce::Point<int> origin = {})
{
    // Pixel (x, y) of area is compared with pixel origin + (x, y) of expected, so origin selects
    // part of a picture; origin (17, 0) compares against the right half of the 34-wide button
    // picture. The first mismatch ends the walk, and its position is reported relative to area.
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const juce::Colour a = actual.getPixelAt(area.getX() + x, area.getY() + y);
            const juce::Colour e = expected.getPixelAt(origin.x + x, origin.y + y);
            if (!nearlySame(a, e))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << a.toString() << " instead of "
                       << e.toString();
        }
    return ::testing::AssertionSuccess();
}

// The widget classes the tests tell apart; kindOf maps each child component to one of them.
enum class Kind
{
    label,
    keyboard,
    plainKnob,
    stripKnob,
    combo,
    textButton,
    imageButton,
    fader,
    levelMeter,
    vuMeter,
    other,
};

// The first matching cast wins, so the order of the checks decides the kind of any widget that is
// several of these classes at once; anything else is Kind::other.
Kind kindOf(juce::Component& widget)
{
    if (dynamic_cast<RVUMeter*>(&widget) != nullptr)
        return Kind::vuMeter;
    if (dynamic_cast<RLevelMeter*>(&widget) != nullptr)
        return Kind::levelMeter;
    if (dynamic_cast<CKnob*>(&widget) != nullptr)
        return Kind::stripKnob;
    if (dynamic_cast<juce::Slider*>(&widget) != nullptr)
        return Kind::plainKnob;
    if (dynamic_cast<juce::ImageButton*>(&widget) != nullptr)
        return Kind::imageButton;
    if (dynamic_cast<juce::TextButton*>(&widget) != nullptr)
        return Kind::textButton;
    if (dynamic_cast<RFader*>(&widget) != nullptr)
        return Kind::fader;
    if (dynamic_cast<CPlayerKeyboard*>(&widget) != nullptr)
        return Kind::keyboard;
    if (dynamic_cast<juce::Label*>(&widget) != nullptr)
        return Kind::label;
    if (dynamic_cast<juce::ComboBox*>(&widget) != nullptr)
        return Kind::combo;
    return Kind::other;
}

// Returns nullopt when the key is absent, so a test can tell a missing property from one that
// holds zero or an empty value.
std::optional<juce::var> property(const juce::Component& widget, const char* name)
{
    if (const juce::var* value = widget.getProperties().getVarPointer(name))
        return *value;
    return std::nullopt;
}

std::optional<int> intProperty(const juce::Component& widget, const char* name)
{
    // Converts the juce::var with its int conversion; an absent key stays nullopt.
    if (const auto value = property(widget, name))
        return static_cast<int>(*value);
    return std::nullopt;
}

/** The widget's class, bounds and properties (its colours included), as text. */
std::string describe(const juce::Component& widget)
{
    // The typeid name is implementation-defined but fixed within one run, which is enough to
    // compare two builds made by the same test.
    juce::String text = typeid(widget).name();
    text << " " << widget.getBounds().toString();
    const auto& properties = widget.getProperties();
    // Properties are written in their stored order, so two descriptions match only if the same
    // keys come in the same order with the same values.
    for (int i = 0; i < properties.size(); ++i)
        text << " " << properties.getName(i).toString() << "="
             << properties.getValueAt(i).toString();
    return text.toStdString();
}

std::vector<std::string> describeChildren(const juce::Component& surface)
{
    std::vector<std::string> children;
    // Follows the child order of the surface, so the vector order matches getChildComponent
    // indices.
    for (const auto* child : surface.getChildren())
        children.push_back(describe(*child));
    return children;
}

int totalWidgets(const CPlayerGUI& surface)
{
    // Sum of the seven typed lists; tests compare it with the child count to check that the lists
    // and the children agree in number.
    return surface.labels.size() + surface.keyboards.size() + surface.knobs.size() +
           surface.comboBoxes.size() + surface.buttons.size() + surface.faders.size() +
           surface.meters.size();
}

std::string widget(const std::string& tag, const std::string& keys)
{
    // For example, widget("knob", "1=\"5\"") gives <knob 1="5"/>.
    return "<" + tag + " " + keys + "/>";
}

/** An engine, and a surface built from it with no editor; layout errors are recorded. */
class PlayerSurfaceTest : public ::testing::Test
{
protected:
    // Runs before each test body, so the engine colour and the error hook are in place before the
    // first build.
    void SetUp() override
    {
        engine.settings.colour = static_cast<std::int32_t>(0xff204060);
        // Layout failures become (title, message) pairs in errors, which tests assert on directly.
        surface.reportLayoutError = [this](const juce::String& title, const juce::String& message) {
            errors.push_back({title, message});
        };
    }

    // The surface reads its layout from the engine, so a test builds by storing the text there and
    // calling loadLayout.
    CPlayerGUI& build(const std::string& layout)
    {
        engine.layoutXml = layout;
        surface.loadLayout();
        return surface;
    }

    void setBackgroundBytes(const Bytes& bytes)
    {
        // The size and the buffer are set together so they always describe the same bytes; the
        // buffer is a fresh copy of bytes.
        engine.imageSize = static_cast<std::int32_t>(bytes.size());
        engine.imageData = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), engine.imageData.get());
    }

    MInstrument engine;
    // Declared after engine, so the engine is constructed first and the surface is given a live
    // instrument; the second argument is the absent editor.
    CPlayerGUI surface{engine, nullptr};
    // Filled only by the reportLayoutError hook; a test that builds several times clears it itself
    // where it needs to.
    std::vector<LayoutError> errors;
};

// --- The default document --------------------------------------------------------------

TEST_F(PlayerSurfaceTest, DefaultDocumentBuildsTheDefaultSurface)
{
    // Nothing is set in engine.layoutXml, so this build reads the engine's own default document.
    surface.loadLayout(); // the engine holds the default document
    EXPECT_TRUE(errors.empty());
    // The default size equals the built-in background's 593 x 242, which is checked at the end of
    // this test.
    EXPECT_EQ(surface.getWidth(), 593);
    EXPECT_EQ(surface.getHeight(), 242);
    EXPECT_TRUE(surface.website.isEmpty());
    EXPECT_TRUE(surface.images.isEmpty());

    struct Expected
    {
        Kind kind;
        juce::Rectangle<int> bounds;
        std::optional<int> code;
        std::optional<int> imageId;
    };
    // One row per child, in document order; code is property "2" and imageId is property "1", with
    // nullopt where the child has no such key.
    const Expected expected[] = {
        {Kind::label, {173, 62, 286, 21}, 1, std::nullopt},
        {Kind::label, {149, 82, 317, 23}, 2, std::nullopt},
        {Kind::keyboard, {9, 180, 574, 60}, std::nullopt, std::nullopt},
        {Kind::plainKnob, {75, 123, 40, 40}, 101, std::nullopt},
        {Kind::plainKnob, {148, 124, 40, 40}, 102, std::nullopt},
        {Kind::plainKnob, {222, 123, 40, 40}, 103, std::nullopt},
        {Kind::plainKnob, {309, 124, 40, 40}, 104, std::nullopt},
        {Kind::plainKnob, {393, 124, 40, 40}, 2, std::nullopt},
        {Kind::plainKnob, {477, 124, 40, 40}, 3, std::nullopt},
        {Kind::imageButton, {471, 82, 24, 22}, 9, 0},
        {Kind::levelMeter, {479, 67, 2, 14}, 1, -1},
        {Kind::levelMeter, {485, 67, 2, 14}, 2, -1},
    };
    // ASSERT, not EXPECT, because the loop below indexes expected by child index and would read
    // past it on a longer list.
    ASSERT_EQ(surface.getNumChildComponents(), static_cast<int>(std::size(expected)));
    EXPECT_EQ(totalWidgets(surface), surface.getNumChildComponents());
    for (int i = 0; i < surface.getNumChildComponents(); ++i)
    {
        // Tags any failure inside this iteration with the child's index.
        SCOPED_TRACE("child " + std::to_string(i));
        juce::Component& child = *surface.getChildComponent(i);
        EXPECT_EQ(kindOf(child), expected[i].kind);
        EXPECT_EQ(child.getBounds(), expected[i].bounds);
        EXPECT_TRUE(child.isVisible());
        EXPECT_EQ(intProperty(child, "2"), expected[i].code);
        EXPECT_EQ(intProperty(child, "1"), expected[i].imageId);
        // No default child carries key 9 or key 10.
        EXPECT_FALSE(property(child, "9").has_value());
        EXPECT_FALSE(property(child, "10").has_value());
    }

    // The typed lists hold the same widgets, in document order.
    ASSERT_EQ(surface.labels.size(), 2);
    ASSERT_EQ(surface.keyboards.size(), 1);
    ASSERT_EQ(surface.knobs.size(), 6);
    ASSERT_EQ(surface.buttons.size(), 1);
    ASSERT_EQ(surface.meters.size(), 2);
    EXPECT_TRUE(surface.comboBoxes.isEmpty());
    EXPECT_TRUE(surface.faders.isEmpty());
    EXPECT_EQ(surface.labels[0], surface.getChildComponent(0));
    EXPECT_EQ(surface.keyboards[0], surface.getChildComponent(2));
    EXPECT_EQ(surface.knobs[5], surface.getChildComponent(8));
    EXPECT_EQ(surface.meters[1], surface.getChildComponent(11));

    for (auto* label : surface.labels)
    {
        // The text colour must be set on the label itself, not merely found through the look and
        // feel.
        EXPECT_TRUE(label->isColourSpecified(juce::Label::textColourId));
        EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colours::white);
        EXPECT_TRUE(label->getText().isEmpty());
    }
    for (auto* knob : surface.knobs)
    {
        // Every default knob is rotary with no text box, and spans 0 to 1 continuously, since an
        // interval of 0 means no steps.
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ(knob->getTextBoxWidth(), 0);
        EXPECT_EQ(knob->getTextBoxHeight(), 0);
        EXPECT_FALSE(knob->isTextBoxEditable());
        EXPECT_EQ(knob->getMinimum(), 0.0);
        EXPECT_EQ(knob->getMaximum(), 1.0);
        EXPECT_EQ(knob->getInterval(), 0.0);
        EXPECT_EQ(knob->findColour(juce::Slider::rotarySliderOutlineColourId),
                  juce::Colour(0x66dfc4c4));
        EXPECT_EQ(knob->findColour(juce::Slider::rotarySliderFillColourId),
                  juce::Colour(0x7fdadadc));
    }

    const CPlayerKeyboard& keyboard = *surface.keyboards[0];
    // Keys 36 to 95 inclusive, which is 60 notes.
    EXPECT_EQ(keyboard.getRangeStart(), 36);
    EXPECT_EQ(keyboard.getRangeEnd(), 95);
    EXPECT_FALSE(keyboard.getShowOctaveLabels());
    EXPECT_EQ(keyboard.getMidiChannel(), 1);
    EXPECT_EQ(keyboard.getOrientation(), juce::KeyboardComponentBase::horizontalKeyboard);

    // The all-notes-off button: the built-in picture's halves, 17 x 17 each.
    auto* button = dynamic_cast<juce::ImageButton*>(surface.buttons[0]);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getName(), "button");
    EXPECT_FALSE(button->getClickingTogglesState());
    const juce::Image faces = builtInButton();
    // 34 wide: two 17 x 17 faces.
    ASSERT_EQ(faces.getBounds(), juce::Rectangle<int>(0, 0, 34, 17));
    const juce::Image normal = button->getNormalImage();
    const juce::Image pressed = button->getDownImage();
    ASSERT_EQ(normal.getBounds(), juce::Rectangle<int>(0, 0, 17, 17));
    ASSERT_EQ(pressed.getBounds(), juce::Rectangle<int>(0, 0, 17, 17));
    // Normal face is the left half (origin 0, 0), down face the right half (origin 17, 0), and the
    // over image repeats the left half.
    EXPECT_TRUE(samePixels(normal, normal.getBounds(), faces, {0, 0}));
    EXPECT_TRUE(samePixels(pressed, pressed.getBounds(), faces, {17, 0}));
    EXPECT_TRUE(samePixels(button->getOverImage(), normal.getBounds(), faces, {0, 0}));

    const juce::Image meterPicture = builtInMeter();
    for (auto* meter : surface.meters)
    {
        // Default meters are not in fade mode, and each holds a full copy of the built-in strip.
        EXPECT_FALSE(meter->isFadeMode());
        ASSERT_EQ(meter->getImage().getBounds(), meterPicture.getBounds());
        EXPECT_TRUE(samePixels(meter->getImage(), meterPicture.getBounds(), meterPicture));
    }

    const juce::Image picture = builtInBackground();
    // The background has the surface's size, and its pixels are the built-in picture's.
    ASSERT_EQ(surface.background.getBounds(), juce::Rectangle<int>(0, 0, 593, 242));
    EXPECT_TRUE(samePixels(surface.background, picture.getBounds(), picture));
}

// --- Build rules -----------------------------------------------------------------------

// Pictures are made when a test runs, once JUCE's GUI framework is up.
std::string strip64x640()
{
    // Declares image "5": ten 64 x 64 frames stacked into a strip 64 wide and 640 tall.
    return imageElement("5", pngFile(frameStrip(64, 64, 10, true)));
}

std::string faces35()
{
    // Declares image "6", a 35 x 20 picture with a red part and a blue part; buttons on it get
    // 17-wide faces, that is 35 / 2 rounded down.
    return imageElement("6",
                        pngFile(twoColourImage(35, 20, juce::Colours::red, juce::Colours::blue)));
}

std::string thumb()
{
    // Declares image "7", a plain green 20 x 10 picture, used as a fader thumb.
    return imageElement("7", pngFile(filledImage(20, 10, juce::Colours::green)));
}

// name labels failures, children is the body placed inside the player element, and check inspects
// the surface after the build.
struct RuleCase
{
    const char* name;
    std::string children;
    std::function<void(CPlayerGUI&)> check;
};

TEST_F(PlayerSurfaceTest, BuildRules)
{
    // Each case builds on the same surface as the previous case, so the checks also show that the
    // earlier case's widgets were replaced.
    const RuleCase cases[] = {
        {"a knob naming a 64 x 640 strip, key 11 = 10: one frame's size after its bounds",
         "<Images>" + strip64x640() + "</Images>" +
             widget("knob", "x=\"5\" y=\"6\" width=\"40\" height=\"40\" 1=\"5\" 11=\"10\""),
         [](CPlayerGUI& s)
         {
             // The 640-tall strip with 10 frames gives 64 x 64 frames; the knob keeps x 5 and y 6
             // but its 40 x 40 becomes 64 x 64.
             auto* knob = dynamic_cast<CKnob*>(s.knobs[0]);
             ASSERT_NE(knob, nullptr);
             EXPECT_EQ(knob->getNumFrames(), 10);
             EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(5, 6, 64, 64));
             EXPECT_EQ(intProperty(*knob, "1"), 5);
         }},
        {"a knob naming a strip of 128 frames of 150 px, 19,200 px long, key 11 = 128",
         "<Images>" + imageElement("8", pngFile(frameStrip(150, 150, 128, true))) + "</Images>" +
             widget("knob", "1=\"8\" 11=\"128\""),
         [](CPlayerGUI& s)
         {
             // 128 frames of 150 px make a strip 19,200 tall; with no x, y or size in the layout,
             // the knob sits at 0, 0 at one frame's 150 x 150.
             auto* knob = dynamic_cast<CKnob*>(s.knobs[0]);
             ASSERT_NE(knob, nullptr);
             EXPECT_EQ(knob->getImage().getBounds(), juce::Rectangle<int>(0, 0, 150, 19200));
             EXPECT_EQ(knob->getNumFrames(), 128);
             EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(0, 0, 150, 150));
         }},
        {"the same knob without key 11 keeps its layout size",
         "<Images>" + strip64x640() + "</Images>" +
             widget("knob", "x=\"5\" y=\"6\" width=\"40\" height=\"30\" 1=\"5\""),
         [](CPlayerGUI& s)
         {
             // The frame count and frame height still come out as 10 and 64, but without key 11
             // the bounds stay the layout's 40 x 30.
             auto* knob = dynamic_cast<CKnob*>(s.knobs[0]);
             ASSERT_NE(knob, nullptr);
             EXPECT_EQ(knob->getNumFrames(), 10);
             EXPECT_EQ(knob->getFrameHeight(), 64);
             EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(5, 6, 40, 30));
         }},
        {"a knob naming no image is a knob without a strip", widget("knob", "1=\"3\""),
         [](CPlayerGUI& s)
         {
             auto* knob = dynamic_cast<CKnob*>(s.knobs[0]);
             ASSERT_NE(knob, nullptr);
             // Image "3" is never declared, so the knob has no strip and the default 50 x 50
             // bounds, yet property "1" still records 3.
             EXPECT_FALSE(knob->getImage().isValid());
             EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(0, 0, 50, 50));
             EXPECT_EQ(intProperty(*knob, "1"), 3);
         }},
        {"an image button on a picture 35 wide has 17-wide faces",
         "<Images>" + faces35() + "</Images>" + widget("Button", "1=\"6\" 3=\"yes\" 10=\"0\""),
         [](CPlayerGUI& s)
         {
             // Faces are 17 x 20; column 16 is the last column of the red normal face, and the
             // down face starts at source column 17, which is blue. Key 3 "yes" makes clicking
             // toggle, and a key 10 of "0" is stored as 60.
             auto* button = dynamic_cast<juce::ImageButton*>(s.buttons[0]);
             ASSERT_NE(button, nullptr);
             const juce::Image normal = button->getNormalImage();
             const juce::Image pressed = button->getDownImage();
             EXPECT_EQ(normal.getBounds(), juce::Rectangle<int>(0, 0, 17, 20));
             EXPECT_EQ(pressed.getBounds(), juce::Rectangle<int>(0, 0, 17, 20));
             EXPECT_EQ(normal.getPixelAt(16, 10), juce::Colours::red);
             EXPECT_EQ(pressed.getPixelAt(0, 10), juce::Colours::blue);
             EXPECT_TRUE(button->getClickingTogglesState());
             EXPECT_EQ(intProperty(*button, "10"), 60);
         }},
        {"a button naming no image has the built-in faces; -1 makes a text button",
         widget("Button", "1=\"7\" 8=\"Go\"") + widget("Button", "1=\"-1\" 8=\"Stop\" 10=\"64\""),
         [](CPlayerGUI& s)
         {
             // Image "7" is not declared here, so the first button takes the built-in 17 x 17
             // faces while keeping property "1" = 7; "-1" gives a TextButton whose text is key 8
             // and which has no property "1".
             auto* image = dynamic_cast<juce::ImageButton*>(s.buttons[0]);
             ASSERT_NE(image, nullptr);
             EXPECT_EQ(image->getNormalImage().getBounds(), juce::Rectangle<int>(0, 0, 17, 17));
             EXPECT_EQ(intProperty(*image, "1"), 7);
             auto* text = dynamic_cast<juce::TextButton*>(s.buttons[1]);
             ASSERT_NE(text, nullptr);
             EXPECT_EQ(text->getButtonText(), "Stop");
             EXPECT_FALSE(property(*text, "1").has_value());
             EXPECT_EQ(intProperty(*text, "10"), 64);
         }},
        {"a vu without key 4 spans -20 to 0 dB; a meter ignores key 4",
         widget("vu", "x=\"1\" y=\"2\" 11=\"30\"") + widget("vu", "4=\"-40,6\" 3=\"1\"") +
             widget("meter", "4=\"-10,5\""),
         [](CPlayerGUI& s)
         {
             // A vu without key 4 spans -20 to 0 dB, takes 30 frames from key 11 and a default 100
             // x 200 size at x 1, y 2. The second vu reads key 4 "-40,6" as minimum,maximum and
             // key 3 as fade mode, with a 50 x 50 default. The plain meter keeps -30 to 0 dB
             // despite its key 4.
             auto* vu = dynamic_cast<RVUMeter*>(s.meters[0]);
             ASSERT_NE(vu, nullptr);
             EXPECT_EQ(vu->getMinLevel(), -20.0f);
             EXPECT_EQ(vu->getMaxLevel(), 0.0f);
             EXPECT_EQ(vu->getNumFrames(), 30);
             EXPECT_EQ(vu->getBounds(), juce::Rectangle<int>(1, 2, 100, 200));
             auto* ranged = dynamic_cast<RVUMeter*>(s.meters[1]);
             ASSERT_NE(ranged, nullptr);
             EXPECT_EQ(ranged->getMinLevel(), -40.0f);
             EXPECT_EQ(ranged->getMaxLevel(), 6.0f);
             EXPECT_TRUE(ranged->isFadeMode());
             EXPECT_EQ(ranged->getBounds(), juce::Rectangle<int>(0, 0, 50, 50));
             EXPECT_EQ(kindOf(*s.meters[2]), Kind::levelMeter);
             EXPECT_EQ(s.meters[2]->getMinLevel(), -30.0f);
             EXPECT_EQ(s.meters[2]->getMaxLevel(), 0.0f);
         }},
        {"a keyboard plays on the channel of key 2",
         widget("keyboard", "2=\"5\" 3=\"true\"") + widget("keyboard", "2=\"20\" 4=\"-5,200\"") +
             widget("keyboard", "2=\"0\"") + widget("keyboard", "2=\"-3\""),
         [](CPlayerGUI& s)
         {
             // Channel 20 is clamped to 16, and range -5,200 to 0..127. Channel 0 plays on 1 but
             // keeps property "2" = 0, while -3 plays on 1 and loses the property.
             ASSERT_EQ(s.keyboards.size(), 4);
             EXPECT_EQ(s.keyboards[0]->getMidiChannel(), 5);
             EXPECT_TRUE(s.keyboards[0]->getShowOctaveLabels());
             EXPECT_EQ(s.keyboards[1]->getMidiChannel(), 16);
             EXPECT_EQ(s.keyboards[1]->getRangeStart(), 0);
             EXPECT_EQ(s.keyboards[1]->getRangeEnd(), 127);
             EXPECT_EQ(s.keyboards[2]->getMidiChannel(), 1);
             EXPECT_EQ(intProperty(*s.keyboards[2], "2"), 0);
             EXPECT_EQ(s.keyboards[3]->getMidiChannel(), 1);
             EXPECT_FALSE(property(*s.keyboards[3], "2").has_value());
         }},
        {"a Combo gets the items of its code, and only a Combo",
         widget("Combo", "2=\"7\" 9=\"3\"") + widget("Combo", "2=\"201\"") +
             widget("Combo", "2=\"8\"") + widget("Combo", ""),
         [](CPlayerGUI& s)
         {
             // Code 7 gives three items with ids 1 to 3, none selected, and key 9 is kept as a
             // property; code 201 gives 14 items, while code 8 and no code give none.
             ASSERT_EQ(s.comboBoxes.size(), 4);
             const juce::ComboBox& filter = *s.comboBoxes[0];
             ASSERT_EQ(filter.getNumItems(), 3);
             const char* texts[] = {"None", "Low Pass", "High Pass"};
             for (int i = 0; i < 3; ++i)
             {
                 EXPECT_EQ(filter.getItemText(i), texts[i]);
                 EXPECT_EQ(filter.getItemId(i), i + 1);
             }
             EXPECT_EQ(filter.getSelectedId(), 0);
             EXPECT_EQ(filter.getBounds(), juce::Rectangle<int>(0, 0, 50, 50));
             EXPECT_EQ(property(filter, "9").value_or(juce::var()).toString(), "3");
             EXPECT_EQ(s.comboBoxes[1]->getNumItems(), 14);
             EXPECT_EQ(s.comboBoxes[1]->getItemText(13), "1/64 Triplet (1/96)");
             EXPECT_EQ(s.comboBoxes[2]->getNumItems(), 0);
             EXPECT_EQ(s.comboBoxes[3]->getNumItems(), 0);
         }},
        {"a fader takes its thumb; key 3 makes it horizontal",
         "<Images>" + thumb() + "</Images>" + widget("fader", "1=\"7\" 3=\"1\"") +
             widget("fader", ""),
         [](CPlayerGUI& s)
         {
             // The first fader takes image 7's 20 x 10 thumb and lies horizontal through key 3;
             // the second falls back on a built-in 31 x 34 thumb, vertical, with property "1" =
             // -1.
             ASSERT_EQ(s.faders.size(), 2);
             EXPECT_EQ(s.faders[0]->getThumbImage().getBounds(),
                       juce::Rectangle<int>(0, 0, 20, 10));
             EXPECT_FALSE(s.faders[0]->isVerticalFader());
             EXPECT_EQ(intProperty(*s.faders[0], "1"), 7);
             EXPECT_EQ(s.faders[1]->getThumbImage().getBounds(),
                       juce::Rectangle<int>(0, 0, 31, 34));
             EXPECT_TRUE(s.faders[1]->isVerticalFader());
             EXPECT_EQ(intProperty(*s.faders[1], "1"), -1);
         }},
        {"images no knob, button, meter or fader names are released",
         "<Images>" + imageElement("1", pngFile(filledImage(8, 8, juce::Colours::red))) +
             imageElement("2", pngFile(filledImage(8, 8, juce::Colours::red))) +
             imageElement("3", pngFile(filledImage(8, 8, juce::Colours::red))) +
             imageElement("4", pngFile(filledImage(8, 8, juce::Colours::red))) +
             imageElement("4294967297", pngFile(filledImage(8, 8, juce::Colours::red))) +
             "</Images>" + widget("knob", "1=\"1\"") + widget("Label", "1=\"2\"") +
             widget("Combo", "1=\"3\"") + widget("keyboard", "1=\"3\"") +
             widget("meter", "1=\"4\""),
         [](CPlayerGUI& s)
         {
             // The tag beyond the integer range is not image 1 (nor image 4294967297 - 2^32).
             juce::StringArray kept;
             // Each kept image records its tag in its "path" property. Only 1 (named by the knob)
             // and 4 (named by the meter) survive, because a Label, Combo or keyboard naming an
             // image does not keep it.
             for (const auto& image : s.images)
                 kept.add(image.getProperties()->getWithDefault("path", {}).toString());
             EXPECT_EQ(kept.joinIntoString(","), "1,4");
         }},
        {"a tag of no widget kind between two knobs makes nothing",
         widget("knob", "2=\"1\"") + widget("slider", "2=\"5\"") + widget("knob", "2=\"2\""),
         [](CPlayerGUI& s)
         {
             // The slider element is skipped, so the second child is the second knob, with code 2.
             EXPECT_EQ(s.getNumChildComponents(), 2);
             EXPECT_EQ(intProperty(*s.getChildComponent(1), "2"), 2);
         }},
    };
    // errors is never cleared here, so a layout error in any case fails every later case too.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        build(player(c.children));
        EXPECT_TRUE(errors.empty());
        // After each rebuild, the typed lists must hold exactly the new children.
        EXPECT_EQ(totalWidgets(surface), surface.getNumChildComponents());
        c.check(surface);
    }
}

TEST_F(PlayerSurfaceTest, BuildingTwiceGivesTheSameWidgets)
{
    // Every widget kind, with three pictures, and the player attributes passed as player's second
    // argument.
    const std::string layout = player(
        "<Images>" + strip64x640() + faces35() + thumb() + "</Images>" +
            widget("Label", "x=\"3\" 8=\"Name\" 5=\"36\" 7=\"20\" 16777957=\"ff00ff00\"") +
            widget("keyboard", "4=\"24,48\" 2=\"3\"") + widget("knob", "1=\"5\" 11=\"5\" 9=\"7\"") +
            widget("knob", "2=\"101\"") + widget("Combo", "2=\"3\"") +
            widget("Button", "1=\"6\" 2=\"10\" 10=\"61\"") + widget("Button", "8=\"A\"") +
            widget("fader", "1=\"7\"") + widget("meter", "") + widget("vu", "4=\"-30,0\""),
        " width=\"400\" height=\"300\" website=\"example.org\"");
    build(layout);
    const std::vector<std::string> first = describeChildren(surface);
    const int firstImages = surface.images.size();
    // The second build on the same surface must give identical children and image count, so
    // loadLayout drops the earlier widgets and images instead of adding to them: 10 children, not
    // 20.
    build(layout);
    EXPECT_EQ(describeChildren(surface), first);
    EXPECT_EQ(surface.images.size(), firstImages);
    EXPECT_EQ(surface.getNumChildComponents(), 10);
    EXPECT_EQ(totalWidgets(surface), 10);
    EXPECT_EQ(surface.website, "example.org");
    EXPECT_TRUE(errors.empty());
}

// A layout may hold tens of thousands of widgets that fall back on a built-in picture (the VU
// strip alone is 2.4 MB decoded): they share one decoded copy.
TEST_F(PlayerSurfaceTest, WidgetsFallingBackOnABuiltInPictureShareOneCopy)
{
    // No pictures are declared, so every vu, meter and fader falls back on a built-in picture.
    build(player(widget("vu", "") + widget("vu", "") + widget("meter", "") + widget("meter", "") +
                 widget("fader", "") + widget("fader", "")));
    ASSERT_EQ(surface.meters.size(), 4);
    ASSERT_EQ(surface.faders.size(), 2);
    EXPECT_TRUE(surface.meters[0]->getImage().isValid());
    // juce::Image equality compares the shared pixel data, so true means both widgets hold one
    // decoded copy.
    EXPECT_TRUE(surface.meters[0]->getImage() == surface.meters[1]->getImage());
    EXPECT_TRUE(surface.meters[2]->getImage() == surface.meters[3]->getImage());
    EXPECT_TRUE(surface.faders[0]->getThumbImage() == surface.faders[1]->getThumbImage());
    const juce::Image strip = surface.meters[0]->getImage();
    // The rebuilt meter holds the very same picture, so the shared copy outlives a rebuild.
    surface.loadLayout();
    EXPECT_TRUE(surface.meters[0]->getImage() == strip);
}

// --- Errors ----------------------------------------------------------------------------

TEST_F(PlayerSurfaceTest, AFailedLayoutLeavesNoWidgetsAtTheEarlierSizeAndReportsWhy)
{
    // Asks JUCE's parser for its own message on this text, so the expected error is whatever the
    // parser reports.
    const auto parserError = [](const char* text)
    {
        juce::XmlDocument document(text);
        document.getDocumentElement();
        return document.getLastParseError();
    };
    struct Case
    {
        const char* name;
        std::string layout;
        LayoutError error;
    };
    // Empty text, malformed XML and a wrong root element, each with the title and message it must
    // report.
    const Case cases[] = {
        {"empty text", "", {"Layout XML Format Error", "not enough input"}},
        {"not XML",
         "<Player><knob></Player>",
         {"Layout XML Format Error", parserError("<Player><knob></Player>")}},
        {"another root",
         "<Instrument width=\"10\"/>",
         {"Tolvane Sampler Player", "No Player Node found"}},
    };
    const std::string good =
        player("<Images>" + strip64x640() + "</Images>" + widget("knob", "1=\"5\"") +
                   widget("meter", "") + widget("keyboard", ""),
               " width=\"300\" height=\"200\"");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        errors.clear();
        // A 300 x 200 layout with one picture and three widgets is built first, so the failure's
        // clean-up can be seen.
        build(good);
        ASSERT_EQ(surface.getNumChildComponents(), 3);
        ASSERT_EQ(surface.images.size(), 1);

        build(c.layout);
        // Exactly one report per failed build.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].title, c.error.title);
        EXPECT_EQ(errors[0].message, c.error.message);
        EXPECT_EQ(surface.getNumChildComponents(), 0);
        EXPECT_EQ(totalWidgets(surface), 0);
        EXPECT_TRUE(surface.images.isEmpty());
        // The size stays at the good layout's 300 x 200, though its widgets and pictures are gone.
        EXPECT_EQ(surface.getWidth(), 300);
        EXPECT_EQ(surface.getHeight(), 200);
        EXPECT_TRUE(surface.background.isValid()); // decoded before the text is read
    }
}

TEST_F(PlayerSurfaceTest, AFirstLayoutThatFailsTakesTheSizeOfItsWindow)
{
    // The surface is placed in a 600 x 250 parent before any layout has loaded.
    juce::Component window;
    window.setSize(600, 250);
    window.addChildComponent(surface);
    // Fails on malformed XML, so the surface has no earlier size of its own to keep and takes its
    // parent's bounds.
    build("<Player><knob></Player>");
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(0, 0, 600, 250));
    // Detaches the fixture-owned surface from the local window before the window goes out of
    // scope.
    window.removeChildComponent(&surface);
}

TEST_F(PlayerSurfaceTest, WidgetsBeyondThePaintedAreaBudgetAreLeftOut)
{
    // Two hundred plain knobs as large as a layout may make them took half a minute to paint.
    std::string knobs;
    // Two hundred knobs, each as large as the surface allowed, would each count a full surface of
    // area.
    for (int i = 0; i < 200; ++i)
        knobs += widget("knob", "width=\"16384\" height=\"16384\"");
    knobs += widget("knob", "x=\"-20000\" 2=\"7\""); // outside: nothing to paint
    // The 16384 size is clamped to the budget's maximumSurfaceSide.
    build(player(knobs, " width=\"16384\" height=\"16384\""));
    const LayoutBudget defaults;
    const int side = defaults.maximumSurfaceSide;
    EXPECT_EQ(surface.getBounds(), juce::Rectangle<int>(0, 0, side, side));
    // How many full-surface knobs fit in maximumTotalWidgetArea; the outside knob adds nothing to
    // the painted area, so it is built too, giving one more.
    const auto fullSurfaceKnobs =
        static_cast<int>(defaults.maximumTotalWidgetArea / (std::int64_t{side} * side));
    ASSERT_EQ(surface.knobs.size(), fullSurfaceKnobs + 1);
    EXPECT_EQ(surface.getNumChildComponents(), fullSurfaceKnobs + 1);
    // The last knob built is the outside one with code 7, so widgets after the budget is spent are
    // still built when they cost nothing.
    EXPECT_EQ(static_cast<int>(surface.knobs.getLast()->getProperties()["2"]), 7);

    // A knob takes the size of one frame of its strip, whatever its layout says.
    surface.budget.maximumTotalWidgetArea = 64 * 64 * 2;
    const std::string oneFrame = widget("knob", "1=\"5\" 11=\"10\" width=\"1\" height=\"1\"");
    build(player("<Images>" + strip64x640() + "</Images>" + oneFrame + oneFrame + oneFrame +
                     widget("Label", "width=\"1\" height=\"1\""),
                 " width=\"300\" height=\"200\""));
    EXPECT_EQ(surface.knobs.size(), 2);
    EXPECT_EQ(surface.labels.size(), 0);
}

TEST_F(PlayerSurfaceTest, TheBackgroundSharesThePictureBudget)
{
    // The background is 30 x 20 = 600 pixels and the strip 64 x 640 = 40,960 pixels.
    setBackgroundBytes(pngFile(filledImage(30, 20, juce::Colours::blue)));
    const std::string layout =
        player("<Images>" + strip64x640() + "</Images>" + widget("knob", "1=\"5\""));
    // A budget that holds exactly both keeps both.
    surface.budget.maximumTotalPixels = 30 * 20 + 64 * 640;
    build(layout);
    EXPECT_TRUE(surface.background.isValid());
    EXPECT_EQ(surface.images.size(), 1);

    // One pixel less: the background is kept and the strip dropped, so the background is counted
    // first.
    surface.budget.maximumTotalPixels -= 1;
    build(layout);
    EXPECT_TRUE(surface.background.isValid());
    EXPECT_TRUE(surface.images.isEmpty()) << "the strip would pass the budget";

    // Less than the background alone: no background picture either.
    surface.budget.maximumTotalPixels = 30 * 20 - 1;
    build(layout);
    EXPECT_FALSE(surface.background.isValid());
}

TEST_F(PlayerSurfaceTest, PopupMenuHighlightFollowsTheInstrumentColourUnlessTransparent)
{
    // The popup colours live in the shared default look and feel, so they are saved here and
    // restored at the end for the tests that follow.
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    const juce::Colour savedBackground =
        look.findColour(juce::PopupMenu::highlightedBackgroundColourId);
    const juce::Colour savedText = look.findColour(juce::PopupMenu::highlightedTextColourId);

    struct Case
    {
        const char* name;
        juce::uint32 colour;
        juce::Colour background;
        juce::Colour text;
    };
    // The cases run in order: the alpha-0 case expects the previous case's colours, which it
    // leaves unchanged.
    const Case cases[] = {
        {"dark colour: white text", 0xff102030, juce::Colour(0xff102030), juce::Colours::white},
        {"light colour: black text", 0xffe0e0c0, juce::Colour(0xffe0e0c0), juce::Colours::black},
        {"half transparent counts", 0x80e0e0c0, juce::Colour(0x80e0e0c0), juce::Colours::black},
        {"alpha 0 changes nothing", 0x00102030, juce::Colour(0x80e0e0c0), juce::Colours::black},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine.settings.colour = static_cast<std::int32_t>(c.colour);
        // Reloading the default document applies the engine colour to the look and feel each time.
        surface.loadLayout();
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), c.background);
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId), c.text);
    }

    // A layout that fails leaves them as they were.
    engine.settings.colour = static_cast<std::int32_t>(0xff102030);
    // A wrong root fails the build, and the highlight keeps the last successful load's colour, not
    // the newly set one.
    build("<nothing/>");
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId),
              juce::Colour(0x80e0e0c0));

    // Puts back the colours saved at the start.
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, savedBackground);
    look.setColour(juce::PopupMenu::highlightedTextColourId, savedText);
}

TEST_F(PlayerSurfaceTest, InstrumentBackgroundBytesThatDoNotDecodeLeaveNoBackground)
{
    struct Case
    {
        const char* name;
        std::optional<Bytes> bytes;
        juce::Rectangle<int> background; // empty: no picture
    };
    // An empty rectangle means no picture; undecodable bytes of every sort give none, instead of
    // falling back on the built-in one.
    const Case cases[] = {
        {"no bytes: the built-in picture", std::nullopt, {0, 0, 593, 242}},
        {"a picture of the instrument",
         pngFile(filledImage(30, 20, juce::Colours::blue)),
         {0, 0, 30, 20}},
        {"four bytes", Bytes{0x89, 'P', 'N', 'G'}, {}},
        {"not a picture", Bytes(64, 0x41), {}},
        {"a PNG cut short", pngHeader(30, 20), {}},
        {"a PNG declaring an absurd size", pngHeader(100000, 100000), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the engine's bytes so the previous case's picture cannot carry over into a case
        // with no bytes.
        engine.imageSize = 0;
        engine.imageData.reset();
        if (c.bytes)
            setBackgroundBytes(*c.bytes);
        surface.loadLayout();
        EXPECT_EQ(surface.background.isValid(), !c.background.isEmpty());
        EXPECT_EQ(surface.background.getBounds(), c.background);
        // The default document's 12 widgets are built whether or not the background decodes.
        EXPECT_EQ(surface.getNumChildComponents(), 12); // the widgets are built all the same
    }
}

// --- Pixels ----------------------------------------------------------------------------

TEST_F(PlayerSurfaceTest, DefaultSurfaceShowsTheBuiltInBackground)
{
    engine.settings.colour = static_cast<std::int32_t>(0xffff00ff); // hidden by the picture
    surface.loadLayout();
    // Paints the surface to an image the size of its bounds, which must be the built-in 593 x 242.
    const juce::Image shot = snapshot(surface);
    const juce::Image picture = builtInBackground();
    ASSERT_EQ(shot.getBounds(), picture.getBounds());

    // Regions no widget covers: the title bar, the margin of the keyboard's slot, a corner.
    const juce::Rectangle<int> titleBar(380, 8, 40, 12);
    const juce::Rectangle<int> slotMargin(5, 200, 3, 20);
    const juce::Rectangle<int> corner(0, 0, 4, 4);
    // Each area is compared with the same position in the picture.
    for (const auto& area : {titleBar, slotMargin, corner})
        EXPECT_TRUE(samePixels(shot, area, picture, area.getPosition()));
    // The title bar is lighter than the slot the keyboard lies in.
    EXPECT_GT(shot.getPixelAt(400, 15).getBrightness(),
              shot.getPixelAt(6, 210).getBrightness() + 0.1f);
}

TEST_F(PlayerSurfaceTest, InstrumentColourFillsWhereThePictureIsTransparentOrAbsent)
{
    // Left half transparent, right half blue, stretched over a surface twice its size.
    setBackgroundBytes(
        pngFile(twoColourImage(40, 20, juce::Colours::transparentBlack, juce::Colours::blue)));
    // The 40 x 20 picture is stretched over 80 x 40, so x below 40 shows the red fill through the
    // transparent half and x from 40 on shows blue.
    engine.settings.colour = static_cast<std::int32_t>(0xffff0000);
    build(player("", " width=\"80\" height=\"40\""));
    juce::Image shot = snapshot(surface);
    ASSERT_EQ(shot.getBounds(), juce::Rectangle<int>(0, 0, 80, 40));
    EXPECT_TRUE(sameColour(shot.getPixelAt(10, 20), juce::Colours::red));
    EXPECT_TRUE(sameColour(shot.getPixelAt(35, 5), juce::Colours::red));
    EXPECT_TRUE(sameColour(shot.getPixelAt(45, 35), juce::Colours::blue));
    EXPECT_TRUE(sameColour(shot.getPixelAt(75, 3), juce::Colours::blue));

    // Bytes that do not decode: the colour alone.
    setBackgroundBytes(Bytes(64, 0x41));
    // Undecodable bytes give no picture, so the fill colour covers the whole surface.
    surface.loadLayout();
    shot = snapshot(surface);
    EXPECT_TRUE(sameColour(shot.getPixelAt(60, 20), juce::Colours::red));

    // A colour of alpha 0 fills nothing (the surface claims to be opaque, so look at its own
    // drawing on a transparent canvas).
    engine.settings.colour = static_cast<std::int32_t>(0x00ff0000);
    // No reload happens between the colour change and this paint, so the blank canvas shows that
    // painting reads the alpha-0 colour from the engine.
    EXPECT_TRUE(isBlank(paintedOnCanvas(surface, 80, 40)));
    setBackgroundBytes(
        pngFile(twoColourImage(40, 20, juce::Colours::transparentBlack, juce::Colours::blue)));
    surface.loadLayout();
    const juce::Image canvas = paintedOnCanvas(surface, 80, 40);
    // With no fill, the transparent half stays transparent while the blue half still draws.
    EXPECT_EQ(canvas.getPixelAt(10, 20).getAlpha(), 0);
    EXPECT_TRUE(sameColour(canvas.getPixelAt(60, 20), juce::Colours::blue));
}

TEST_F(PlayerSurfaceTest, ImageButtonFacesAreDrawnCentredAtTheirOwnSize)
{
    build(player("<Images>" + faces35() + "</Images>" +
                 widget("Button", "x=\"10\" y=\"10\" width=\"61\" height=\"40\" 1=\"6\"")));
    // A 61 x 40 button showing a 17 x 20 face: (61 - 17) / 2 = 22 and (40 - 20) / 2 = 10 give its
    // top-left.
    auto* button = surface.buttons[0];
    const juce::Image shot = snapshot(*button);
    ASSERT_EQ(shot.getBounds(), juce::Rectangle<int>(0, 0, 61, 40));
    // The 17 x 20 normal face, centred: columns 22..38, rows 10..29.
    const juce::Rectangle<int> face(22, 10, 17, 20);
    // Checks the face's first pixel (22, 10) and its last pixel (38, 29).
    for (const auto& inside : {face.getTopLeft(), face.getBottomRight() - juce::Point<int>(1, 1)})
        EXPECT_TRUE(sameColour(shot.getPixelAt(inside.x, inside.y), juce::Colours::red));
    // One pixel beyond each edge of the face stays transparent, so the face is not stretched to
    // the button.
    for (const auto& outside : {juce::Point<int>(21, 15), juce::Point<int>(39, 15),
                                juce::Point<int>(30, 9), juce::Point<int>(30, 30)})
        EXPECT_EQ(shot.getPixelAt(outside.x, outside.y).getAlpha(), 0);
}

// --- Rebuilding while in use -----------------------------------------------------------

juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> down,
                            juce::Point<float> now)
{
    // Builds an event on the main mouse source with one click, at position now and pressed at
    // down; it counts as a drag whenever now differs from down.
    const auto time = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), now, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, time, down, time, 1, now != down);
}

/** Stands in for the editor: a fader change makes it rebuild the surface, as a load would. */
struct RebuildingDelegate : RFaderDelegate
{
    // Holds the surface by reference, so the surface must outlive the delegate.
    explicit RebuildingDelegate(CPlayerGUI& surface) : surface(surface) {}
    void faderValueChanged(RFader*, bool) override
    {
        ++calls;
        // Rebuilding here deletes the fader that is still inside its own drag handler.
        surface.loadLayout();
    }
    CPlayerGUI& surface;
    int calls = 0;
};

// The sanitizer build catches any touch of a deleted widget here.
TEST_F(PlayerSurfaceTest, RebuildingWhileWidgetsAreInUseLeavesNothingPointingAtThem)
{
    build(player(widget("fader", "width=\"40\" height=\"134\"") + widget("meter", "") +
                 widget("vu", "") + widget("keyboard", "") + widget("knob", "")));
    // The driver is a process-wide singleton that may hold meters made elsewhere; counting them
    // lets the checks below look at this surface's meters alone.
    auto* driver = RLevelMeterDriver::getInstance();
    const int otherMeters = driver->getNumMeters() - surface.meters.size();

    RebuildingDelegate delegate(surface);
    RFader* fader = surface.faders[0];
    fader->setDelegate(&delegate);
    const juce::Point<float> down(10.0f, 10.0f); // on the thumb, at the top
    // Presses on the thumb, then drags 50 px down, which changes the value and makes the delegate
    // rebuild.
    fader->mouseDown(mouseEvent(*fader, down, down));
    ASSERT_TRUE(fader->isBeingDragged());
    fader->mouseDrag(mouseEvent(*fader, down, {10.0f, 60.0f})); // rebuilds inside the call
    EXPECT_EQ(delegate.calls, 1);

    // The rebuilt fader is a fresh one: not being dragged and with no delegate.
    ASSERT_EQ(surface.faders.size(), 1);
    EXPECT_FALSE(surface.faders[0]->isBeingDragged());
    EXPECT_EQ(surface.faders[0]->getDelegate(), nullptr);

    // Only the new meters are ticked, and the new keyboard alone hears the keyboard state.
    EXPECT_EQ(driver->getNumMeters(), otherMeters + surface.meters.size());
    // Each new meter is registered with the driver, and the old ones are gone, since the count
    // equals the others plus the new meters.
    for (auto* meter : surface.meters)
        EXPECT_TRUE(driver->holdsMeter(meter));
    // Ticking the driver must touch only live meters.
    for (int tick = 0; tick < 3; ++tick)
        driver->timerCallback();
    // A note on and off reaches only keyboards still listening to the surface's keyboard state.
    surface.keyboardState.noteOn(1, 60, 1.0f);
    surface.keyboardState.noteOff(1, 60, 0.0f);

    // A failed layout leaves no meter behind either.
    build("<broken");
    // After the failed build no meter of this surface is left in the driver, and a further tick
    // finds only the others.
    EXPECT_EQ(driver->getNumMeters(), otherMeters);
    driver->timerCallback();
}
} // namespace
