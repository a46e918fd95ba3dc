#include "InstrumentFactory.h"

#include "tests/support/PnqWriter.h"

#include <cmath>

namespace
{
constexpr std::int32_t sampleRate = 44100;
constexpr double toneSeconds = 1.0;
constexpr double toneFrequency = 261.6256; // C4, the zones' root key 60

trov::test::Bytes decayingSine()
{
    const auto frames = static_cast<int>(toneSeconds * sampleRate);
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

bool write(const juce::File& file, const std::string& name,
           std::vector<trov::test::PnqGroup> groups)
{
    trov::test::PnqInstrument instrument;
    instrument.embedded = true;
    instrument.name = name;
    instrument.vendor = "Velmorra";
    instrument.groups = std::move(groups);
    // Zones after the first that name the same sample play the block already written.
    bool first = true;
    for (auto& group : instrument.groups)
        for (auto& zone : group.zones)
        {
            if (!first)
                zone.block.clear();
            first = false;
        }
    return file.getParentDirectory().createDirectory() &&
           trov::test::writePnq(file.getFullPathName().toStdString(), instrument);
}
} // namespace

bool writeDemoInstrument(const juce::File& folder)
{
    return write(folder.getChildFile("Demo Tones.pnq"), "Demo Tones",
                 {toneGroup("Tones", 0, 127, 0)});
}

bool writeCheckInstruments(const juce::File& folder)
{
    return write(folder.getChildFile("Piano 10.pnq"), "Piano Ten", {toneGroup("All", 0, 127, 0)}) &&
           write(folder.getChildFile("Piano 2.pnq"), "Piano Two", {toneGroup("All", 0, 127, 0)}) &&
           write(folder.getChildFile("alto.pnq"), "Alto", {toneGroup("All", 0, 127, 0)}) &&
           write(folder.getChildFile("Routed.pnq"), "Routed",
                 {toneGroup("Low", 0, 63, 0), toneGroup("High", 64, 127, 1)});
}
