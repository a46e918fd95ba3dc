/*
 * Writes a looped sample file and an embedded-sample instrument file, builds one engine, then runs
 * five threads against it. The run lasts at least 1.5 seconds and continues until at least 50
 * blocks have rendered. Two mutexes model the processor's locks. The loader takes callbackLock and
 * then structureLock. The audio thread only tries callbackLock. The host and message threads take
 * structureLock alone, and only around group access. Every loop checks one atomic stop flag, and
 * all threads are joined before the block count is checked.
 */
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "tests/engine/ZoneTesting.h"
#include "tools/instrumentwriter/PnqWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Every thread that meets the engine in a plug-in, at once: the audio thread renders while
// host and message threads write settings, switch groups and queue notes, the loader
// replaces the instrument, and other instances come and go on the shared streaming thread.
// Meant for ThreadSanitizer and AddressSanitizer; it asserts only that nothing breaks.
namespace
{
using Clock = std::chrono::steady_clock;

// Builds a stereo 16-bit file of 6000 frames with interleaved left and right values. Each value
// lies in -10000..9999, which fits in int16. For example, frame 300 on the left gives 11100 -
// 10000 = 1100.
trov::test::Bytes loopedWav()
{
    trov::test::PcmWav wav;
    wav.format.channels = 2;
    wav.format.bitsPerSample = 16;
    for (int f = 0; f < 6000; ++f)
    {
        wav.samples.push_back((f * 37) % 20000 - 10000);
        wav.samples.push_back((f * 53) % 20000 - 10000);
    }
    // The loop 500..5500 lies inside the 6000 frames.
    wav.loops = {{500, 5500}};
    return trov::test::makePcmWav(wav);
}

// Replaces the instrument as a load does: audio suspended, voices rebuilt, groups and zones
// made anew.
void rebuildInstrument(MInstrument& engine, const std::string& path, int generation)
{
    engine.clear();
    // The generation cycles the voice mode, buffer size and voice count. Generation 4, for
    // example, gives streaming, 192 buffer frames and 12 voices; every third generation is
    // in-memory.
    engine.settings.pendingStreaming = generation % 3 == 0 ? 0 : 1;
    engine.settings.pendingBufferFrames = 128 + 64 * (generation % 3);
    engine.settings.pendingVoiceCount = 8 + generation % 8;
    engine.applyPendingSettings();
    // Voices are created only after applyPendingSettings, so they follow the new count and mode.
    engine.createVoices();
    for (int g = 0; g < 3; ++g)
    {
        MGroup* group = engine.addGroup("group " + std::to_string(g));
        group->settings.outputPair = g;
        // Each group gets its own output pair and zone selection, so the three groups render
        // differently.
        group->settings.zoneSelection = g;
        for (int z = 0; z < 2; ++z)
        {
            auto* zone = new MZone(engine, path, nullptr, 0);
            zone->settings.keyLow = 0;
            zone->settings.keyHigh = 127;
            zone->settings.velocityHigh = 127;
            zone->settings.rootKey = 60 + z;
            zone->settings.release = 5.0f;
            zone->validatePoints();
            // The zone is deleted here only when addZone refuses it; otherwise the group keeps it.
            if (!group->addZone(zone))
                delete zone;
        }
        engine.activateGroup(group);
    }
    engine.setCurrentGroup(0);
    engine.updateDerivedParameters();
}

// An instrument file with embedded samples in two groups, streaming from its own file.
std::string writeInstrumentFile(const zonetest::TempFolder& folder)
{
    trov::test::PnqInstrument instrument;
    instrument.name = "Stress";
    instrument.vendor = "Tests";
    instrument.embedded = true;
    instrument.settings.pendingBufferFrames = 256;
    instrument.settings.pendingVoiceCount = 12;
    std::vector<std::int16_t> samples;
    // Holds 5000 mono samples in -10000..9999. The loop 100..4900 lies inside them.
    for (int f = 0; f < 5000; ++f)
        samples.push_back(static_cast<std::int16_t>((f * 41) % 20000 - 10000));
    for (int g = 0; g < 2; ++g)
    {
        trov::test::PnqGroup& group = instrument.groups.emplace_back();
        group.name = "group " + std::to_string(g);
        group.settings.active = 1;
        trov::test::PnqZone& zone = group.zones.emplace_back();
        zone.samplePath = "tone" + std::to_string(g);
        zone.block = trov::test::embeddedBlock16(44100, 1, samples);
        zone.settings.loopMode = LoopMode::Loop;
        zone.settings.loopStart = 100;
        zone.settings.loopEnd = 4900;
    }
    const std::string path = folder.pathOf("stress.pnq");
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(trov::test::writePnq(path, instrument));
    return path;
}

TEST(EngineStress, RendersWhileEveryOtherThreadChangesTheEngine)
{
    zonetest::TempFolder folder;
    const std::string path = folder.write("looped.wav", loopedWav());
    const std::string instrumentFile = writeInstrumentFile(folder);
    MInstrument engine;
    rebuildInstrument(engine, path, 1);

    std::mutex callbackLock;  // what the processor holds while audio is suspended for a load
    std::mutex structureLock; // what the processor holds around group access and loads
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};

