/*
 * Checks the picture decoding used by layouts against JUCE's own readers and against damaged or
 * random input. Each test builds a file with the layout_testing helpers, either whole, with only a
 * header, or with chosen bytes changed. It then compares the result with JUCE's decoding pixel for
 * pixel, or checks that the result is refused, or only requires that the call returns. Header
 * dimension checks are tested on their own, and every header they reject must also fail to decode,
 * so the limit check and the decoder agree. Fixed seeds make every random input repeatable.
 */
#include "editor/LayoutImages.h"
#include "tests/editor/LayoutTesting.h"

#include <gtest/gtest.h>

#include <random>

#include <sys/resource.h>

using namespace layout_testing;

namespace
{
// Lets tests pass Bytes straight in; the default PictureLimits apply unless a test narrows them.
juce::Image decode(const Bytes& bytes, const PictureLimits& limits = {})
{
    return decodePicture(bytes.data(), bytes.size(), limits);
}

bool withinLimits(const Bytes& bytes)
{
    return isPictureWithinLimits(bytes.data(), bytes.size());
}

// Validity and bounds are ASSERTs so the pixel loop never reads past either image. The format is
// only an EXPECT, so pixel mismatches are still reported with their x,y after a format mismatch.
void expectSamePixels(const juce::Image& actual, const juce::Image& expected)
{
    ASSERT_TRUE(actual.isValid());
    ASSERT_EQ(actual.getBounds(), expected.getBounds());
    EXPECT_EQ(actual.getFormat(), expected.getFormat());
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            ASSERT_EQ(actual.getPixelAt(x, y), expected.getPixelAt(x, y)) << x << "," << y;
}

// Each byte is the low 8 bits of one mt19937 output, so the same seed always gives the same bytes
// and a failure reproduces.
Bytes randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}
} // namespace

