#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "tests/engine/ZoneTesting.h"
#include "tests/support/PageFaults.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
using trov::test::minorFaultsOfThisThread;

/**
    An engine placed at an offset into memory fresh from the system, as a host's large
    allocation may be: a page that its construction does not write is first mapped by
    whatever writes it next. Playing a note on an in-memory zone over the whole effect chain.
*/
class EngineInFreshPages
{
public:
    EngineInFreshPages(std::size_t offset, const std::string& samplePath)
        : bytes(offset + sizeof(MInstrument)),
          memory(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        engine = new (static_cast<char*>(memory) + offset) MInstrument();
        configure(samplePath);
    }

    ~EngineInFreshPages()
    {
        engine->~MInstrument();
        munmap(memory, bytes);
    }

    EngineInFreshPages(const EngineInFreshPages&) = delete;
    EngineInFreshPages& operator=(const EngineInFreshPages&) = delete;

    MInstrument& get() { return *engine; }

private:
    void configure(const std::string& samplePath)
    {
        engine->settings.pendingStreaming = 0;
        engine->settings.pendingVoiceCount = 8;
        engine->applyPendingSettings();
        engine->createVoices();
        auto zone = zonetest::makeZone(*engine, samplePath, {false, true, 64});
        zone->settings.keyLow = 0;
        zone->settings.keyHigh = 127;
        zone->settings.velocityLow = 0;
        zone->settings.velocityHigh = 127;
        zone->settings.loopMode = LoopMode::Loop;
        zone->validatePoints();
        ASSERT_TRUE(engine->getGroup(0)->addZone(zone.get()));
        zone.release();
        InstrumentSettings& s = engine->settings;
        s.distortionEnabled = 1;
        s.cabinetEnabled = 1;
        s.delayEnabled = 1;
        s.chorusEnabled = 1;
        s.reverbEnabled = 1;
        engine->setSampleRate(48000.0f);
        engine->updateDerivedParameters();
    }

    const std::size_t bytes;
    void* const memory;
    MInstrument* engine = nullptr;
};

/** Blocks with a note each, one of them with more events queued than the queue takes. */
void playNotesAndABurst(MInstrument& engine, std::vector<float*>& channels)
{
    constexpr int blockSize = 256;
    constexpr int blocks = 40;
    constexpr int burstBlock = 20;
    for (int block = 0; block < blocks; ++block)
    {
        engine.queueMidiEvent(0x90, 0, static_cast<std::uint8_t>(40 + block), 100, block % 64);
        if (block == burstBlock)
            for (int i = 0; i < 5000; ++i)
                engine.queueMidiEvent(0x80, 0, 0, 0, i % blockSize);
        engine.render(channels.data(), static_cast<std::int32_t>(channels.size()), blockSize);
    }
}
} // namespace

// Whatever the audio thread writes of a prepared engine is resident already: the values every
// voice reads at each sample, the queues of MIDI events at their fullest, the effect chain.
// The engine sits at several offsets into its pages, so that its layout cannot hide a page
// written first by the audio thread. Another engine plays first on the same thread: the code
// and the thread's stack are mapped then, and only the prepared engines' memory is counted.
TEST(EnginePageFaults, PreparedEngineTakesNoPageFaultsWhileItRenders)
{
    if (!trov::test::pageFaultsAreCountable)
        GTEST_SKIP() << trov::test::uncountablePageFaults;
    zonetest::TempFolder folder;
    const std::string sample = folder.write("loop.wav", zonetest::rampWav(8000, 2, {{1000, 7000}}));
    EngineInFreshPages warmUp(0, sample);
    std::vector<std::unique_ptr<EngineInFreshPages>> engines;
    for (std::size_t offset = 0; offset < 4096; offset += 512)
        engines.push_back(std::make_unique<EngineInFreshPages>(offset, sample));

    std::vector<std::vector<float>> output(4, std::vector<float>(256));
    std::vector<float*> channels;
    for (auto& channel : output)
        channels.push_back(channel.data());
    std::vector<long> faults(engines.size(), -1);
    std::thread rendering(
        [&]
        {
            playNotesAndABurst(warmUp.get(), channels);
            for (std::size_t i = 0; i < engines.size(); ++i)
            {
                const long before = minorFaultsOfThisThread();
                playNotesAndABurst(engines[i]->get(), channels);
                faults[i] = minorFaultsOfThisThread() - before;
            }
        });
    rendering.join();
    for (std::size_t i = 0; i < engines.size(); ++i)
        EXPECT_EQ(faults[i], 0) << "engine at offset " << i * 512;
}
