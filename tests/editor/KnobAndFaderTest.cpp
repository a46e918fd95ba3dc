/*
 * Tests CKnob, which shows one frame of an image strip chosen by its value, and RFader, which
 * moves a thumb image along a track and reports changes to a delegate. The helpers in
 * WidgetTesting build strips whose frames each have their own colour, render components to images
 * and check for blank output. Knob tests cover how frame count and size follow from the strip, the
 * value-to-frame mapping and drawing. Fader tests drive the mouse handlers directly and check the
 * resulting value, the flag passed to the delegate, clamping, and painting.
 */
#include "editor/CKnob.h"
#include "editor/RFader.h"
#include "tests/editor/WidgetTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace widget_testing;

namespace
{
// A NaN value must map to the first frame, not index out of range.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// --- Knob ------------------------------------------------------------------------------

struct StripCase
{
    const char* name;
    int stripWidth;
    int stripHeight;
    int framesArgument; // given to setNumFrames after setImage (0: ignored)
    // Expected results of setImage and setNumFrames: orientation, frame count and one frame's
    // size.
    bool vertical;
    int frames;
    int frameWidth;
    int frameHeight;
};

TEST(CKnob, FramesFollowTheStripAndTheKnobTakesOneFramesSize)
{
    // A 64 x 640 strip reads as vertical with 640 / 64 = 10 square frames. In the remainder case,
    // 64 x 100 gives one 64 x 64 frame and leaves 36 rows unshown. An explicit count of 4 over 640
    // rows gives 160-row frames. 1000 frames over 640 rows gives frames of height 0.
    const StripCase cases[] = {
        {"tall strip, square frames", 64, 640, 0, true, 10, 64, 64},
        {"wide strip, square frames", 640, 64, 0, false, 10, 64, 64},
        {"remainder left unshown", 64, 100, 0, true, 1, 64, 64},
        {"a single square", 64, 64, 0, true, 1, 64, 64},
        {"explicit count, tall", 64, 640, 4, true, 4, 64, 160},
        {"explicit count, wide", 640, 64, 4, false, 4, 160, 64},
        {"negative count ignored", 64, 640, -3, true, 10, 64, 64},
        {"more frames than rows", 64, 640, 1000, true, 1000, 64, 0},
        {"no strip", 0, 0, 0, true, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CKnob knob;
        // The knob's bounds are set first to show that setImage keeps the position (5, 7) and
        // takes only the frame's size.
        knob.setBounds(5, 7, 40, 40);
        const juce::Image strip = c.stripWidth > 0
                                      ? filledImage(c.stripWidth, c.stripHeight, juce::Colours::red)
                                      : juce::Image();
        knob.setImage(strip);
        knob.setNumFrames(c.framesArgument);

        EXPECT_EQ(knob.isVerticalStrip(), c.vertical);
        EXPECT_EQ(knob.getNumFrames(), c.frames);
        EXPECT_EQ(knob.getFrameWidth(), c.frameWidth);
        EXPECT_EQ(knob.getFrameHeight(), c.frameHeight);
        EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(5, 7, c.frameWidth, c.frameHeight));
    }
}

TEST(CKnob, FrameOfAProportion)
{
    struct Case
    {
        double proportion;
        int frames;
        int expected;
    };
    // The expected frames follow floor(proportion x frames) - 1, held to 0..frames-1. For example,
    // 0.55 of 10 gives 5.5, then 5, then frame 4, and 0.15 gives 1.5, then 1, then frame 0. NaN
    // gives the first frame and infinity the last. With int max frames, 1.0 yields max - 1 without
    // overflowing.
    const Case cases[] = {
        {0.0, 10, 0},
        {0.15, 10, 0},
        {0.2, 10, 1},
        {0.55, 10, 4},
        {0.99, 10, 8},
        {std::nextafter(1.0, 0.0), 10, 8},
        {1.0, 10, 9},
        {1.5, 10, 9},
        {-0.5, 10, 0},
        {nan, 10, 0},
        {std::numeric_limits<double>::infinity(), 10, 9},
        {1.0, 1, 0},
        {0.7, 0, 0},
        {1.0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.proportion << " of " << c.frames);
        EXPECT_EQ(CKnob::frameIndexForProportion(c.proportion, c.frames), c.expected);
    }
}

// What the knob draws at each value, for strips in both orientations: each frame has its own
// colour, so the centre pixel names the frame shown.
TEST(CKnob, DrawsTheFrameOfItsValueInBothOrientations)
{
    struct Case
    {
        double value;
        int frame;
    };
    // The same mapping as the table above, reached through setValue: out-of-range and NaN values
    // land on the first or last frame.
    const Case cases[] = {
        {0.0, 0}, {0.15, 0}, {0.55, 4}, {std::nextafter(1.0, 0.0), 8},
        {1.0, 9}, {2.0, 9},  {-1.0, 0}, {nan, 0},
    };
    for (const bool vertical : {true, false})
    {
        // Ten 8 x 8 frames, stacked or side by side.
        const auto strip = frameStrip(8, 8, 10, vertical);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << (vertical ? "vertical " : "horizontal ") << c.value);
            // A fresh knob each time: the slider's value holder takes values within an
            // epsilon of the current one as unchanged.
            CKnob knob;
            knob.setImage(strip);
            ASSERT_EQ(knob.getNumFrames(), 10);
            knob.setValue(c.value, juce::dontSendNotification);
            EXPECT_EQ(knob.getFrameIndex(), c.frame);
            const auto image = snapshot(knob);
            // Both opposite corners in the frame's colour show the whole chosen frame is drawn at
            // the knob's origin.
            EXPECT_EQ(image.getPixelAt(0, 0), frameColour(c.frame));
            EXPECT_EQ(image.getPixelAt(7, 7), frameColour(c.frame));
        }
    }
}