TEST(LayoutImagesTest, Base64MatchesJucesForm)
{
    // Sizes 0 to 5 cover the empty block and every remainder modulo 3, and 31 and 100 cover longer
    // runs; seeding by size keeps each input fixed.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 100u})
    {
        const juce::MemoryBlock original = toBlock(randomBytes(size, static_cast<unsigned>(size)));
        // Round trip: JUCE writes the count-and-characters text, and the decoder under test must
        // give back exactly the original bytes.
        const auto decoded = decodeBase64Block(original.toBase64Encoding());
        ASSERT_TRUE(decoded) << size;
        EXPECT_EQ(toBytes(*decoded), toBytes(original)) << size;
    }

    // Blanks and line breaks are skipped; characters from "+" to "z" outside the alphabet count
    // as 0; bits past the count are dropped: the same bytes as JUCE's own reading.
    for (const char* text :
         {"\n  6.fSGHxYz\n9A+/", "4.a[b]c^d`e", "2.zzzzzzzz", "0.", "3. A B C D"})
    {
        // JUCE's reading of each text is the reference, so the test first asserts that JUCE
        // accepts the text at all.
        juce::MemoryBlock jucesReading;
        ASSERT_TRUE(jucesReading.fromBase64Encoding(text));
        const auto decoded = decodeBase64Block(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(toBytes(*decoded), toBytes(jucesReading)) << text;
    }
}

TEST(LayoutImagesTest, Base64CountIsBoundedByItsCharacters)
{
    // The accepted pairs show the bound: four characters allow a count of 3 and five allow 4,
    // while "5.AAAA" below is refused.
    EXPECT_TRUE(decodeBase64Block("3.AAAA")) << "four characters hold three bytes";
    EXPECT_TRUE(decodeBase64Block("4.AAAAA")) << "and five hold four";
    // Refused: no full stop, a negative count, counts larger than the characters allow (including
    // one past any 64-bit value and the most negative 64-bit value), a count whose characters are
    // all blanks, and digits with nothing after them.
    for (const char* refused :
         {"no full stop", "-5.AAAA", "5.AAAA", "2000000000.AAAA", "99999999999999999999.A",
          "-9223372036854775808.A", "1.\n \t", "12"})
        EXPECT_FALSE(decodeBase64Block(refused)) << refused;
}

TEST(LayoutImagesTest, DetectsKindsAsJuceDoes)
{
    const Bytes png = pngHeader(1, 1);
    EXPECT_EQ(detectPictureKind(png.data(), png.size()), PictureKind::png);
    const Bytes jpeg = jpegHeader(1, 1);
    EXPECT_EQ(detectPictureKind(jpeg.data(), jpeg.size()), PictureKind::jpeg);
    // The first 23 bytes of a valid JPEG header are one short of what detection needs, so the
    // result is none even though the signature is there.
    EXPECT_EQ(detectPictureKind(jpeg.data(), 23), PictureKind::none) << "JUCE reads 24 bytes";
    const Bytes gif = gifFile(1, 1, {0});
    EXPECT_EQ(detectPictureKind(gif.data(), gif.size()), PictureKind::gif);
    const Bytes other{'B', 'M', 0, 0, 0, 0};
    EXPECT_EQ(detectPictureKind(other.data(), other.size()), PictureKind::none);
    EXPECT_EQ(detectPictureKind(nullptr, 0), PictureKind::none);
}

TEST(LayoutImagesTest, HeaderDimensionsAreCheckedBeforeDecoding)
{
    // Together the cases show the default limits: a side of at most 1 << 20 = 1,048,576 and at
    // most 16384 × 4096 = 67,108,864 pixels, so 16384 × 4097 fails by one row. A zero side is
    // refused, and so is a JPEG height of 0, which would leave the height to a DNL marker.
    const struct
    {
        const char* name;
        Bytes bytes;
        bool accepted;
    } cases[] = {
        {"PNG 100 x 100", pngHeader(100, 100), true},
        {"PNG at the pixel limit", pngHeader(16384, 4096), true},
        {"PNG knob strip of 128 frames of 150 px", pngHeader(150, 19200), true},
        {"PNG strip at the side limit", pngHeader(1, 1u << 20), true},
        {"PNG too tall", pngHeader(1, (1u << 20) + 1), false},
        {"PNG over 64 M pixels", pngHeader(16384, 4097), false},
        {"PNG of 4 G pixels", pngHeader(0xffffffff, 0xffffffff), false},
        {"PNG of no width", pngHeader(0, 10), false},
        {"JPEG baseline", jpegHeader(640, 480), true},
        {"JPEG progressive strip 20000 tall", jpegHeader(10, 20000, 0xc2), true},
        {"JPEG 65535 square", jpegHeader(65535, 65535, 0xc1), false},
        {"JPEG height from a DNL marker", jpegHeader(10, 0), false},
        {"GIF", gifFile(30, 20, std::vector<int>(600, 1)), true},
        {"GIF frame strip 30000 long", gifFile(30000, 5, {0}), true},
        {"GIF frame over 64 M pixels", gifFile(65535, 1025, {0}), false},
        {"GIF frame of no width", gifFile(0, 5, {0}), false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(withinLimits(c.bytes), c.accepted) << c.name;
        // A header rejected by the limit check must also make decodePicture return an invalid
        // image, so the decoder itself applies the same limits.
        if (!c.accepted)
        {
            EXPECT_FALSE(decode(c.bytes).isValid()) << c.name;
        }
    }

    // jpegHeader ends with 20 frame bytes: 0xff, 0xff, the marker, then 17 bytes of segment. Index
    // size - 18 is therefore the marker, and 0xda there puts a scan before any frame header, so no
    // dimensions can be read.
    Bytes scanFirst = jpegHeader(8, 8);
    scanFirst[scanFirst.size() - 18] = 0xda; // SOS where the frame header was
    EXPECT_FALSE(readPictureDimensions(scanFirst.data(), scanFirst.size()));

    Bytes giantFrame = gifFile(10, 10, {0});
    // The logical screen width and height sit little-endian at offsets 6 and 8. Their low bytes
    // become 255, so the screen is 255 × 255 while the frame stays 10 × 10, and the check still
    // passes.
    giantFrame[6] = giantFrame[8] = 0xff; // the logical screen is not what is decoded
    EXPECT_TRUE(withinLimits(giantFrame));
    // A zero screen width is refused even though the frame inside it is 10 wide.
    Bytes noScreen = gifFile(10, 10, {0});
    noScreen[6] = noScreen[7] = 0;
    EXPECT_FALSE(withinLimits(noScreen));

    // A bare PNG signature has no IHDR and so no dimensions to check, which counts as outside the
    // limits.
    EXPECT_FALSE(withinLimits(Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}));
}

TEST(LayoutImagesTest, DecodesPngLikeJuce)
{
    // The left half is half transparent and one pixel is fully transparent, so alpha handling is
    // compared with JUCE's PNG reader as well as colour.
    juce::Image picture = twoColourImage(7, 5, juce::Colour(0x80ff8000), juce::Colours::teal);
    picture.setPixelAt(0, 0, juce::Colours::transparentBlack);
    const Bytes file = pngFile(picture);
    juce::MemoryInputStream stream(file.data(), file.size(), false);
    expectSamePixels(decode(file), juce::PNGImageFormat().decodeImage(stream));

    // An RGB source is written without alpha, and the decoder must keep RGB rather than widening
    // it to ARGB.
    const Bytes opaque = pngFile(juce::Image(juce::Image::RGB, 3, 2, true));
    EXPECT_EQ(decode(opaque).getFormat(), juce::Image::RGB);
}

TEST(LayoutImagesTest, DamagedPngIsRefusedWithoutCrashing)
{
    // JUCE's own loader takes the process down on each of these with Debian's libpng.
    const Bytes file = pngFile(twoColourImage(16, 16, juce::Colours::red, juce::Colours::blue));
    Bytes badCrc = file;
    // Byte 40 lies past the 33 bytes of signature and IHDR, inside the type field of the next
    // chunk, so that chunk no longer matches its CRC.
    badCrc[40] ^= 0xff;
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
    // A signature and a valid IHDR followed by no image data at all.
    Bytes noData = pngHeader(16, 16);
    for (const Bytes& damaged : {badCrc, cut, noData})
        EXPECT_FALSE(decode(damaged).isValid());
}

TEST(LayoutImagesTest, PngAncillaryChunksCostNothingAndChangeNoPixel)
{
    const Bytes file = pngFile(twoColourImage(6, 4, juce::Colour(0x80ff8000), juce::Colours::teal));
    juce::MemoryInputStream stream(file.data(), file.size(), false);
    const juce::Image expected = juce::PNGImageFormat().decodeImage(stream);
    const Bytes text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    // The tEXt and gAMA chunks are inserted after IHDR, and the pixels must equal JUCE's decoding
    // of the file without them.
    expectSamePixels(decode(withChunkAfterHeader(file, pngChunk("tEXt", text))), expected);
    expectSamePixels(decode(withChunkAfterHeader(file, pngChunk("gAMA", {0, 0, 0x3a, 0x98}))),
                     expected);

    // A 4 KB file whose chunk claims 2 GiB: libpng would allocate and zero all of it before
    // finding the file too short. The peak of the process shows what it took.
    const auto peakKilobytes = []
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::int64_t>(usage.ru_maxrss);
    };
    // ru_maxrss is the process's peak resident size in kilobytes on Linux and never falls, so the
    // difference after the loop is how far these decodes raised the peak; it must stay under 256
    // MiB.
    const std::int64_t peakBefore = peakKilobytes();
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "eXIf", "iCCP"})
    {
        SCOPED_TRACE(type);
        Bytes data(4000, 'a');
        // A zero at index 4 ends a four-character keyword, as these chunk types begin with a
        // null-terminated keyword.
        data[4] = 0;
        // The stated length 0x7ffffff0 is just under 2^31 while only 4000 bytes follow; the CRC
        // covers only the bytes actually written.
        const Bytes claim = withChunkAfterHeader(file, pngChunk(type, data, 0x7ffffff0u));
        EXPECT_FALSE(decode(claim).isValid());
    }
    EXPECT_LT(peakKilobytes() - peakBefore, 256 * 1024);
}

