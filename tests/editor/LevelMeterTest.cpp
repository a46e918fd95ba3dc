/*
 * Checks the level meter widgets through what they hold, paint and ask to repaint. A shared driver
 * ticks every live meter down 1 dB per timer call, and a meter only rises when told a higher
 * level. So the helpers first let a meter fall to rest, then raise it to the level a case needs.
 * Pixels are read from snapshots of the painted component, and repaints are counted through a
 * cached image that records invalidations. The RVUMeter cases read their frames out of a vertical
 * strip of equal frames.
 */
#include "editor/RLevelMeter.h"
#include "tests/editor/WidgetTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace widget_testing;

namespace
{
// NaN and infinity feed the clamping cases. In the case tables, NaN also marks a meter left at
// rest instead of a level.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Drives the process-wide driver by hand, so each call lowers every live meter by 1 dB without
// waiting for a real timer.
void tick(int count)
{
    for (int i = 0; i < count; ++i)
        RLevelMeterDriver::getInstance()->timerCallback();
}

// Decays until the level drops below the minimum. With whole-dB steps from 0 dB and the default
// -30 dB minimum, this stops at -31. The loop ends only because levels stay finite.
void fallToRest(RLevelMeter& meter)
{
    while (meter.getLevel() >= meter.getMinLevel())
        meter.decay();
}

/** The meter shows exactly this level: it falls to rest, then is raised to it. */
void showLevel(RLevelMeter& meter, float decibels)
{
    // setLevel ignores any level below the current one, so the meter must first reach rest. From
    // there, a level above the rest level is taken exactly.
    fallToRest(meter);
    meter.setLevel(decibels);
}

/**
    Counts the repaints a component asks for: JUCE hands every area to repaint to the
    component's cached image. It paints nothing, so only where nothing is painted.
*/
class RepaintCounter : public juce::CachedComponentImage
{
public:
    // Holds a reference, so counts land in the caller's variable, which must outlive the counter.
    explicit RepaintCounter(int& count) : requests(count) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return count(); }
    bool invalidate(const juce::Rectangle<int>&) override { return count(); }
    void releaseResources() override {}

private:
    // Both kinds of invalidation, whole component or one area, count as one request each.
    bool count()
    {
        ++requests;
        return false; // goes no further than the meter
    }

    int& requests;
};

int repaintsDuring(RLevelMeter& meter, const std::function<void(RLevelMeter&)>& change)
{
    int requests = 0;
    meter.setVisible(true); // a hidden component asks for no repaint at all
    // The component takes ownership of the cached image, so the counter is not deleted here.
    meter.setCachedComponentImage(new RepaintCounter(requests));
    requests = 0; // taking the cached image repaints
    change(meter);
    // Removing the counter before returning keeps later repaints from writing to the local count
    // after it goes out of scope.
    meter.setCachedComponentImage(nullptr);
    return requests;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    // Bounds are compared first, so the pixel loops never read outside either image.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

std::unique_ptr<RLevelMeter> fadingMeter(float minLevel)
{
    // In fade mode the whole image is drawn at one alpha, so a tiny image is enough to carry it.
    auto meter = std::make_unique<RLevelMeter>(filledImage(4, 4, juce::Colours::white));
    meter->setFadeMode(true);
    meter->setMinLevel(minLevel);
    return meter;
}

// Lit pixels along the bar: columns from the left (horizontal) or rows from the bottom.
int litLength(const juce::Image& image, bool horizontal)
{
    // Counts from the start of the bar along the middle row or column and stops at the first
    // transparent pixel. It therefore measures a bar lit from one end, and a gap would cut the
    // count short.
    int length = 0;
    if (horizontal)
        while (length < image.getWidth() &&
               image.getPixelAt(length, image.getHeight() / 2).getAlpha() != 0)
            ++length;
    else
        while (length < image.getHeight() &&
               image.getPixelAt(image.getWidth() / 2, image.getHeight() - 1 - length).getAlpha() !=
                   0)
            ++length;
    return length;
}

// A new meter starts at 0 dB and each tick takes 1 dB off until the level is below the minimum. A
// plain meter (minimum -30) stops at -31 and the VU meter (minimum -20) at -21, however many more
// ticks come.
TEST(RLevelMeter, StartsFullAndFallsOneDecibelPerTickToRest)
{
    struct Case
    {
        bool vu;
        int ticks;
        float expected;
    };
    const Case cases[] = {
        {false, 0, 0.0f},    {false, 1, -1.0f},    {false, 30, -30.0f},
        {false, 31, -31.0f}, {false, 100, -31.0f}, // at rest, 1 dB below the minimum
        {true, 21, -21.0f},  {true, 40, -21.0f},
    };
    const auto bar = filledImage(200, 20, juce::Colours::white);
    const auto strip = frameStrip(10, 10, 6, true);
    // Each meter is destroyed at the end of its iteration, so the ticks of later cases never lower
    // it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.vu ? "vu, " : "meter, ") << c.ticks << " ticks");
        std::unique_ptr<RLevelMeter> meter =
            c.vu ? std::make_unique<RVUMeter>(strip) : std::make_unique<RLevelMeter>(bar);
        tick(c.ticks);
        EXPECT_FLOAT_EQ(meter->getLevel(), c.expected);
    }
}

