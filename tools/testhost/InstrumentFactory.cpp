#include "InstrumentFactory.h"

#include "DemoSamples.h"
#include "tools/instrumentwriter/PnqWriter.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <set>

namespace
{
constexpr std::int32_t sampleRate = 44100;
constexpr double toneSeconds = 1.0;
constexpr double toneFrequency = 261.6256; // C4, the zones' root key 60
// Ten such samples make a load that takes a while.
constexpr double largeSampleSeconds = 20.0;

trov::test::Bytes decayingSine(double seconds = toneSeconds)
{
    const auto frames = static_cast<int>(seconds * sampleRate);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double envelope = std::exp(-3.0 * t);
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
            12000.0 * envelope *
            std::sin(2.0 * juce::MathConstants<double>::pi * toneFrequency * t));
    }
    return trov::test::embeddedBlock16(sampleRate, 1, samples);
}

trov::test::PnqGroup toneGroup(const std::string& name, int lowKey, int highKey, int outputPair)
{
    trov::test::PnqGroup group;
    group.name = name;
    group.settings.active = 1;
    group.settings.keyLow = lowKey;
    group.settings.keyHigh = highKey;
    group.settings.outputPair = outputPair;
    auto& zone = group.zones.emplace_back();
    zone.samplePath = "tone";
    zone.block = decayingSine();
    zone.settings.rootKey = 60;
    return group;
}

trov::test::PnqInstrument embeddedInstrument(const std::string& name,
                                             std::vector<trov::test::PnqGroup> groups)
{
    trov::test::PnqInstrument instrument;
    instrument.embedded = true;
    instrument.name = name;
    instrument.vendor = "Velmorra";
    instrument.groups = std::move(groups);
    // Zones that name a sample already stored play the block written with it.
    std::set<std::string> stored;
    for (auto& group : instrument.groups)
        for (auto& zone : group.zones)
            if (!stored.insert(zone.samplePath).second)
                zone.block.clear();
    return instrument;
}

/** Writes the file, making its folder first. */
bool writeBytes(const juce::File& file, const trov::test::Bytes& bytes)
{
    return file.getParentDirectory().createDirectory() &&
           trov::test::writeBytesToFile(file.getFullPathName().toStdString(), bytes);
}

bool writeEmbedded(const juce::File& file, const std::string& name,
                   std::vector<trov::test::PnqGroup> groups)
{
    return writeBytes(file, trov::test::makePnq(embeddedInstrument(name, std::move(groups))));
}

/**
    Ten groups, so that every group parameter has a group; each group its own sample of the
    given length, so that a long one makes the load take a while. No controller sets the LFO
    depth, so that what a host restores stays while blocks render.
*/
bool writeTenGroups(const juce::File& file, const std::string& name, double sampleSeconds)
{
    // One tone, stored ten times over: each group names its own sample path.
    const trov::test::Bytes tone = decayingSine(sampleSeconds);
    std::vector<trov::test::PnqGroup> groups;
    for (int i = 0; i < 10; ++i)
    {
        auto group = toneGroup("Group " + std::to_string(i + 1), 0, 127, 0);
        group.zones[0].samplePath = "tone " + std::to_string(i + 1);
        group.zones[0].block = tone;
        groups.push_back(std::move(group));
    }
    auto instrument = embeddedInstrument(name, std::move(groups));
    instrument.settings.lfoDepthSource = LfoDepthSource::None;
    return writeBytes(file, trov::test::makePnq(instrument));
}

// The demo's samples: their root keys and the highest key each plays (the last plays the
// rest of the keyboard); the engine pitches every key from the nearest root.
struct DemoZoneSpan
{
    int rootKey;
    int keyHigh;
    const char* noteName;
};
const DemoZoneSpan demoSpans[] = {
    {36, 41, "C2"}, {48, 53, "C3"}, {60, 65, "C4"}, {72, 77, "C5"}, {84, 127, "C6"}};

struct DemoGroupSound
{
    const char* name;
    DemoTimbre timbre;
    float attack, decay, sustain, release; // ms, ms, dB, ms
};

trov::test::PnqGroup demoGroup(const DemoGroupSound& sound, bool active)
{
    trov::test::PnqGroup group;
    group.name = sound.name;
    // Manual: only the editor's group choice moves the active group, no MIDI event undoes it.
    group.settings.trigger = GroupTrigger::Manual;
    group.settings.active = active ? 1 : 0;
    int keyLow = 0;
    for (const DemoZoneSpan& span : demoSpans)
    {
        const DemoSample sample = makeDemoSample(sound.timbre, span.rootKey);
        auto& zone = group.zones.emplace_back();
        zone.samplePath = std::string(sound.name) + " " + span.noteName;
        zone.block = trov::test::embeddedBlock16(DemoSample::sampleRate, 2, sample.frames);
        auto& s = zone.settings;
        s.rootKey = span.rootKey;
        s.keyLow = keyLow;
        s.keyHigh = span.keyHigh;
        s.loopMode = LoopMode::Loop;
        s.start = 0;
        s.end = sample.frameCount() - 1;
        s.loopStart = sample.loopStart;
        s.loopEnd = sample.loopEnd;
        s.fineTune = sample.fineTune;
        s.attack = sound.attack;
        s.decay = sound.decay;
        s.sustain = sound.sustain;
        s.release = sound.release;
        keyLow = span.keyHigh + 1;
    }
    return group;
}

