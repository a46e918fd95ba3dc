/*
 * Tests one plug-in build through JUCE's VST2 or VST3 hosting: its identity, buses, parameters,
 * programs, audio routing, state round trips and behaviour on malformed state. checkHostedPlugin
 * creates a single instance with createPlugin and runs the checks on it in a fixed order. Each
 * check reports through CheckLog, which prints ok or FAILED and counts failures. Most checks share
 * the helpers at the end, which render blocks, pump the message loop and read the plug-in's state
 * chunk. Waits poll that chunk for the absolute path of the loaded instrument, because loads
 * finish in the background.
 */
#include "HostChecks.h"

#include "RestoreChecks.h"

#include "engine/MInstrument.h"
#include "processor/TextConversion.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <string_view>
#include <thread>

namespace
{
// Every instance made here, by createPlugin and by checkState's fresh one, is created at this rate
// with the shared blockSize.
constexpr double sampleRate = 48000.0;
// Largest gap allowed in differingParameters between a normalised value that is read back and the
// one expected.
constexpr float tolerance = 1e-4f;
// Sixteen stereo outputs: checkBuses expects 2 × 16 = 32 channels, and pairPeaksForNote returns
// one peak per pair.
constexpr int numOutputBuses = 16;

// One expected parameter. Minimum, maximum and default are in the units of the text the host
// shows, and they are compared only through VST3.
struct ParameterRow
{
    const char* name;
    float minimum;
    float maximum;
    float defaultValue; // plain
    const char* label;
};

// Host order. Group N's seven follow the effects for N = 1 to 10.
const ParameterRow instrumentAndEffectRows[] = {
    {"Gain", -60, 6, 0, "dB"},          {"Pan", -1, 1, 0, ""},
    {"Glide Time", 0, 1, 0, "s"},       {"Filter Cutoff Frequency", 0, 1, 1, ""},
    {"LFO Rate", 0.001f, 20, 1, "hz"},  {"LFO Depth", 0, 1, 1, ""},
    {"Distortion Enable", 0, 1, 0, ""}, {"Distortion Drive", 0, 1, 0, ""},
    {"Distortion Gain", 0, 1, 0, ""},   {"Distortion Mix", 0, 1, 0, ""},
    {"Delay Enable", 0, 1, 0, ""},      {"Delay Time", 0, 8, 0, "s"},
    {"Delay Feedback", 0, 1, 0, ""},    {"Delay Mix", 0, 1, 0, ""},
    {"Chorus Enable", 0, 1, 0, ""},     {"Chorus Mod", 0, 1, 0, ""},
    {"Chorus Frequency", 0, 1, 0, ""},  {"Chorus Mix", 0, 1, 0, ""},
    {"Reverb Enable", 0, 1, 0, ""},     {"Reverb Size", 0, 1, 0, ""},
    {"Reverb Damping", 0, 1, 0, ""},    {"Reverb Width", 0, 1, 0, ""},
    {"Reverb Mix", 0, 1, 0, ""},
};
// Seven per-group rows, which expectedParameters appends ten times after the 23 instrument and
// effect rows.
const ParameterRow groupRows[] = {
    {"Gain", -60, 6, 0, "dB"}, {"Pan", -1, 1, 0, ""},  {"Tune", -12, 12, 0, "semitone"},
    {"Attack", 0, 2, 1, ""},   {"Decay", 0, 2, 1, ""}, {"Sustain", 0, 2, 1, ""},
    {"Release", 0, 2, 1, ""},
};

// Builds the expected list in host order and fills names in parallel, so rows[i] and names[i] both
// describe parameter i. Group rows keep their bare names in rows; only names carries the "Group N
// " prefix. Example: Group 2 Tune sits at 23 + 7 × 1 + 2 = 32. The total is 23 + 70 = 93 rows.
std::vector<ParameterRow> expectedParameters(std::vector<std::string>& names)
{
    std::vector<ParameterRow> rows(std::begin(instrumentAndEffectRows),
                                   std::end(instrumentAndEffectRows));
    for (const auto& row : rows)
        names.emplace_back(row.name);
    for (int n = 1; n <= 10; ++n)
        for (const auto& row : groupRows)
        {
            rows.push_back(row);
            names.push_back("Group " + std::to_string(n) + " " + row.name);
        }
    return rows;
}

// Switches are recognised by name alone, which gives the four rows ending in Enable. Their text at
// 0 and 1 is not compared as a number; checkParameters only requires their default to be 0.
bool isOnOff(const ParameterRow& row)
{
    return juce::String(row.name).endsWith("Enable");
}

void checkIdentity(CheckLog& log, const juce::PluginDescription& description, bool isVst3)
{
    log.line("  name \"" + description.name + "\", manufacturer \"" + description.manufacturerName +
             "\", version \"" + description.version + "\", category \"" + description.category +
             "\"");
    // JUCE's VST2 hosting names a plug-in after its file and keeps the effect's own name as
    // the descriptive name, and it shows the version code with four parts.
    const juce::String name = isVst3 ? description.name : description.descriptiveName;
    log.check(name == "Wobbet Kit", "name \"" + name + "\"");
    log.check(description.manufacturerName == "Velmorra", "manufacturer");
    log.check(description.version == "2.9.3" || description.version == "2.9.3.0", "version");
    log.check(description.isInstrument, "is an instrument");
    // Only the VST3 description is checked for a sub-category.
    if (isVst3)
        log.check(description.category.contains("Instrument"), "VST3 sub-category Instrument");
}

// Reads the bus layout the instance reports, then asks whether main-output layouts other than
// stereo are accepted.
void checkBuses(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3)
{
    log.check(plugin.getBusCount(true) == 0, "no input buses");
    log.check(plugin.getBusCount(false) == numOutputBuses, "sixteen output buses");
    bool allStereo = true;
    bool namesInOrder = true;
    for (int bus = 0; bus < plugin.getBusCount(false); ++bus)
    {
        allStereo = allStereo && plugin.getChannelCountOfBus(false, bus) == 2;
        namesInOrder = namesInOrder &&
                       plugin.getBus(false, bus)->getName() == "Output " + juce::String(bus + 1);
    }
    log.check(allStereo, "every output is stereo");
    // VST2 has no buses: JUCE's hosting names them itself, and the pin labels carry ours.
    if (isVst3)
        log.check(namesInOrder, "outputs named Output 1 to Output 16");
    log.check(plugin.getTotalNumOutputChannels() == 2 * numOutputBuses, "32 output channels");

    // Copies the current layout and replaces only bus 0. Each probe then differs from the reported
    // layout in the main output alone, and the other fifteen buses stay as reported.
    auto layoutWithMain = [&](const juce::AudioChannelSet& main)
    {
        auto layout = plugin.getBusesLayout();
        layout.outputBuses.getReference(0) = main;
        return layout;
    };
    log.check(!plugin.checkBusesLayoutSupported(layoutWithMain(juce::AudioChannelSet::mono())),
              "a mono main output is refused");
    log.check(
        !plugin.checkBusesLayoutSupported(layoutWithMain(juce::AudioChannelSet::create5point1())),
        "a 5.1 main output is refused");
    log.check(plugin.checkBusesLayoutSupported(layoutWithMain(juce::AudioChannelSet::stereo())),
              "the stereo layout is accepted");
}

void checkParameters(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3)
{
    std::vector<std::string> names;
    const auto rows = expectedParameters(names);
    const auto& parameters = plugin.getParameters();
    log.line("  " + juce::String(parameters.size()) + " parameters reported");
    // JUCE's VST3 client adds a bypass and a program parameter of its own after ours.
    log.check(isVst3 ? parameters.size() >= numParameters : parameters.size() == numParameters,
              "93 parameters of our own");
    // With fewer than 93 parameters the indexing below would run past the array, so the
    // per-parameter table is skipped.
    if (parameters.size() < numParameters)
        return;

    int mismatches = 0;
    std::cout << "  #   name                          label     min        max        default\n";
    for (int i = 0; i < numParameters; ++i)
    {
        auto* p = parameters[i];
        const auto& row = rows[static_cast<std::size_t>(i)];
        // The name is compared for both formats, read with getName's 64-character limit.
        bool ok = p->getName(64) == juce::String(names[static_cast<std::size_t>(i)]);
        juce::String minimum = "-", maximum = "-", defaultText = "-";
        if (isVst3)
        {
            // Through VST3 a host reads the label, the default and the text of any value.
            minimum = p->getText(0.0f, 32);
            maximum = p->getText(1.0f, 32);
            defaultText = p->getText(p->getDefaultValue(), 32);
            ok = ok && p->getLabel() == juce::String(row.label);
            // Each numeric text must parse to within 1e-3 of the table's plain value. Example:
            // Gain must read -60 at 0, 6 at 1 and 0 at its default.
            if (!isOnOff(row))
                ok = ok && std::abs(minimum.getFloatValue() - row.minimum) < 1e-3f &&
                     std::abs(maximum.getFloatValue() - row.maximum) < 1e-3f &&
                     std::abs(defaultText.getFloatValue() - row.defaultValue) < 1e-3f;
            else
                ok = ok && p->getDefaultValue() == 0.0f;
        }
        // A mismatch is counted, but the row is still printed with the expected name appended, so
        // the table shows every wrong row at once.
        if (!ok)
            ++mismatches;
        std::cout << "  " << juce::String(i).paddedRight(' ', 4)
                  << p->getName(64).paddedRight(' ', 30) << p->getLabel().paddedRight(' ', 10)
                  << minimum.paddedRight(' ', 11) << maximum.paddedRight(' ', 11) << defaultText
                  << (ok ? "" : "   <-- expected ")
                  << (ok ? "" : names[static_cast<std::size_t>(i)]) << "\n";
    }
    log.check(mismatches == 0, "every parameter's name, order" +
                                   juce::String(isVst3 ? ", label, range and default" : ""));
}

void checkPrograms(CheckLog& log, juce::AudioPluginInstance& plugin)
{
    // The comparison is exact in count and order: six names, with Piano Two ahead of Piano Ten,
    // which plain alphabetical order of these names would reverse.
    const juce::StringArray expected = {"Alto",   "Piano Two", "Piano Ten",
                                        "Routed", "Ten Large", "Ten Small"};
    juce::StringArray names;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        names.add(plugin.getProgramName(i));
    log.line("  programs: " + names.joinIntoString(", "));
    log.check(names == expected, "programs from the generated folder in natural order");
}

/** Peak of each output pair while a note plays. */
std::vector<float> pairPeaksForNote(juce::AudioPluginInstance& plugin, int note)
{
    // One entry per stereo pair: 32 channels give 16 peaks.
    const int pairs = plugin.getTotalNumOutputChannels() / 2;
    std::vector<float> peaks(static_cast<std::size_t>(pairs), 0.0f);
    juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    // Forty blocks: a note on at the start of block 0 and a note off at block 20. Only blocks 0 to
    // 19 count toward the peaks; the last twenty render the release without measuring it. Each
    // pair's peak is the larger magnitude of its two channels.
    for (int block = 0; block < 40; ++block)
    {
        midi.clear();
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8)110), 0);
        if (block == 20)
            midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
        plugin.processBlock(buffer, midi);
        if (block >= 20)
            continue;
        for (int pair = 0; pair < pairs; ++pair)
            peaks[static_cast<std::size_t>(pair)] = juce::jmax(
                peaks[static_cast<std::size_t>(pair)], buffer.getMagnitude(pair * 2, 0, blockSize),
                buffer.getMagnitude(pair * 2 + 1, 0, blockSize));
    }
    return peaks;
}

