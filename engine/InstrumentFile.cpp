#include "engine/InstrumentFile.h"

#include "core/RecordWords.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MSoundFile.h"
#include "engine/MZone.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>

// The settings records are stored as memory images of little-endian machines.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian images");

namespace
{
struct FileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file != nullptr)
            std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

using trov::records::groupSharedBytes;
using trov::records::instrumentSharedBytes;

std::int32_t decodeInt32(const unsigned char* bytes)
{
    const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

/** readCString that also tells whether the file ended before the field did. */
std::string readStringField(std::FILE* file, std::int32_t limit, bool& fileEnded)
{
    fileEnded = false;
    std::string text;
    if (file == nullptr || limit <= 0)
        return text;
    for (std::int32_t count = 0; count < limit; ++count)
    {
        const int byte = std::getc(file);
        if (byte == EOF)
        {
            fileEnded = true;
            return text;
        }
        if (byte == 0)
            return text;
        text.push_back(static_cast<char>(byte));
    }
    // The field took all its bytes without a NUL: the last one stands in for it.
    text.pop_back();
    return text;
}

/**
    Writes count bytes over a record that other threads may be reading: the words of its
    shared part one whole word at a time (a word cut off by the end of the file keeps its
    other bytes), the rest as plain bytes.
*/
void storeRecordBytes(void* record, const unsigned char* bytes, std::size_t count,
                      std::size_t sharedBytes)
{
    auto* base = static_cast<unsigned char*>(record);
    std::size_t offset = 0;
    for (; offset < sharedBytes && offset < count; offset += 4)
    {
        auto* word = reinterpret_cast<std::uint32_t*>(base + offset);
        std::uint32_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
        std::memcpy(&value, bytes + offset, std::min<std::size_t>(4, count - offset));
        __atomic_store_n(word, value, __ATOMIC_RELAXED);
    }
    if (count > offset)
        std::memcpy(base + offset, bytes + offset, count - offset);
}

/**
    Bytes of data a block's header says follow it, whether or not a reader accepts the
    block: what the file needs to step over it. -1 when its fields name no size at all (one
    of them negative, or a product beyond 64 bits).
*/
std::int64_t statedDataBytes(const EmbeddedSampleHeader& header)
{
    if (header.bytesPerSample < 0 || header.channels < 0 || header.frames < 0)
        return -1;
    const std::int64_t frameBytes = std::int64_t(header.bytesPerSample) * header.channels;
    if (frameBytes != 0 && header.frames > std::numeric_limits<std::int64_t>::max() / frameBytes)
        return -1;
    return header.frames * frameBytes;
}

/** Replaces the word at offset of a record image with the live record's value. */
void keepLiveWord(unsigned char* image, const InstrumentSettings& live, std::size_t offset)
{
    const auto* word = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const unsigned char*>(&live) + offset);
    const std::uint32_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
    std::memcpy(image + offset, &value, 4);
}

/**
    Reads the fields of an instrument file one after another. Once a read comes up short
    the file is taken as ended and every later read delivers nothing, so a damaged count
    can never keep a load going over a file that holds no more.
*/
class FieldReader
{
public:
    explicit FieldReader(std::FILE* stream) : file(stream)
    {
        if (std::fseek(file, 0, SEEK_END) == 0)
            length = std::max(0L, std::ftell(file));
        std::fseek(file, 0, SEEK_SET);
    }

    /** True once the file has nothing more to give (looks ahead one byte). */
    bool atEnd()
    {
        if (ended)
            return true;
        const int byte = std::getc(file);
        if (byte == EOF)
            ended = true;
        else
            std::ungetc(byte, file);
        return ended;
    }

    /** Reads up to count bytes; returns how many the file held. */
    std::size_t readBytes(void* destination, std::size_t count)
    {
        if (ended)
            return 0;
        const std::size_t delivered = std::fread(destination, 1, count, file);
        if (delivered < count)
            ended = true;
        return delivered;
    }