TEST(RLevelMeter, HoldsItsPeakUntilItFalls)
{
    // After 10 ticks the level is -10 dB. -20 is lower and ignored, -5 is higher and taken, and
    // three more ticks bring it to -8.
    RLevelMeter meter(filledImage(200, 20, juce::Colours::white));
    tick(10);
    meter.setLevel(-20.0f); // lower: ignored
    EXPECT_FLOAT_EQ(meter.getLevel(), -10.0f);
    meter.setLevel(-5.0f);
    EXPECT_FLOAT_EQ(meter.getLevel(), -5.0f);
    tick(3);
    EXPECT_FLOAT_EQ(meter.getLevel(), -8.0f);
}

TEST(RLevelMeter, LinearLevelsBecomeDecibels)
{
    struct Case
    {
        float gain;
        float expected;
    };
    // The level is 20·log10 of the gain: 0.5 gives -6.02 dB and 2 gives +6.02. Zero, negative and
    // NaN gains, and gains under the floor such as 1e-9 (-180 dB), all read -100. Infinity reads
    // levelLimit, while the largest float still converts to 770.637 dB.
    const Case cases[] = {
        {1.0f, 0.0f},
        {0.5f, -6.0206f},
        {2.0f, 6.0206f},
        {0.0f, -100.0f},
        {-1.0f, -100.0f},
        {1e-9f, -100.0f},
        {nan, -100.0f},
        {inf, RLevelMeter::levelLimit},
        {std::numeric_limits<float>::max(), 770.637f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gain);
        RLevelMeter meter(filledImage(200, 20, juce::Colours::white));
        // A -500 dB minimum puts rest at -501, below the -100 floor, so even the floor counts as a
        // raise and is not ignored.
        meter.setMinLevel(-500.0f);
        fallToRest(meter);
        meter.setLinearLevel(c.gain);
        EXPECT_NEAR(meter.getLevel(), c.expected, 0.01f);
    }
}

// Whatever it is given, the meter keeps finite levels, so its fall always moves and ends.
TEST(RLevelMeter, LevelsStayFiniteAndBounded)
{
    // An infinite level would make decay a no-op and fallToRest endless. Clamping to levelLimit
    // lets it fall 1 dB per step instead.
    RLevelMeter meter(filledImage(200, 20, juce::Colours::white));
    meter.setLevel(inf);
    EXPECT_FLOAT_EQ(meter.getLevel(), RLevelMeter::levelLimit);
    meter.decay();
    EXPECT_FLOAT_EQ(meter.getLevel(), RLevelMeter::levelLimit - 1.0f);

    // A NaN minimum is ignored, leaving the default -30, and a NaN maximum likewise keeps its
    // previous value. Infinite or huge limits clamp to ±levelLimit.
    meter.setMinLevel(nan);
    EXPECT_FLOAT_EQ(meter.getMinLevel(), -30.0f);
    meter.setMinLevel(-inf);
    EXPECT_FLOAT_EQ(meter.getMinLevel(), -RLevelMeter::levelLimit);
    meter.setMaxLevel(1e30f);
    EXPECT_FLOAT_EQ(meter.getMaxLevel(), RLevelMeter::levelLimit);
    meter.setMaxLevel(nan);
    EXPECT_FLOAT_EQ(meter.getMaxLevel(), RLevelMeter::levelLimit);

    // With the minimum at -levelLimit, rest is one step below it and is reached in finitely many
    // steps.
    fallToRest(meter);
    EXPECT_FLOAT_EQ(meter.getLevel(), -RLevelMeter::levelLimit - 1.0f);
}

