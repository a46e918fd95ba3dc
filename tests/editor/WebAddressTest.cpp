#include "editor/WebAddress.h"
#include "processor/TextConversion.h"

#include <gtest/gtest.h>

TEST(WebAddress, OpensWebAddressesAndGivesThoseWithoutASchemeHttp)
{
    const struct
    {
        const char* text;
        // Apostrophes are allowed, as the it's and o'brien rows show, while double quotes and
        // backticks are refused.
        const char* opened; // empty: refused
    } cases[] = {
        {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
        {"HTTP://Example.com", "HTTP://Example.com"},
        {"www.example.com", "http://www.example.com"},
        {"example.com", "http://example.com"},
        {"example.com:8080/shop", "http://example.com:8080/shop"},
        {"localhost:3000", "http://localhost:3000"},
        {"https://example.com/it's", "https://example.com/it's"},
        {"example.com/o'brien", "http://example.com/o'brien"},
        {"", ""},
        {"http://", ""},
        {"https:example.com", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"mailto:someone@example.com", ""},
        {"ftp://example.com", ""},
        {"-example.com", ""},
        {"--help", ""},
        {"www.example.com/a b", ""},
        {"example.com\n", ""},
        {"http://example.com/\"x", ""},
        {"http://example.com/`id`", ""},
        {"C:\\Windows", ""},
    };
    // The failing text is streamed after each expectation, so a broken row names itself.
    for (const auto& c : cases)
        EXPECT_EQ(WebAddress::addressToOpen(c.text), juce::String(c.opened)) << c.text;

    // Control characters of either range, however the text came in.
    for (const juce::juce_wchar control : {0x01, 0x7F, 0x85, 0x9F})
        EXPECT_EQ(WebAddress::addressToOpen("example.com/" + juce::String::charToString(control)),
                  juce::String())
            << static_cast<int>(control);
    EXPECT_EQ(WebAddress::addressToOpen(trov::text::fromCString("m\xc3\xbcnchen.de")),
              trov::text::fromCString("http://m\xc3\xbcnchen.de"));
}
