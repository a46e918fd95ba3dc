/*
 * Checks, over instruments written with deliberate faults, that a hosted plug-in opens no window
 * of its own where it should not and closes the ones it does open promptly. checkWindowsOfTheirOwn
 * runs four groups in order: without an editor, the layout error shown inside the editor, the
 * missing-sample chooser, then checkWindowsUsersOpen. Each group points the plug-ins at a folder
 * with useInstrumentFolder before creating instances, so that setting is shared state the order
 * depends on, and the last step points it back at the instruments folder. The windowcheck helpers
 * time calls, list windows that appeared beside the editor, and poll screen captures through
 * waitUntil until the editor has drawn or shows a message.
 */
#include "WindowChecks.h"

#include "HostSettings.h"
#include "HostedEditor.h"
#include "InstrumentFactory.h"
#include "UserWindowChecks.h"
#include "WindowCapture.h"

#include <algorithm>

namespace windowcheck
{
double timed(const std::function<void()>& call)
{
    // Wall-clock time around the call in milliseconds, with a fractional part. It includes
    // everything the call does, including destroying objects it resets.
    const double start = juce::Time::getMillisecondCounterHiRes();
    call();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

juce::String milliseconds(double value)
{
    // Rounded to the nearest millisecond: 12.6 gives 13 ms.
    return juce::String(juce::roundToInt(value)) + " ms";
}

std::unique_ptr<juce::AudioPluginInstance> create(juce::AudioPluginFormatManager& formats,
                                                  const juce::String& path)
{
    juce::PluginDescription description;
    juce::String error;
    // The description and the error are dropped, so a null result is the only sign of failure.
    return createPlugin(formats, path, description, error);
}

bool showsWindow(const juce::String& title)
{
    // An exact title match against mapped top-level windows only, so a hidden window with that
    // title does not count.
    return mappedWindowTitles().contains(title);
}

std::vector<TopLevelWindow> windowsOpenedBeside(const std::vector<TopLevelWindow>& before,
                                                juce::Component& editor)
{
    const auto* peer = editor.getPeer();
    // The editor's own native window. No X window has id 0, so without a peer nothing is excluded.
    const auto own =
        peer != nullptr ? reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()) : 0;
    std::vector<TopLevelWindow> opened;
    // Keeps only windows that are new or changed since before (newly mapped, for example) and
    // mapped now.
    for (const TopLevelWindow& window : windowsAdded(before, topLevelWindows()))
        if (window.mapped && window.id != own)
            opened.push_back(window);
    return opened;
}

namespace
{
// The share of pixels two captures of a drawn editor may differ in: its level meters.
constexpr double stillShare = 0.01;

/** Whether the capture has content and differs from the last one in no more than the meters. */
bool drawnAndStill(const juce::Image& capture, const juce::Image& last)
{
    // Against an invalid last image the share is 1, so the first capture never qualifies and at
    // least two are needed.
    return hasContent(capture) && shareOfDifferingPixels(capture, last) <= stillShare;
}
} // namespace

juce::Image captureWhenDrawn(juce::Component& editor, int timeoutMilliseconds)
{
    juce::Image last, drawn;
    waitUntil(
        [&]
        {
            juce::Image next = captureOnScreen(editor);
            // The first still capture ends the wait. On timeout, drawn stays invalid and is
            // returned that way.
            if (drawnAndStill(next, last))
                drawn = next;
            last = next;
            return drawn.isValid();
        },
        timeoutMilliseconds);
    return drawn;
}

bool waitForMessageInside(juce::Component& editor, const juce::Image& reference,
                          int timeoutMilliseconds)
{
    juce::Image last;
    return waitUntil(
        [&]
        {
            juce::Image next = captureOnScreen(editor);
            // The still picture must also differ from the good editor's by more than messageShare.
            // An invalid reference counts as differing fully, so then any still capture with
            // content passes.
            const bool shown =
                drawnAndStill(next, last) && shareOfDifferingPixels(next, reference) > messageShare;
            last = next;
            return shown;
        },
        timeoutMilliseconds);
}
} // namespace windowcheck

