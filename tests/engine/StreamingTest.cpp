#include "engine/MDSVoice.h"
#include "engine/StreamReader.h"
#include "tests/engine/EngineTesting.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace
{
// A mono 16-bit sample whose every frame holds a different value, with a forward loop.
trov::test::Bytes patternWav(std::uint32_t frames)
{
    trov::test::PcmWav wav;
    wav.format.channels = 2;
    wav.format.bitsPerSample = 16;
    for (std::uint32_t f = 0; f < frames; ++f)
    {
        wav.samples.push_back(static_cast<std::int32_t>(std::lround(20000.0 * std::sin(f * 0.37))));
        wav.samples.push_back(static_cast<std::int32_t>(f % 30000));
    }
    return trov::test::makePcmWav(wav);
}

struct Instrument
{
    Instrument(bool streaming, std::int32_t bufferFrames, std::int32_t voiceCount = 4)
    {
        engine.settings.pendingStreaming = streaming ? 1 : 0;
        engine.settings.pendingBufferFrames = bufferFrames;
        engine.settings.pendingVoiceCount = voiceCount;
        engine.applyPendingSettings();
        engine.createVoices();
        for (int i = 0; i < engine.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<MDSVoice*>(engine.getVoice(i)))
                voice->setServedSynchronously(true);
    }

    void addZone(const std::string& path, std::uint64_t loopStart, std::uint64_t loopEnd,
                 std::int32_t bufferFrames, std::int32_t loopMode = LoopMode::Loop)
    {
        auto zone =
            zonetest::makeZone(engine, path, {engine.settings.streaming != 0, true, bufferFrames});
        ASSERT_TRUE(zone->isOpened());
        zone->settings.keyLow = 0;
        zone->settings.keyHigh = 127;
        zone->settings.velocityHigh = 127;
        zone->settings.rootKey = 60;
        zone->settings.loopMode = loopMode;
        zone->settings.loopStart = loopStart;
        zone->settings.loopEnd = loopEnd;
        zone->validatePoints();
        ASSERT_TRUE(engine.getGroup(0)->addZone(zone.get()));
        zone.release();
    }

    std::vector<float> render(int samples)
    {
        std::vector<float> left(samples), right(samples), both;
        float* channels[2] = {left.data(), right.data()};
        engine.render(channels, 2, samples);
        for (int i = 0; i < samples; ++i)
        {
            both.push_back(left[i]);
            both.push_back(right[i]);
        }
        return both;
    }

    MInstrument engine;
};

class Streaming : public ::testing::TestWithParam<int>
{
protected:
    zonetest::TempFolder folder;
};

TEST_P(Streaming, RendersTheSameSamplesAsMemory)
{
    const std::int32_t bufferFrames = GetParam();
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    Instrument streamed(true, bufferFrames), inMemory(false, bufferFrames);
    streamed.addZone(path, 1000, 2500, bufferFrames);
    inMemory.addZone(path, 1000, 2500, bufferFrames);

    // The root key steps one frame per sample, an octave up two: both land on whole frames,
    // where streamed and in-memory playback must agree exactly, across many half crossings
    // and loop passes.
    for (int note : {60, 72})
    {
        for (Instrument* instrument : {&streamed, &inMemory})
            instrument->engine.queueMidiEvent(0x90, 0, note, 127, 0);
        for (int block = 0; block < 40; ++block)
        {
            const auto expected = inMemory.render(256);
            const auto actual = streamed.render(256);
            ASSERT_EQ(actual, expected) << "note " << note << ", block " << block;
        }
        for (Instrument* instrument : {&streamed, &inMemory})
        {
            instrument->engine.queueMidiEvent(0x80, 0, note, 0, 0);
            instrument->render(4096);
        }
    }
}

TEST_P(Streaming, InterpolatesAcrossHalvesLikeMemory)
{
    // Without a loop the stream is the file itself, so even between frames, where the voice
    // interpolates across the end of one half into the next, both must agree exactly.
    const std::int32_t bufferFrames = GetParam();
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    Instrument streamed(true, bufferFrames), inMemory(false, bufferFrames);
    streamed.addZone(path, 0, 2999, bufferFrames, LoopMode::PlayToEnd);
    inMemory.addZone(path, 0, 2999, bufferFrames, LoopMode::PlayToEnd);
    for (int quality : {0, 1, 2})
    {
        for (Instrument* instrument : {&streamed, &inMemory})
        {
            instrument->engine.settings.interpolationQuality = quality;
            instrument->engine.queueMidiEvent(0x90, 0, 61, 127, 0);
        }
        for (int block = 0; block < 12; ++block)
            ASSERT_EQ(streamed.render(256), inMemory.render(256))
                << "quality " << quality << ", block " << block;
    }
}

TEST_P(Streaming, ANoteThatTakesTheVoiceOverStreamsFromItsOwnStart)
{
    // One voice, so every note takes over the voice the note before played through many
    // halves. A voice carries what its runs learnt about the stream (the half it tests for
    // next, the part's frames) from run to run; each new note must start its stream afresh.
    const std::int32_t bufferFrames = GetParam();
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    Instrument streamed(true, bufferFrames, 1), inMemory(false, bufferFrames, 1);
    streamed.addZone(path, 1000, 2500, bufferFrames);
    inMemory.addZone(path, 1000, 2500, bufferFrames);
    const struct
    {
        std::uint8_t status;
        std::uint8_t note;
        int blocks;
    } script[] = {{0x90, 60, 24}, {0x80, 60, 24}, {0x90, 72, 24}, {0x80, 72, 24}, {0x90, 60, 24}};
    for (const auto& step : script)
    {
        for (Instrument* instrument : {&streamed, &inMemory})
            instrument->engine.queueMidiEvent(step.status, 0, step.note, 127, 37);
        for (int block = 0; block < step.blocks; ++block)
            ASSERT_EQ(streamed.render(200), inMemory.render(200))
                << "note " << int{step.note} << ", block " << block;
    }
    EXPECT_EQ(countStreamUnderruns(streamed.engine), 0u);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, Streaming, ::testing::Values(64, 100, 1024),
                         ::testing::PrintToStringParamName());

TEST(StreamingVoice, RequestsFollowTheHalves)
{
    zonetest::TempFolder folder;
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    Instrument streamed(true, 64);
    streamed.addZone(path, 1000, 2500, 64);
    auto* voice = dynamic_cast<MDSVoice*>(streamed.engine.getVoice(0));
    ASSERT_NE(voice, nullptr);
    voice->setServedSynchronously(false);
    unregisterThreadClient(&streamed.engine); // count requests without the thread serving them

    streamed.engine.queueMidiEvent(0x90, 0, 60, 127, 0);
    streamed.render(1);
    EXPECT_EQ(voice->getPendingRequests(), 1); // both halves at the start
    EXPECT_EQ(voice->getCurrentHalf(), -1);
    streamed.render(64);
    EXPECT_EQ(voice->getCurrentHalf(), 0);
    EXPECT_EQ(voice->getPendingRequests(), 1); // leaving the preload requests nothing
    streamed.render(64);
    EXPECT_EQ(voice->getCurrentHalf(), 1);
    EXPECT_EQ(voice->getPendingRequests(), 2); // half 0 was left: refill it

    voice->serviceStream(); // one request per service
    EXPECT_EQ(voice->getPendingRequests(), 1);
    voice->serviceStream();
    EXPECT_EQ(voice->getPendingRequests(), 0);
}

TEST(StreamingVoice, ARestartKeepsItsOwnRequest)
{
    zonetest::TempFolder folder;
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    Instrument streamed(true, 64);
    streamed.addZone(path, 1000, 2500, 64);
    auto* voice = dynamic_cast<MDSVoice*>(streamed.engine.getVoice(0));
    voice->setServedSynchronously(false);
    unregisterThreadClient(&streamed.engine);
    streamed.engine.queueMidiEvent(0x90, 0, 60, 127, 0);
    streamed.render(200);
    voice->finish();
    streamed.engine.queueMidiEvent(0x90, 0, 64, 127, 0);
    streamed.render(1);
    // The old note's requests are dropped; the new note asks for both halves once.
    EXPECT_EQ(voice->getPendingRequests(), 1);
}

/** A stretch of interleaved output that is silent throughout. */
bool silent(const std::vector<float>& samples)
{
    for (float value : samples)
        if (value != 0.0f)
            return false;
    return true;
}

TEST(StreamingVoice, AHeldBackStreamingThreadCostsCountedSilenceAndTheStreamGoesOnInOrder)
{
    // The streaming thread is kept from serving the instrument, so no fill arrives while the
    // note plays through its preload and three halves; then the requests are served at once.
    // At the root key every position is a whole frame, so each output sample is one frame.
    zonetest::TempFolder folder;
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    Instrument streamed(true, 64), inMemory(false, 64);
    streamed.addZone(path, 1000, 2500, 64);
    inMemory.addZone(path, 1000, 2500, 64);
    auto* voice = dynamic_cast<MDSVoice*>(streamed.engine.getVoice(0));
    voice->setServedSynchronously(false);
    unregisterThreadClient(&streamed.engine);
    for (Instrument* instrument : {&streamed, &inMemory})
        instrument->engine.queueMidiEvent(0x90, 0, 60, 127, 0);

    EXPECT_EQ(streamed.render(64), inMemory.render(64)); // the preload is in memory
    for (int part = 0; part < 2; ++part)
    {
        const auto played = streamed.render(64);
        inMemory.render(64);
        EXPECT_TRUE(silent(played)) << "part " << part; // never stale frames
    }
    EXPECT_TRUE(silent(streamed.render(16)));
    inMemory.render(16);
    EXPECT_EQ(countStreamUnderruns(streamed.engine), 3u); // once per part, however long
    EXPECT_EQ(voice->getPendingRequests(), 3);

    // The start and the two halves left: each request fills the next part in order, so the
    // part the voice is in (part 2, in half 0) and the one after it are there.
    for (int i = 0; i < 3; ++i)
        voice->serviceStream();
    EXPECT_EQ(voice->getPendingRequests(), 0);
    voice->setServedSynchronously(true);
    for (int block = 0; block < 6; ++block)
        ASSERT_EQ(streamed.render(48), inMemory.render(48)) << "block " << block;
    EXPECT_EQ(countStreamUnderruns(streamed.engine), 3u);
}

TEST(StreamingVoice, TheStreamingThreadIsWokenForEveryRefillOfALongNote)
{
    // The real streaming thread serves the voice. Voices only mark a refill as due; the
    // instrument wakes the thread once the run is rendered. After each block the test gives
    // the thread time to serve what is pending, so a refill whose wake-up never came shows as
    // a part that is not there: an underrun, and silence where the sample plays.
    zonetest::TempFolder folder;
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    constexpr std::int32_t half = 256;
    Instrument streamed(true, half), inMemory(false, half);
    streamed.addZone(path, 1000, 2500, half);
    inMemory.addZone(path, 1000, 2500, half);
    auto* voice = dynamic_cast<MDSVoice*>(streamed.engine.getVoice(0));
    ASSERT_NE(voice, nullptr);
    voice->setServedSynchronously(false);
    for (Instrument* instrument : {&streamed, &inMemory})
        instrument->engine.queueMidiEvent(0x90, 0, 72, 127, 0); // whole frames: exact

    const auto waitUntilServed = [voice]
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (voice->getPendingRequests() > 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int block = 0; block < 60; ++block) // through about 46 halves
    {
        ASSERT_EQ(streamed.render(100), inMemory.render(100)) << "block " << block;
        waitUntilServed();
    }
    EXPECT_EQ(countStreamUnderruns(streamed.engine), 0u);
}

TEST(StreamingVoice, AMissingPartIsCountedOnceAtAnyPitch)
{
    // Between frames a read takes frames of the current part and, at its end, of the next:
    // with the streaming thread held back both are missing, and each must count once.
    zonetest::TempFolder folder;
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    constexpr std::int32_t half = 64;
    Instrument streamed(true, half);
    streamed.addZone(path, 1000, 2500, half);
    auto* voice = dynamic_cast<MDSVoice*>(streamed.engine.getVoice(0));
    ASSERT_NE(voice, nullptr);
    voice->setServedSynchronously(false);
    unregisterThreadClient(&streamed.engine);
    streamed.engine.queueMidiEvent(0x90, 0, 61, 127, 0); // between frames at every sample

    int checked = 0;
    for (int block = 0; block < 40; ++block)
    {
        streamed.render(7);
        const double position = voice->getStreamPosition();
        const auto inPart = static_cast<std::int64_t>(position) % half;
        // Mid-part, the next part has not been read yet: parts 0 .. current are missing.
        if (position < 2 * half || inPart < 8 || inPart > half - 8)
            continue;
        const std::int64_t current = static_cast<std::int64_t>(position) / half - 1;
        EXPECT_EQ(countStreamUnderruns(streamed.engine), static_cast<std::uint64_t>(current + 1))
            << "at stream position " << position;
        ++checked;
    }
    EXPECT_GT(checked, 3);
}

TEST(StreamingVoice, FillsReadTheSampleFileTheyKeepOpen)
{
    // Blocks are read through a reader the voice keeps open from its first fill on, not by
    // opening the file again for each: the stream plays on when the file goes meanwhile.
    zonetest::TempFolder folder;
    const std::string path = folder.write("pattern.wav", patternWav(3000));
    Instrument streamed(true, 64), inMemory(false, 64);
    streamed.addZone(path, 1000, 2500, 64);
    inMemory.addZone(path, 1000, 2500, 64);
    const int openBefore = StreamReader::openFileCount();
    for (Instrument* instrument : {&streamed, &inMemory})
        instrument->engine.queueMidiEvent(0x90, 0, 60, 127, 0);
    ASSERT_EQ(streamed.render(32), inMemory.render(32));
    EXPECT_EQ(StreamReader::openFileCount(), openBefore + 1);

    std::filesystem::remove(path);
    for (int block = 0; block < 20; ++block)
        ASSERT_EQ(streamed.render(100), inMemory.render(100)) << "block " << block;

    // A new instrument configuration of the same kind keeps the voices but lets the file go.
    streamed.engine.createVoices();
    EXPECT_EQ(StreamReader::openFileCount(), openBefore);
}
} // namespace
