#include "WindowChecks.h"

#include "HostSettings.h"
#include "HostedEditor.h"
#include "InstrumentFactory.h"
#include "WindowCapture.h"

#include <algorithm>
#include <functional>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int loadTimeoutMilliseconds = 5000;
constexpr int windowTimeoutMilliseconds = 5000;
// What a host call may take before a user would call the host frozen.
constexpr double promptMilliseconds = 3000.0;

const juce::String layoutErrorTitle = "Layout XML Format Error";
const juce::String chooserTitle = "Locate Sample Folder for gone.wav";

struct TroubleCase
{
    InstrumentTrouble trouble;
    const char* name;
};
const TroubleCase troubles[] = {
    {InstrumentTrouble::missingSample, "a missing sample"},
    {InstrumentTrouble::cutShort, "a file cut short inside its samples"},
    {InstrumentTrouble::brokenLayout, "a layout that does not parse"},
};

/** Writes the instrument; one that cannot be written fails a check. */
bool writeTrouble(CheckLog& log, const juce::File& folder, InstrumentTrouble trouble)
{
    if (writeTroublesomeInstrument(folder, trouble))
        return true;
    const auto c = std::find_if(std::begin(troubles), std::end(troubles),
                                [trouble](const TroubleCase& t) { return t.trouble == trouble; });
    log.check(false, "instrument with " + juce::String(c->name) + " written");
    return false;
}

bool showsWindow(const juce::String& title)
{
    return mappedWindowTitles().contains(title);
}

/** Milliseconds the call took. */
double timed(const std::function<void()>& call)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    call();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

juce::String milliseconds(double value)
{
    return juce::String(juce::roundToInt(value)) + " ms";
}

std::unique_ptr<juce::AudioPluginInstance> create(juce::AudioPluginFormatManager& formats,
                                                  const juce::String& path)
{
    juce::PluginDescription description;
    juce::String error;
    return createPlugin(formats, path, description, error);
}

/**
    As a scanner (create, read the description, destroy at once) and as a host that loads a
    session or renders with the editor closed: no window appears and nothing hangs.
*/
void checkWithoutEditor(CheckLog& log, juce::AudioPluginFormatManager& formats,
                        const juce::String& path, bool isVst3, const juce::File& home)
{
    for (const TroubleCase& c : troubles)
    {
        const juce::File folder = home.getChildFile("trouble").getChildFile(c.name);
        if (!writeTrouble(log, folder, c.trouble))
            continue;
        useInstrumentFolder(folder);
        const juce::StringArray before = mappedWindowTitles();

        juce::PluginDescription description;
        juce::String error;
        bool described = false;
        const double scan = timed(
            [&]
            {
                auto scanned = createPlugin(formats, path, description, error);
                described = scanned != nullptr && description.name.isNotEmpty();
            });
        log.check(described && scan < promptMilliseconds,
                  "a scan over " + juce::String(c.name) + " describes the plug-in and ends in " +
                      milliseconds(scan));

        auto plugin = create(formats, path);
        if (plugin == nullptr)
        {
            log.check(false, "an instance over " + juce::String(c.name));
            continue;
        }
        plugin->prepareToPlay(sampleRate, blockSize);
        const bool loaded = waitForLoadedInstrument(*plugin, isVst3, loadTimeoutMilliseconds);
        renderBlocks(*plugin, 20);
        pump(300);
        const juce::StringArray during = mappedWindowTitles();
        const double close = timed([&] { plugin.reset(); });
        log.line("  " + juce::String(c.name) + ": " + (loaded ? "loaded" : "not loaded") +
                 ", windows before [" + before.joinIntoString(", ") + "], with the instance [" +
                 during.joinIntoString(", ") + "]");
        log.check(during == before && close < promptMilliseconds,
                  "with the editor closed, an instance over " + juce::String(c.name) +
                      " opens no window, and closes in " + milliseconds(close));
        if (c.trouble != InstrumentTrouble::cutShort)
            log.check(loaded, "the rest of the instrument loads, as if the user had cancelled");
    }
}

