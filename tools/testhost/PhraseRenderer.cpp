#include "PhraseRenderer.h"

#include "OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double tailSeconds = 1.5;
constexpr int wavBits = 24;

struct Note
{
    int number;
    double start;
    double length;
};

// C major arpeggio up and down, then the chord held long enough to hear its sustain. Each
// note ends before the next note of its pitch starts: a note-off releases every sounding note
// of that pitch, so an overlap would cut the later note short.
const Note phrase[] = {
    {60, 0.0, 0.24},  {64, 0.25, 0.24}, {67, 0.5, 0.24}, {72, 0.75, 0.24}, {67, 1.0, 0.24},
    {64, 1.25, 0.24}, {60, 1.5, 2.0},   {64, 1.5, 2.0},  {67, 1.5, 2.0},
};

juce::MidiBuffer eventsForBlock(juce::int64 blockStart, int numSamples)
{
    juce::MidiBuffer midi;
    auto addIfInBlock = [&](const juce::MidiMessage& message, double seconds)
    {
        const auto sample = static_cast<juce::int64>(seconds * sampleRate);
        if (sample >= blockStart && sample < blockStart + numSamples)
            midi.addEvent(message, static_cast<int>(sample - blockStart));
    };
    for (const auto& note : phrase)
    {
        addIfInBlock(juce::MidiMessage::noteOn(1, note.number, (juce::uint8)100), note.start);
        addIfInBlock(juce::MidiMessage::noteOff(1, note.number), note.start + note.length);
    }
    return midi;
}
} // namespace

juce::AudioBuffer<float> renderPhrase(juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay(sampleRate, blockSize);
    double end = 0.0;
    for (const auto& note : phrase)
        end = juce::jmax(end, note.start + note.length);
    const auto totalSamples = static_cast<int>((end + tailSeconds) * sampleRate);

    juce::AudioBuffer<float> firstPair(2, totalSamples);
    juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
    for (int position = 0; position < totalSamples; position += blockSize)
    {
        const int numSamples = juce::jmin(blockSize, totalSamples - position);
        buffer.setSize(buffer.getNumChannels(), numSamples, false, false, true);
        auto midi = eventsForBlock(position, numSamples);
        plugin.processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            firstPair.copyFrom(channel, position, buffer, channel, 0, numSamples);
    }
    plugin.releaseResources();
    return firstPair;
}

bool isSilent(const juce::AudioBuffer<float>& phrase)
{
    // Below one step nothing is heard, whichever way the writer rounds it.
    constexpr float step = 1.0f / static_cast<float>(1 << (wavBits - 1));
    return phrase.getMagnitude(0, phrase.getNumSamples()) < step;
}

juce::String writePhraseToWav(const juce::AudioBuffer<float>& phrase, const juce::File& output)
{
    juce::String error;
    std::unique_ptr<juce::FileOutputStream> stream = createOutputFile(output, error);
    if (stream == nullptr)
        return error;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, 2, wavBits, {}, 0));
    if (writer == nullptr)
        error = "cannot write " + output.getFullPathName() + ": no WAV writer for the phrase";
    else
    {
        stream.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer(phrase, 0, phrase.getNumSamples()))
            error = "cannot write " + output.getFullPathName() + ": writing the samples failed";
        writer.reset();
    }
    // A file cut short is no phrase: none is left behind.
    if (error.isNotEmpty())
    {
        stream.reset();
        output.deleteFile();
    }
    return error;
}
