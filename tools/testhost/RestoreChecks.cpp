#include "RestoreChecks.h"

#include <cmath>
#include <optional>

namespace
{
constexpr int tenLarge = 4;
constexpr int tenSmall = 5;
constexpr int loadTimeoutMilliseconds = 10000;
constexpr int settleMilliseconds = 1500;
constexpr double sampleRate = 48000.0;

enum class Step
{
    set,       // every parameter to a new random value
    save,      // keeps a state to restore later; what a save must give from now on
    restore,   // one of the kept states, at random
    read,      // every parameter and the program, compared with what was set or restored
    saveAgain, // compared byte for byte with the last state saved or restored, if still due
    program,   // the other ten-group program, loaded; what the parameters hold is then unknown
    settle,    // time and silent blocks for the loader to finish
};

struct Kept
{
    juce::MemoryBlock state;
    std::vector<float> values; // empty when unknown
    int program;
};

/** What the host should read back and save, as the steps go. */
struct Expected
{
    std::vector<float> values; // empty when unknown
    int program = tenSmall;
    std::optional<juce::MemoryBlock> state;
    std::vector<Kept> kept;
};

struct Sequence
{
    const char* what;
    int program;
    int seed;
    std::vector<Step> steps;
};

void setEveryParameter(juce::AudioPluginInstance& plugin, juce::Random& random, Expected& expected)
{
    expected.values.clear();
    const auto& parameters = plugin.getParameters();
    for (int i = 0; i < numParameters; ++i)
    {
        const float value = random.nextFloat();
        parameters[i]->setValue(value);
        expected.values.push_back(value);
    }
    expected.state.reset();
}

bool loadProgram(juce::AudioPluginInstance& plugin, bool isVst3, int program, Expected& expected)
{
    plugin.setCurrentProgram(program);
    const bool loaded = waitForProgram(plugin, isVst3, program, loadTimeoutMilliseconds);
    renderSilence(plugin, 4);
    expected.program = program;
    expected.values.clear();
    expected.state.reset();
    return loaded;
}

/** Runs one step; returns what went wrong, or nothing. */
juce::String runStep(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3, Step step,
                     juce::Random& random, Expected& expected)
{
    switch (step)
    {
    case Step::set:
        setEveryParameter(plugin, random, expected);
        return {};
    case Step::save:
        expected.state = stateOf(plugin);
        expected.kept.push_back({*expected.state, expected.values, expected.program});
        return {};
    case Step::restore:
    {
        const Kept& kept = expected.kept[static_cast<std::size_t>(
            random.nextInt(static_cast<int>(expected.kept.size())))];
        plugin.setStateInformation(kept.state.getData(), static_cast<int>(kept.state.getSize()));
        expected.values = kept.values;
        expected.program = kept.program;
        expected.state = kept.state;
        return {};
    }
    case Step::read:
    {
        const juce::StringArray differing =
            differingParameters(plugin, expected.values, SwitchReadsBack::whatWasSet);
        if (plugin.getCurrentProgram() != expected.program)
            return "program " + juce::String(plugin.getCurrentProgram()) + " read back, not " +
                   juce::String(expected.program);
        return differing.isEmpty()
                   ? juce::String()
                   : juce::String(differing.size()) + " parameter(s) differ, first " + differing[0];
    }
    case Step::saveAgain:
    {
        const juce::MemoryBlock state = stateOf(plugin);
        const bool same = !expected.state.has_value() || sameState(log, state, *expected.state);
        expected.state = state;
        return same ? juce::String() : juce::String("the save differs from the state it follows");
    }
    case Step::program:
    {
        const int other = expected.program == tenSmall ? tenLarge : tenSmall;
        return loadProgram(plugin, isVst3, other, expected) ? juce::String()
                                                            : juce::String("no program load");
    }
    case Step::settle:
        settle(plugin, settleMilliseconds, 25);
        return {};
    }
    return {};
}

juce::String stepName(Step step)
{
    static const char* const names[] = {"set",       "save",    "restore", "read",
                                        "saveAgain", "program", "settle"};
    return names[static_cast<int>(step)];
}

void runSequence(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3,
                 const Sequence& sequence)
{
    Expected expected;
    juce::Random random(sequence.seed);
    juce::String failure =
        loadProgram(plugin, isVst3, sequence.program, expected) ? "" : "no program load";
    juce::StringArray steps;
    for (Step step : sequence.steps)
    {
        steps.add(stepName(step));
        if (failure.isEmpty())
        {
            failure = runStep(log, plugin, isVst3, step, random, expected);
            if (failure.isNotEmpty())
                failure = "at step " + juce::String(steps.size()) + " (" + stepName(step) +
                          "): " + failure;
        }
    }
    if (failure.isNotEmpty())
        log.line("  " + failure);
    log.check(failure.isEmpty(), juce::String(sequence.what) + ", seed " +
                                     juce::String(sequence.seed) + ": " +
                                     steps.joinIntoString(" "));
}

/** Starts like a validator's round (set, save), then takes seeded random steps. */
Sequence randomSequence(int seed)
{
    static const Step choices[] = {Step::set,       Step::save,    Step::restore, Step::read,
                                   Step::saveAgain, Step::program, Step::settle};
    juce::Random random(seed);
    Sequence sequence{
        "random order", random.nextBool() ? tenSmall : tenLarge, seed, {Step::set, Step::save}};
    for (int i = 0; i < 10; ++i)
        sequence.steps.push_back(choices[random.nextInt(static_cast<int>(std::size(choices)))]);
    sequence.steps.push_back(Step::read);
    sequence.steps.push_back(Step::saveAgain);
    return sequence;
}
constexpr int routed = 3;
constexpr int glideTimeIndex = 2;
constexpr int lfoDepthIndex = 5;
constexpr int distortionEnableIndex = 6;

/** Switches read back on the side of one half they were set to; others within the tolerance. */
bool readsBack(juce::AudioProcessorParameter& parameter, float expected)
{
    constexpr float tolerance = 1e-4f;
    const float actual = parameter.getValue();
    if (parameter.getName(64).endsWith("Enable"))
        return (actual >= 0.5f) == (expected >= 0.5f);
    return std::abs(actual - expected) <= tolerance;
}

/**
    A validator's restoration round: for every parameter, a random value, then the state saved
    before, then that parameter read at once. Returns the parameters that did not read back.
*/
juce::StringArray validatorRound(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& saved,
                                 const std::vector<float>& savedValues, juce::Random& random)
{
    juce::StringArray differing;
    const auto& parameters = plugin.getParameters();
    for (int i = 0; i < numParameters; ++i)
    {
        parameters[i]->setValueNotifyingHost(random.nextFloat());
        plugin.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        if (!readsBack(*parameters[i], savedValues[static_cast<std::size_t>(i)]))
            differing.add(parameters[i]->getName(64) + " " +
                          juce::String(parameters[i]->getValue()) + " not " +
                          juce::String(savedValues[static_cast<std::size_t>(i)]));
    }
    return differing;
}

std::vector<float> valuesOf(juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (int i = 0; i < numParameters; ++i)
        values.push_back(plugin.getParameters()[i]->getValue());
    return values;
}

/**
    Restores follow each other with no wait, as a validator's do: each restore's values must be
    what the host reads, whatever the loader is still applying from the ones before. Once over
    the loaded instrument (each restore queues a state job), once over another that the first
    restore must load first (the jobs pile up behind a long load and then run while the host
    goes on).
*/
void checkBackToBackRestores(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3)
{
    const struct
    {
        const char* what;
        int savedProgram;
        int programBefore;
    } rounds[] = {
        {"over the loaded instrument", tenSmall, tenSmall},
        {"while the first restore loads its instrument", tenLarge, tenSmall},
    };
    juce::Random random(29);
    for (const auto& round : rounds)
    {
        Expected ignored;
        bool ready = loadProgram(plugin, isVst3, round.savedProgram, ignored);
        setEveryParameter(plugin, random, ignored);
        settle(plugin, settleMilliseconds, 25);
        const juce::MemoryBlock saved = stateOf(plugin);
        const std::vector<float> savedValues = valuesOf(plugin);
        ready = ready && loadProgram(plugin, isVst3, round.programBefore, ignored);
        const juce::StringArray differing =
            ready ? validatorRound(plugin, saved, savedValues, random) : juce::StringArray();
        settle(plugin, settleMilliseconds, 25);
        if (!differing.isEmpty())
            log.line("  " + juce::String(differing.size()) + " parameter(s) read back otherwise, " +
                     "first " + differing[0]);
        log.check(ready && differing.isEmpty(),
                  juce::String("every parameter reads back its restored value at once, ") +
                      round.what);
    }
}

/** The first output pair of blocks with a note starting in every fourth. */
juce::AudioBuffer<float> renderNotes(juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> output(2, blocks * blockSize);
    juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        midi.clear();
        if (i % 4 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + i % 12, (juce::uint8)100), 0);
        if (i % 4 == 3)
            midi.addEvent(juce::MidiMessage::noteOff(1, 60 + (i - 3) % 12), 0);
        plugin.processBlock(buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom(channel, i * blockSize, buffer, channel, 0, blockSize);
    }
    return output;
}