TEST(CKnob, ExplicitFrameCountDrawsTheNarrowerFrames)
{
    // Four frames of 8 x 20 laid out on a strip that setImage would read as 8 x 8 squares.
    CKnob knob;
    knob.setImage(frameStrip(8, 20, 4, true));
    knob.setNumFrames(4);
    knob.setValue(0.6, juce::dontSendNotification); // 2.4 -> 2 -> frame 1
    const auto image = snapshot(knob);
    // The snapshot's height of 20 confirms the knob resized to one frame of the explicit count.
    ASSERT_EQ(image.getHeight(), 20);
    EXPECT_EQ(image.getPixelAt(4, 0), frameColour(1));
    EXPECT_EQ(image.getPixelAt(4, 19), frameColour(1));
}

TEST(CKnob, AreaOutsideOneFrameStaysTransparent)
{
    CKnob knob;
    knob.setImage(frameStrip(8, 8, 10, true));
    // Enlarged past one 8 x 8 frame after setImage: only the top-left 8 x 8 holds the frame.
    knob.setSize(20, 20);
    const auto image = snapshot(knob);
    EXPECT_EQ(image.getPixelAt(3, 3), frameColour(0));
    EXPECT_EQ(image.getPixelAt(15, 15).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(3, 15).getAlpha(), 0);
}

TEST(CKnob, WithoutAStripIsALightGreySquare)
{
    CKnob knob;
    knob.setImage({});
    knob.setSize(40, 40);
    const auto image = snapshot(knob);
    // Without a strip the whole area is filled in one opaque light grey.
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colour(0xFFD3D3D3));
    EXPECT_EQ(image.getPixelAt(39, 39), juce::Colour(0xFFD3D3D3));
}

TEST(CKnob, FramesOfNoSizeDrawNothing)
{
    CKnob knob;
    knob.setImage(frameStrip(8, 8, 10, true));
    // As in the "more frames than rows" case, 1000 frames over 80 rows gives frames of height 0,
    // so even the last frame paints nothing.
    knob.setNumFrames(1000);
    knob.setValue(1.0, juce::dontSendNotification);
    EXPECT_TRUE(isBlank(paintedOnCanvas(knob, 8, 80)));
}

// --- Fader -----------------------------------------------------------------------------

const juce::Colour thumbColour = juce::Colours::red;
// With these sizes makeFader leaves exactly 100 pixels of travel along either axis.
constexpr int thumbWidth = 31;
constexpr int thumbHeight = 34;

// Records the flag of each call and the value the fader held at that moment, so tests can check
// both count and kind of notification.
struct RecordingDelegate : RFaderDelegate
{
    void faderValueChanged(RFader* fader, bool flag) override
    {
        flags.push_back(flag);
        values.push_back(fader->getValue());
    }
    std::vector<bool> flags;
    std::vector<float> values;
};