namespace
{
using namespace windowcheck;

// showsWindow compares this exactly with the titles of mapped windows.
const juce::String chooserTitle = "Locate Sample Folder for gone.wav";

struct TroubleCase
{
    InstrumentTrouble trouble;
    const char* name;
};
// Each name goes into log lines, and in checkWithoutEditor it also names the case's folder under
// home's trouble folder.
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
    // Looks up the trouble's name only for the text of the failing check.
    const auto c = std::find_if(std::begin(troubles), std::end(troubles),
                                [trouble](const TroubleCase& t) { return t.trouble == trouble; });
    log.check(false, "instrument with " + juce::String(c->name) + " written");
    return false;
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
        // Each case gets a folder of its own.
        const juce::File folder = home.getChildFile("trouble").getChildFile(c.name);
        if (!writeTrouble(log, folder, c.trouble))
            continue;
        useInstrumentFolder(folder);
        // The titles mapped before any instance exists, to compare with those shown while one
        // runs.
        const juce::StringArray before = mappedWindowTitles();

        juce::PluginDescription description;
        juce::String error;
        bool described = false;
        // The scanner's instance lives only inside the lambda, so its destruction is part of the
        // timed scan.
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
        // Renders and pumps before listing windows, so a window the instance opens late still has
        // time to show.
        renderBlocks(*plugin, 20);
        pump(300);
        const juce::StringArray during = mappedWindowTitles();
        const double close = timed([&] { plugin.reset(); });
        log.line("  " + juce::String(c.name) + ": " + (loaded ? "loaded" : "not loaded") +
                 ", windows before [" + before.joinIntoString(", ") + "], with the instance [" +
                 during.joinIntoString(", ") + "]");
        // StringArray comparison is order-sensitive; when nothing changed, the titles come in the
        // same stacking order.
        log.check(during == before && close < promptMilliseconds,
                  "with the editor closed, an instance over " + juce::String(c.name) +
                      " opens no window, and closes in " + milliseconds(close));
        // The cut-short case is left out of this load check.
        if (c.trouble != InstrumentTrouble::cutShort)
            log.check(loaded, "the rest of the instrument loads, as if the user had cancelled");
    }
}

constexpr int layoutErrorRounds = 5;

/** The editor on the instrument the folder's first program loads, once it has drawn. */
juce::Image editorPictureOn(juce::AudioPluginFormatManager& formats, const juce::String& path,
                            bool isVst3, const juce::File& folder)
{
    useInstrumentFolder(folder);
    // Created after the folder is set, so it loads that folder's instrument.
    auto plugin = create(formats, path);
    if (plugin == nullptr)
        return {};
    plugin->prepareToPlay(sampleRate, blockSize);
    waitForLoadedInstrument(*plugin, isVst3, loadTimeoutMilliseconds);
    // Declared after the plugin, so it is destroyed first on return: the editor closes before its
    // instance, and the picture is taken before either goes.
    HostedEditor editor(*plugin);
    // An editor that did not open, or that never drew and held still within the time, gives an
    // invalid image.
    return editor.isOpen() ? captureWhenDrawn(editor.component(), windowTimeoutMilliseconds)
                           : juce::Image();
}

/** What one round over the broken layout showed, and how long its closing calls took. */
struct LayoutErrorRound
{
    bool opened = false;
    bool shownInside = false;
    bool noWindowOfItsOwn = false;
    // The longest of three calls: opening the editor, closing it and destroying the instance.
    double slowestCall = 0.0;
};

/**
    An instance over the broken layout, its editor opened until the error shows, the editor
    closed and the instance destroyed.
*/
LayoutErrorRound showLayoutErrorOnce(juce::AudioPluginFormatManager& formats,
                                     const juce::String& path, bool isVst3,
                                     const juce::Image& goodEditor)
{
    LayoutErrorRound round;
    auto plugin = create(formats, path);
    if (plugin == nullptr)
        return round;
    plugin->prepareToPlay(sampleRate, blockSize);
    waitForLoadedInstrument(*plugin, isVst3, loadTimeoutMilliseconds);
    // Taken before the editor opens, so windowsOpenedBeside sees only the windows that came with
    // it.
    const std::vector<TopLevelWindow> before = topLevelWindows();
    std::unique_ptr<HostedEditor> editor;
    round.slowestCall = timed([&] { editor = std::make_unique<HostedEditor>(*plugin); });
    round.opened = editor->isOpen();
    round.shownInside = round.opened && waitForMessageInside(editor->component(), goodEditor,
                                                             windowTimeoutMilliseconds);
    // Checked after the message has shown, so a window opened for the error has had time to
    // appear.
    round.noWindowOfItsOwn =
        round.opened && windowsOpenedBeside(before, editor->component()).empty();
    // The editor closes before the instance is destroyed, and each step is timed on its own.
    round.slowestCall = std::max(round.slowestCall, timed([&] { editor.reset(); }));
    round.slowestCall = std::max(round.slowestCall, timed([&] { plugin.reset(); }));
    return round;
}

