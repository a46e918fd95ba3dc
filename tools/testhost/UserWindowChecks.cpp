#include "UserWindowChecks.h"

#include "HostSettings.h"
#include "HostedEditor.h"
#include "InstrumentFactory.h"
#include "WindowCapture.h"
#include "WindowChecks.h"
#include "core/ControlCodes.h"
#include "engine/DefaultLayout.h"

#include <string>
#include <vector>

namespace
{
using namespace windowcheck;
namespace button = trov::controls::button;

// The default layout's size and its labels that show the instrument's and the group's names.
constexpr int layoutWidth = 593;
constexpr int layoutHeight = 242;
const juce::Rectangle<int> instrumentNameLabel{173, 62, 286, 21};
const juce::Rectangle<int> groupNameLabel{149, 82, 317, 23};
// The buttons the checks' layout adds, in the strip above the labels where the default
// layout has nothing.
const juce::Rectangle<int> loadButton{20, 16, 80, 26};
const juce::Rectangle<int> infoButton{120, 16, 80, 26};

// The editor when its instrument folder holds no instrument, and its "Choose folder..."
// button.
constexpr int panelWidth = 600;
constexpr int panelHeight = 250;
const juce::Rectangle<int> chooseFolderButton{225, 110, 150, 30};

// A timer of the host's ticks about 15 times in the watch while the host's loop runs; a
// loop held up by the plug-in does not tick it at all.
constexpr int tickMilliseconds = 10;
constexpr int watchMilliseconds = 150;
constexpr int fewestTicks = 5;

// Where the pointer waits between rounds: off every editor.
const juce::Point<int> pointerAside{1000, 700};

enum class Shows
{
    menu,    // a pop-up window of the plug-in
    chooser, // a window of its own, with a title
    message  // a panel inside the editor
};

struct Opener
{
    const char* name;
    const char* how;
    juce::Rectangle<int> target;
    int clicks;
    Shows shows;
    const char* chooserTitle;
    bool withoutInstruments; // on the no-instrument panel
};

const Opener openers[] = {
    {"the instrument menu", "a click on the instrument's name", instrumentNameLabel, 1, Shows::menu,
     "", false},
    {"the group menu", "a click on the group's name", groupNameLabel, 1, Shows::menu, "", false},
    {"\"Open Instrument\"", "a double-click on the instrument's name", instrumentNameLabel, 2,
     Shows::chooser, "Open Instrument", false},
    {"\"Load Instrument\"", "a click on the button of code 3", loadButton, 1, Shows::chooser,
     "Load Instrument", false},
    {"the info box", "a click on the button of code 8", infoButton, 1, Shows::message, "", false},
    {"\"Locate instrument folder\"", "a click on \"Choose folder...\"", chooseFolderButton, 1,
     Shows::chooser, "Locate instrument folder", true},
};

enum class Closing
{
    editorThenInstance,
    bothAtOnce
};

/** Counts the ticks of a timer on the host's message loop. */
class TickCounter : private juce::Timer
{
public:
    TickCounter() { startTimer(tickMilliseconds); }
    ~TickCounter() override { stopTimer(); }

    int ticks() const { return count; }

private:
    void timerCallback() override { ++count; }

    int count = 0;
};

struct Folders
{
    juce::File withButtons; // one instrument, its layout with "Load" and "Info"
    juce::File empty;
};

std::string buttonXml(juce::Rectangle<int> area, int controlCode, const std::string& text)
{
    const auto number = [](int value) { return "\"" + std::to_string(value) + "\""; };
    return "<button x=" + number(area.getX()) + " y=" + number(area.getY()) +
           " width=" + number(area.getWidth()) + " height=" + number(area.getHeight()) +
           " 2=" + number(controlCode) + " 8=\"" + text + "\"/>";
}

/** The default layout with the buttons "Load" and "Info" added. */
std::string layoutWithButtons()
{
    std::string layout(defaultLayoutXml, defaultLayoutXmlSize);
    layout.insert(layout.rfind("</player>"), buttonXml(loadButton, button::loadInstrument, "Load") +
                                                 buttonXml(infoButton, button::infoBox, "Info"));
    return layout;
}

bool writeFolders(const Folders& folders)
{
    folders.empty.deleteRecursively();
    return folders.empty.createDirectory() &&
           writeInstrumentWithLayout(folders.withButtons.getChildFile("Buttons.pnq"), "Buttons",
                                     layoutWithButtons());
}

struct Hosted
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostedEditor> editor;
};