/** Peak of the first pair in a block whose first sample starts a note; the next block ends it. */
float peakOfBlockStartingNote(juce::AudioPluginInstance& plugin, int note)
{
    // Measures the first pair only, and only in the very block whose sample 0 carries the note on.
    // The second block ends the note before the caller measures anything else.
    juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8)110), 0);
    plugin.processBlock(buffer, midi);
    const float peak =
        juce::jmax(buffer.getMagnitude(0, 0, blockSize), buffer.getMagnitude(1, 0, blockSize));
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
    plugin.processBlock(buffer, midi);
    return peak;
}

void checkPlaying(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3)
{
    // Index 3 is Routed in the expected program list.
    plugin.setCurrentProgram(3);
    log.check(waitForInstrument(plugin, isVst3, "Routed.pnq"), "a program change loads \"Routed\"");
    constexpr float audible = 1e-3f;
    constexpr float silent = 1e-6f;
    // The load's controller resets, taking effect with it, must not hold back the first note.
    log.check(peakOfBlockStartingNote(plugin, 60) > audible,
              "the first block after a load sounds the note it starts");
    const auto low = pairPeaksForNote(plugin, 60);
    const auto high = pairPeaksForNote(plugin, 72);
    log.line("  note 60: pair 1 peak " + juce::String(low[0]) + ", pair 2 peak " +
             juce::String(low[1]) + "; note 72: pair 1 peak " + juce::String(high[0]) +
             ", pair 2 peak " + juce::String(high[1]));
    // Example: note 60 must peak above 1e-3 on pair 1 while pair 2 stays below 1e-6, and note 72
    // must do the reverse.
    log.check(low[0] > audible && low[1] < silent, "a note sounds on the first pair only");
    log.check(high[1] > audible && high[0] < silent,
              "a group routed to the second pair sounds there");
}

