/*
 * Builds instrument file images field by field, in one fixed order, for tests and tooling.
 * FileImage appends each field's bytes and, when given a list, records the field's name, offset
 * and length. makePnq writes the header, the instrument settings, the image, the layout and the
 * strings, then each group with its zones; in embedded files a sample block follows only the first
 * zone naming each path. The default-settings functions start from all-zero records and set only
 * the fields listed. writePnq writes makePnq's bytes to disk.
 */
#include "tools/instrumentwriter/PnqWriter.h"

#include "engine/InstrumentFile.h"

#include <cstring>
#include <limits>
#include <set>

namespace trov::test
{
namespace
{
// memset clears padding bytes as well as fields, so records written whole give the same bytes on
// every run, and any field not set later reads as zero.
template <typename Record> Record zeroedRecord()
{
    Record record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    return record;
}

/** Appends fields to a file image and notes where each begins. */
class FileImage
{
public:
    explicit FileImage(std::vector<PnqField>* fieldList) : fields(fieldList) {}

    void raw(const std::string& name, const void* data, std::size_t size)
    {
        // The offset is the image's length before the append, which is where this field starts; a
        // null list records nothing but the bytes are still appended.
        if (fields != nullptr)
            fields->push_back({name, bytes.size(), size});
        const auto* first = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), first, first + size);
    }

    void int32(const std::string& name, std::int32_t value)
    {
        Bytes encoded;
        // Four little-endian bytes; a negative value keeps its two's-complement bits, so -1
        // becomes FF FF FF FF.
        appendU32(encoded, static_cast<std::uint32_t>(value));
        raw(name, encoded.data(), encoded.size());
    }

    void string(const std::string& name, const std::string& text)
    {
        // An empty text still takes one byte, its terminator.
        raw(name, text.c_str(), text.size() + 1); // with its NUL
    }

    template <typename Record> void record(const std::string& name, const Record& value)
    {
        raw(name, &value, sizeof value);
    }

    Bytes bytes;

private:
    std::vector<PnqField>* fields;
};

std::string indexed(const std::string& name, std::size_t index)
{
    return name + "[" + std::to_string(index) + "]";
}
} // namespace

InstrumentSettings defaultInstrumentSettings()
{
    return freshInstrumentSettings();
}

GroupSettings defaultGroupSettings()
{
    auto s = zeroedRecord<GroupSettings>();
    s.triggerController = 1;
    s.keyHigh = 127;
    s.velocityHigh = 127;
    s.attackScale = 1.0f;
    s.decayScale = 1.0f;
    s.sustainScale = 1.0f;
    s.releaseScale = 1.0f;
    return s;
}

ZoneSettings defaultZoneSettings()
{
    auto s = zeroedRecord<ZoneSettings>();
    s.rootKey = 60;
    s.keyHigh = 127;
    s.velocityHigh = 127;
    s.loopMode = LoopMode::PlayToEnd;
    // Both end points start at the largest 64-bit value, so they lie beyond any sample's last
    // frame.
    s.end = std::numeric_limits<std::uint64_t>::max();
    s.loopEnd = std::numeric_limits<std::uint64_t>::max();
    s.release = 100.0f;
    return s;
}

Bytes makePnq(const PnqInstrument& instrument, std::vector<PnqField>* fields)
{
    // Cleared first, so the list describes only this file, with offsets from its first byte.
    if (fields != nullptr)
        fields->clear();
    FileImage file(fields);
    file.raw("magic", instrumentfile::magic, sizeof instrumentfile::magic);
    file.int32("version", instrument.version);
    const unsigned char embedded = instrument.embedded ? 1 : 0;
    file.raw("embedded", &embedded, 1);
    file.string("name", instrument.name);
    file.string("vendor", instrument.vendor);
    file.record("settings", instrument.settings);
    file.string("info", instrument.info);
    file.int32("imageSize", static_cast<std::int32_t>(instrument.image.size()));
    // A zero imageSize is followed directly by the layout string.
    if (!instrument.image.empty())
        file.raw("image", instrument.image.data(), instrument.image.size());
    file.string("layout", instrument.layout);
    file.int32("stringCount", static_cast<std::int32_t>(instrument.strings.size()));
    for (std::size_t i = 0; i < instrument.strings.size(); ++i)
        file.string(indexed("strings", i), instrument.strings[i]);

    file.int32("groupCount", static_cast<std::int32_t>(instrument.groups.size()));
    // Shared by every group, so a repeated path is caught even when it appears in another group.
    std::set<std::string> pathsWithBlock;
    for (std::size_t g = 0; g < instrument.groups.size(); ++g)
    {
        const PnqGroup& group = instrument.groups[g];
        const std::string groupField = indexed("group", g);
        file.string(groupField + ".name", group.name);
        file.record(groupField + ".settings", group.settings);
        file.int32(groupField + ".zoneCount", static_cast<std::int32_t>(group.zones.size()));
        for (std::size_t z = 0; z < group.zones.size(); ++z)
        {
            const PnqZone& zone = group.zones[z];
            const std::string zoneField = groupField + "." + indexed("zone", z);
            file.string(zoneField + ".samplePath", zone.samplePath);
            // insert(...).second is true only the first time a path is seen: zones naming "a",
            // "b", "a" write blocks after zones 0 and 1 only, and the third zone's own block is
            // ignored. Files that are not embedded never write blocks.
            if (instrument.embedded && pathsWithBlock.insert(zone.samplePath).second)
                file.raw(zoneField + ".block", zone.block.data(), zone.block.size());
            file.record(zoneField + ".settings", zone.settings);
        }
    }
    return file.bytes;
}

bool writePnq(const std::string& path, const PnqInstrument& instrument)
{
    return writeBytesToFile(path, makePnq(instrument));
}
} // namespace trov::test
