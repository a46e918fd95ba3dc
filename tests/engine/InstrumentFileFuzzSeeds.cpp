// Writes the seed corpus of the instrument-file fuzz target when TROV_FUZZ_CORPUS_DIR names a
// folder; skipped otherwise. Seeds cover both kinds of instrument (embedded blocks of both
// types, shared by path; sample files relative, absolute and missing), every optional field
// (image, strings, layout), several groups with stored activation, streaming, and files the
// reader refuses or stops in (old version, cut short, a block header that lies).
#include "tools/instrumentwriter/PnqWriter.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace trov::test;

namespace
{
/** Light engine settings: the fuzz target's memory goes to the reader, not the voices. */
InstrumentSettings seedSettings(bool streaming)
{
    InstrumentSettings settings = defaultInstrumentSettings();
    settings.pendingStreaming = streaming ? 1 : 0;
    settings.pendingVoiceCount = 2;
    settings.pendingBufferFrames = 16;
    return settings;
}

PnqZone zone(const std::string& path, int rootKey, Bytes block = {})
{
    PnqZone result;
    result.samplePath = path;
    result.settings.rootKey = rootKey;
    result.block = std::move(block);
    return result;
}

PnqInstrument embeddedKit(bool streaming)
{
    PnqInstrument file;
    file.embedded = true;
    file.name = "Kit";
    file.vendor = "Seeds";
    file.settings = seedSettings(streaming);
    file.settings.pendingSixteenBit = streaming ? 0 : 1;
    PnqGroup drums;
    drums.name = "Drums";
    drums.settings.active = 1;
    PnqZone looped = zone("kick", 36, embeddedBlock16(44100, 1, {0, 100, -100, 200, -200, 300}));
    looped.settings.loopMode = 2;
    looped.settings.loopStart = 1;
    looped.settings.loopEnd = 4;
    looped.settings.loopCrossfade = 1;
    drums.zones = {looped, zone("kick", 38),
                   zone("hat", 42, embeddedBlockFloat(48000, 2, {0.5f, -0.5f, 0.25f, -0.25f}))};
    PnqGroup more;
    more.name = "More";
    more.zones = {zone("hat", 44)};
    file.groups = {drums, more};
    return file;
}

PnqInstrument sampleFiles()
{
    PnqInstrument file;
    file.name = "Keys";
    file.vendor = "Seeds";
    file.info = "Information";
    file.image = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    file.layout = "<Player><Knob x=\"1\"/></Player>";
    file.strings = {"first", "second"};
    file.settings = seedSettings(false);
    PnqGroup group;
    group.name = "Keys";
    group.zones = {zone("tone.wav", 60), zone("..\\Samples/tone.wav", 61),
                   zone("/tmp/none.wav", 62), zone("missing.wav", 63)};
    file.groups = {group};
    return file;
}
} // namespace

TEST(InstrumentFileFuzzSeeds, WritesTheSeedCorpusWhenAsked)
{
    const char* folder = std::getenv("TROV_FUZZ_CORPUS_DIR");
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "TROV_FUZZ_CORPUS_DIR is not set";
    std::filesystem::create_directories(folder);

    const Bytes kit = makePnq(embeddedKit(false));
    Bytes oldVersion = makePnq(sampleFiles());
    oldVersion[4] = 199;
    std::vector<PnqField> fields;
    Bytes lyingBlock = makePnq(embeddedKit(false), &fields);
    for (const PnqField& field : fields)
        if (field.name == "group[0].zone[2].block")
            lyingBlock[field.offset + 16] = 0x7F; // many more frames than the file holds

    const std::vector<std::pair<const char*, Bytes>> seeds{
        {"embedded-kit", kit},
        {"embedded-kit-streaming", makePnq(embeddedKit(true))},
        {"sample-files", makePnq(sampleFiles())},
        {"old-version", oldVersion},
        {"cut-short",
         Bytes(kit.begin(), kit.begin() + static_cast<std::ptrdiff_t>(kit.size() / 2))},
        {"lying-block", lyingBlock},
    };
    for (const auto& [name, bytes] : seeds)
        EXPECT_TRUE(writeBytesToFile(std::string(folder) + "/" + name, bytes)) << name;
}