    /** Reads a little-endian int32; a number cut off leaves value as it was. */
    bool readInt32(std::int32_t& value)
    {
        unsigned char bytes[4];
        if (readBytes(bytes, sizeof bytes) != sizeof bytes)
            return false;
        value = decodeInt32(bytes);
        return true;
    }

    bool readUint8(std::uint8_t& value) { return readBytes(&value, 1) == 1; }

    std::string readString(std::int32_t limit)
    {
        if (ended)
            return {};
        bool fileEnded = false;
        std::string text = readStringField(file, limit, fileEnded);
        ended = fileEnded;
        return text;
    }

    void skip(std::size_t count)
    {
        unsigned char scratch[256];
        while (count > 0 && !ended)
            count -= readBytes(scratch, std::min(count, sizeof scratch));
    }

    std::int64_t position() const { return std::ftell(file); }

    /** Positions the next read; a position the file cannot reach ends the reading. */
    void seek(std::int64_t offset)
    {
        if (ended)
            return;
        if (offset < 0 || offset > length || std::fseek(file, static_cast<long>(offset), SEEK_SET))
            ended = true;
    }

    std::int64_t bytesLeft() const
    {
        const std::int64_t here = position();
        return here < 0 ? 0 : std::max<std::int64_t>(0, length - here);
    }

    /** Gives up on the rest of the file, as if it ended here. */
    void stop() { ended = true; }

    std::FILE* stream() const { return file; }

private:
    std::FILE* file;
    std::int64_t length = 0;
    bool ended = false;
};

bool readMagic(FieldReader& reader)
{
    char bytes[sizeof instrumentfile::magic] = {};
    return reader.readBytes(bytes, sizeof bytes) == sizeof bytes &&
           std::memcmp(bytes, instrumentfile::magic, sizeof bytes) == 0;
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool isAbsolutePath(const std::string& path)
{
    return isSeparator(path[0]) || (path.size() >= 2 && path[1] == ':');
}

/** Windows paths hold a backslash or a drive letter; anything else is a POSIX path. */
char separatorOf(const std::string& instrumentPath)
{
    const bool windows = instrumentPath.find('\\') != std::string::npos ||
                         (instrumentPath.size() >= 2 && instrumentPath[1] == ':');
    return windows ? '\\' : '/';
}

/** The path up to, not including, its last separator; npos when it has none. */
std::size_t lastSeparator(const std::string& path)
{
    return path.find_last_of("\\/");
}
} // namespace

std::string readCString(std::FILE* file, std::int32_t limit)
{
    bool fileEnded = false;
    return readStringField(file, limit, fileEnded);
}

std::string resolveSamplePath(const std::string& storedPath, const std::string& instrumentPath)
{
    if (storedPath.empty() || instrumentPath.compare(0, 1, ".") == 0 || isAbsolutePath(storedPath))
        return storedPath;
    std::size_t folderEnd = lastSeparator(instrumentPath);
    // An instrument named without a folder lies in the current one, as does its sample.
    if (folderEnd == std::string::npos)
        return storedPath;

    const char separator = separatorOf(instrumentPath);
    std::string relative = storedPath;
    std::replace_if(relative.begin(), relative.end(), isSeparator, separator);

    // Every "..\" climbs one folder, wherever it stands; the path continues after the last.
    const std::string up = std::string("..") + separator;
    int climbs = 0;
    std::size_t afterLastUp = 0;
    for (std::size_t at = relative.find(up); at != std::string::npos; at = relative.find(up, at))
    {
        ++climbs;
        at += up.size();
        afterLastUp = at;
    }
    relative.erase(0, afterLastUp);

    std::string folder = instrumentPath.substr(0, folderEnd);
    for (int i = 0; i < climbs; ++i)
    {
        folderEnd = lastSeparator(folder);
        if (folderEnd == std::string::npos)
            break;
        folder.erase(folderEnd);
    }
    return folder + separator + relative;
}