TEST(LayoutImagesTest, DecodesJpegLikeJuce)
{
    // The JPEG is written at quality 1.0, and JUCE's JPEG reader of the same bytes is the
    // reference.
    const Bytes file = jpegFile(twoColourImage(24, 16, juce::Colours::orange, juce::Colours::navy));
    juce::MemoryInputStream stream(file.data(), file.size(), false);
    expectSamePixels(decode(file), juce::JPEGImageFormat().decodeImage(stream));

    Bytes damaged = file;
    // Every seventh byte from index 20 on becomes 0xff, which scatters marker-like bytes through
    // the segments and the scan data.
    for (std::size_t i = 20; i < damaged.size(); i += 7)
        damaged[i] = 0xff;
    decode(damaged); // any image or none, but no crash
    // Thirty bytes end inside the headers, before any frame data, so no image can come out.
    Bytes cut(file.begin(), file.begin() + 30);
    EXPECT_FALSE(decode(cut).isValid());
}

TEST(LayoutImagesTest, DecodesGifFrames)
{
    const juce::Colour red(0xffff0000), green(0xff00ff00), blue(0xff0000ff), white(0xffffffff);
    const juce::Colour palette[] = {red, green, blue, white};
    // Palette indices in row order: row 0 is red, green, blue and row 1 is white, blue, green.
    const std::vector<int> pixels = {0, 1, 2, 3, 2, 1};

    const juce::Image plain = decode(gifFile(3, 2, pixels));
    ASSERT_TRUE(plain.isValid());
    // With no transparency extension the decoder gives RGB.
    EXPECT_EQ(plain.getFormat(), juce::Image::RGB);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(plain.getPixelAt(i % 3, i / 3), palette[pixels[static_cast<std::size_t>(i)]]);

    // Index 2 (blue) is transparent: the image becomes ARGB, the blue pixel at (2,0) gets alpha 0,
    // and the other pixels keep their colours.
    const juce::Image transparent = decode(gifFile(3, 2, pixels, 2));
    ASSERT_TRUE(transparent.isValid());
    EXPECT_EQ(transparent.getFormat(), juce::Image::ARGB);
    EXPECT_EQ(transparent.getPixelAt(2, 0).getAlpha(), 0);
    EXPECT_EQ(transparent.getPixelAt(1, 0), green);

    // Interlaced rows arrive in the order 0, 4, 2, 1, 3 for a frame five rows high.
    const juce::Image interlaced = decode(gifFile(1, 5, {0, 1, 2, 3, 1}, -1, true));
    ASSERT_TRUE(interlaced.isValid());
    const juce::Colour rows[] = {red, white, blue, green, green};
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(interlaced.getPixelAt(0, y), rows[y]) << y;

    // Pixel data that ends early, or a code the table cannot hold, leaves the rest clear.
    Bytes shortData = gifFile(4, 4, {1, 1});
    const juce::Image partial = decode(shortData);
    ASSERT_TRUE(partial.isValid());
    EXPECT_EQ(partial.getPixelAt(1, 0), green);
    EXPECT_EQ(partial.getPixelAt(3, 3), juce::Colour(0xff000000));
}