TEST(RLevelMeter, MaximumIsTakenOnlyAboveTheMinimum)
{
    RLevelMeter meter(filledImage(200, 20, juce::Colours::white));
    // The default minimum is -30 dB, so -30 (equal) and -40 (below) are both rejected and the
    // maximum stays 0 dB.
    meter.setMaxLevel(-30.0f);
    meter.setMaxLevel(-40.0f);
    EXPECT_FLOAT_EQ(meter.getMaxLevel(), 0.0f);
    meter.setMaxLevel(6.0f);
    EXPECT_FLOAT_EQ(meter.getMaxLevel(), 6.0f);
}

// The bar's length at a level, read from the pixels drawn.
TEST(RLevelMeter, LightsTheBarForTheLevel)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        float level; // nan: the meter at rest
        int lit;
    };
    // The lit share is (level − minimum) / (maximum − minimum) on the default -30..0 scale,
    // clamped to 0..1. So -15 dB lights 0.5 of 200 = 100 pixels, -27 dB lights 0.1 of 200 = 20
    // rows, and 6 dB stays full.
    const Case cases[] = {
        {"horizontal, half way", 200, 20, -15.0f, 100},
        {"horizontal, full", 200, 20, 0.0f, 200},
        {"horizontal, above the maximum", 200, 20, 6.0f, 200},
        {"horizontal, at the minimum", 200, 20, -30.0f, 0},
        {"horizontal, at rest", 200, 20, nan, 0},
        {"vertical, half way from the bottom", 20, 200, -15.0f, 100},
        {"vertical, a tenth", 20, 200, -27.0f, 20},
        {"vertical, above the maximum", 20, 200, 3.0f, 200},
        {"vertical, at rest", 20, 200, nan, 0},
        {"square counts as vertical", 20, 20, -15.0f, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RLevelMeter meter(filledImage(c.width, c.height, juce::Colours::white));
        ASSERT_EQ(meter.getBounds().getWidth(), c.width);
        ASSERT_EQ(meter.getBounds().getHeight(), c.height);
        if (std::isnan(c.level))
            fallToRest(meter);
        else
            showLevel(meter, c.level);

        // Only a strictly wider image is horizontal, so the 20x20 case is measured as a column
        // from the bottom.
        const bool horizontal = c.width > c.height;
        EXPECT_EQ(meter.isHorizontalBar(), horizontal);
        EXPECT_EQ(litLength(snapshot(meter), horizontal), c.lit);
        // The size helpers must agree with the pixels. A horizontal bar reports its lit width, a
        // vertical one its unlit height at the top, so its lit rows are the height minus that.
        EXPECT_EQ(horizontal ? meter.litWidthForLevel(meter.getLevel())
                             : c.height - meter.unlitHeightForLevel(meter.getLevel()),
                  c.lit);
    }
}

TEST(RLevelMeter, FadeModeDrawsTheWholeImageAtTheLitFraction)
{
    struct Case
    {
        float level;
        int alpha;
    };
    // In fade mode the alpha is the lit fraction of 255. At -15 dB that is half, 127.5, which the
    // ±1 tolerance lets round either way, and both ends of the bar must carry the same alpha.
    for (const Case c : {Case{-15.0f, 128}, Case{0.0f, 255}, Case{6.0f, 255}, Case{-30.0f, 0}})
    {
        SCOPED_TRACE(c.level);
        RLevelMeter meter(filledImage(200, 20, juce::Colours::white));
        meter.setFadeMode(true);
        showLevel(meter, c.level);
        const auto image = snapshot(meter);
        EXPECT_NEAR(image.getPixelAt(0, 10).getAlpha(), c.alpha, 1);
        EXPECT_NEAR(image.getPixelAt(199, 10).getAlpha(), c.alpha, 1);
    }
}

// A range whose maximum is not above its minimum has no scale: the meter is full at or above
// its minimum and empty below, and nothing divides by the empty range.
TEST(RLevelMeter, WithoutAScaleIsFullOrEmpty)
{
    struct Case
    {
        float minLevel;
        float level;
        float fraction;
    };
    // The maximum stays 0 dB, so a minimum of 0 or 10 leaves no range to divide by. The fraction
    // is then exactly 1 for levels at or above the minimum and exactly 0 below it.
    const Case cases[] = {
        {0.0f, -0.5f, 0.0f}, {0.0f, 0.0f, 1.0f},   {0.0f, 5.0f, 1.0f},
        {10.0f, 5.0f, 0.0f}, {10.0f, 10.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minLevel << " " << c.level);
        RLevelMeter meter(filledImage(200, 20, juce::Colours::white));
        meter.setMinLevel(c.minLevel); // the maximum stays 0
        EXPECT_EQ(meter.litFraction(c.level), c.fraction);
    }
}

