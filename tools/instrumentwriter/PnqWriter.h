#pragma once

#include "core/SettingsRecords.h"
#include "engine/DefaultLayout.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/*
    Writes instrument files (".pnq") in exactly the layout MInstrument::load reads, for tests
    and tooling (the demo instrument); not part of the plug-in.

    Describe the instrument, then write it:

        PnqInstrument instrument;             // settings start at the engine's defaults
        instrument.name = "Demo";
        instrument.embedded = true;           // or false: zones name RIFF/WAVE files
        PnqGroup& group = instrument.groups.emplace_back();
        group.name = "Main";
        PnqZone& zone = group.zones.emplace_back();
        zone.samplePath = "Samples\\tone.wav"; // relative to the instrument's folder
        zone.settings.rootKey = 60;
        zone.block = embeddedBlock16(44100, 1, samples); // embedded files only
        writePnq("/path/Demo.pnq", instrument);

    Records are written whole as given, so any field (or a hostile value) can be set.
*/

namespace trov::test
{
/** InstrumentSettings as a fresh engine holds them (44,100-frame buffers, 32 voices). */
InstrumentSettings defaultInstrumentSettings();

/** GroupSettings as a new group holds them: every note and velocity, not active. */
GroupSettings defaultGroupSettings();

/**
    ZoneSettings of a zone that plays its whole sample on every note and velocity at its
    recorded pitch on note 60, without loop, with a 100 ms release. The end points are set
    beyond any sample: loading limits them to the sample's last frame.
*/
ZoneSettings defaultZoneSettings();

struct PnqZone
{
    /** As stored: relative to the instrument's folder or absolute; the block's key. */
    std::string samplePath;
    /**
        Embedded files only: the sample block (EmbeddedSampleHeader and frames, e.g. from
        embeddedBlock16), written after the first zone that stores this samplePath. Zones
        that repeat the path write none and play that block.
    */
    Bytes block;
    ZoneSettings settings = defaultZoneSettings();
};

struct PnqGroup
{
    std::string name;
    /** Set active to 1 to have the load activate the group. */
    GroupSettings settings = defaultGroupSettings();
    std::vector<PnqZone> zones;
};

struct PnqInstrument
{
    std::int32_t version = 200;
    bool embedded = false;
    std::string name;
    std::string vendor;
    InstrumentSettings settings = defaultInstrumentSettings();
    std::string info;
    Bytes image; // background image file bytes; empty for none
    // Layout XML text. An instrument file always carries one: the engine's default document
    // unless a test gives another (an empty text is a layout the editor reports as broken).
    std::string layout{defaultLayoutXml, defaultLayoutXmlSize};
    std::vector<std::string> strings;
    std::vector<PnqGroup> groups;
};

/** Where one field of a written file starts, and its length; names like "group[0].name". */
struct PnqField
{
    std::string name;
    std::size_t offset = 0;
    std::size_t size = 0;
};

/** The file's bytes; fields, when given, receives every field written, in file order. */
Bytes makePnq(const PnqInstrument& instrument, std::vector<PnqField>* fields = nullptr);

/** Writes the file, replacing it; false when it cannot be written. */
bool writePnq(const std::string& path, const PnqInstrument& instrument);
} // namespace trov::test
