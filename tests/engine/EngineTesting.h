/*
 * Supplies a gtest fixture that builds an MInstrument with four in-memory voices, a clock moved by
 * hand and a constant-valued sample file. It also provides helpers to add zones, queue MIDI
 * events, render blocks and inspect their output. SetUp resets the clock before giving it to the
 * engine and configures voices before writing the sample, so zones are added after SetUp has run.
 */
#pragma once

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "tests/engine/ZoneTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// An engine built in code for render tests: in-memory voices, zones on generated samples.
namespace enginetest
{
/** A clock the test moves by hand. */
struct ManualClock
{
    // The static local holds one time shared by every engine and every test. SetUp resets it to
    // 1000 because it persists between tests.
    static double& now()
    {
        static double value = 1000.0;
        return value;
    }
    // A static function with no state, so setClock can take it as a plain function pointer.
    static double read() { return now(); }
};

using Channels = std::vector<std::vector<float>>;

class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ManualClock::now() = 1000.0;
        engine.setClock(&ManualClock::read);
        configureVoices(4);
        constantSample = folder.write("constant.wav", constantWav(16384, 44100));
    }

    void configureVoices(int count)
    {
        // Streaming is turned off and the count set as pending. These take effect in
        // applyPendingSettings, which must come before createVoices.
        engine.settings.pendingStreaming = 0;
        engine.settings.pendingVoiceCount = count;
        engine.applyPendingSettings();
        engine.createVoices();
    }

    /** A mono 16-bit file of 4,000 frames that all hold value (16384 reads as 0.5). */
    static trov::test::Bytes constantWav(std::int32_t value, std::uint32_t rate)
    {
        trov::test::PcmWav wav;
        wav.format.channels = 1;
        wav.format.bitsPerSample = 16;
        wav.format.sampleRate = rate;
        wav.samples.assign(4000, value);
        return trov::test::makePcmWav(wav);
    }

    /** Adds a zone on the file, keyed to keyLow..keyHigh at every velocity. */
    MZone* addZone(MGroup* group, const std::string& path, int keyLow, int keyHigh, int rootKey,
                   const std::function<void(ZoneSettings&)>& tweak = {})
    {
        auto zone = zonetest::makeZone(engine, path, {false, true, 64});
        EXPECT_TRUE(zone->isOpened());
        zone->settings.keyLow = keyLow;
        zone->settings.keyHigh = keyHigh;
        zone->settings.velocityLow = 0;
        zone->settings.velocityHigh = 127;
        zone->settings.rootKey = rootKey;
        // Release is set to 0 before the tweak runs, so a tweak can override it or any other
        // field.
        zone->settings.release = 0.0f;
        if (tweak)
            tweak(zone->settings);
        // Points are validated after the tweak, so tweaked settings are checked too.
        zone->validatePoints();
        MZone* raw = zone.get();
        EXPECT_TRUE(group->addZone(raw));
        // The zone is released from the unique_ptr only after its raw pointer has gone to the
        // group.
        zone.release();
        return raw;
    }

    Channels render(int channels, int samples)
    {
        // Buffers are prefilled with 99, so any sample the render leaves unwritten shows as 99
        // rather than 0.
        Channels out(static_cast<std::size_t>(channels), std::vector<float>(samples, 99.0f));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        engine.render(pointers.data(), channels, samples);
        return out;
    }

    void noteOn(int note, int velocity, int offset = 0, int channel = 0)
    {
        engine.queueMidiEvent(0x90, channel, note, velocity, offset);
    }
    void noteOff(int note, int offset = 0, int channel = 0)
    {
        engine.queueMidiEvent(0x80, channel, note, 0, offset);
    }
    void controller(int number, int value, int offset = 0)
    {
        engine.queueMidiEvent(0xB0, 0, number, value, offset);
    }

    int activeVoices() const
    {
        int count = 0;
        // Counts the active voices across every voice the engine reports.
        for (int i = 0; i < engine.getNumVoices(); ++i)
            count += engine.getVoice(i)->isActive() ? 1 : 0;
        return count;
    }

    static int firstNonZero(const std::vector<float>& channel)
    {
        // Returns the index of the first nonzero sample, or -1 if all are zero. A 99 the render
        // left unwritten counts as nonzero.
        for (std::size_t i = 0; i < channel.size(); ++i)
            if (channel[i] != 0.0f)
                return static_cast<int>(i);
        return -1;
    }

    zonetest::TempFolder folder;
    MInstrument engine;
    std::string constantSample;
};
} // namespace enginetest
