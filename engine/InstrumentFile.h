#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/*
    The instrument file (".pnq"), read strictly in order, all numbers little-endian:

        magic "PNQ ", int32 version, uint8 embedded flag,
        name, vendor (string 1024), InstrumentSettings (592 bytes), info (string 1024),
        int32 imageSize, imageSize image bytes, layout (string 50 MiB),
        int32 stringCount, stringCount × string 1024 (not used),
        int32 groupCount, and per group:
            name (string 1024), GroupSettings (580 bytes), int32 zoneCount, and per zone:
                samplePath (string 1024),
                in an embedded file at the first zone of each samplePath only: the sample
                block (EmbeddedSampleHeader and its frames),
                ZoneSettings (608 bytes).

    A string field is UTF-8 bytes ended by a NUL, at most its limit bytes including the NUL.
    A sample block whose header no reader accepts costs only its zones, which are treated as
    zones whose sample is missing: the reading steps over it by the size its header states,
    and stops there only when that size cannot be had or runs past the end of the file.
    MInstrument::load and MInstrument::readInstrumentHeader read the format; the test and
    tooling writer writes exactly this layout.
*/
namespace instrumentfile
{
constexpr char magic[4] = {'P', 'N', 'Q', ' '};
/** The oldest version whose layout this reader knows. */
constexpr std::int32_t minimumVersion = 200;
constexpr std::int32_t stringLimit = 1024;
constexpr std::int32_t layoutLimit = 52428800;
/** Failed missing-sample requests after which a load stops asking. */
constexpr int maximumFailedLocateRequests = 3;
/** Bytes of the buffer a missing-sample request answers in, including its NUL. */
constexpr std::size_t locateAnswerBytes = 512;
} // namespace instrumentfile

/**
    Reads one string field of at most limit bytes, NUL included: bytes are read one at a time
    until a NUL, the end of the file or limit bytes. A field without a NUL within limit bytes
    ends after limit bytes and its last byte is dropped, so the string keeps at most
    limit - 1 bytes and the next field starts right after the limit.
*/
std::string readCString(std::FILE* file, std::int32_t limit);

/**
    The path under which a zone's sample file is opened. An empty stored path, or any stored
    path of an instrument whose path begins with ".", is taken as it is; so is an absolute
    one (a leading '\' or '/', or a drive letter), and so is any stored path of an instrument
    named without a folder. Otherwise the stored path is relative to the instrument's folder:
    each "..\" in it climbs one folder (never above the top), wherever it stands, and the
    path continues after the last of them, as instruments have always been resolved.
    Instruments are written on Windows and on POSIX systems, so '\' and '/' both separate;
    the result uses the instrument path's own kind of separator ('\' when it holds one or a
    drive letter, else '/').
*/
std::string resolveSamplePath(const std::string& storedPath, const std::string& instrumentPath);