TEST(RLevelMeter, EmptyImageHasNoSizeAndDrawsNothing)
{
    // A null image gives a 0x0 meter, which must leave a 10x10 canvas blank in both bar and fade
    // mode.
    RLevelMeter meter{juce::Image()};
    EXPECT_EQ(meter.getWidth(), 0);
    EXPECT_EQ(meter.getHeight(), 0);
    EXPECT_TRUE(isBlank(paintedOnCanvas(meter, 10, 10)));
    meter.setFadeMode(true);
    EXPECT_TRUE(isBlank(paintedOnCanvas(meter, 10, 10)));
}

// Meters are told their level twenty times a second; only a change of what they draw
// repaints.
TEST(RLevelMeter, RepaintsOnlyWhenWhatItDrawsChanges)
{
    using MakeMeter = std::function<std::unique_ptr<RLevelMeter>()>;
    // 200 pixels over 30 dB is about 6.7 pixels per dB, so every tick changes the lit width.
    const MakeMeter bar = []
    { return std::make_unique<RLevelMeter>(filledImage(200, 20, juce::Colours::white)); };
    // The built-in meter's size: 14 rows for 30 dB, a row about every 2 dB.
    const MakeMeter shortBar = []
    { return std::make_unique<RLevelMeter>(filledImage(2, 14, juce::Colours::white)); };
    // Six frames for 20 dB.
    const MakeMeter vu = [] { return std::make_unique<RVUMeter>(frameStrip(10, 10, 6, true)); };
    // 1000 dB of fade: a quarter of an alpha step per dB.
    const MakeMeter slowFade = [] { return fadingMeter(-1000.0f); };
    // Decays only this meter, not every meter through the driver.
    const auto tick = [](RLevelMeter& meter) { meter.decay(); };
    struct Case
    {
        const char* name;
        MakeMeter make;
        float from; // nan: at rest
        std::function<void(RLevelMeter&)> change;
        int repaints;
    };
    // Each case reaches its start level, then counts repaints during the change. For the VU meter,
    // 0 dB is frame 5 and -1 dB is 0.95·5 = 4.75, frame 4, so a tick from 0 repaints, while -2 dB
    // gives 4.5, still frame 4, so a tick from -1 does not. A 30 dB fade moves 255/30 = 8.5 alpha
    // per dB, so every tick changes it.
    const Case cases[] = {
        {"a bar a tick shortens by pixels", bar, -15.0f, tick, 1},
        {"a short bar, a tick within its top row", shortBar, 0.0f, tick, 0},
        {"a short bar, a tick into the next row", shortBar, -2.0f, tick, 1},
        {"a short bar raised within its row", shortBar, -3.0f,
         [](RLevelMeter& m) { m.setLevel(-2.5f); }, 0},
        {"a short bar raised into the next row", shortBar, -3.0f,
         [](RLevelMeter& m) { m.setLevel(-2.0f); }, 1},
        {"a meter at rest, ticked and told silence", bar, nan,
         [](RLevelMeter& m)
         {
             // A tick leaves a rested meter empty. Silence converts to -100 dB, below the rest
             // level, so it is ignored and nothing drawn changes.
             m.decay();
             m.setLinearLevel(0.0f);
         },
         0},
        {"a VU meter, a tick within a frame", vu, -1.0f, tick, 0},
        {"a VU meter, a tick to the next frame", vu, 0.0f, tick, 1},
        {"a fade, a tick within an alpha step", slowFade, 0.0f, tick, 0},
        {"a fade, a tick to the next alpha step", slowFade, -1.0f, tick, 1},
        {"a fade over 30 dB moves at every tick", [] { return fadingMeter(-30.0f); }, -10.0f, tick,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto meter = c.make();
        if (std::isnan(c.from))
            fallToRest(*meter);
        else
            showLevel(*meter, c.from);
        EXPECT_EQ(repaintsDuring(*meter, c.change), c.repaints);
    }
}

// A repaint skipped would leave the old picture on screen: every level that is said to draw
// the same picture as the one before must draw the same pixels.
TEST(RLevelMeter, LevelsThatSkipARepaintDrawTheSamePixels)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<RLevelMeter>()> make;
    };
    // Each meter has fewer picture steps than decibels on its scale: 23 pixels or 14 rows over 30
    // dB, about a quarter alpha step per dB, or six frames over 20 dB. So some ticks keep the same
    // picture.
    const Case cases[] = {
        {"horizontal bar",
         [] { return std::make_unique<RLevelMeter>(filledImage(23, 5, juce::Colours::white)); }},
        {"vertical bar",
         [] { return std::make_unique<RLevelMeter>(filledImage(2, 14, juce::Colours::white)); }},
        {"fade", [] { return fadingMeter(-1000.0f); }},
        {"vu", [] { return std::make_unique<RVUMeter>(frameStrip(10, 10, 6, true)); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto meter = c.make();
        showLevel(*meter, 0.0f);
        int skipped = 0;
        // Walks down 1 dB at a time from 0 dB to rest. Only steps where pictureForLevel reports
        // the same picture, which are the ones that skip a repaint, get their pixels compared.
        while (meter->getLevel() >= meter->getMinLevel())
        {
            const int picture = meter->pictureForLevel(meter->getLevel());
            // Taken before the decay, so the comparison is with what was last on screen.
            const juce::Image before = snapshot(*meter);
            meter->decay();
            if (meter->pictureForLevel(meter->getLevel()) != picture)
                continue;
            ++skipped;
            ASSERT_TRUE(samePixels(snapshot(*meter), before)) << "at " << meter->getLevel();
        }
        // At least one step must have been compared, or the test would pass without checking
        // anything.
        EXPECT_GT(skipped, 0);
    }
}

// One timer for every meter of the process, running exactly while some meter exists; a
// deleted meter is forgotten, so later ticks never reach it.
TEST(RLevelMeterDriver, RunsWhileMetersExistAndForgetsDeletedOnes)
{
    const auto image = filledImage(2, 14, juce::Colours::white);
    // Other meters may already be registered with the singleton, so counts are taken relative to
    // the number present at the start.
    const int before = RLevelMeterDriver::getInstance()->getNumMeters();

    auto first = std::make_unique<RLevelMeter>(image);
    auto second = std::make_unique<RVUMeter>(frameStrip(10, 10, 6, true));
    // Constructing the meters must have created the driver, so the non-creating getter has to find
    // it.
    auto* driver = RLevelMeterDriver::getInstanceWithoutCreating();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->getNumMeters(), before + 2);
    EXPECT_TRUE(driver->holdsMeter(first.get()));
    EXPECT_TRUE(driver->isTimerRunning());

    first.reset();
    EXPECT_EQ(driver->getNumMeters(), before + 1);
    EXPECT_TRUE(driver->holdsMeter(second.get()));
    EXPECT_TRUE(driver->isTimerRunning());
    // Only the surviving meter is reached: it drops from 0 to -1 dB.
    tick(1);
    EXPECT_FLOAT_EQ(second->getLevel(), -1.0f);

    second.reset();
    EXPECT_EQ(driver->getNumMeters(), before);
    // After both are gone, the timer keeps running only if meters from elsewhere remain.
    EXPECT_EQ(driver->isTimerRunning(), before > 0);
    // A tick after deletion must not touch either deleted meter.
    tick(1);
}