/** An instance over the opener's folder, its editor open at the size expected and drawn. */
bool openEditor(Hosted& hosted, juce::AudioPluginFormatManager& formats, const juce::String& path,
                bool isVst3, const Folders& folders, const Opener& opener)
{
    useInstrumentFolder(opener.withoutInstruments ? folders.empty : folders.withButtons);
    hosted.plugin = create(formats, path);
    if (hosted.plugin == nullptr)
        return false;
    hosted.plugin->prepareToPlay(sampleRate, blockSize);
    if (!opener.withoutInstruments)
        waitForLoadedInstrument(*hosted.plugin, isVst3, loadTimeoutMilliseconds);
    hosted.editor = std::make_unique<HostedEditor>(*hosted.plugin);
    const int width = opener.withoutInstruments ? panelWidth : layoutWidth;
    const int height = opener.withoutInstruments ? panelHeight : layoutHeight;
    return hosted.editor->isOpen() &&
           hosted.editor->waitForSize(width, height, windowTimeoutMilliseconds);
}

/** Runs the message loop until what the opener opens shows; false on time-out. */
bool waitUntilOpen(const Opener& opener, HostedEditor& editor,
                   const std::vector<TopLevelWindow>& beforeClick, const juce::Image& picture)
{
    juce::Component& component = editor.component();
    switch (opener.shows)
    {
    case Shows::menu:
        return waitUntil([&] { return !windowsOpenedBeside(beforeClick, component).empty(); },
                         windowTimeoutMilliseconds);
    case Shows::chooser:
        return waitUntil([&] { return showsWindow(opener.chooserTitle); },
                         windowTimeoutMilliseconds);
    case Shows::message:
        return waitForMessageInside(component, picture, windowTimeoutMilliseconds) &&
               windowsOpenedBeside(beforeClick, component).empty();
    }
    return false;
}

/** Whether the host's timer ticks on while its loop runs a moment, and the loop returns. */
bool loopRunsOn(const TickCounter& counter, int& ticks)
{
    const int first = counter.ticks();
    const double took = timed([] { pump(watchMilliseconds); });
    ticks = counter.ticks() - first;
    return ticks >= fewestTicks && took < promptMilliseconds;
}

/** The windows mapped now that were not before the click. */
std::vector<TopLevelWindow> mappedSince(const std::vector<TopLevelWindow>& beforeClick)
{
    std::vector<TopLevelWindow> mapped;
    for (const TopLevelWindow& window : windowsAdded(beforeClick, topLevelWindows()))
        if (window.mapped)
            mapped.push_back(window);
    return mapped;
}

void closeAsTheHostDoes(CheckLog& log, Hosted& hosted, Closing closing, const Opener& opener,
                        const std::vector<TopLevelWindow>& beforeClick)
{
    if (closing == Closing::bothAtOnce)
    {
        const double call = timed(
            [&]
            {
                hosted.editor.reset();
                hosted.plugin.reset();
            });
        log.check(call < promptMilliseconds,
                  "closing the editor and destroying the instance at once returns in " +
                      milliseconds(call));
        return;
    }
    const double editorCall = timed([&] { hosted.editor.reset(); });
    const bool closed =
        waitUntil([&] { return mappedSince(beforeClick).empty(); }, windowTimeoutMilliseconds);
    log.check(editorCall < promptMilliseconds && closed, "closing the editor returns in " +
                                                             milliseconds(editorCall) +
                                                             " and closes " + opener.name);
    if (!closed)
        log.line("  still open: " + describeWindows(mappedSince(beforeClick)));
    const double instanceCall = timed([&] { hosted.plugin.reset(); });
    log.check(instanceCall < promptMilliseconds,
              "destroying the instance then returns in " + milliseconds(instanceCall));
}