float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest =
                juce::jmax(largest, std::abs(a.getSample(channel, i) - b.getSample(channel, i)));
    return largest;
}
} // namespace

void checkRestoredSessions(CheckLog& log, juce::AudioPluginFormatManager& formats,
                           const juce::PluginDescription& description, bool isVst3)
{
    // The session as the user made it: the instrument loaded and played for a while, then a
    // setting its mod wheel also drives (the LFO depth), the distortion and a glide time set.
    constexpr int blocksBefore = 8;
    constexpr int phraseBlocks = 64;
    juce::String error;
    auto made = formats.createPluginInstance(description, sampleRate, blockSize, error);
    if (made == nullptr)
    {
        log.check(false, "an instance to save a session from: " + error);
        return;
    }
    made->prepareToPlay(sampleRate, blockSize);
    Expected ignored;
    const bool loaded = loadProgram(*made, isVst3, routed, ignored);
    const auto& parameters = made->getParameters();
    parameters[lfoDepthIndex]->setValueNotifyingHost(0.4f);
    parameters[distortionEnableIndex]->setValueNotifyingHost(1.0f);
    parameters[glideTimeIndex]->setValueNotifyingHost(0.2f);
    renderSilence(*made, blocksBefore);
    log.check(loaded && parameters[glideTimeIndex]->getValue() == 0.2f,
              "a value the host sets reads back exactly (Glide Time 0.2)");
    const juce::MemoryBlock saved = stateOf(*made);
    const juce::AudioBuffer<float> played = renderNotes(*made, phraseBlocks);

    // Reopened: a host may hand the state over before it prepares (a VST2 host does), or after.
    for (const bool prepareFirst : {false, true})
    {
        const juce::String when =
            prepareFirst ? "restored after preparing" : "restored before preparing";
        auto reopened = formats.createPluginInstance(description, sampleRate, blockSize, error);
        if (reopened == nullptr)
        {
            log.check(false, "an instance to reopen the session in: " + error);
            return;
        }
        if (prepareFirst)
            reopened->prepareToPlay(sampleRate, blockSize);
        reopened->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        const bool restored = waitForProgram(*reopened, isVst3, routed, loadTimeoutMilliseconds);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        if (!prepareFirst)
            reopened->prepareToPlay(sampleRate, blockSize);
        renderSilence(*reopened, 4 + blocksBefore);
        const auto& restoredParameters = reopened->getParameters();
        if (restoredParameters[glideTimeIndex]->getValue() != 0.2f)
            log.line("  Glide Time reads " +
                     juce::String(restoredParameters[glideTimeIndex]->getValue(), 9));
        log.check(restored && restoredParameters[glideTimeIndex]->getValue() == 0.2f &&
                      readsBack(*restoredParameters[lfoDepthIndex], 0.4f),
                  "reopened, the values read back as set (Glide Time exactly), " + when);
        const juce::AudioBuffer<float> replayed = renderNotes(*reopened, phraseBlocks);
        const float difference = largestDifference(played, replayed);
        if (difference > 0.0f)
            log.line("  largest difference " +
                     juce::String(juce::Decibels::gainToDecibels(difference)) + " dBFS");
        log.check(restored && difference == 0.0f,
                  "reopened, it plays as the session that saved it (LFO depth from the state, "
                  "distortion on), " +
                      when);
        log.check(sameState(log, stateOf(*reopened), saved),
                  "reopened and played, the next save holds the restored values, " + when);
        reopened->releaseResources();
    }
    made->releaseResources();
}