// --- VU meter --------------------------------------------------------------------------

TEST(RVUMeter, FramesAndSizeFromTheStrip)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        int framesArgument; // given to setNumFrames (0: ignored)
        int frames;
        int meterHeight;
    };
    // Without a frame count, the strip splits into square frames: 6000 / 100 gives 60 frames of
    // 100 rows, which is the meter's height. Asking for 30 gives 200-row frames, and a count of 0
    // or 1 keeps the square split. A strip shorter than wide is one frame on a square meter, 10000
    // frames in 6000 rows leaves 0-row frames, and no strip gives one empty frame.
    const Case cases[] = {
        {"sixty square frames", 100, 6000, 0, 60, 100},
        {"thirty frames", 100, 6000, 30, 30, 200},
        {"one frame is ignored", 100, 6000, 1, 60, 100},
        {"strip less tall than wide", 100, 50, 0, 1, 100},
        {"more frames than rows", 100, 6000, 10000, 10000, 0},
        {"no strip", 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RVUMeter meter(c.width > 0 ? filledImage(c.width, c.height, juce::Colours::white)
                                   : juce::Image());
        meter.setTopLeftPosition(3, 4);
        meter.setNumFrames(c.framesArgument);
        EXPECT_EQ(meter.getNumFrames(), c.frames);
        // The frame count changes only the height. The earlier position is kept, and the scale
        // stays at the VU default of -20..0 dB.
        EXPECT_EQ(meter.getBounds(), juce::Rectangle<int>(3, 4, c.width, c.meterHeight));
        EXPECT_FLOAT_EQ(meter.getMinLevel(), -20.0f);
        EXPECT_FLOAT_EQ(meter.getMaxLevel(), 0.0f);
    }
}