void checkProgramChangesWhileAudioRuns(CheckLog& log, juce::AudioPluginInstance& plugin,
                                       bool isVst3)
{
    // Atomic because the audio thread reads it while this thread clears it.
    std::atomic<bool> running{true};
    // Captures by reference, so it is joined below before anything it uses goes out of scope.
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
            juce::MidiBuffer midi;
            for (int block = 0; running; ++block)
            {
                midi.clear();
                // block % 24 cycles the notes through 48 to 71; no note off is ever sent, so
                // voices keep starting while programs change.
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block % 24, (juce::uint8)100), 0);
                plugin.processBlock(buffer, midi);
                juce::Thread::sleep(2);
            }
        });
    // Four requests 60 ms apart, with messages pumped between them. Only the last, program 2, is
    // waited for below.
    for (int program : {1, 2, 0, 2})
    {
        plugin.setCurrentProgram(program);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    }
    const bool arrived = waitForInstrument(plugin, isVst3, "Piano 10.pnq");
    running = false;
    audio.join();
    log.check(arrived, "program changes load in the background while audio runs");
}

/** How a host hands a raw plug-in chunk to this build. */
juce::MemoryBlock hostChunkFor(const juce::MemoryBlock& pluginChunk, bool isVst3)
{
    if (!isVst3)
        return pluginChunk;
    // JUCE's VST3 hosting keeps the component's own state base-64 encoded in its XML.
    juce::XmlElement state("VST3PluginState");
    // Builds the same VST3PluginState and IComponent shape that pluginChunkOf reads back, so the
    // plug-in receives exactly these bytes.
    state.createNewChildElement("IComponent")->addTextElement(pluginChunk.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(state, result);
    return result;
}

/** How many of the plug-in's parameters differ from the expected values. */
int countMismatches(juce::AudioPluginInstance& plugin, const std::vector<float>& expected)
{
    // After a restore the plug-in reports its state: a switch must read 0 or 1.
    return differingParameters(plugin, expected, SwitchReadsBack::itsState).size();
}

/**
    A host that restores a project reads the parameters back: they must describe the restored
    state, not what the host set before the restore. Only the parameters bound to something
    in the instrument are compared: the 23 instrument-wide ones and those of its two groups.
*/
void checkParametersAfterRestore(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3)
{
    // Silent blocks: notes change the LFO depth (the mod wheel's, here) in the engine, which
    // the state then holds instead of the host's value.
    plugin.setCurrentProgram(3);
    waitForInstrument(plugin, isVst3, "Routed.pnq");
    renderSilence(plugin, 4);
    // The 23 instrument-wide parameters plus the seven of each of the two groups: 23 + 2 × 7 = 37.
    constexpr int boundParameters = 23 + 2 * 7;
    const auto& parameters = plugin.getParameters();
    // Spreads values as 0.137 × i + offset, wrapped into [0, 1). Example: for i = 3 the first pass
    // sets 0.511 and the second 0.011, so most parameters change between passes.
    const auto setAll = [&](float offset)
    {
        for (int i = 0; i < boundParameters; ++i)
            parameters[i]->setValueNotifyingHost(
                std::fmod(0.137f * static_cast<float>(i) + offset, 1.0f));
        // A VST3 plug-in receives the host's changes with the next blocks.
        renderSilence(plugin, 4);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    };
    setAll(0.1f);
    std::vector<float> expected;
    // The expected values are read back rather than taken from the formula, so they already
    // include any rounding the plug-in applies.
    for (int i = 0; i < boundParameters; ++i)
        expected.push_back(parameters[i]->getValue());
    const juce::MemoryBlock saved = stateOf(plugin);
    setAll(0.6f);
    // Counted before the restore to show the second pass really moved the state. The final check
    // needs more than 37 / 2 = 18 changed, that is at least 19.
    const int changed = countMismatches(plugin, expected);
    plugin.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    // The restore is applied on the plug-in's loader thread; a VST3 host hears of the values
    // through the blocks that follow.
    int mismatches = 0;
    // Up to 2000 ms in 20 ms steps, each rendering one silent block and pumping messages, until no
    // bound parameter differs.
    settle(plugin, 2000, 20,
           [&]
           {
               mismatches = countMismatches(plugin, expected);
               return mismatches == 0;
           });
    log.line("  " + juce::String(changed) + " of " + juce::String(boundParameters) +
             " parameters changed before the restore, " + juce::String(mismatches) +
             " differ after it");
    log.check(changed > boundParameters / 2 && mismatches == 0,
              "after a restore the parameters read back the restored values");
}

void checkState(CheckLog& log, juce::AudioPluginFormatManager& formats,
                juce::AudioPluginInstance& plugin, const juce::PluginDescription& description,
                bool isVst3)
{
    // A state that differs from what the instrument file holds.
    plugin.setCurrentProgram(3);
    waitForInstrument(plugin, isVst3, "Routed.pnq");
    plugin.getParameters()[0]->setValueNotifyingHost(0.5f);  // Gain
    plugin.getParameters()[23]->setValueNotifyingHost(0.8f); // Group 1 Gain
    // Taken after those two changes, so the saved state differs from the instrument file's values,
    // and the byte comparison below shows whether the changes survive a restore.
    const juce::MemoryBlock saved = stateOf(plugin);
    juce::String error;
    // A second instance from the same description. It starts from its own default instrument,
    // which is awaited as alto.pnq.
    auto fresh = formats.createPluginInstance(description, sampleRate, blockSize, error);
    log.check(fresh != nullptr, "a fresh instance for the restore");
    if (fresh == nullptr)
        return;
    // JUCE's VST2 hosting, preparing a plug-in without an editor, writes its first
    // parameter back: prepare before the state that is compared.
    fresh->prepareToPlay(sampleRate, blockSize);
    waitForInstrument(*fresh, isVst3, "alto.pnq");
    fresh->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    log.check(waitForInstrument(*fresh, isVst3, "Routed.pnq"),
              "the restored state loads its instrument");
    // Pumps messages for 200 ms before the state is saved again for comparison.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    log.check(sameState(log, stateOf(*fresh), saved),
              "the re-saved state equals the saved one byte for byte");

    // Hostile chunks must change nothing and crash nothing. A few blocks first, so that the
    // state compared is the one the instance plays from.
    renderBlocks(*fresh, 4);
    const juce::MemoryBlock before = stateOf(*fresh);
    // Ten thousand bytes without a single NUL.
    std::string noTerminator(10000, 'x');
    // The path's bytes are invalid UTF-8. The path is NUL-terminated and followed by 600 zero
    // bytes.
    const std::string invalidPath = std::string("/x/\xc0\xaf.pnq") + '\0' + std::string(600, '\0');
    std::string hugeGroupCount = std::string("/nowhere/x.pnq") + '\0' + std::string(600, '\0');
    // The path plus its NUL is 15 bytes, so offsets 607 and 610 fall inside the 600 zero bytes
    // that follow, which occupy indices 15 to 614.
    hugeGroupCount[15 + 592] = '\x7f';
    hugeGroupCount[15 + 595] = '\x7f';
    const struct
    {
        const char* what;
        std::string bytes;
    } hostile[] = {
        {"no terminating zero", noTerminator},
        {"invalid UTF-8 path", invalidPath},
        {"empty path, garbage after", std::string(1, '\0') + std::string(5000, '\xff')},
        {"one byte", std::string(1, 'a')},
    };
    // Each chunk gets the format's own wrapping, then four blocks run so that any change it
    // applied would reach the state. The state must still equal before, byte for byte.
    for (const auto& c : hostile)
    {
        juce::MemoryBlock chunk(c.bytes.data(), c.bytes.size());
        const auto wrapped = hostChunkFor(chunk, isVst3);
        fresh->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
        renderBlocks(*fresh, 4);
        log.check(sameState(log, stateOf(*fresh), before),
                  juce::String("hostile chunk: ") + c.what);
    }
    // A path that fails to load with a group count that no instrument has: requested, not
    // applied, nothing read past the chunk.
    juce::MemoryBlock huge(hugeGroupCount.data(), hugeGroupCount.size());
    const auto wrapped = hostChunkFor(huge, isVst3);
    fresh->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
    // Gives the background load of the unknown path time to be attempted and to fail before the
    // state is compared.
    juce::Thread::sleep(200);
    renderBlocks(*fresh, 4);
    log.check(sameState(log, stateOf(*fresh), before),
              "hostile chunk: group count beyond the chunk");
    // Only the fresh instance is released here; the first one stays with the caller.
    fresh->releaseResources();
}
} // namespace