// A fader whose thumb can travel 100 pixels in either orientation.
std::unique_ptr<RFader> makeFader(bool vertical, float value, RFaderDelegate* delegate)
{
    // The delegate is set after setValue so the starting value is never reported.
    auto fader = std::make_unique<RFader>();
    fader->setThumbImage(filledImage(thumbWidth, thumbHeight, thumbColour));
    fader->setVertical(vertical);
    fader->setSize(vertical ? 40 : thumbWidth + 100, vertical ? thumbHeight + 100 : 40);
    fader->setValue(value, false, false);
    fader->setDelegate(delegate);
    return fader;
}

// Builds an event whose event component and originator are the fader, with the press at down and
// the pointer at now. It counts as dragged only when the two differ.
juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> down,
                            juce::Point<float> now, int clicks = 1)
{
    const auto time = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), now, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, time, down, time, clicks, now != down);
}

// Press, one drag event, release; positions along the fader's axis.
void pressDragRelease(RFader& fader, int from, int to)
{
    // The cross-axis coordinate stays at 10, inside the 40-pixel fader and the thumb.
    const bool vertical = fader.isVerticalFader();
    const juce::Point<float> down =
        vertical ? juce::Point<float>(10.0f, (float)from) : juce::Point<float>((float)from, 10.0f);
    const juce::Point<float> now =
        vertical ? juce::Point<float>(10.0f, (float)to) : juce::Point<float>((float)to, 10.0f);
    // Handlers are called directly, not through the desktop, so each gesture is exactly one down,
    // one drag and one up.
    fader.mouseDown(mouseEvent(fader, down, down));
    fader.mouseDrag(mouseEvent(fader, down, now));
    fader.mouseUp(mouseEvent(fader, down, now));
}

// The vertical position is (1 - value) x travel, so 0.25 puts the thumb's top edge at 75 and row 0
// maps to 1. The horizontal position is value x travel, so 0.25 gives 25.
TEST(RFader, GeometryMapsValuesToThumbEdgesAndBack)
{
    auto vertical = makeFader(true, 0.25f, nullptr);
    EXPECT_EQ(vertical->getTravel(), 100);
    EXPECT_EQ(vertical->valueToY(), 75);
    EXPECT_FLOAT_EQ(vertical->yToValue(75), 0.25f);
    EXPECT_FLOAT_EQ(vertical->yToValue(0), 1.0f);

    auto horizontal = makeFader(false, 0.25f, nullptr);
    EXPECT_EQ(horizontal->getTravel(), 100);
    EXPECT_EQ(horizontal->valueToX(), 25);
    EXPECT_FLOAT_EQ(horizontal->xToValue(100), 1.0f);
}