/** With the editor open, the layout error box appears, once, after the editor has opened. */
void checkLayoutErrorBox(CheckLog& log, juce::AudioPluginFormatManager& formats,
                         const juce::String& path, bool isVst3, const juce::File& home)
{
    const juce::File folder = home.getChildFile("trouble").getChildFile("layout");
    if (!writeTrouble(log, folder, InstrumentTrouble::brokenLayout))
        return;
    useInstrumentFolder(folder);
    auto plugin = create(formats, path);
    if (plugin == nullptr)
        return log.check(false, "an instance over a broken layout");
    plugin->prepareToPlay(sampleRate, blockSize);
    waitForLoadedInstrument(*plugin, isVst3, loadTimeoutMilliseconds);
    {
        std::unique_ptr<HostedEditor> editor;
        const double opening = timed([&] { editor = std::make_unique<HostedEditor>(*plugin); });
        log.check(editor->isOpen() && opening < promptMilliseconds,
                  "the editor on a broken layout opens in " + milliseconds(opening));
        const bool shown =
            waitUntil([] { return showsWindow(layoutErrorTitle); }, windowTimeoutMilliseconds);
        pump(500);
        const juce::StringArray titles = mappedWindowTitles();
        const auto boxes = std::count(titles.begin(), titles.end(), layoutErrorTitle);
        log.check(shown && boxes == 1,
                  "the box \"" + layoutErrorTitle + "\" appears, once, and stays");
        // Tidying up only: the box belongs to the user, not to the editor.
        askWindowsToClose(layoutErrorTitle);
        const bool closed =
            waitUntil([] { return !showsWindow(layoutErrorTitle); }, windowTimeoutMilliseconds);
        log.line(juce::String("  the box ") + (closed ? "closed" : "did not close") +
                 " when asked to close as a window manager asks");
    }
    plugin.reset();
}

/** Opens the editor and selects the program whose sample is missing: the chooser opens. */
bool openChooser(CheckLog& log, juce::AudioPluginInstance& plugin,
                 std::unique_ptr<HostedEditor>& editor, int troubleProgram)
{
    editor.reset();
    editor = std::make_unique<HostedEditor>(plugin);
    plugin.setCurrentProgram(troubleProgram);
    const bool shown =
        waitUntil([] { return showsWindow(chooserTitle); }, windowTimeoutMilliseconds);
    log.check(editor->isOpen() && shown,
              "with the editor open, a missing sample opens \"" + chooserTitle + "\"");
    return shown;
}

/** The chooser closes with the editor, and with the instance, promptly. */
void checkMissingSampleChooser(CheckLog& log, juce::AudioPluginFormatManager& formats,
                               const juce::String& path, bool isVst3, const juce::File& instruments)
{
    // Set first: the folder stays the plug-ins' even if the write fails.
    useInstrumentFolder(instruments);
    if (!writeTrouble(log, instruments, InstrumentTrouble::missingSample))
        return;
    auto plugin = create(formats, path);
    if (plugin == nullptr)
        return log.check(false, "an instance over the instruments");
    plugin->prepareToPlay(sampleRate, blockSize);
    const int troubleProgram = plugin->getNumPrograms() - 1; // "Trouble", last in order
    waitForLoadedInstrument(*plugin, isVst3, loadTimeoutMilliseconds);

    std::unique_ptr<HostedEditor> editor;
    if (openChooser(log, *plugin, editor, troubleProgram))
    {
        const double closing = timed([&] { editor.reset(); });
        log.check(closing < promptMilliseconds,
                  "closing the editor returns in " + milliseconds(closing));
        log.check(waitUntil([] { return !showsWindow(chooserTitle); }, windowTimeoutMilliseconds),
                  "closing the editor closes the chooser");
        log.check(waitForProgram(*plugin, isVst3, troubleProgram, loadTimeoutMilliseconds),
                  "the load goes on without the sample, as if the user had cancelled");
    }

    plugin->setCurrentProgram(0);
    waitForProgram(*plugin, isVst3, 0, loadTimeoutMilliseconds);
    if (openChooser(log, *plugin, editor, troubleProgram))
    {
        const double closing = timed(
            [&]
            {
                editor.reset();
                plugin.reset();
            });
        log.check(
            closing < promptMilliseconds &&
                waitUntil([] { return !showsWindow(chooserTitle); }, windowTimeoutMilliseconds),
            "closing the editor and the instance at once closes the chooser, in " +
                milliseconds(closing));
    }
    instruments.getChildFile("Trouble.pnq").deleteFile();
    instruments.getChildFile("tone.wav").deleteFile();
}
} // namespace

void checkWindowsOfTheirOwn(CheckLog& log, juce::AudioPluginFormatManager& formats,
                            const juce::String& path, bool isVst3, const juce::File& home,
                            const juce::File& instruments)
{
    log.section(juce::String(isVst3 ? "VST3" : "VST2") + " windows the plug-in opens by itself");
    checkWithoutEditor(log, formats, path, isVst3, home);
    checkLayoutErrorBox(log, formats, path, isVst3, home);
    checkMissingSampleChooser(log, formats, path, isVst3, instruments);
    useInstrumentFolder(instruments);
}