/** Clicks as the opener says; checks that it opens and that the host's loop runs on. */
void clickOpen(CheckLog& log, HostedEditor& editor, const Opener& opener,
               const juce::Image& picture, const std::vector<TopLevelWindow>& beforeClick,
               const TickCounter& counter)
{
    juce::Component& component = editor.component();
    clickOnScreen(component.getScreenPosition() + opener.target.getCentre(), opener.clicks);
    const bool open = waitUntilOpen(opener, editor, beforeClick, picture);
    log.check(open, juce::String(opener.name) + " opens on " + opener.how);
    if (!open)
    {
        log.line("  opened instead: " +
                 describeWindows(windowsOpenedBeside(beforeClick, component)));
        return;
    }
    int ticks = 0;
    const bool runsOn = loopRunsOn(counter, ticks);
    log.check(runsOn, "while it is open the host's message loop runs on: a " +
                          juce::String(tickMilliseconds) + " ms timer ticked " +
                          juce::String(ticks) + " times in " + milliseconds(watchMilliseconds));
}

/** Opens what the opener opens with real clicks, checks it, and closes as the host does. */
void checkRound(CheckLog& log, juce::AudioPluginFormatManager& formats, const juce::String& path,
                bool isVst3, const Folders& folders, const Opener& opener, Closing closing,
                const TickCounter& counter)
{
    log.line(juce::String("  ") + opener.name +
             (closing == Closing::editorThenInstance ? ", the editor closed before the instance"
                                                     : ", editor and instance closed at once"));
    const std::vector<TopLevelWindow> before = topLevelWindows();
    Hosted hosted;
    const bool opened = openEditor(hosted, formats, path, isVst3, folders, opener);
    const juce::Image picture =
        opened ? captureWhenDrawn(hosted.editor->component(), windowTimeoutMilliseconds)
               : juce::Image();
    log.check(picture.isValid(), "the editor opens and draws");
    if (picture.isValid())
    {
        const std::vector<TopLevelWindow> beforeClick = topLevelWindows();
        clickOpen(log, *hosted.editor, opener, picture, beforeClick, counter);
        closeAsTheHostDoes(log, hosted, closing, opener, beforeClick);
    }
    hosted.editor.reset();
    hosted.plugin.reset();
    movePointerTo(pointerAside);
    const bool clean = waitForWindows(before, windowTimeoutMilliseconds);
    log.check(clean, "afterwards the X server holds the windows it held before the instance");
    if (!clean)
        log.line("  left behind: " + describeWindows(windowsAdded(before, topLevelWindows())));
}
} // namespace

void checkWindowsUsersOpen(CheckLog& log, juce::AudioPluginFormatManager& formats,
                           const juce::String& path, bool isVst3, const juce::File& home)
{
    log.check(canUseRealPointer(), "the X server lets the host move the pointer and click "
                                   "(XTEST)");
    const Folders folders{home.getChildFile("clicks").getChildFile("buttons"),
                          home.getChildFile("clicks").getChildFile("empty")};
    log.check(writeFolders(folders), "the instrument with buttons \"Load\" and \"Info\" written");
    if (!canUseRealPointer())
        return;
    const TickCounter counter;
    for (const Closing closing : {Closing::editorThenInstance, Closing::bothAtOnce})
        for (const Opener& opener : openers)
            checkRound(log, formats, path, isVst3, folders, opener, closing, counter);
}