TEST(RFader, GesturesSetTheValueAndTellTheDelegate)
{
    struct Case
    {
        const char* name;
        bool vertical;
        float startValue;
        int from;
        int to;
        float expected;
        std::vector<bool> flags;
    };
    // For a vertical fader at 0.5 the thumb spans rows 50..84 inclusive: pressing at 84 still
    // drags, while 85 counts as a press off the thumb. A press off the thumb moves the thumb's
    // edge to the release point, so a release at 85 gives 1 - 85 / 100 = 0.15. That sends one
    // notification flagged true, against false for drags. Dragging back to the start sends
    // nothing.
    const Case cases[] = {
        // Vertical: value 1 puts the thumb at the top (0..34), 0 at the bottom (100..134).
        {"drag the thumb half way", true, 1.0f, 10, 60, 0.5f, {false}},
        {"drag past the bottom", true, 1.0f, 10, 500, 0.0f, {false}},
        {"drag past the top reports though the value stays", true, 1.0f, 10, -50, 1.0f, {false}},
        {"the thumb's far edge still catches", true, 0.5f, 84, 94, 0.4f, {false}},
        {"press off the thumb: its edge jumps to the release", true, 1.0f, 80, 90, 0.1f, {true}},
        {"just past the thumb is off it", true, 0.5f, 85, 85, 0.15f, {true}},
        {"a drag back to the start changes nothing", true, 0.5f, 60, 60, 0.5f, {}},
        // Horizontal: value 1 puts the thumb at the right (100..131).
        {"drag left", false, 1.0f, 110, 60, 0.5f, {false}},
        {"drag past the left", false, 0.5f, 60, -100, 0.0f, {false}},
        {"click off the thumb", false, 1.0f, 20, 20, 0.2f, {true}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        auto fader = makeFader(c.vertical, c.startValue, &delegate);
        pressDragRelease(*fader, c.from, c.to);
        EXPECT_NEAR(fader->getValue(), c.expected, 1e-6f);
        EXPECT_EQ(delegate.flags, c.flags);
        // Every gesture ends with a release, so no drag may remain in progress.
        EXPECT_FALSE(fader->isBeingDragged());
    }
}

// A press off the thumb alone, without a release, must neither move the value nor start a drag.
TEST(RFader, PressAloneChangesNothing)
{
    RecordingDelegate delegate;
    auto fader = makeFader(true, 1.0f, &delegate);
    const juce::Point<float> down(10.0f, 80.0f);
    fader->mouseDown(mouseEvent(*fader, down, down));
    EXPECT_FLOAT_EQ(fader->getValue(), 1.0f);
    EXPECT_TRUE(delegate.flags.empty());
    EXPECT_FALSE(fader->isBeingDragged());
}

// A thumb as long as the track, or longer, or a fader of no size: the pointer cannot move the
// value, and nothing divides by the missing travel.
TEST(RFader, WithoutTravelThePointerLeavesTheValue)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        bool withThumb;
    };
    // A track no longer than the thumb, or a fader with no size, gives zero travel.
    const Case cases[] = {
        {"thumb as tall as the track", 40, thumbHeight, true},
        {"thumb taller than the track", 40, 20, true},
        {"no size, no thumb", 0, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        RFader fader;
        if (c.withThumb)
            fader.setThumbImage(filledImage(thumbWidth, thumbHeight, thumbColour));
        fader.setSize(c.width, c.height);
        fader.setValue(0.7f, false, false);
        fader.setDelegate(&delegate);

        EXPECT_EQ(fader.getTravel(), 0);
        EXPECT_EQ(fader.valueToY(), 0);
        // A drag down, a drag above the top and a click at one spot must all leave 0.7 and send
        // nothing.
        for (const auto& [from, to] : {std::pair{0, 30}, std::pair{10, -40}, std::pair{30, 30}})
            pressDragRelease(fader, from, to);
        EXPECT_FLOAT_EQ(fader.getValue(), 0.7f);
        EXPECT_TRUE(delegate.flags.empty());
    }
}

TEST(RFader, SetValueLimitsRefusesNaNAndNotifiesOnlyWhenAsked)
{
    struct Case
    {
        const char* name;
        float newValue;
        bool notify;
        float expected;
        bool delegateCalled;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Clamping to 0..1 still notifies, since the value changed. A value equal to the current one
    // sends nothing even when asked, and NaN is refused outright and leaves 0.5 unreported.
    const Case cases[] = {
        {"plain change", 0.3f, true, 0.3f, true},
        {"refresh without notification", 0.3f, false, 0.3f, false},
        {"same value", 0.5f, true, 0.5f, false},
        {"above the range", 1.5f, true, 1.0f, true},
        {"below the range", -inf, true, 0.0f, true},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), true, 0.5f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        auto fader = makeFader(true, 0.5f, &delegate);
        fader->setValue(c.newValue, true, c.notify);
        EXPECT_FLOAT_EQ(fader->getValue(), c.expected);
        EXPECT_EQ(delegate.flags.size(), c.delegateCalled ? 1u : 0u);
    }
}

TEST(RFader, DoubleClickReturnsToTheDefault)
{
    // A double click goes to 1.0 and notifies only when that is a change.
    for (const float start : {0.3f, 1.0f})
    {
        SCOPED_TRACE(start);
        RecordingDelegate delegate;
        auto fader = makeFader(true, start, &delegate);
        const juce::Point<float> at(10.0f, 60.0f);
        fader->mouseDoubleClick(mouseEvent(*fader, at, at, 2));
        EXPECT_FLOAT_EQ(fader->getValue(), 1.0f);
        EXPECT_EQ(delegate.flags, start == 1.0f ? std::vector<bool>{} : std::vector<bool>{true});
    }
}

