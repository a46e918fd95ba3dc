#include "RestoreChecks.h"

#include <optional>

namespace
{
constexpr int tenLarge = 4;
constexpr int tenSmall = 5;
constexpr int loadTimeoutMilliseconds = 10000;
constexpr int settleMilliseconds = 1500;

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
} // namespace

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
}
