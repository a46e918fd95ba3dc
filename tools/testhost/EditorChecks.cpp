#include "EditorChecks.h"

#include "HostSettings.h"
#include "HostedEditor.h"
#include "LayoutRendering.h"
#include "WindowCapture.h"
#include "editor/CLookAndFeel.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int openTimeoutMilliseconds = 5000;
constexpr int steadyTimeoutMilliseconds = 6000;
constexpr int loadTimeoutMilliseconds = 10000;

// The engine's default document, which the generated instruments keep: its size, the strip
// above its first widget and its keyboard, which no binding changes, and its two level meters
// (output channels 1 and 2).
constexpr int layoutWidth = 593;
constexpr int layoutHeight = 242;
const juce::Rectangle<int> titleStrip{0, 0, layoutWidth, 62};
const juce::Rectangle<int> keyboardArea{9, 180, 574, 60};
const juce::Rectangle<int> meterArea{479, 67, 8, 14};
// A new meter starts full and falls 1 dB every 50 ms to 1 dB below its -30 dB floor.
constexpr int meterRestMilliseconds = 2500;
// Peaks reach the meters at the editor's next 50 ms tick; a note's peak then takes about a
// second to fall away.
constexpr int meterRiseTimeoutMilliseconds = 1000;

// The editor when the catalogue is empty.
constexpr int panelWidth = 600;
constexpr int panelHeight = 250;
const juce::Colour editorGrey{0xFFD3D3D3};
const juce::Rectangle<int> labelArea{0, 0, panelWidth, panelHeight - 60};
const juce::Rectangle<int> chooseFolderButtonArea{225, 110, 150, 30};
const juce::String noInstrumentsText = "Cannot find any instruments.";

constexpr int openCloseCycles = 20;

bool similar(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

/** Pixels of the area that differ by more than the tolerance in some colour channel. */
int countDifferences(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area,
                     int tolerance)
{
    if (!a.getBounds().contains(area) || !b.getBounds().contains(area))
        return area.getWidth() * area.getHeight();
    int differences = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (!similar(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance))
                ++differences;
    return differences;
}

/**
    Whether two drawings of the same thing agree over the area: at most one pixel in a hundred
    differs noticeably (the plug-ins' JUCE and ours are built with other options). Prints how
    many differ.
*/
bool looksTheSame(CheckLog& log, const juce::Image& a, const juce::Image& b,
                  juce::Rectangle<int> area, const juce::String& what)
{
    constexpr int tolerance = 8;
    const int differences = countDifferences(a, b, area, tolerance);
    log.line("  " + juce::String(differences) + " of " +
             juce::String(area.getWidth() * area.getHeight()) + " pixels differ in " + what);
    return differences * 100 <= area.getWidth() * area.getHeight();
}

/** The smallest rectangle of the area holding every pixel not of the colour. */
juce::Rectangle<int> boundsOfMarks(const juce::Image& image, juce::Rectangle<int> area,
                                   juce::Colour background)
{
    area = area.getIntersection(image.getBounds());
    int left = area.getRight(), right = area.getX() - 1;
    int top = area.getBottom(), bottom = area.getY() - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getPixelARGB().getInARGBMaskOrder() !=
                background.getPixelARGB().getInARGBMaskOrder())
            {
                left = juce::jmin(left, x);
                right = juce::jmax(right, x);
                top = juce::jmin(top, y);
                bottom = juce::jmax(bottom, y);
            }
    if (right < left)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

juce::String describe(juce::Rectangle<int> r)
{
    return "(" + juce::String(r.getX()) + ", " + juce::String(r.getY()) + ") " +
           juce::String(r.getWidth()) + " x " + juce::String(r.getHeight());
}

/**
    The no-instrument panel as it is described, built in this program's JUCE in the plug-ins'
    look: the editor's grey, the text centred above the bottom 60 pixels, the button centred.
*/
juce::Image expectedNoInstrumentsPanel()
{
    CLookAndFeel look;
    juce::Component panel;
    panel.setSize(panelWidth, panelHeight);
    panel.setOpaque(true);
    juce::Label label({}, noInstrumentsText);
    label.setLookAndFeel(&look);
    label.setJustificationType(juce::Justification::centred);
    label.setBounds(labelArea);
    juce::TextButton button("Choose folder...");
    button.setLookAndFeel(&look);
    button.setBounds(chooseFolderButtonArea);
    panel.addAndMakeVisible(label);
    panel.addAndMakeVisible(button);
    juce::Image image(juce::Image::RGB, panelWidth, panelHeight, true);
    {
        juce::Graphics g(image);
        g.fillAll(editorGrey);
        panel.paintEntireComponent(g, true);
    }
    return image;
}

/** Renders blocks on the calling thread, a note starting in the first. */
void playNote(juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        midi.clear();
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)120), 0);
        plugin.processBlock(buffer, midi);
    }
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    plugin.processBlock(buffer, midi);
}