TEST(RFader, WheelMovesByItsDelta)
{
    struct Case
    {
        bool vertical;
        float deltaX;
        float deltaY;
        float expected;
    };
    // A horizontal fader takes deltaX when it passes the threshold and otherwise deltaY, and the
    // value moves by the delta itself. For example, 0.5 + 0.2 gives 0.7, and 0.5 - 0.002 gives
    // 0.498.
    const Case cases[] = {
        {false, 0.001f, 0.1f, 0.6f}, // the threshold on deltaX is exclusive
        {false, 0.2f, 0.1f, 0.7f},
        {false, -0.002f, 0.0f, 0.498f},
        {true, 0.5f, -0.1f, 0.4f}, // a vertical fader never takes deltaX
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.deltaX << ", " << c.deltaY);
        RecordingDelegate delegate;
        auto fader = makeFader(c.vertical, 0.5f, &delegate);
        juce::MouseWheelDetails wheel{};
        wheel.deltaX = c.deltaX;
        wheel.deltaY = c.deltaY;
        const juce::Point<float> at(10.0f, 10.0f);
        fader->mouseWheelMove(mouseEvent(*fader, at, at), wheel);
        EXPECT_NEAR(fader->getValue(), c.expected, 1e-6f);
        EXPECT_EQ(delegate.flags, std::vector<bool>{true});
    }
}

// The surface may be rebuilt from inside the delegate call, deleting the fader in the middle
// of its own mouse handler (the sanitizer build catches any later touch).
TEST(RFader, DelegateMayDeleteTheFaderDuringAGesture)
{
    // Resets the only owner of the fader from inside the callback and counts the calls, so a
    // second notification after deletion would show.
    struct DeletingDelegate : RFaderDelegate
    {
        void faderValueChanged(RFader*, bool) override
        {
            fader.reset();
            ++calls;
        }
        std::unique_ptr<RFader> fader;
        int calls = 0;
    };
    struct Case
    {
        const char* name;
        int from;
        int to;
    };
    // The drag case notifies from mouseDrag and the click off the thumb from mouseUp. Only that
    // handler is called, and fader is not used after it returns because the object is gone.
    for (const Case c : {Case{"drag", 10, 60}, Case{"click off the thumb", 80, 80}})
    {
        SCOPED_TRACE(c.name);
        DeletingDelegate delegate;
        delegate.fader = makeFader(true, 1.0f, &delegate);
        RFader& fader = *delegate.fader;
        const juce::Point<float> down(10.0f, (float)c.from);
        const juce::Point<float> now(10.0f, (float)c.to);
        fader.mouseDown(mouseEvent(fader, down, down));
        if (c.from != c.to)
            fader.mouseDrag(mouseEvent(fader, down, now));
        else
            fader.mouseUp(mouseEvent(fader, down, now));
        EXPECT_EQ(delegate.calls, 1);
        EXPECT_EQ(delegate.fader, nullptr);
    }
}

TEST(RFader, DrawsTheThumbAtItsValueAndNothingWhenDisabled)
{
    // At 0.5 the thumb's top edge is at 50, so its 34 rows cover 50..83. Column 31 lies just past
    // the 31-pixel-wide thumb.
    auto vertical = makeFader(true, 0.5f, nullptr); // thumb rows 50..83
    auto image = snapshot(*vertical);
    EXPECT_EQ(image.getPixelAt(5, 49).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(5, 50), thumbColour);
    EXPECT_EQ(image.getPixelAt(5, 83), thumbColour);
    EXPECT_EQ(image.getPixelAt(5, 84).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(thumbWidth, 60).getAlpha(), 0);

    // At 0 the thumb sits at the left edge: pixel (30, 33) is its last column and row.
    auto horizontal = makeFader(false, 0.0f, nullptr); // thumb columns 0..30
    image = snapshot(*horizontal);
    EXPECT_EQ(image.getPixelAt(0, 5), thumbColour);
    EXPECT_EQ(image.getPixelAt(30, 33), thumbColour);
    EXPECT_EQ(image.getPixelAt(31, 5).getAlpha(), 0);

    // A disabled fader draws nothing, not even the thumb.
    vertical->setEnabled(false);
    EXPECT_TRUE(isBlank(snapshot(*vertical)));

    // Disabling only the parent also blanks the fader, so drawing follows the enabled state
    // inherited from the parent.
    juce::Component parent;
    parent.addAndMakeVisible(*horizontal);
    parent.setEnabled(false);
    EXPECT_TRUE(isBlank(snapshot(*horizontal)));
}
} // namespace