/**
    One load of an instrument file into an engine that has just been cleared: reads the
    file in order, builds groups and zones, runs the missing-sample protocol and reports
    progress through the engine's delegate.
*/
class InstrumentFileLoader
{
public:
    InstrumentFileLoader(MInstrument& target, FileHandle file, const std::string& path)
        : engine(target), handle(std::move(file)), reader(handle.get()), instrumentPath(path)
    {
    }

    /** Result of MInstrument::load; the file is closed or handed to the engine. */
    bool load()
    {
        if (!readMagic(reader) || !readVersionItCanLoad())
            return false;
        std::uint8_t embeddedFlag = 0;
        reader.readUint8(embeddedFlag);
        embedded = embeddedFlag != 0;
        if (!readInstrumentFields())
        {
            // A negative image size: the file is damaged and nothing after it can be found.
            // The settings were read, so what derives from them is brought in step.
            engine.updateDerivedParameters();
            return false;
        }
        readUnusedStrings();
        engine.applyPendingSettings();
        engine.createVoices();

        // From here the engine owns an embedded file, which its zones read from.
        if (embedded)
            engine.embeddedFile = handle.release();
        if (!readGroups())
        {
            closeEmbeddedFileUnlessRead();
            return false;
        }
        handle.reset();

        if (engine.activeGroups.size() == 0)
            engine.activateGroup(engine.getGroup(0));
        engine.setCurrentGroup(0);
        engine.updateDerivedParameters();
        return true;
    }

private:
    bool readVersionItCanLoad()
    {
        std::int32_t version = 0;
        reader.readInt32(version);
        return version >= instrumentfile::minimumVersion;
    }

    /** Name to layout; false for a file whose image size is negative. */
    bool readInstrumentFields()
    {
        engine.name = reader.readString(instrumentfile::stringLimit);
        engine.vendor = reader.readString(instrumentfile::stringLimit);
        readInstrumentSettings();
        engine.info = reader.readString(instrumentfile::stringLimit);
        std::int32_t imageSize = 0;
        reader.readInt32(imageSize);
        if (imageSize < 0)
            return false;
        readImage(imageSize);
        engine.layoutXml = reader.readString(instrumentfile::layoutLimit);
        return true;
    }

    void readInstrumentSettings()
    {
        unsigned char image[sizeof(InstrumentSettings)];
        const std::size_t count = reader.readBytes(image, sizeof image);
        // The configuration in effect must keep matching the voices and zones the engine
        // holds until createVoices replaces them with the file's: only the pending values
        // come from the file.
        for (std::size_t offset :
             {offsetof(InstrumentSettings, bufferFrames), offsetof(InstrumentSettings, sixteenBit),
              offsetof(InstrumentSettings, streaming), offsetof(InstrumentSettings, voiceCount)})
            keepLiveWord(image, engine.settings, offset);
        storeRecordBytes(&engine.settings, image, count, instrumentSharedBytes);
    }