/** The editor on a loaded instrument shows the surface its layout describes, and its meters. */
void checkEditorOnInstrument(CheckLog& log, juce::AudioPluginInstance& plugin)
{
    HostedEditor editor(plugin);
    log.check(editor.isOpen(), "the editor opens");
    if (!editor.isOpen())
        return;
    const bool sized = editor.waitForSize(layoutWidth, layoutHeight, openTimeoutMilliseconds);
    log.line("  editor " + describe(editor.bounds()));
    log.check(sized, "on a loaded instrument without a layout the editor takes the default "
                     "layout's size, 593 x 242");

    // Let the new meters come to rest first: a capture while they fall may look steady.
    pump(meterRestMilliseconds);
    const juce::Image idle = captureWhenSteady(editor.component(), steadyTimeoutMilliseconds);
    const LayoutPicture surface = renderLayout(std::nullopt, std::nullopt);
    const bool titleShown = looksTheSame(log, idle, surface.image, titleStrip, "the title strip");
    const bool keyboardShown = looksTheSame(log, idle, surface.image, keyboardArea, "the keyboard");
    log.check(idle.getBounds() == surface.image.getBounds() && titleShown && keyboardShown,
              "the editor shows the player surface: the default background and keyboard where "
              "the layout puts them");

    playNote(plugin, 12);
    const auto metersDiffer = [&]
    {
        const juce::Image now = captureOnScreen(editor.component());
        return now.isValid() && !sameRegion(idle, now, meterArea);
    };
    log.check(idle.isValid() && waitUntil(metersDiffer, meterRiseTimeoutMilliseconds),
              "a note raises the meters of output channels 1 and 2");
    // Were the peaks not cleared once shown, every meter tick would raise the meters again.
    const auto metersAtRest = [&]
    { return sameRegion(idle, captureOnScreen(editor.component()), meterArea); };
    log.check(waitUntil(metersAtRest, 2 * meterRestMilliseconds),
              "without audio the meters fall back to rest: the editor clears the peaks");
}

/** A fresh instance whose instrument folder is empty shows the no-instrument panel. */
void checkEditorWithoutInstruments(CheckLog& log, juce::AudioPluginFormatManager& formats,
                                   const juce::String& path, const juce::File& instruments,
                                   const juce::File& emptyFolder)
{
    emptyFolder.deleteRecursively();
    emptyFolder.createDirectory();
    useInstrumentFolder(emptyFolder);
    juce::PluginDescription description;
    juce::String error;
    auto plugin = createPlugin(formats, path, description, error);
    // The instance has read its folder: the others keep the instruments.
    useInstrumentFolder(instruments);
    log.check(plugin != nullptr, "a fresh instance on an empty instrument folder");
    if (plugin == nullptr)
        return;
    plugin->prepareToPlay(sampleRate, blockSize);
    {
        HostedEditor editor(*plugin);
        log.check(editor.isOpen() &&
                      editor.waitForSize(panelWidth, panelHeight, openTimeoutMilliseconds),
                  "with no instruments the editor is 600 x 250");
        const juce::Image shot =
            editor.isOpen() ? captureWhenSteady(editor.component(), steadyTimeoutMilliseconds)
                            : juce::Image();
        const juce::Image expected = expectedNoInstrumentsPanel();
        const juce::Rectangle<int> aboveButton{0, 0, panelWidth, chooseFolderButtonArea.getY() - 2};
        const juce::Rectangle<int> fromButton{0, aboveButton.getBottom(), panelWidth,
                                              panelHeight - aboveButton.getBottom()};
        const auto textMarks = boundsOfMarks(shot, aboveButton, editorGrey);
        const auto expectedTextMarks = boundsOfMarks(expected, aboveButton, editorGrey);
        const auto buttonMarks = boundsOfMarks(shot, fromButton, editorGrey);
        log.line("  marks on the grey: text " + describe(textMarks) + " (described: " +
                 describe(expectedTextMarks) + "), button " + describe(buttonMarks));
        log.check(shot.getBounds() == expected.getBounds() && shot.getPixelAt(0, 0) == editorGrey &&
                      shot.getPixelAt(panelWidth - 1, panelHeight - 1) == editorGrey,
                  "the editor is light grey, the player surface hidden");
        log.check(buttonMarks == chooseFolderButtonArea,
                  "a button at (225, 110), 150 x 30, and nothing else below the text");
        log.check(looksTheSame(log, shot, expected, chooseFolderButtonArea, "the button"),
                  "the button reads \"Choose folder...\"");
        log.check(!textMarks.isEmpty() && textMarks == expectedTextMarks &&
                      looksTheSame(log, shot, expected, expectedTextMarks.expanded(2), "the text"),
                  "\"Cannot find any instruments.\" centred in the top 190 pixels, and nothing "
                  "else there");
    }
    plugin->releaseResources();
}