// Sends a note on at the start of every fourth block and never a note off. Example: blocks 0, 4, 8
// and 12 play notes 60, 64, 68 and 60; the other blocks carry no MIDI.
void renderBlocks(juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        midi.clear();
        if (i % 4 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + i % 12, (juce::uint8)100), 0);
        plugin.processBlock(buffer, midi);
    }
}

// Blocks without MIDI. Callers use them where notes would change engine state, or only to let a
// VST3 plug-in take in the host's changes.
void renderSilence(juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer none;
    for (int block = 0; block < blocks; ++block)
        plugin.processBlock(buffer, none);
}

// Checks done before each step and once after the last. An empty function counts as not done. Each
// step renders one silent block and then pumps messages; for example, 2000 and 20 give 100 steps.
// Returns whether done holds at the end.
bool settle(juce::AudioPluginInstance& plugin, int timeoutMilliseconds, int stepMilliseconds,
            const std::function<bool()>& done)
{
    const auto holds = [&done] { return done && done(); };
    for (int waited = 0; waited < timeoutMilliseconds; waited += stepMilliseconds)
    {
        if (holds())
            return true;
        renderSilence(plugin, 1);
        pump(stepMilliseconds);
    }
    return holds();
}

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Unlike settle, this renders nothing and only pumps messages in 25 ms slices. The condition is
// checked first, so a timeout of 0 still checks once. Example: 100 ms gives checks at 0, 25, 50,
// 75 and 100, and 110 ms adds one at 125.
bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
    constexpr int pollMilliseconds = 25;
    for (int waited = 0; !condition(); waited += pollMilliseconds)
    {
        if (waited >= timeoutMilliseconds)
            return false;
        pump(pollMilliseconds);
    }
    return true;
}