    /** Reads the image bytes the file holds; imageSize always tells how many there are. */
    void readImage(std::int32_t declaredSize)
    {
        const auto size =
            static_cast<std::size_t>(std::min<std::int64_t>(declaredSize, reader.bytesLeft()));
        if (size == 0)
            return;
        std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size]);
        if (bytes == nullptr)
        {
            reader.skip(size);
            return;
        }
        const std::size_t count = reader.readBytes(bytes.get(), size);
        if (count == 0)
            return;
        engine.imageData = std::move(bytes);
        engine.imageSize = static_cast<std::int32_t>(count);
    }

    void readUnusedStrings()
    {
        std::int32_t count = 0;
        reader.readInt32(count);
        for (std::int32_t i = 0; i < count && !reader.atEnd(); ++i)
            reader.readString(instrumentfile::stringLimit);
    }

    /** False when the delegate stopped the load. */
    bool readGroups()
    {
        std::int32_t groupCount = 0;
        reader.readInt32(groupCount);
        for (std::int32_t g = 0; g < groupCount && !reader.atEnd(); ++g)
            if (!readGroup(g, groupCount))
                return false;
        return true;
    }

    bool readGroup(std::int32_t groupIndex, std::int32_t groupCount)
    {
        MGroup* group = engine.addGroup(reader.readString(instrumentfile::stringLimit));
        unsigned char image[sizeof(GroupSettings)];
        const std::size_t count = reader.readBytes(image, sizeof image);
        storeRecordBytes(&group->settings, image, count, groupSharedBytes);

        std::int32_t zoneCount = 0;
        reader.readInt32(zoneCount);
        bool going = true;
        for (std::int32_t z = 0; going && z < zoneCount && !reader.atEnd(); ++z)
        {
            const float fraction = static_cast<float>(z) / static_cast<float>(zoneCount) /
                                       static_cast<float>(groupCount) +
                                   static_cast<float>(groupIndex) / static_cast<float>(groupCount);
            going = readZone(*group, fraction);
        }
        listZones(*group);
        if (!going)
            return false;
        group->updateZoneCoefficients();
        if (group->settings.active == 1)
            engine.activateGroup(group);
        return true;
    }

    /** False when the delegate stopped the load. */
    bool readZone(MGroup& group, float fraction)
    {
        const std::string samplePath = reader.readString(instrumentfile::stringLimit);
        const std::string resolved = resolveSamplePath(samplePath, instrumentPath);
        // A zone left null here failed to open, like one whose sample is missing.
        std::unique_ptr<MZone> zone =
            embedded ? makeEmbeddedZone(samplePath, resolved) : makeZone(resolved, nullptr, 0);

        PNQDelegate* delegate = engine.delegate;
        if (delegate != nullptr &&
            !delegate->loadProgress(fraction, group.name.c_str(), samplePath.c_str()))
            return false;

        if (zone != nullptr && zone->isOpened())
            takeZone(group, std::move(zone));
        else
        {
            zone.reset();
            replaceMissingSample(group, resolved);
        }
        return true;
    }

    std::unique_ptr<MZone> makeZone(const std::string& path, std::FILE* container,
                                    std::int64_t blockOffset)
    {
        // Every zone the load keeps is validated once its settings are read: what depends on
        // them is read then, once.
        return std::unique_ptr<MZone>(new (std::nothrow) MZone(engine, path, container, blockOffset,
                                                               MZone::Opening::untilValidated));
    }

    /**
        Makes the zone of an embedded file: on the block that follows the path where the
        path first occurs, else on the block stored there. A block whose header no reader
        accepts is refused (null) but stepped over by the size its header states, so the
        zones after it still load; when that size is no size at all or runs past the end of
        the file, nothing after the block can be found and the reading stops there.
    */
    std::unique_ptr<MZone> makeEmbeddedZone(const std::string& samplePath,
                                            const std::string& resolved)
    {
        const std::int64_t here = reader.position();
        const auto known = blockOffsets.find(samplePath);
        if (known != blockOffsets.end())
        {
            std::unique_ptr<MZone> zone;
            if (known->second.readable)
                zone = makeZone(resolved, engine.embeddedFile, known->second.offset);
            reader.seek(here); // opening read the block through the same file
            return zone;
        }

        EmbeddedSampleHeader header;
        const bool headerRead =
            !reader.atEnd() && readEmbeddedSampleHeader(reader.stream(), header);
        const std::int64_t dataBytes = headerRead ? statedDataBytes(header) : -1;
        if (dataBytes < 0 || dataBytes > reader.bytesLeft())
        {
            reader.stop();
            return nullptr;
        }
        const bool readable = embeddedSampleDataBytes(header) >= 0;
        blockOffsets.emplace(samplePath, StoredBlock{here, readable});
        std::unique_ptr<MZone> zone;
        if (readable)
            zone = makeZone(resolved, engine.embeddedFile, here);
        reader.seek(here + embeddedSampleHeaderBytes + dataBytes);
        return zone;
    }

    /** Reads the zone's stored settings over it, validates it and gives it to the group. */
    void takeZone(MGroup& group, std::unique_ptr<MZone> zone)
    {
        if (!withinMemoryBudget(*zone))
        {
            reader.stop();
            return;
        }
        unsigned char image[sizeof(ZoneSettings)];
        const std::size_t count = reader.readBytes(image, sizeof image);
        // Nobody else sees the zone before the group has it: a plain copy will do.
        std::memcpy(static_cast<void*>(&zone->settings), image, count);
        const std::int64_t afterSettings = reader.position();
        const bool playable = zone->validatePoints();
        reader.seek(afterSettings); // validation may read sample data through this file
        if (playable && group.appendZone(zone.get()))
            zone.release();
    }

    /** Lists the group's zones in its note table; without the memory for it, none plays. */
    static void listZones(MGroup& group)
    {
        if (!group.rebuildZoneTable())
            group.deleteZones();
    }

    /** Counts the zone's sample memory; false when the load's budget cannot hold it. */
    bool withinMemoryBudget(const MZone& zone)
    {
        const std::uint64_t bytes = zone.getMemoryBytes();
        if (bytes > engine.sampleMemoryLimit - std::min(sampleMemoryUsed, engine.sampleMemoryLimit))
            return false;
        sampleMemoryUsed += bytes;
        return true;
    }

    /**
        A sample that did not open: asks the delegate for another file, until requests of
        this load have failed too often, and plays that file with the stored settings.
    */
    void replaceMissingSample(MGroup& group, const std::string& resolved)
    {
        PNQDelegate* delegate = engine.delegate;
        if (delegate == nullptr || failedRequests >= instrumentfile::maximumFailedLocateRequests)
        {
            reader.skip(sizeof(ZoneSettings));
            return;
        }
        char answer[instrumentfile::locateAnswerBytes] = {};
        delegate->locateMissingSample(resolved.c_str(), answer);
        answer[sizeof answer - 1] = '\0';
        if (answer[0] != '\0')
        {
            std::unique_ptr<MZone> zone = makeZone(answer, nullptr, 0);
            if (zone != nullptr && zone->isOpened())
            {
                takeZone(group, std::move(zone));
                return;
            }
        }
        reader.skip(sizeof(ZoneSettings));
        ++failedRequests;
    }

    void closeEmbeddedFileUnlessRead()
    {
        if (engine.embeddedFile == nullptr)
            return;
        for (const MGroup* group : engine.groups)
            if (!group->zones.empty())
                return;
        std::fclose(engine.embeddedFile);
        engine.embeddedFile = nullptr;
    }

    MInstrument& engine;
    FileHandle handle; // until an embedded file passes to the engine
    FieldReader reader;
    const std::string instrumentPath;
    std::uint64_t sampleMemoryUsed = 0;
    bool embedded = false;
    struct StoredBlock
    {
        std::int64_t offset;
        bool readable; // false: its header was refused, and so are the zones that repeat it
    };
    // Where each stored sample path's block lies, for the zones that repeat the path.
    std::map<std::string, StoredBlock> blockOffsets;
    int failedRequests = 0;
};

bool MInstrument::load(const std::string& path)
{
    FileHandle file(openFileUtf8(path));
    if (file == nullptr)
        return false;
    clear();
    resetAllControllers();
    return InstrumentFileLoader(*this, std::move(file), path).load();
}

std::int32_t MInstrument::readInstrumentHeader(const std::string& path, std::string& text,
                                               bool wantVendor)
{
    FileHandle file(openFileUtf8(path));
    if (file == nullptr)
        return 0;
    FieldReader reader(file.get());
    if (!readMagic(reader))
        return 0;
    std::int32_t version = 0;
    reader.readInt32(version);
    std::uint8_t embeddedFlag = 0;
    reader.readUint8(embeddedFlag);
    std::string name = reader.readString(instrumentfile::stringLimit);
    std::string vendor = reader.readString(instrumentfile::stringLimit);
    text = wantVendor ? std::move(vendor) : std::move(name);

    unsigned char settings[sizeof(InstrumentSettings)] = {};
    reader.readBytes(settings, sizeof settings);
    return decodeInt32(settings + offsetof(InstrumentSettings, colour));
}