/**
    Over a layout that does not parse, the editor shows the layout error inside itself, not in
    a window of its own; opened, closed and destroyed again and again, the instance leaves no
    window behind, every call returns promptly and nothing crashes (JUCE's VST2 wrapper kept an
    editor whose error box was open alive past its instance, which crashed the host).
*/
void checkLayoutErrorMessage(CheckLog& log, juce::AudioPluginFormatManager& formats,
                             const juce::String& path, bool isVst3, const juce::File& home,
                             const juce::File& instruments)
{
    // Taken on the good instruments before the folder changes; a shown error must differ from this
    // reference.
    const juce::Image goodEditor = editorPictureOn(formats, path, isVst3, instruments);
    log.check(goodEditor.isValid(), "the editor on a good instrument draws, for comparison");
    const juce::File folder = home.getChildFile("trouble").getChildFile("layout");
    if (!writeTrouble(log, folder, InstrumentTrouble::brokenLayout))
        return;
    useInstrumentFolder(folder);
    // Taken before any round, so windows that any of the five rounds left behind show up in the
    // final comparison.
    const std::vector<TopLevelWindow> before = topLevelWindows();
    int opened = 0, shown = 0, withoutWindow = 0;
    double slowest = 0.0;
    for (int i = 0; i < layoutErrorRounds; ++i)
    {
        const LayoutErrorRound round = showLayoutErrorOnce(formats, path, isVst3, goodEditor);
        opened += round.opened ? 1 : 0;
        shown += round.shownInside ? 1 : 0;
        withoutWindow += round.noWindowOfItsOwn ? 1 : 0;
        slowest = std::max(slowest, round.slowestCall);
    }
    const juce::String rounds = " (" + juce::String(layoutErrorRounds) + " times)";
    log.check(opened == layoutErrorRounds && shown == layoutErrorRounds,
              "the editor on a broken layout shows its error inside itself" + rounds + ": " +
                  juce::String(shown) + " showed it");
    log.check(withoutWindow == layoutErrorRounds,
              "no window of its own appears for the error" + rounds);
    log.check(slowest < promptMilliseconds,
              "opening, closing the editor and destroying the instance each return promptly, the "
              "slowest in " +
                  milliseconds(slowest));
    // Requires an exact match of ids, titles and mapped states. The wait is polled, so windows
    // that close late still count as closed.
    const bool clean = waitForWindows(before, windowTimeoutMilliseconds);
    log.check(clean, "afterwards the X server holds the windows it held before");
    // Logs what was added or changed since before.
    if (!clean)
        log.line("  left behind: " + describeWindows(windowsAdded(before, topLevelWindows())));
}

/** Opens the editor and selects the program whose sample is missing: the chooser opens. */
bool openChooser(CheckLog& log, juce::AudioPluginInstance& plugin,
                 std::unique_ptr<HostedEditor>& editor, int troubleProgram)
{
    // The old editor closes before a new one opens, so only one editor exists at a time.
    editor.reset();
    editor = std::make_unique<HostedEditor>(plugin);
    // Selected after the editor opens, so the chooser appears while the editor is open.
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
        // Only the editor closes here; the instance stays to show that the load went on.
        const double closing = timed([&] { editor.reset(); });
        log.check(closing < promptMilliseconds,
                  "closing the editor returns in " + milliseconds(closing));
        log.check(waitUntil([] { return !showsWindow(chooserTitle); }, windowTimeoutMilliseconds),
                  "closing the editor closes the chooser");
        // The trouble program finishing its load shows that closing the chooser counted as a
        // cancel.
        log.check(waitForProgram(*plugin, isVst3, troubleProgram, loadTimeoutMilliseconds),
                  "the load goes on without the sample, as if the user had cancelled");
    }

    // Switches back to program 0 and waits for it, so that selecting the trouble program again
    // starts a fresh load and a fresh chooser.
    plugin->setCurrentProgram(0);
    waitForProgram(*plugin, isVst3, 0, loadTimeoutMilliseconds);
    if (openChooser(log, *plugin, editor, troubleProgram))
    {
        // Both resets run inside one timed call, editor first; plugin is null afterwards and is
        // not used again.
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
    // Removes these two files from the instruments folder, which later checks share.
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
    checkLayoutErrorMessage(log, formats, path, isVst3, home, instruments);
    checkMissingSampleChooser(log, formats, path, isVst3, instruments);
    checkWindowsUsersOpen(log, formats, path, isVst3, home);
    // The groups pointed the plug-ins at their trouble folders; this points them back for whatever
    // runs next.
    useInstrumentFolder(instruments);
}