juce::MemoryBlock stateOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

// Compares the first expected.size() parameters in index order, so expected must not be longer
// than the parameter list. Ordinary parameters must lie within tolerance. A switch treats an
// expected value of 0.5 or more as on: whatWasSet only needs the value read to fall on the same
// side of 0.5, while itsState needs it within tolerance of exactly 0 or 1. Example: an expected
// 0.62 passes with 0.7 under whatWasSet but needs 1.0 under itsState.
juce::StringArray differingParameters(juce::AudioPluginInstance& plugin,
                                      const std::vector<float>& expected, SwitchReadsBack switches)
{
    juce::StringArray differing;
    const auto& parameters = plugin.getParameters();
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        auto& parameter = *parameters[static_cast<int>(i)];
        const float actual = parameter.getValue();
        const bool isSwitch = parameter.getName(64).endsWith("Enable");
        const bool on = expected[i] >= 0.5f;
        bool same = std::abs(actual - expected[i]) <= tolerance;
        if (isSwitch && switches == SwitchReadsBack::whatWasSet)
            same = (actual >= 0.5f) == on;
        else if (isSwitch)
            same = std::abs(actual - (on ? 1.0f : 0.0f)) <= tolerance;
        if (!same)
            differing.add(parameter.getName(64) + " " + juce::String(actual) + " not " +
                          juce::String(expected[i]));
    }
    return differing;
}

