#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** The frames of every block the host renders. */
constexpr int blockSize = 256;

/** The parameters of every build, in host order (JUCE's VST3 hosting may add its own after). */
constexpr int numParameters = 93;

/** Counts and prints the outcome of each check. */
class CheckLog
{
public:
    void section(const juce::String& title);
    void check(bool passed, const juce::String& what);
    /** A check that needs something not built yet; printed, not counted as a failure. */
    void waiting(const juce::String& what, const juce::String& reason);
    void line(const juce::String& text);
    int failures() const { return failed; }

private:
    int failed = 0;
};

/** Renders blocks on the calling thread, a note starting every fourth one. */
void renderBlocks(juce::AudioPluginInstance& plugin, int blocks);

/** Renders silent blocks on the calling thread. */
void renderSilence(juce::AudioPluginInstance& plugin, int blocks);

/**
    Renders a silent block and runs the message loop for the step, again and again until the
    condition holds or the time runs out; false when it never held. With no condition, it
    runs for the whole time, for the loader to finish what it has been asked.
*/
bool settle(juce::AudioPluginInstance& plugin, int timeoutMilliseconds, int stepMilliseconds,
            const std::function<bool()>& done = {});

/** Runs the message loop for the time. */
void pump(int milliseconds);

/** Runs the message loop until the condition holds; false when the time runs out first. */
bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds);

/** Finds the plug-in in the file (VST3 bundle or VST2 library) and creates an instance. */
std::unique_ptr<juce::AudioPluginInstance> createPlugin(juce::AudioPluginFormatManager& formats,
                                                        const juce::String& path,
                                                        juce::PluginDescription& description,
                                                        juce::String& error);

/** The state as the host keeps it. */
juce::MemoryBlock stateOf(juce::AudioPluginInstance& plugin);

/**
    How an on/off parameter (its name ends in "Enable") must read back. JUCE's VST3 hosting
    keeps what the host set for one, not its state, until the plug-in reports the state.
*/
enum class SwitchReadsBack
{
    whatWasSet, // on the same side of one half as the expected value
    itsState    // 1 when the expected value is at least one half, else 0
};

/** The parameters that differ from the expected values, by name, with both values. */
juce::StringArray differingParameters(juce::AudioPluginInstance& plugin,
                                      const std::vector<float>& expected, SwitchReadsBack switches);

/** The plug-in's own state chunk, out of the form in which the host keeps it. */
juce::MemoryBlock pluginChunkOf(juce::AudioPluginInstance& plugin, bool isVst3);

/** Equal blocks, or a line that says where they first differ. */
bool sameState(CheckLog& log, const juce::MemoryBlock& actual, const juce::MemoryBlock& expected);

/** Waits until the plug-in's state names a loaded instrument; false on time-out. */
bool waitForLoadedInstrument(juce::AudioPluginInstance& plugin, bool isVst3, int timeoutMs);

/** Waits until the plug-in has loaded the instrument file of that name (about 5 s at most). */
bool waitForInstrument(juce::AudioPluginInstance& plugin, bool isVst3, const juce::String& name);

/** The path of the instrument the plug-in's state names; empty when none. */
juce::String loadedInstrumentPath(juce::AudioPluginInstance& plugin, bool isVst3);

/** Waits until the plug-in has loaded the instrument of the program; false on time-out. */
bool waitForProgram(juce::AudioPluginInstance& plugin, bool isVst3, int index, int timeoutMs);

/** Every check that goes through JUCE's hosting of one build. */
void checkHostedPlugin(CheckLog& log, juce::AudioPluginFormatManager& formats,
                       const juce::String& path, bool isVst3);

/** The VST2 library loaded by hand: the effect record and the pin properties. */
void checkVst2Interface(CheckLog& log, const juce::String& path);
