// Writes the seed corpus of the layout fuzz target when TROV_FUZZ_CORPUS_DIR names a folder
// (scripts/run-fuzzers.sh sets it); skipped otherwise. Seeds: the default document, a skinned
// one with an embedded picture of each kind and every widget key, and the pictures alone
// (the target also reads its input as a picture file).
#include "editor/LayoutXml.h"
#include "tests/editor/LayoutTesting.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace layout_testing;

namespace
{
// Gives a string's bytes exactly as written, with no terminating zero, so each seed file holds
// only the text.
Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Uses each widget tag the reader builds, along with numeric and colour keys, the three pictures
// as Images children 1, 2 and 3, and a comment and an unknown element. A fuzzer starting from it
// reaches the picture decoders and the widget keys at once.
std::string skinnedLayout(const Bytes& png, const Bytes& jpeg, const Bytes& gif)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Player width=\"320\" height=\"200\" website=\"https://example.org\">\n"
           "<Images>" +
           imageElement("1", png) + imageElement("2", jpeg) + imageElement("3", gif) +
           "</Images>\n"
           "<Label x=\"4\" y=\"4\" width=\"200\" height=\"20\" 2=\"1\" 5=\"33\" 6=\"Sans\" "
           "7=\"15.5\" 8=\"Name &amp; more\" 16777957=\"#FFEEDDCC\"/>\n"
           "<keyboard x=\"0\" y=\"150\" width=\"320\" height=\"50\" 2=\"3\" 3=\"1\" 4=\"48,72\" "
           "16797796=\"fff0f0f0\"/>\n"
           "<knob x=\"10\" y=\"40\" 1=\"1\" 2=\"101\" 9=\"3\" 11=\"2\"/>\n"
           "<knob x=\"70\" y=\"40\" 2=\"2\" 16782198=\"66dfc4c4\" 16782197=\"7fdadadc\"/>\n"
           "<Combo x=\"130\" y=\"40\" width=\"80\" height=\"20\" 2=\"200\" 9=\"-1\" "
           "16780132=\"ff202020\"/>\n"
           "<Button x=\"220\" y=\"40\" 1=\"3\" 2=\"10\" 10=\"64\" 3=\"t\" 8=\"Go\"/>\n"
           "<fader x=\"260\" y=\"40\" width=\"31\" height=\"100\" 1=\"2\" 2=\"3\" 3=\"0\"/>\n"
           "<meter x=\"300\" y=\"40\" width=\"2\" height=\"14\" 2=\"1\" 3=\"1\"/>\n"
           "<vu x=\"230\" y=\"100\" 2=\"2\" 4=\"-30,6\" 11=\"4\"/>\n"
           "<!-- a comment --><other a=\"b\"/>\n"
           "</Player>";
}
} // namespace

TEST(LayoutXmlFuzzSeeds, WritesTheSeedCorpusWhenAsked)
{
    const char* folder = std::getenv("TROV_FUZZ_CORPUS_DIR");
    // An empty value counts as unset too, so nothing is written unless a folder is really named.
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "TROV_FUZZ_CORPUS_DIR is not set";
    std::filesystem::create_directories(folder);

    const Bytes png = pngFile(twoColourImage(8, 16, juce::Colours::red, juce::Colour(0x80102030)));
    const Bytes jpeg = jpegFile(twoColourImage(16, 8, juce::Colours::green, juce::Colours::blue));
    // Transparent index 1 and interlacing are both on, so this seed reaches those GIF branches as
    // well.
    const Bytes gif = gifFile(4, 4, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3}, 1, true);
    const std::string skinned = skinnedLayout(png, jpeg, gif);
    // The skinned seed must read as a layout, so the corpus starts from a document the reader
    // accepts rather than one it refuses at once.
    ASSERT_TRUE(readLayoutXml(juce::String(skinned)).layout);

    const std::vector<std::pair<const char*, Bytes>> seeds{
        {"default-layout", textBytes(defaultLayoutText().toStdString())},
        {"skinned-layout", textBytes(skinned)},
        {"picture.png", png},
        {"picture.jpg", jpeg},
        {"picture.gif", gif},
    };
    // Each seed becomes a file named after it in that folder; a failed write is reported under its
    // name and the loop goes on with the rest.
    for (const auto& [name, bytes] : seeds)
        EXPECT_TRUE(trov::test::writeBytesToFile(std::string(folder) + "/" + name, bytes)) << name;
}