void checkRestoreSequences(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3)
{
    using S = Step;
    std::vector<Sequence> sequences = {
        {"a validator's round",
         tenSmall,
         1,
         {S::set, S::save, S::set, S::restore, S::read, S::saveAgain}},
        {"a validator's round",
         tenLarge,
         2,
         {S::set, S::save, S::set, S::restore, S::read, S::saveAgain}},
        {"restore into the other program",
         tenSmall,
         3,
         {S::set, S::save, S::program, S::set, S::restore, S::read, S::saveAgain, S::settle,
          S::read, S::saveAgain}},
        {"restore into the other program",
         tenLarge,
         4,
         {S::set, S::save, S::program, S::set, S::restore, S::read, S::saveAgain, S::settle,
          S::read, S::saveAgain}},
        {"set while the restore loads",
         tenSmall,
         5,
         {S::set, S::save, S::program, S::restore, S::set, S::read, S::save, S::settle, S::read,
          S::saveAgain}},
        {"two restores at once",
         tenLarge,
         6,
         {S::set, S::save, S::program, S::set, S::save, S::program, S::restore, S::restore, S::read,
          S::saveAgain, S::settle, S::read, S::saveAgain}},
    };
    for (int seed = 11; seed <= 18; ++seed)
        sequences.push_back(randomSequence(seed));

    log.line("  restore sequences over \"Ten Large\" and \"Ten Small\"");
    for (const Sequence& sequence : sequences)
        runSequence(log, plugin, isVst3, sequence);
    checkBackToBackRestores(log, plugin, isVst3);
}
