#include "editor/LayoutXmlGuard.h"

#include <algorithm>
#include <cstring>

namespace trov::xmlguard
{
namespace
{
constexpr std::size_t notFound = static_cast<std::size_t>(-1);

bool isSpace(unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

/** Name characters below 128; whether the parser takes others depends on the locale. */
bool isNameCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

unsigned char asciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/**
    Follows the parser over the UTF-8 bytes of the text (its markup characters are all ASCII,
    so each is one byte and every byte of a longer character is 128 or more).
*/
class MarkupScanner
{
public:
    MarkupScanner(const juce::String& text, int nestingLimit)
        : bytes(reinterpret_cast<const unsigned char*>(text.toRawUTF8())),
          size(text.getNumBytesAsUTF8()), limit(nestingLimit)
    {
    }

    /** True when the text opens with a DOCTYPE that the parser will read a subset from. */
    bool hasDoctypeSubset()
    {
        std::size_t position = skipProlog(0);
        std::size_t end = 0;
        return findDoctype(position, end) &&
               std::find(bytes + position, bytes + end, '[') != bytes + end;
    }

    int boundDepth()
    {
        std::size_t position = skipProlog(0);
        std::size_t doctypeEnd = 0;
        if (findDoctype(position, doctypeEnd))
            position = skipProlog(doctypeEnd);
        else if (position < size && startsWith(position, "<!DOCTYPE"))
            return 0; // the DOCTYPE never closes: the parser stops there
        if (position >= size || bytes[position] != '<')
            return 0; // no element: the parser stops
        return scanElements(position);
    }

    /**
        Whether a processing instruction may stand among an element's children (found while
        scanning). The parser skips one there as white space, and when text follows it, it
        steps back to the instruction to read that text and skips it again, for ever.
    */
    bool mayHaveInstructionInContent() const { return instructionInContent; }

private:
    bool startsWith(std::size_t position, const char* literal) const
    {
        const std::size_t length = std::strlen(literal);
        return size - position >= length && std::memcmp(bytes + position, literal, length) == 0;
    }

    bool startsWithIgnoringCase(std::size_t position, const char* literal) const
    {
        const std::size_t length = std::strlen(literal);
        if (size - position < length)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            if (asciiLower(bytes[position + i]) != literal[i])
                return false;
        return true;
    }

    /** The position just after the first literal at or after from; notFound without one. */
    std::size_t after(std::size_t from, const char* literal) const
    {
        const std::size_t length = std::strlen(literal);
        if (from > size)
            return notFound;
        const auto* end = bytes + size;
        const auto* found = std::search(bytes + from, end, literal, literal + length);
        return found == end ? notFound : static_cast<std::size_t>(found - bytes) + length;
    }

    /**
        White space, comments and processing instructions, as the parser skips them before
        the DOCTYPE and the root. A character of 128 or more counts as white space here: the
        parser may take it as such, and then a DOCTYPE or the root may follow it. An
        unterminated comment or instruction ends the text for the parser.
    */
    std::size_t skipProlog(std::size_t position) const
    {
        for (;;)
        {
            while (position < size && (isSpace(bytes[position]) || bytes[position] >= 0x80))
                ++position;
            if (position >= size || bytes[position] != '<')
                return position;
            std::size_t end = notFound;
            if (startsWith(position, "<!--"))
                end = after(position + 4, "-->");
            else if (startsWith(position, "<?"))
                end = after(position + 2, "?>");
            else
                return position;
            if (end == notFound)
                return size;
            position = end;
        }
    }

    /** A DOCTYPE at the position, ended where the parser ends it (nested "<" and ">"). */
    bool findDoctype(std::size_t position, std::size_t& end) const
    {
        if (position >= size || !startsWith(position, "<!DOCTYPE"))
            return false;
        int open = 1;
        for (std::size_t i = position + 9; i < size; ++i)
        {
            if (bytes[i] == '<')
                ++open;
            else if (bytes[i] == '>' && --open == 0)
            {
                end = i + 1;
                return true;
            }
        }
        return false;
    }

    /** The forms the parser reads up to their ";" itself; others make it search further. */
    bool skipPlainEntity(std::size_t& position) const
    {
        const std::size_t name = position + 1;
        for (const char* entity : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            if (startsWithIgnoringCase(name, entity))
            {
                position = name + std::strlen(entity);
                return true;
            }
        }
        if (name >= size || bytes[name] != '#')
            return false;
        std::size_t digit = name + 1;
        const bool hex = digit < size && (bytes[digit] == 'x' || bytes[digit] == 'X');
        if (hex)
            ++digit;
        else if (digit >= size || bytes[digit] < '0' || bytes[digit] > '9')
            return false;
        const std::size_t maximumDigits = hex ? 8 : 12;
        std::size_t count = 0;
        while (digit < size && count < maximumDigits &&
               (hex ? isHexDigit(bytes[digit]) : (bytes[digit] >= '0' && bytes[digit] <= '9')))
        {
            ++digit;
            ++count;
        }
        if (digit >= size || bytes[digit] != ';')
            return false;
        position = digit + 1;
        return true;
    }

    std::size_t skipSpaces(std::size_t position) const
    {
        while (position < size && isSpace(bytes[position]))
            ++position;
        return position;
    }

    std::size_t skipName(std::size_t position) const
    {
        while (position < size && isNameCharacter(bytes[position]))
            ++position;
        return position;
    }

    /**
        Where this scanner stops following the parser: one more level per "<" to come, and any
        instruction to come may be among an element's children.
    */
    int boundFrom(std::size_t position)
    {
        position = std::min(position, size);
        if (after(position, "<?") != notFound)
            instructionInContent = true;
        const auto opens = std::count(bytes + position, bytes + size, '<');
        const auto bound = std::min<std::ptrdiff_t>(depth + opens, limit + 1);
        return std::max(deepest, static_cast<int>(bound));
    }

    enum class Tag
    {
        open,       // ">" : its content follows
        closed,     // "/>"
        endOfText,  // the parser runs out of text inside it and unwinds
        unfollowed, // something this scanner does not follow
    };

    /** A start tag at the position; counts its level and leaves the position after it. */
    Tag readStartTag(std::size_t& position)
    {
        std::size_t p = position + 1;
        if (p >= size || !isNameCharacter(bytes[p]))
            return Tag::unfollowed;
        p = skipName(p);
        ++depth;
        deepest = std::max(deepest, depth);
        position = p;
        if (p < size && bytes[p] >= 0x80)
            return Tag::unfollowed;
        for (;;)
        {
            position = p = skipSpaces(p);
            if (p >= size)
                return Tag::endOfText;
            if (startsWith(p, "/>"))
            {
                position = p + 2;
                --depth;
                return Tag::closed;
            }
            if (bytes[p] == '>')
            {
                position = p + 1;
                return Tag::open;
            }
            if (!isNameCharacter(bytes[p]))
                return Tag::unfollowed;
            p = skipName(p);
            if (p < size && bytes[p] >= 0x80)
                return Tag::unfollowed;
            p = skipSpaces(p);
            if (p < size && bytes[p] != '=')
                return Tag::unfollowed;
            p = skipSpaces(p + 1);
            position = p;
            if (p >= size)
                return Tag::endOfText;
            const unsigned char quote = bytes[p];
            if (quote != '"' && quote != '\'')
                return Tag::unfollowed;
            for (++p; p < size && bytes[p] != quote;)
            {
                if (bytes[p] != '&')
                    ++p;
                else if (!skipPlainEntity(p))
                {
                    position = p;
                    return Tag::unfollowed;
                }
            }
            if (p >= size)
                return Tag::endOfText;
            ++p;
        }
    }

    /** From the root's start tag until the root ends or the parser stops. */
    int scanElements(std::size_t position)
    {
        do
        {
            if (depth > limit)
                return deepest;
            if (position >= size)
                return deepest; // unmatched tags: the parser unwinds
            const unsigned char c = bytes[position];
            if (c == '&')
            {
                if (!skipPlainEntity(position))
                    return boundFrom(position);
                continue;
            }
            if (c != '<')
            {
                ++position;
                continue;
            }
            std::size_t end = notFound;
            if (startsWith(position, "<!--"))
                end = after(position + 4, "-->");
            else if (startsWith(position, "<?"))
            {
                instructionInContent = true;
                end = after(position + 2, "?>");
            }
            else if (startsWith(position, "<![CDATA["))
                end = after(position + 9, "]]>");
            else if (startsWith(position, "</"))
            {
                end = after(position, ">");
                if (end != notFound)
                    --depth;
            }
            else if (startsWith(position, "<!"))
                return boundFrom(position);
            else
            {
                switch (readStartTag(position))
                {
                case Tag::open:
                case Tag::closed:
                    continue;
                case Tag::endOfText:
                    return deepest;
                case Tag::unfollowed:
                    return boundFrom(position);
                }
            }
            if (end == notFound) // a comment, instruction, CDATA or end tag that never closes
                return deepest;
            position = end;
        } while (depth > 0);
        return deepest;
    }

    const unsigned char* bytes;
    const std::size_t size;
    const int limit;
    int depth = 0;
    int deepest = 0;
    bool instructionInContent = false;
};

/** Characters the parser scans looking for ";" after each "&" that has none before the end. */
juce::int64 entitySearchWork(const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    const std::size_t size = text.getNumBytesAsUTF8();
    juce::int64 work = 0;
    juce::int64 ampersands = 0;
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i <= size; ++i)
    {
        if (i == size || bytes[i] == ';')
        {
            work += ampersands * static_cast<juce::int64>(i - segmentStart);
            if (work > maximumEntitySearchWork)
                return work;
            ampersands = 0;
            segmentStart = i + 1;
        }
        else if (bytes[i] == '&')
            ++ampersands;
    }
    return work;
}
} // namespace

int boundNestingDepth(const juce::String& text, int limit)
{
    return MarkupScanner(text, limit).boundDepth();
}

std::optional<juce::String> findHazard(const juce::String& text)
{
    if (MarkupScanner(text, maximumNesting).hasDoctypeSubset())
        return juce::String("a DOCTYPE with an internal subset (entity declarations) is not "
                            "supported");
    const char* bytes = text.toRawUTF8();
    const char* end = bytes + text.getNumBytesAsUTF8();
    if (std::count(bytes, end, '<') > maximumElements)
        return "more than " + juce::String(maximumElements) + " elements";
    if (std::count(bytes, end, '=') > maximumAttributes)
        return "more than " + juce::String(maximumAttributes) + " attributes";
    if (entitySearchWork(text) > maximumEntitySearchWork)
        return juce::String("too many \"&\" characters without a \";\" after them");
    MarkupScanner scanner(text, maximumNesting);
    if (scanner.boundDepth() > maximumNesting)
        return "elements are nested more than " + juce::String(maximumNesting) + " levels deep";
    if (scanner.mayHaveInstructionInContent())
        return juce::String("processing instructions (<?...?>) inside elements are not supported");
    return std::nullopt;
}
} // namespace trov::xmlguard