/** Opens and closes the editor many times while audio renders notes and programs change. */
void checkOpeningAndClosing(CheckLog& log, juce::AudioPluginInstance& plugin, bool isVst3)
{
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(plugin.getTotalNumOutputChannels(), blockSize);
            juce::MidiBuffer midi;
            for (int block = 0; running; ++block)
            {
                midi.clear();
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block % 24, (juce::uint8)100), 0);
                if (block % 3 == 0)
                    midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (block + 12) % 24), 1);
                plugin.processBlock(buffer, midi);
                juce::Thread::sleep(2);
            }
        });
    int lastProgram = 0;
    for (int cycle = 0; cycle < openCloseCycles; ++cycle)
    {
        // Programs change before an editor opens, while one is open, and between.
        if (cycle % 3 == 0)
            plugin.setCurrentProgram(lastProgram = cycle % 4);
        {
            HostedEditor editor(plugin);
            pump(20 + 15 * (cycle % 5));
            if (cycle % 3 == 1)
                plugin.setCurrentProgram(lastProgram = (cycle + 1) % 4);
            pump(10);
        }
        pump(5 * (cycle % 3));
    }
    running = false;
    audio.join();
    log.check(true, "the editor opened and closed 20 times while notes played and programs "
                    "changed");

    const bool loaded = waitForProgram(plugin, isVst3, lastProgram, loadTimeoutMilliseconds);
    HostedEditor editor(plugin);
    const bool sized =
        editor.isOpen() && editor.waitForSize(layoutWidth, layoutHeight, openTimeoutMilliseconds);
    const juce::Image shot =
        sized ? captureWhenSteady(editor.component(), steadyTimeoutMilliseconds) : juce::Image();
    const LayoutPicture surface = renderLayout(std::nullopt, std::nullopt);
    log.check(loaded && sized &&
                  looksTheSame(log, shot, surface.image, titleStrip, "the title strip"),
              "afterwards the last program is loaded and the editor opens on its surface");
}
} // namespace

void checkHostedEditor(CheckLog& log, juce::AudioPluginFormatManager& formats,
                       const juce::String& path, bool isVst3, const juce::File& instruments,
                       const juce::File& emptyFolder)
{
    log.section(juce::String(isVst3 ? "VST3" : "VST2") + " editor through JUCE's hosting");
    juce::PluginDescription description;
    juce::String error;
    auto plugin = createPlugin(formats, path, description, error);
    log.check(plugin != nullptr, "loads" + (error.isEmpty() ? juce::String() : ": " + error));
    if (plugin == nullptr)
        return;
    plugin->prepareToPlay(sampleRate, blockSize);
    log.check(plugin->hasEditor(), "reports an editor");
    log.check(waitForInstrument(*plugin, isVst3, "alto.pnq"), "the first program loads");

    checkEditorOnInstrument(log, *plugin);
    checkEditorWithoutInstruments(log, formats, path, instruments, emptyFolder);
    checkOpeningAndClosing(log, *plugin, isVst3);
    plugin->releaseResources();
}