// Returns the bytes the plug-in itself wrote. For VST3 it decodes the base-64 text of the
// IComponent element. If the state is not that XML or lacks the element, the result is empty, and
// the waiting helpers simply keep polling.
juce::MemoryBlock pluginChunkOf(juce::AudioPluginInstance& plugin, bool isVst3)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    if (!isVst3)
        return state; // the chunk inside an fxb bank: searching it is enough
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(),
                                                          static_cast<int>(state.getSize())))
        if (auto* component = xml->getChildByName("IComponent"))
            chunk.fromBase64Encoding(component->getAllSubText());
    return chunk;
}

// Identical blocks pass without logging. Otherwise both sizes and the first differing offset are
// logged. When one block is a prefix of the other, the offset is the shorter size; for example,
// 100 and 120 bytes with the first 100 equal report byte 100.
bool sameState(CheckLog& log, const juce::MemoryBlock& actual, const juce::MemoryBlock& expected)
{
    if (actual == expected)
        return true;
    const auto* a = static_cast<const juce::uint8*>(actual.getData());
    const auto* e = static_cast<const juce::uint8*>(expected.getData());
    const std::size_t common = juce::jmin(actual.getSize(), expected.getSize());
    std::size_t offset = 0;
    while (offset < common && a[offset] == e[offset])
        ++offset;
    log.line("  states differ: sizes " + juce::String(actual.getSize()) + " and " +
             juce::String(expected.getSize()) + ", first difference at byte " +
             juce::String(offset));
    return false;
}

