/*
 * Decodes each PNG that the editor builds in and checks that it is valid, has the expected width
 * and height, and has an alpha channel. Each image is then checked for the layout its use depends
 * on: the background has no transparent pixel, the meter's rows form solid segments and clear
 * gaps, the button's two faces differ, and each VU frame differs from the one before it.
 */
#include "EditorImages.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

namespace
{
// One built-in image: its name labels failures through SCOPED_TRACE, its bytes and byte count are
// handed to the decoder, and the width and height are what the decoded image must measure.
struct BuiltInImage
{
    const char* name;
    const char* data;
    int size;
    int width;
    int height;
};

// Every built-in image is listed here once, so the decode, size and alpha test covers all of them.
const BuiltInImage builtInImages[] = {
    {"defaultBackgroundImage", EditorImages::defaultBackgroundImage_png,
     EditorImages::defaultBackgroundImage_pngSize, 593, 242},
    {"defaultButtonImage", EditorImages::defaultButtonImage_png,
     EditorImages::defaultButtonImage_pngSize, 34, 17},
    {"defaultFaderThumbImage", EditorImages::defaultFaderThumbImage_png,
     EditorImages::defaultFaderThumbImage_pngSize, 31, 34},
    {"defaultMeterImage", EditorImages::defaultMeterImage_png,
     EditorImages::defaultMeterImage_pngSize, 2, 14},
    {"defaultVuStripImage", EditorImages::defaultVuStripImage_png,
     EditorImages::defaultVuStripImage_pngSize, 100, 6000},
};

// JUCE picks the format from the bytes; an image that cannot be decoded comes back invalid, which
// every test checks before it reads pixels.
juce::Image decode(const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
}

// Compares a w by h block at (x1, y1) with one at (x2, y2), pixel by pixel, and stops at the first
// difference; callers pass blocks that lie inside the image.
bool sameArea(const juce::Image& image, int x1, int y1, int x2, int y2, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (image.getPixelAt(x1 + x, y1 + y) != image.getPixelAt(x2 + x, y2 + y))
                return false;
    return true;
}

TEST(BuiltInImagesTest, EachDecodesAtItsSizeWithAnAlphaChannel)
{
    for (const auto& image : builtInImages)
    {
        SCOPED_TRACE(image.name);
        const juce::Image decoded = decode(image.data, image.size);
        ASSERT_TRUE(decoded.isValid());
        EXPECT_EQ(decoded.getWidth(), image.width);
        EXPECT_EQ(decoded.getHeight(), image.height);
        EXPECT_TRUE(decoded.hasAlphaChannel());
    }
}

// The surface is stretched over the instrument colour: no pixel may let it show through.
TEST(BuiltInImagesTest, BackgroundIsOpaque)
{
    const juce::Image background = decode(EditorImages::defaultBackgroundImage_png,
                                          EditorImages::defaultBackgroundImage_pngSize);
    ASSERT_TRUE(background.isValid());
    // ASSERT_EQ ends the test at the first pixel that is not fully opaque, so one bad area reports
    // one failure instead of thousands.
    for (int y = 0; y < background.getHeight(); ++y)
        for (int x = 0; x < background.getWidth(); ++x)
            ASSERT_EQ(background.getPixelAt(x, y).getAlpha(), 255) << x << "," << y;
}

// A vertical meter reveals its image from the bottom row up, so the five two-row segments and
// the one-row gaps between them must sit exactly where the rows are counted.
TEST(BuiltInImagesTest, MeterHasFiveSolidSegmentsWithNearlyClearGaps)
{
    const juce::Image meter =
        decode(EditorImages::defaultMeterImage_png, EditorImages::defaultMeterImage_pngSize);
    ASSERT_TRUE(meter.isValid());
    const std::vector<bool> segmentRows = {true, true,  false, true, true,  false, true,
                                           true, false, true,  true, false, true,  true};
    ASSERT_EQ(static_cast<int>(segmentRows.size()), meter.getHeight());
    for (int y = 0; y < meter.getHeight(); ++y)
        for (int x = 0; x < meter.getWidth(); ++x)
        {
            SCOPED_TRACE(testing::Message() << "row " << y << ", column " << x);
            const juce::Colour pixel = meter.getPixelAt(x, y);
            // Segment rows must be fully opaque and bright with almost no colour; the alpha of gap
            // rows must stay below 32.
            if (segmentRows[static_cast<size_t>(y)])
            {
                EXPECT_EQ(pixel.getAlpha(), 255);
                EXPECT_GT(pixel.getBrightness(), 0.7f);
                EXPECT_LT(pixel.getSaturation(), 0.1f);
            }
            else
            {
                EXPECT_LT(pixel.getAlpha(), 32);
            }
        }
}

TEST(BuiltInImagesTest, ButtonFacesDiffer)
{
    const juce::Image button =
        decode(EditorImages::defaultButtonImage_png, EditorImages::defaultButtonImage_pngSize);
    ASSERT_TRUE(button.isValid());
    // The 34 by 17 image holds two 17 by 17 faces side by side, and the left face is compared with
    // the right one.
    EXPECT_FALSE(sameArea(button, 0, 0, 17, 0, 17, 17));
}

// Every level step the meter can show must move the needle: no two neighbouring frames alike.
TEST(BuiltInImagesTest, VuFramesAllDiffer)
{
    const juce::Image strip =
        decode(EditorImages::defaultVuStripImage_png, EditorImages::defaultVuStripImage_pngSize);
    ASSERT_TRUE(strip.isValid());
    // Frames are square and stacked vertically, so the width gives the frame height: 6000 / 100
    // gives 60 frames, and frames 1 to 59 are each compared with the frame above.
    const int side = strip.getWidth();
    for (int frame = 1; frame < strip.getHeight() / side; ++frame)
        EXPECT_FALSE(sameArea(strip, 0, (frame - 1) * side, 0, frame * side, side, side))
            << "frame " << frame;
}
} // namespace
