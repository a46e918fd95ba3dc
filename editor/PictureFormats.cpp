/*
 * Decodes PNG, JPEG and GIF files held in memory into JUCE images, and reads their dimensions from
 * the file headers. A picture is refused by PictureLimits before its pixels are allocated. PNG and
 * JPEG go through libpng and libjpeg, whose errors leave by longjmp to a setjmp in the same
 * function that made the failing call; the decode functions destroy those readers whatever the
 * outcome. GIF is walked and LZW-decoded here: findGifFrame finds the first image descriptor and
 * palette, GifCodeReader pulls variable-width codes across sub-blocks, and GifPixelWriter places
 * pixels in plain or interlaced row order. Only the first GIF frame is decoded.
 */
#include "editor/PictureFormats.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "editor/PngLibrary.h"

#include <jpeglib.h>

using namespace juce::pnglibNamespace;

// Both sides must be at least 1 and within maximumSide, and their product within maximumPixels.
// Short-circuiting means the product is only formed once both sides have passed the side checks.
bool PictureLimits::accepts(std::int64_t width, std::int64_t height) const
{
    return width >= 1 && height >= 1 && width <= maximumSide && height <= maximumSide &&
           width * height <= maximumPixels;
}

namespace
{
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

int bigEndian16(const std::uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

int littleEndian16(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

/** Copies decoded 8-bit RGBA rows into an image, as JUCE's PNG loader does. */
juce::Image imageFromRgbaRows(const std::vector<png_bytep>& rows, int width, int height,
                              bool hasAlpha)
{
    // writesAlpha is read from the image as it was made, so the pixel type written always matches
    // its format.
    juce::Image image(hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, hasAlpha);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    const bool writesAlpha = image.hasAlphaChannel();
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* source = rows[static_cast<std::size_t>(y)];
        std::uint8_t* target = pixels.getLinePointer(y);
        for (int x = 0; x < width; ++x, source += 4, target += pixels.pixelStride)
        {
            if (writesAlpha)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*>(target);
                pixel->setARGB(source[3], source[0], source[1], source[2]);
                // Source rows are R, G, B, A, while JUCE keeps ARGB premultiplied. For example,
                // (200, 100, 0) with alpha 128 is stored as roughly (100, 50, 0).
                pixel->premultiply();
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*>(target)->setARGB(0, source[0], source[1],
                                                                   source[2]);
            }
        }
    }
    return image;
}

// ---- PNG, through libpng -------------------------------------------------------------------

struct PngInput
{
    // position only grows, by the length of each read, and never passes size.
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position;
};

void readPngInput(png_structp png, png_bytep out, png_size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // Comparing against the bytes left cannot overflow, unlike adding length to position. A read
    // past the end raises png_error, which reaches stopPng and jumps back to the active setjmp.
    if (length > input->size - input->position)
        png_error(png, "file cut short");
    std::memcpy(out, input->bytes + input->position, length);
    input->position += length;
}

void stopPng(png_structp png, png_const_charp)
{
    // libpng requires its error handler not to return, so this jumps to the setjmp of whichever
    // function is calling into libpng.
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

struct PngHeader
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
};

// Each function that calls into libpng sets the jump target itself, so that an error leaves
// from a frame that is still running. Nothing in these frames needs destroying.
bool readPngHeader(png_structp png, png_infop info, PngHeader& header)
{
    // libpng jumps back here with 1 on any error during the header read, and the function then
    // returns false.
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_info(png, info);
    int bitDepth = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &bitDepth, &header.colourType, nullptr,
                 nullptr, nullptr);
    // These transforms make every colour type end as 8-bit RGB: 16-bit samples are stripped to 8,
    // palettes and low-depth grey are expanded, and grey is copied into all three channels. They
    // take effect at png_read_update_info in readPngRows.
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (header.colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
        png_set_expand(png);
    if (header.colourType == PNG_COLOR_TYPE_GRAY || header.colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    return true;
}

bool readPngRows(png_structp png, png_infop info, png_bytepp rows, std::size_t rowBytes)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    // tRNS becomes a real alpha channel. Otherwise add_alpha fills in an opaque 0xff fourth byte,
    // so rows are always 4 bytes per pixel.
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_set_expand(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Interlace handling makes png_read_image run every pass into the full rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Refuses a row layout wider than the width * 4 bytes allocated for each row.
    if (png_get_rowbytes(png, info) > rowBytes)
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

/**
    libpng allocates each ancillary chunk's stated length, and zeroes it, before it reads the
    data, whatever its own chunk limit says (that only warns): a few bytes claiming 2 GiB of
    text cost 2 GiB. A length the file cannot hold marks a damaged file at once.
*/
bool pngChunksFitFile(const std::uint8_t* bytes, std::size_t size)
{
    constexpr std::size_t signatureBytes = 8;
    constexpr std::size_t chunkOverhead = 12; // length, type and CRC
    std::size_t position = signatureBytes;
    // Walks the chunk headers that follow the 8-byte signature; each chunk takes 12 bytes plus its
    // stated length. For example, a 13-byte IHDR at position 8 occupies 25 bytes and moves the
    // walk to 33. The length test subtracts from size, so even a length near 2^32 cannot wrap the
    // position.
    while (size - position >= chunkOverhead)
    {
        const std::uint32_t length = bigEndian32(bytes + position);
        if (length > size - position - chunkOverhead)
            return false;
        if (std::memcmp(bytes + position + 4, "IEND", 4) == 0)
            return true;
        position += chunkOverhead + length;
    }
    return false; // no IEND: libpng would run out of data reading up to it
}

/** The most libpng may allocate for one chunk: far above any chunk a picture needs. */
constexpr png_alloc_size_t maximumPngChunkBytes = 8 * 1024 * 1024;

/**
    Only IHDR, PLTE, tRNS, IDAT and IEND make the pixels (no gamma or colour transform is
    asked for): every other chunk, text and profiles included, is skipped unread.
*/
void readOnlyPixelChunks(png_structp png, const PictureLimits& limits)
{
    const auto side = static_cast<png_uint_32>(limits.maximumSide);
    png_set_user_limits(png, side, side);
    png_set_chunk_malloc_max(png, maximumPngChunkBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

class PngReader
{
public:
    PngReader()
    {
        // Errors go to stopPng and warnings are discarded. If either struct cannot be made,
        // isReady is false and the destructor frees only what exists.
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopPng, ignorePngWarning);
        if (png != nullptr)
            info = png_create_info_struct(png);
    }

    ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }

    bool isReady() const { return png != nullptr && info != nullptr; }

    png_structp png = nullptr;
    png_infop info = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE(PngReader)
};

// ---- JPEG, through libjpeg -----------------------------------------------------------------

/**
    A progressive file may hold any number of scans, each of which costs a pass over the whole
    picture: far more than any encoder writes would let a small file take minutes.
*/
constexpr int maximumJpegScans = 100;

struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// jpeg_std_error filled manager, the first member of JpegErrors, and err points at it, so the cast
// reaches the jump buffer stored beside it.
[[noreturn]] void stopJpeg(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void ignoreJpegMessage(j_common_ptr, int) {}
void ignoreJpegOutput(j_common_ptr) {}

void limitJpegScans(j_common_ptr info)
{
    // libjpeg calls the progress monitor while decoding. Once more than maximumJpegScans input
    // scans have begun, it takes the error path, and startJpeg or readJpegRows returns false.
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maximumJpegScans)
        stopJpeg(info);
}

struct JpegReader
{
    jpeg_decompress_struct jpeg;
    JpegErrors errors;
    jpeg_progress_mgr progress;
};

// As for libpng, each frame that calls into libjpeg sets the jump target itself.
bool startJpeg(JpegReader& reader, const std::uint8_t* bytes, std::size_t size,
               const PictureLimits& limits)
{
    // stopJpeg's longjmp lands here with 1.
    if (setjmp(reader.errors.jump) != 0)
        return false;
    jpeg_create_decompress(&reader.jpeg);
    reader.jpeg.progress = &reader.progress;
    jpeg_mem_src(&reader.jpeg, bytes, static_cast<unsigned long>(size));
    // TRUE makes a stream without an image an error instead of a header-only success.
    if (jpeg_read_header(&reader.jpeg, TRUE) != JPEG_HEADER_OK)
        return false;
    // The stated size is checked before decompression starts and the output size after it. Asking
    // for RGB output means three components are expected, and any other count is refused.
    if (!limits.accepts(reader.jpeg.image_width, reader.jpeg.image_height))
        return false;
    reader.jpeg.out_color_space = JCS_RGB;
    if (!jpeg_start_decompress(&reader.jpeg))
        return false;
    return reader.jpeg.output_components == 3 &&
           limits.accepts(reader.jpeg.output_width, reader.jpeg.output_height);
}

bool readJpegRows(JpegReader& reader, const juce::Image::BitmapData& pixels)
{
    if (setjmp(reader.errors.jump) != 0)
        return false;
    jpeg_decompress_struct& jpeg = reader.jpeg;
    // One row buffer is taken from libjpeg's image pool, which jpeg_destroy_decompress frees. Each
    // row is decoded into it and then copied into the image pixel by pixel.
    JSAMPARRAY line = (*jpeg.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&jpeg), JPOOL_IMAGE,
                                                jpeg.output_width * 3, 1);
    for (int y = 0; y < pixels.height; ++y)
    {
        // Any count other than one row ends the read as incomplete.
        if (jpeg_read_scanlines(&jpeg, line, 1) != 1)
            return false;
        const JSAMPLE* source = line[0];
        std::uint8_t* target = pixels.getLinePointer(y);
        for (int x = 0; x < pixels.width; ++x, source += 3, target += pixels.pixelStride)
            reinterpret_cast<juce::PixelRGB*>(target)->setARGB(0, source[0], source[1], source[2]);
    }
    return true;
}

// ---- GIF -----------------------------------------------------------------------------------

using GifPalette = std::array<juce::PixelARGB, 256>;

/** What precedes the first frame's pixel data, found as JUCE's GIF loader walks the file. */
struct GifFrameStart
{
    int width = 0;
    int height = 0;
    bool interlaced = false;
    // Stays -1 unless a graphic control extension marks a transparent colour.
    int transparentIndex = -1;
    GifPalette palette;
    std::size_t pixelData = 0; // position of the LZW minimum code size
};

class GifInput
{
public:
    GifInput(const std::uint8_t* data, std::size_t length) : bytes(data), size(length) {}

    std::size_t remaining() const { return size - position; }
    std::size_t tell() const { return position; }

    /** The next byte, or -1 at the end. */
    int readByte() { return position < size ? bytes[position++] : -1; }

    /** Reads up to count bytes (the rest of out is left as it was); true when all were there. */
    bool read(std::uint8_t* out, std::size_t count)
    {
        const std::size_t available = std::min(count, remaining());
        std::memcpy(out, bytes + position, available);
        position += available;
        return available == count;
    }

    /** A data sub-block: its length byte, then that many bytes; -1 when cut short. */
    int readBlock(std::uint8_t* out)
    {
        const int length = readByte();
        if (length < 0)
            return -1;
        if (length > 0 && !read(out, static_cast<std::size_t>(length)))
            return -1;
        return length;
    }

private:
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};

void readGifPalette(GifInput& input, GifPalette& palette, int flags)
{
    if ((flags & 0x80) == 0)
        return;
    // The low three bits give the table size, 2 << n, so flags 0x87 give 256 colours and 0x80 give
    // 2. Entries the file cuts short are left opaque black, because rgb starts at zero.
    const int colours = 2 << (flags & 7);
    for (int i = 0; i < colours; ++i)
    {
        std::uint8_t rgb[3] = {0, 0, 0};
        input.read(rgb, 3);
        palette[static_cast<std::size_t>(i)] = juce::PixelARGB(0xff, rgb[0], rgb[1], rgb[2]);
    }
}

/** An extension block; false when the file ends inside it. Reads the transparent index. */
bool readGifExtension(GifInput& input, int& transparentIndex)
{
    const int type = input.readByte();
    if (type < 0)
        return false;
    std::uint8_t block[256] = {};
    // 0xF9 is the graphic control extension: its first sub-block carries flags in byte 0 and the
    // transparent index in byte 3.
    if (type == 0xf9)
    {
        if (input.readBlock(block) < 0)
            return true; // JUCE goes on looking for the frame here
        if ((block[0] & 1) != 0)
            transparentIndex = block[3];
    }
    // Skips the remaining sub-blocks up to the zero-length terminator. A cut-short block gives -1,
    // and the function returns false.
    int length = 0;
    do
        length = input.readBlock(block);
    while (length > 0);
    return length >= 0;
}

std::optional<GifFrameStart> findGifFrame(const std::uint8_t* bytes, std::size_t size)
{
    // Requires the 6-byte signature and the 4-byte logical screen size, with neither side zero.
    if (size < 10 || (std::memcmp(bytes, "GIF87a", 6) != 0 && std::memcmp(bytes, "GIF89a", 6) != 0))
        return std::nullopt;
    if (littleEndian16(bytes + 6) == 0 || littleEndian16(bytes + 8) == 0)
        return std::nullopt;

    GifInput input(bytes + 10, size - 10);
    GifFrameStart frame;
    frame.palette.fill(juce::PixelARGB(0, 0, 0, 0));
    // These bytes are the screen flags, the background index and the aspect; the flags decide
    // whether a global colour table follows.
    std::uint8_t screen[3];
    if (!input.read(screen, 3))
        return std::nullopt;
    readGifPalette(input, frame.palette, screen[0]);

    for (;;)
    {
        const int introducer = input.readByte();
        // The trailer ';' or the end of the file before any image descriptor means there is no
        // frame.
        if (introducer < 0 || introducer == ';')
            return std::nullopt;
        if (introducer == '!')
        {
            if (!readGifExtension(input, frame.transparentIndex))
                return std::nullopt;
            continue;
        }
        // Any other byte is skipped, one at a time, until an image descriptor ',' appears.
        if (introducer != ',')
            continue;

        // The descriptor holds left, top, width and height (little-endian) followed by the flags.
        // A local table, when flagged, overwrites the first entries of the global palette.
        std::uint8_t descriptor[9];
        if (!input.read(descriptor, 9))
            return std::nullopt;
        frame.width = littleEndian16(descriptor + 4);
        frame.height = littleEndian16(descriptor + 6);
        frame.interlaced = (descriptor[8] & 0x40) != 0;
        readGifPalette(input, frame.palette, descriptor[8]);
        // tell counts from the input that began 10 bytes in, so 10 is added back to give a
        // position in the whole file.
        frame.pixelData = 10 + input.tell();
        return frame;
    }
}

/** The bytes of the data sub-blocks after the LZW code size, read least significant bit first. */
class GifCodeReader
{
public:
    GifCodeReader(const std::uint8_t* data, std::size_t length, std::size_t start)
        : bytes(data), size(length), position(start)
    {
    }

    /** The next code of the given width, or -1 when the data ends. */
    int read(int width)
    {
        // Each new byte goes above the bits already held, so codes come out least significant bit
        // first. With width at most 12, fewer than 20 bits are ever held.
        while (bitCount < width)
        {
            const int byte = nextByte();
            if (byte < 0)
                return -1;
            bits |= static_cast<std::uint32_t>(byte) << bitCount;
            bitCount += 8;
        }
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;
        return code;
    }

private:
    int nextByte()
    {
        while (blockRemaining == 0)
        {
            // Once finished, every later call returns -1 without reading. A zero-length block, or
            // one longer than the bytes left, ends the data.
            if (finished || position >= size)
                return finish();
            blockRemaining = bytes[position++];
            if (blockRemaining == 0 || blockRemaining > size - position)
                return finish();
        }
        --blockRemaining;
        return bytes[position++];
    }

    int finish()
    {
        finished = true;
        return -1;
    }

    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position;
    std::size_t blockRemaining = 0;
    bool finished = false;
    std::uint32_t bits = 0;
    int bitCount = 0;
};

/** Writes pixels in the file's row order, interlaced or not, until the frame is full. */
class GifPixelWriter
{
public:
    GifPixelWriter(const juce::Image::BitmapData& bitmap, bool interlacedRows, bool withAlpha)
        : pixels(bitmap), interlaced(interlacedRows), hasAlpha(withAlpha)
    {
    }

    bool isFull() const { return full; }

    void write(const juce::PixelARGB& colour)
    {
        std::uint8_t* target = pixels.getPixelPointer(x, y);
        if (hasAlpha)
            reinterpret_cast<juce::PixelARGB*>(target)->set(colour);
        else
            reinterpret_cast<juce::PixelRGB*>(target)->set(colour);
        if (++x == pixels.width)
            nextRow();
    }

private:
    void nextRow()
    {
        x = 0;
        if (!interlaced)
        {
            full = ++y >= pixels.height;
            return;
        }
        // Interlaced rows come in four passes: every 8th row from 0, every 8th from 4, every 4th
        // from 2 and every 2nd from 1. A 5-row frame fills rows 0, 4, 2, 1, 3; the loop skips any
        // pass whose first row is past the height.
        y += step;
        while (y >= pixels.height)
        {
            switch (++pass)
            {
            case 1:
                y = 4;
                step = 8;
                break;
            case 2:
                y = 2;
                step = 4;
                break;
            case 3:
                y = 1;
                step = 2;
                break;
            default:
                full = true;
                return;
            }
        }
    }

    const juce::Image::BitmapData& pixels;
    const bool interlaced;
    const bool hasAlpha;
    int x = 0;
    int y = 0;
    int step = 8;
    int pass = 0;
    bool full = false;
};

/**
    LZW decoding with a table whose every entry points to an earlier one, so that each string
    is at most 4096 long; pixels stop at the first code the table cannot hold.
*/
void decodeGifPixels(const std::uint8_t* bytes, std::size_t size, const GifFrameStart& frame,
                     GifPixelWriter& writer)
{
    constexpr int tableSize = 4096;
    // pixelData is where the minimum code size byte sits. A file ending there decodes nothing,
    // which leaves the cleared image.
    if (frame.pixelData >= size)
        return;
    const int minimumCodeSize = bytes[frame.pixelData];
    // Codes below clearCode are palette indices. A code size of 2 gives clear 4, end 5, a first
    // new entry of 6, and codes 3 bits wide.
    if (minimumCodeSize < 1 || minimumCodeSize > 8)
        return;
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;

    std::vector<std::uint16_t> prefix(tableSize, 0);
    std::vector<std::uint8_t> suffix(tableSize, 0);
    std::vector<std::uint8_t> first(tableSize, 0);
    // string holds one decoded string in reverse plus one extra byte, so a chain through all 4096
    // entries and its appended byte both fit.
    std::vector<std::uint8_t> string(tableSize + 1);
    for (int i = 0; i < clearCode; ++i)
        suffix[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(i);

    // Follows prefix links from code down to a root below clearCode, collecting suffixes last byte
    // first, then writes them back to front. extra, when given, is written after the string. Bytes
    // beyond a full frame are dropped.
    auto emit = [&](int code, int extra)
    {
        std::size_t length = 0;
        if (extra >= 0)
            string[length++] = static_cast<std::uint8_t>(extra);
        for (; code >= clearCode; code = prefix[static_cast<std::size_t>(code)])
            string[length++] = suffix[static_cast<std::size_t>(code)];
        string[length++] = static_cast<std::uint8_t>(code);
        while (length > 0 && !writer.isFull())
            writer.write(frame.palette[string[--length]]);
    };

    GifCodeReader codes(bytes, size, frame.pixelData + 1);
    int codeSize = minimumCodeSize + 1;
    // previous is -1 right after a clear, when no table entry can be made yet.
    int next = clearCode + 2;
    int previous = -1;
    while (!writer.isFull())
    {
        const int code = codes.read(codeSize);
        if (code < 0 || code == endCode)
            return;
        if (code == clearCode)
        {
            codeSize = minimumCodeSize + 1;
            next = clearCode + 2;
            previous = -1;
            continue;
        }
        // The first code after a clear must be a root or the clear code itself; anything above
        // clearCode ends decoding.
        if (previous < 0)
        {
            if (code > clearCode)
                return;
            emit(code, -1);
            previous = code;
            continue;
        }
        // A code may name an existing entry, or equal next: previous's string followed by its own
        // first byte. Anything above next, or next once the table is full, stops decoding.
        if (code > next || (code == next && next >= tableSize))
            return;
        const int firstOfCode = first[static_cast<std::size_t>(code == next ? previous : code)];
        if (code == next)
            emit(previous, firstOfCode);
        else
            emit(code, -1);
        // The new entry is previous's string plus the first byte of the current string. The code
        // width grows when next reaches 1 << codeSize, for example from 3 to 4 bits at 8, up to 12
        // bits. A full table adds nothing until a clear code.
        if (next < tableSize)
        {
            const auto entry = static_cast<std::size_t>(next);
            prefix[entry] = static_cast<std::uint16_t>(previous);
            suffix[entry] = static_cast<std::uint8_t>(firstOfCode);
            first[entry] = first[static_cast<std::size_t>(previous)];
            if (++next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        previous = code;
    }
}
} // namespace

std::optional<PictureDimensions> readPngDimensions(const std::uint8_t* bytes, std::size_t size)
{
    // Width and height are read at bytes 16 and 20, which follow the 8-byte signature and the
    // first chunk's length and type.
    if (size < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return PictureDimensions{bigEndian32(bytes + 16), bigEndian32(bytes + 20)};
}

std::optional<PictureDimensions> readJpegDimensions(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return std::nullopt;
    std::size_t position = 2;
    for (;;)
    {
        // Like libjpeg: bytes before a marker are skipped, and so are fill bytes and FF 00.
        while (position < size && bytes[position] != 0xff)
            ++position;
        while (position < size && bytes[position] == 0xff)
            ++position;
        if (position >= size)
            return std::nullopt;
        const int marker = bytes[position++];
        // Markers 0x00, 0x01 and RST0 to RST7 carry no length and are stepped over.
        if (marker == 0 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda)
            return std::nullopt; // a second SOI, the end, or a scan before any frame header
        if (size - position < 2)
            return std::nullopt;
        const int length = bigEndian16(bytes + position);
        if (length < 2)
            return std::nullopt;
        // SOF markers C0 to CF, except C4, C8 and CC, hold the frame header. After the 2-byte
        // length come the precision byte, the height at +3 and the width at +5.
        const bool frameHeader =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frameHeader)
        {
            if (size - position < 7)
                return std::nullopt;
            return PictureDimensions{bigEndian16(bytes + position + 5),
                                     bigEndian16(bytes + position + 3)};
        }
        // Other segments are skipped by their length, which counts its own two bytes.
        if (static_cast<std::size_t>(length) > size - position)
            return std::nullopt;
        position += static_cast<std::size_t>(length);
    }
}

std::optional<PictureDimensions> readGifDimensions(const std::uint8_t* bytes, std::size_t size)
{
    const auto frame = findGifFrame(bytes, size);
    if (!frame)
        return std::nullopt;
    return PictureDimensions{frame->width, frame->height};
}

juce::Image decodePngFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    // The chunk walk runs before libpng is created, so a file whose chunk lengths cannot fit is
    // refused before any allocation.
    if (size < 8 || !pngChunksFitFile(bytes, size))
        return {};
    PngReader reader;
    if (!reader.isReady())
        return {};
    PngInput input{bytes, size, 0};
    png_set_read_fn(reader.png, &input, readPngInput);
    readOnlyPixelChunks(reader.png, limits);

    PngHeader header;
    if (!readPngHeader(reader.png, reader.info, header) ||
        !limits.accepts(header.width, header.height))
        return {};
    png_bytep transparency = nullptr;
    int transparentEntries = 0;
    png_color_16p transparentColour = nullptr;
    // transparentEntries stays 0 without tRNS; otherwise it gives the picture an alpha channel
    // even for colour types that have none.
    png_get_tRNS(reader.png, reader.info, &transparency, &transparentEntries, &transparentColour);

    // Four bytes per pixel matches the RGBA rows that readPngRows requests. For example, a 1000 x
    // 500 picture gives 4000-byte rows and 2,000,000 bytes in all, already bounded by
    // limits.accepts.
    const std::size_t rowBytes = std::size_t{header.width} * 4;
    std::vector<std::uint8_t> pixels(rowBytes * header.height);
    std::vector<png_bytep> rows(header.height);
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = pixels.data() + rowBytes * y;
    if (!readPngRows(reader.png, reader.info, rows.data(), rowBytes))
        return {};
    const bool hasAlpha =
        (header.colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparentEntries != 0;
    return imageFromRgbaRows(rows, static_cast<int>(header.width), static_cast<int>(header.height),
                             hasAlpha);
}

juce::Image decodeJpegFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    // Value-initialisation zeroes the structs. The error handlers and the progress monitor are
    // installed before startJpeg calls jpeg_create_decompress, so even that call's failures take
    // the jump.
    JpegReader reader{};
    reader.jpeg.err = jpeg_std_error(&reader.errors.manager);
    reader.errors.manager.error_exit = stopJpeg;
    reader.errors.manager.emit_message = ignoreJpegMessage;
    reader.errors.manager.output_message = ignoreJpegOutput;
    reader.progress.progress_monitor = limitJpegScans;

    juce::Image image;
    bool complete = false;
    if (startJpeg(reader, bytes, size, limits))
    {
        image = juce::Image(juce::Image::RGB, static_cast<int>(reader.jpeg.output_width),
                            static_cast<int>(reader.jpeg.output_height), false);
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        complete = readJpegRows(reader, pixels);
    }
    // Runs whether decoding succeeded or failed, releasing libjpeg's pools, including the row
    // buffer.
    jpeg_destroy_decompress(&reader.jpeg);
    // A partly read picture gives an empty image rather than a half-filled one.
    return complete ? image : juce::Image();
}

juce::Image decodeGifFile(const std::uint8_t* bytes, std::size_t size, const PictureLimits& limits)
{
    auto frame = findGifFrame(bytes, size);
    if (!frame || !limits.accepts(frame->width, frame->height))
        return {};
    // The transparent palette entry becomes fully transparent black. Without such an entry the
    // image is RGB.
    const bool hasAlpha = frame->transparentIndex >= 0;
    if (hasAlpha)
        frame->palette[static_cast<std::size_t>(frame->transparentIndex)] =
            juce::PixelARGB(0, 0, 0, 0);

    // The image is cleared, so pixels the data never reaches stay transparent, or black in an RGB
    // image.
    juce::Image image(hasAlpha ? juce::Image::ARGB : juce::Image::RGB, frame->width, frame->height,
                      true);
    {
        // The bitmap data is released at the end of this block, before the image is returned.
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        GifPixelWriter writer(pixels, frame->interlaced, image.hasAlphaChannel());
        decodeGifPixels(bytes, size, *frame, writer);
    }
    return image;
}