TEST(LayoutImagesTest, HostileGifDataStaysInBounds)
{
    // Codes far beyond the table, chains that would loop in JUCE's decoder, code sizes it
    // shifts by, cut-off blocks: each picture decodes to something or nothing, in bounds.
    const Bytes base = gifFile(8, 8, std::vector<int>(64, 3));
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round)
    {
        Bytes bytes = base;
        // 13 = the 6-byte signature plus the 7-byte screen descriptor, 12 = four RGB palette
        // entries, 10 = the image descriptor. Changes start at the LZW code size byte and leave
        // the headers intact.
        const std::size_t header = 13 + 12 + 10; // screen, palette, descriptor
        for (int flips = 0; flips < 6; ++flips)
        {
            const std::size_t at = header + random() % (bytes.size() - header);
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        // Each result is discarded; a round passes unless the call crashes or a memory checker
        // objects.
        decode(bytes, PictureLimits{64, 4096});
    }
}

TEST(LayoutImagesTest, RandomBytesAfterASignatureAreSurvived)
{
    for (unsigned seed = 0; seed < 50; ++seed)
    {
        Bytes bytes = randomBytes(200, seed);
        const char* magic[] = {"\x89PNG\r\n\x1a\n", "\xff\xd8\xff\xe0", "GIF89a"};
        // The three signatures take turns by seed, so 17, 17 and 16 of the 50 random bodies go to
        // the PNG, JPEG and GIF decoders.
        const std::string prefix = magic[seed % 3];
        std::copy(prefix.begin(), prefix.end(), bytes.begin());
        decode(bytes, PictureLimits{256, 65536});
    }
}