// Sizes and SHA-256 digests of the demos earlier versions wrote: a file that still matches
// one was never edited and may be replaced by the current demo. A change to the demo's bytes
// adds the digest of the demo it replaces here.
struct DemoFingerprint
{
    juce::int64 size;
    const char* sha256;
};
const DemoFingerprint earlierDemos[] = {
    {90062, "a275dcb7fe78e2ac9e929eb02bc7a09c7437dda240f930ccc6b07bf75266aa87"},
    {91098, "47771178ca151a168d29992daf36e0efc83899360d98c9e1db4d484287ec14f2"},
};

bool isEarlierDemo(const juce::File& file)
{
    for (const DemoFingerprint& demo : earlierDemos)
    {
        juce::MemoryBlock bytes;
        if (file.getSize() == demo.size && file.loadFileAsData(bytes) &&
            juce::SHA256(bytes.getData(), bytes.getSize()).toHexString() == demo.sha256)
            return true;
    }
    return false;
}

bool holdsExactly(const juce::File& file, const trov::test::Bytes& bytes)
{
    juce::MemoryBlock existing;
    return file.getSize() == static_cast<juce::int64>(bytes.size()) &&
           file.loadFileAsData(existing) && existing.matches(bytes.data(), bytes.size());
}
} // namespace

const char* const demoInstrumentFileName = "Demo Tones.pnq";

trov::test::Bytes demoInstrumentBytes()
{
    const DemoGroupSound tines{"Tines", DemoTimbre::tines, 0.0f, 2500.0f, -12.0f, 400.0f};
    const DemoGroupSound pad{"Pad", DemoTimbre::pad, 150.0f, 0.0f, 0.0f, 900.0f};
    return trov::test::makePnq(
        embeddedInstrument("Demo Tones", {demoGroup(tines, true), demoGroup(pad, false)}));
}

DemoWriteResult writeDemoInstrument(const juce::File& folder)
{
    const juce::File file = folder.getChildFile(demoInstrumentFileName);
    const trov::test::Bytes bytes = demoInstrumentBytes();
    if (file.exists())
    {
        if (holdsExactly(file, bytes))
            return DemoWriteResult::unchanged;
        if (!isEarlierDemo(file))
            return DemoWriteResult::kept;
    }
    return folder.createDirectory() && file.replaceWithData(bytes.data(), bytes.size())
               ? DemoWriteResult::written
               : DemoWriteResult::failed;
}

bool writeCheckInstruments(const juce::File& folder)
{
    return writeEmbedded(folder.getChildFile("Piano 10.pnq"), "Piano Ten",
                         {toneGroup("All", 0, 127, 0)}) &&
           writeEmbedded(folder.getChildFile("Piano 2.pnq"), "Piano Two",
                         {toneGroup("All", 0, 127, 0)}) &&
           writeEmbedded(folder.getChildFile("alto.pnq"), "Alto", {toneGroup("All", 0, 127, 0)}) &&
           writeEmbedded(folder.getChildFile("Routed.pnq"), "Routed",
                         {toneGroup("Low", 0, 63, 0), toneGroup("High", 64, 127, 1)}) &&
           writeTenGroups(folder.getChildFile("Ten Small.pnq"), "Ten Small", toneSeconds) &&
           writeTenGroups(folder.getChildFile("Ten Large.pnq"), "Ten Large", largeSampleSeconds);
}

bool writeInstrumentWithLayout(const juce::File& file, const std::string& name,
                               const std::string& layout)
{
    auto instrument = embeddedInstrument(name, {toneGroup("All", 0, 127, 0)});
    instrument.layout = layout;
    return writeBytes(file, trov::test::makePnq(instrument));
}

namespace
{
bool writeMissingSampleInstrument(const juce::File& file)
{
    const std::vector<std::int32_t> tone(4410, 4000);
    trov::test::PnqInstrument instrument;
    instrument.name = "Trouble";
    instrument.vendor = "Velmorra";
    for (const char* sample : {"tone.wav", "gone.wav"})
    {
        auto& group = instrument.groups.emplace_back();
        group.name = sample == std::string("tone.wav") ? "Here" : "Gone";
        group.settings.active = 1;
        group.zones.emplace_back().samplePath = sample;
    }
    return writeBytes(file.getSiblingFile("tone.wav"), trov::test::makePcmWav(16, 1, tone)) &&
           writeBytes(file, trov::test::makePnq(instrument));
}
} // namespace

bool writeTroublesomeInstrument(const juce::File& folder, InstrumentTrouble trouble)
{
    const juce::File file = folder.getChildFile("Trouble.pnq");
    switch (trouble)
    {
    case InstrumentTrouble::missingSample:
        return writeMissingSampleInstrument(file);
    case InstrumentTrouble::cutShort:
    {
        trov::test::Bytes bytes = trov::test::makePnq(embeddedInstrument(
            "Trouble", {toneGroup("Low", 0, 63, 0), toneGroup("High", 64, 127, 0)}));
        // The samples fill most of the file: three quarters end inside them.
        bytes.resize(bytes.size() * 3 / 4);
        return writeBytes(file, bytes);
    }
    case InstrumentTrouble::brokenLayout:
    {
        auto instrument = embeddedInstrument("Trouble", {toneGroup("All", 0, 127, 0)});
        instrument.layout = "this is not XML";
        return writeBytes(file, trov::test::makePnq(instrument));
    }
    }
    return false;
}