    std::thread audio(
        [&]
        {
            std::vector<std::vector<float>> buffers(6, std::vector<float>(128));
            std::vector<float*> channels;
            for (auto& buffer : buffers)
                channels.push_back(buffer.data());
            for (int block = 0; !stop; ++block)
            {
                // With try_to_lock, the audio thread never waits on the loader. While a rebuild
                // holds callbackLock, the block is skipped and not counted.
                std::unique_lock<std::mutex> lock(callbackLock, std::try_to_lock);
                if (!lock.owns_lock())
                {
                    std::this_thread::yield(); // suspended: the host gets silence
                    continue;
                }
                engine.setTempo(100.0f + block % 50, 4);
                // The offsets block % 128 fall inside the 128-sample block. The note-off targets a
                // note 20 steps ahead: block 5 plays 45 and releases 65.
                engine.queueMidiEvent(0x90, 0, 40 + block % 40, 100, block % 128);
                engine.queueMidiEvent(0x80, 0, 40 + (block + 20) % 40, 0, 64);
                // Status 0xB0 sends controller 1; status 0xE0 sends a pitch bend with data bytes 0
                // and block % 128.
                engine.queueMidiEvent(0xB0, 0, 1, block % 128, 10);
                engine.queueMidiEvent(0xE0, 0, 0, block % 128, 20);
                engine.render(channels.data(), 6, 128);
                ++blocks;
            }
        });

    std::thread host(
        [&]
        {
            for (int i = 0; !stop; ++i)
            {
                // Engine settings are written with no lock while audio renders, and
                // updateDerivedParameters follows them. For i = 25, pan is (4 - 10) / 10 = -0.6.
                // The five effect toggles follow the low five bits of i, so every 32 iterations
                // cover every combination.
                engine.settings.volume = -(i % 40);
                engine.settings.pan = (i % 21 - 10) / 10.0f;
                engine.settings.filterType = i % 3;
                engine.settings.filterCutoff = (i % 100) / 100.0f;
                engine.settings.lfoShape = i % 5;
                engine.settings.lfoTarget = i % 4;
                engine.settings.lfoDepth = (i % 10) / 10.0f;
                engine.settings.delayEnabled = i % 2;
                engine.settings.chorusEnabled = (i / 2) % 2;
                engine.settings.reverbEnabled = (i / 4) % 2;
                engine.settings.distortionEnabled = (i / 8) % 2;
                engine.settings.cabinetEnabled = (i / 16) % 2;
                engine.updateDerivedParameters();
                {
                    // structureLock keeps the loader from replacing the groups while one is
                    // changed. getGroup can return null, which is checked.
                    std::lock_guard<std::mutex> lock(structureLock);
                    if (MGroup* group = engine.getGroup(i % 3))
                    {
                        group->settings.attackScale = 0.5f + (i % 3);
                        group->settings.gain = -(i % 10);
                        group->updateZoneCoefficients();
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

    std::thread message(
        [&]
        {
            for (int i = 0; !stop; ++i)
            {
                {
                    std::lock_guard<std::mutex> lock(structureLock);
                    MGroup* group = engine.getGroup(i % 3);
                    // Odd iterations deactivate and even ones activate while the index rotates. So
                    // i = 0 activates group 0, i = 1 deactivates group 1, and i = 3 deactivates
                    // group 0.
                    if (i % 2)
                        engine.deactivateGroup(group);
                    else
                        engine.activateGroup(group);
                    engine.setCurrentGroup(i % 3);
                }
                engine.queueMidiEvent(0x90, 0, 60 + i % 12, 90, MInstrument::nowOffset);
                engine.setPitchBend((i % 11 - 5) / 5.0f);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });

    std::thread loader(
        [&]
        {
            for (int generation = 2; !stop; ++generation)
            {
                {
                    // This is the only thread that takes both locks, always in this order. Every
                    // other thread takes at most one, so no thread waits on another in reverse
                    // order.
                    std::lock_guard<std::mutex> suspended(callbackLock);
                    std::lock_guard<std::mutex> lock(structureLock);
                    rebuildInstrument(engine, path, generation);
                }
                // The 20 ms pause between rebuilds lets the audio thread render blocks.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });

    std::thread instances(
        [&]
        {
            while (!stop)
            {
                // Each pass constructs, configures and destroys a separate engine.
                MInstrument other;
                other.settings.pendingVoiceCount = 4;
                other.settings.pendingBufferFrames = 256;
                other.applyPendingSettings();
                other.createVoices();
            }
        });

    const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
    // The wait ends only when the deadline has passed and 50 blocks have rendered, so a slow
    // machine waits longer.
    while (Clock::now() < deadline || blocks < 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (std::thread* t : {&audio, &host, &message, &loader, &instances})
        t->join();
    EXPECT_GE(blocks.load(), 50);
}
} // namespace