// Polls about every 25 ms until a '/' appears near the start of the chunk, meaning that some
// instrument path is held, whichever it is. For VST3 only the first byte is examined; for VST2 the
// first 200.
bool waitForLoadedInstrument(juce::AudioPluginInstance& plugin, bool isVst3, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 25)
    {
        const juce::MemoryBlock chunk = pluginChunkOf(plugin, isVst3);
        // A state names its instrument's absolute path: a '/' among the first bytes.
        const auto* bytes = static_cast<const char*>(chunk.getData());
        const std::string_view text(bytes, chunk.getSize());
        const auto path =
            isVst3 ? text.substr(0, 1) : text.substr(0, juce::jmin<std::size_t>(text.size(), 200));
        if (path.find('/') != std::string_view::npos)
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(25);
    }
    return false;
}

/**
    Waits until the plug-in's state names the instrument file, that is until it has loaded
    it. (JUCE's VST3 hosting answers the current program from its own parameter, so the
    program number does not tell.)
*/
bool waitForInstrument(juce::AudioPluginInstance& plugin, bool isVst3, const juce::String& name)
{
    // The wanted text is '/', the file name and a NUL, so Routed.pnq cannot match XRouted.pnq or
    // Routed.pnq.bak. A further '/' must come before the match, so the path has at least one
    // directory. There are 200 polls of about 25 ms each.
    const std::string wanted = ("/" + name).toStdString() + '\0';
    for (int waited = 0; waited < 200; ++waited)
    {
        // The chunk begins with the loaded path and its NUL (in VST2, after the bank's head).
        const juce::MemoryBlock chunk = pluginChunkOf(plugin, isVst3);
        const auto* bytes = static_cast<const char*>(chunk.getData());
        const std::string_view text(bytes, chunk.getSize());
        const auto found = text.find(wanted);
        if (found != std::string_view::npos && found + wanted.size() <= text.size() &&
            text.substr(0, found).find('/') != std::string_view::npos)
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(25);
    }
    return false;
}

// Reads the NUL-terminated absolute path at the start of the chunk. For VST2 the 160-byte head is
// skipped first, but only when the chunk begins with the bank's four-byte tag. Anything that does
// not start with '/' or lacks a NUL yields an empty string.
juce::String loadedInstrumentPath(juce::AudioPluginInstance& plugin, bool isVst3)
{
    const juce::MemoryBlock chunk = pluginChunkOf(plugin, isVst3);
    const auto* bytes = static_cast<const char*>(chunk.getData());
    std::string_view text(bytes, chunk.getSize());
    // JUCE's VST2 hosting keeps the chunk in a bank whose head is 160 bytes long.
    constexpr std::size_t bankHeadSize = 160;
    if (!isVst3 && text.size() >= bankHeadSize && text.substr(0, 4) == "CcnK")
        text.remove_prefix(bankHeadSize);
    const auto end = text.find('\0');
    if (text.empty() || text[0] != '/' || end == std::string_view::npos)
        return {};
    return trov::text::fromBytes(text.data(), end);
}