TEST(RVUMeter, FrameForALevel)
{
    struct Case
    {
        const char* name;
        float minLevel;
        float maxLevel;
        float level;
        int frame;
    };
    // The frame is the lit fraction times the last frame index, rounded down. On -20..0, -10 dB is
    // 0.5·59 = 29.5, frame 29, and on -40..6, -17 dB is 23/46 = 0.5, also 29. Full or above gives
    // 59, and at or below the minimum, NaN included, gives 0.
    const Case cases[] = {
        {"middle of the default scale", -20.0f, 0.0f, -10.0f, 29},
        {"full", -20.0f, 0.0f, 0.0f, 59},
        {"above the maximum", -20.0f, 0.0f, 3.0f, 59},
        {"empty", -20.0f, 0.0f, -20.0f, 0},
        {"at rest", -20.0f, 0.0f, -21.0f, 0},
        {"wide scale, top", -40.0f, 6.0f, 6.0f, 59},
        {"wide scale, middle", -40.0f, 6.0f, -17.0f, 29},
        {"no scale, below", 0.0f, 0.0f, -1.0f, 0},
        {"no scale, at it", 0.0f, 0.0f, 0.0f, 59},
        {"not a number", -20.0f, 0.0f, nan, 0},
    };
    const auto strip = filledImage(100, 6000, juce::Colours::white);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RVUMeter meter(strip);
        meter.setMinLevel(c.minLevel);
        meter.setMaxLevel(c.maxLevel);
        EXPECT_EQ(meter.frameIndexForLevel(c.level), c.frame);
    }
}

TEST(RVUMeter, DrawsTheFrameOfItsLevel)
{
    struct Case
    {
        float level; // nan: at rest
        int frame;
    };
    // With six frames, 0 dB is frame 5, -10 dB is 0.5·5 = 2.5, frame 2, and -19 dB is 0.05·5 =
    // 0.25, frame 0.
    for (const Case c : {Case{0.0f, 5}, Case{-10.0f, 2}, Case{-19.0f, 0}, Case{nan, 0}})
    {
        SCOPED_TRACE(c.level);
        RVUMeter meter(frameStrip(10, 10, 6, true));
        if (std::isnan(c.level))
            fallToRest(meter);
        else
            showLevel(meter, c.level);
        const auto image = snapshot(meter);
        ASSERT_EQ(image.getBounds(), juce::Rectangle<int>(0, 0, 10, 10));
        // Both corners of the 10x10 snapshot must carry the chosen frame's colour, so the whole
        // frame is drawn and no neighbouring frame shows.
        EXPECT_EQ(image.getPixelAt(0, 0), frameColour(c.frame));
        EXPECT_EQ(image.getPixelAt(9, 9), frameColour(c.frame));
    }
}

TEST(RVUMeter, DegenerateStripsDrawSafely)
{
    RVUMeter tooManyFrames(frameStrip(10, 10, 6, true));
    // 1000 frames in a 60-row strip leaves frames of 0 rows. The meter then reports frame 0 and
    // paints nothing, even on a canvas as tall as the strip.
    tooManyFrames.setNumFrames(1000);
    EXPECT_EQ(tooManyFrames.getFrameHeight(), 0);
    EXPECT_EQ(tooManyFrames.frameIndexForLevel(0.0f), 0);
    EXPECT_TRUE(isBlank(paintedOnCanvas(tooManyFrames, 10, 60)));

    RVUMeter noStrip{juce::Image()};
    EXPECT_TRUE(isBlank(paintedOnCanvas(noStrip, 10, 10)));

    // Less tall than wide: one frame, the whole strip, at the top of a square meter.
    RVUMeter flat(filledImage(10, 4, juce::Colours::white));
    const auto image = snapshot(flat);
    // The 4-row strip fills rows 0 to 3 of the 10x10 meter, and row 4 and below stay transparent.
    EXPECT_EQ(image.getPixelAt(5, 3), juce::Colours::white);
    EXPECT_EQ(image.getPixelAt(5, 4).getAlpha(), 0);
}
} // namespace
