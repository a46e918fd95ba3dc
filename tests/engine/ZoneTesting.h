#pragma once

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "tests/support/TempFolder.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Fixtures shared by the zone and group tests: sample files made on the spot and zones that
// play them.
namespace zonetest
{
using TempFolder = trov::test::TempFolder;

/** The 16-bit value a ramp fixture stores at a frame (left channel; the right is negated). */
inline std::int32_t rampValue(std::uint64_t frame)
{
    return static_cast<std::int32_t>(frame);
}

/**
    A 16-bit file whose frame f holds f (and -f on the right channel of a stereo file), so
    every value read tells which frame it came from.
*/
inline trov::test::Bytes rampWav(std::uint32_t frames, int channels,
                                 const std::vector<trov::test::SampleLoop>& loops = {},
                                 std::optional<std::uint8_t> unityNote = std::nullopt)
{
    trov::test::PcmWav wav;
    wav.format.channels = static_cast<std::uint16_t>(channels);
    wav.format.bitsPerSample = 16;
    for (std::uint32_t f = 0; f < frames; ++f)
    {
        wav.samples.push_back(rampValue(f));
        if (channels == 2)
            wav.samples.push_back(-rampValue(f));
    }
    wav.loops = loops;
    wav.unityNote = loops.empty() ? unityNote : unityNote.value_or(60);
    return trov::test::makePcmWav(wav);
}

/** How the instrument is configured when a zone is made. */
struct EngineConfig
{
    bool streaming = true;
    bool sixteenBit = true;
    std::int32_t bufferFrames = 64;
};

/** Every frame of a zone's memory as floats, interleaved in its channel count. */
inline std::vector<float> memoryOf(const MZone& zone)
{
    std::vector<float> values;
    for (std::uint64_t f = 0; f < zone.getMemoryFrames(); ++f)
    {
        float left = 0.0f;
        float right = 0.0f;
        zone.getFrame(f, left, right);
        values.push_back(left);
        if (zone.getNumChannels() == 2)
            values.push_back(right);
    }
    return values;
}

inline std::unique_ptr<MZone> makeZone(MInstrument& engine, const std::string& path,
                                       EngineConfig config = {})
{
    engine.settings.streaming = config.streaming ? 1 : 0;
    engine.settings.sixteenBit = config.sixteenBit ? 1 : 0;
    engine.settings.bufferFrames = config.bufferFrames;
    return std::make_unique<MZone>(engine, path, nullptr, 0);
}
} // namespace zonetest