bool waitForProgram(juce::AudioPluginInstance& plugin, bool isVst3, int index, int timeoutMs)
{
    // The wanted name is the host-visible name of program index. Each poll compares it with the
    // name that MInstrument::readInstrumentHeader fills in for the file the chunk names now, so
    // success means that file is the one loaded.
    const juce::String wanted = plugin.getProgramName(index);
    for (int waited = 0; waited < timeoutMs; waited += 25)
    {
        const juce::String path = loadedInstrumentPath(plugin, isVst3);
        std::string name;
        if (path.isNotEmpty())
            MInstrument::readInstrumentHeader(path.toStdString(), name, false);
        if (path.isNotEmpty() && trov::text::fromBytes(name) == wanted)
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(25);
    }
    return false;
}

void CheckLog::section(const juce::String& title)
{
    std::cout << "\n== " << title << "\n";
}

// Every failure raises failed, while a pass only prints; waiting and line below print without
// counting.
void CheckLog::check(bool passed, const juce::String& what)
{
    std::cout << (passed ? "  ok       " : "  FAILED   ") << what << "\n";
    if (!passed)
        ++failed;
}

void CheckLog::waiting(const juce::String& what, const juce::String& reason)
{
    std::cout << "  waiting  " << what << " (" << reason << ")\n";
}

void CheckLog::line(const juce::String& text)
{
    std::cout << text << "\n";
}

// Tries the formats in the manager's order and takes the first description found by the first
// format that finds any; a file holding several types yields only its first. If instantiation
// fails, error keeps what createPluginInstance wrote; if no format found anything, error names the
// path.
std::unique_ptr<juce::AudioPluginInstance> createPlugin(juce::AudioPluginFormatManager& formats,
                                                        const juce::String& path,
                                                        juce::PluginDescription& description,
                                                        juce::String& error)
{
    for (auto* format : formats.getFormats())
    {
        if (!format->fileMightContainThisPluginType(path))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, path);
        if (found.isEmpty())
            continue;
        description = *found[0];
        return formats.createPluginInstance(description, sampleRate, blockSize, error);
    }
    error = "no plug-in found in " + path;
    return nullptr;
}

// Runs every check on one instance, and the order matters. The identity, bus and parameter checks
// need no preparation, while prepareToPlay must come before anything that renders audio or changes
// programs. The instance is released before checkRestoredSessions, which receives only the formats
// and the description.
void checkHostedPlugin(CheckLog& log, juce::AudioPluginFormatManager& formats,
                       const juce::String& path, bool isVst3)
{
    log.section(juce::String(isVst3 ? "VST3" : "VST2") + " through JUCE's hosting: " + path);
    juce::PluginDescription description;
    juce::String error;
    auto plugin = createPlugin(formats, path, description, error);
    log.check(plugin != nullptr, "loads" + (error.isEmpty() ? juce::String() : ": " + error));
    if (plugin == nullptr)
        return;

    checkIdentity(log, description, isVst3);
    checkBuses(log, *plugin, isVst3);
    checkParameters(log, *plugin, isVst3);
    plugin->prepareToPlay(sampleRate, blockSize);
    checkPrograms(log, *plugin);
    checkPlaying(log, *plugin, isVst3);
    checkProgramChangesWhileAudioRuns(log, *plugin, isVst3);
    // Sixteen blocks with notes after the program-change test and before the restore checks select
    // Routed again.
    renderBlocks(*plugin, 16);
    checkParametersAfterRestore(log, *plugin, isVst3);
    checkState(log, formats, *plugin, description, isVst3);
    checkRestoreSequences(log, *plugin, isVst3);
    plugin->releaseResources();
    checkRestoredSessions(log, formats, description, isVst3);
}
