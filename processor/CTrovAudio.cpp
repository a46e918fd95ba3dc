#include "processor/CTrov.h"

#include "platform/ZeroedPages.h"

#include <cmath>

namespace
{
constexpr double defaultTempo = 120.0;
constexpr int maximumShortMessageBytes = 3;

bool isMirroredToEditor(std::uint8_t status)
{
    const int type = status & 0xF0;
    return type == 0x80 || type == 0x90 || type == 0xB0 || type == 0xE0;
}

} // namespace

void CTrov::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    spareOutputs.setSize(maximumChannels, juce::jmax(1, maximumExpectedSamplesPerBlock), false,
                         false, true);
    // The engine clears every spare channel at each block: written here first, so that the
    // audio thread never waits for the system to map a page of them.
    for (int channel = 0; channel < spareOutputs.getNumChannels(); ++channel)
        trov::mapForWriting(spareOutputs.getWritePointer(channel),
                            sizeof(float) * static_cast<std::size_t>(spareOutputs.getNumSamples()));
    // The host renders nothing while it prepares, whichever thread it prepares on: this call
    // may wait and have the effect lines resized, now or by the engine's holder.
    pendingSampleRate.post(static_cast<float>(sampleRate));
    engineLock.postAndServe(sampleRateRequest);
}

void CTrov::releaseResources()
{
    // JUCE's VST2 client never calls reset: a host that suspends the plug-in to stop it
    // expects its notes to end as they do when a VST3 host stops processing.
    reset();
}

void CTrov::reset()
{
    engineLock.post(voiceReleaseRequest);
}

void CTrov::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    engineLock.noteAudioThread();
    const juce::ScopedNoDenormals noDenormals;
    const bool realtime = !isNonRealtime();
    // Host MIDI is shown on the editor's keys and controls; the editor takes it from the queue.
    const bool mirror = realtime && editorAttached.load(std::memory_order_relaxed);

    for (const auto event : midiMessages)
    {
        if (event.numBytes > maximumShortMessageBytes || event.numBytes < 1)
            continue;
        const std::uint8_t status = event.data[0];
        const std::uint8_t data1 = event.numBytes > 1 ? event.data[1] : 0;
        const std::uint8_t data2 = event.numBytes > 2 ? event.data[2] : 0;
        if (mirror && isMirroredToEditor(status))
            editorMidi.push(status, data1, data2);
        engine.queueMidiEventFromAudioThread(static_cast<std::uint8_t>(status & 0xF0),
                                             static_cast<std::uint8_t>(status & 0x0F), data1, data2,
                                             event.samplePosition);
    }
    midiMessages.clear();

    updateTempo();

    float* pairChannels[maximumChannels];
    bool reachesHost[maximumChannels];
    const int numSamples = mapOutputPairs(buffer, pairChannels, reachesHost);
    engine.render(pairChannels, maximumChannels, numSamples);
    if (engine.groupSettingChanges.takeChange())
        engineLock.post(groupReadingRequest);

    if (realtime)
        raiseMeterPeaks(pairChannels, reachesHost, numSamples);
}

int CTrov::mapOutputPairs(juce::AudioBuffer<float>& buffer, float** pairChannels, bool* reachesHost)
{
    const int numSamples = buffer.getNumSamples();
    if (spareOutputs.getNumSamples() < numSamples)
        // Only when a host exceeds the block size it announced.
        spareOutputs.setSize(maximumChannels, numSamples, false, false, true);

    // Pair p always renders into bus p: a disabled bus takes none of the host's channels, a
    // mono one only the left, and what the host does not take goes to spare channels.
    const int hostChannels = buffer.getNumChannels();
    const int busCount = getBusCount(false);
    int nextHostChannel = 0;
    for (int pair = 0; pair < numOutputPairs; ++pair)
    {
        const int width = pair < busCount ? getChannelCountOfBus(false, pair) : 0;
        for (int side = 0; side < 2; ++side)
        {
            const int channel = pair * 2 + side;
            const int hostChannel = nextHostChannel + side;
            reachesHost[channel] = side < width && hostChannel < hostChannels;
            pairChannels[channel] = reachesHost[channel] ? buffer.getWritePointer(hostChannel)
                                                         : spareOutputs.getWritePointer(channel);
        }
        nextHostChannel += width;
    }
    for (int channel = nextHostChannel; channel < hostChannels; ++channel)
        buffer.clear(channel, 0, numSamples);
    return numSamples;
}

void CTrov::updateTempo()
{
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return;
    const auto position = hostPlayHead->getPosition();
    if (!position.hasValue())
        return;

    // Hosts pass what they like through JUCE 7: keep the tempo and the denominator usable.
    double bpm = position->getBpm().orFallback(defaultTempo);
    if (!std::isfinite(bpm))
        bpm = defaultTempo;
    bpm = juce::jmax(1.0, bpm);
    const auto signature =
        position->getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature{4, 4});
    engine.setTempo(static_cast<float>(bpm), juce::jmax(1, signature.denominator));
}
