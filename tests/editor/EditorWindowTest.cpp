/*
 * Tests the plug-in editor window (CTrovGUI) against a processor (CTrov) that loads instruments
 * from a temporary library. The fixture writes two instruments. One carries a layout with labels,
 * knobs, note buttons, meters and a keyboard, and the fixture checks that this one is loaded.
 * Tests open editors through the processor and drive the editor's timers directly with
 * timerCallback. They render blocks as a host would, then check the engine's event queue, the
 * widgets and the processor's meter peaks. A load is made to run long by writing an instrument
 * whose sample is missing, so a test can act mid-load and then end it by serving messages.
 */
#include "editor/CLoadingComponent.h"
#include "editor/CPlayerGUI.h"
#include "editor/CTrovGUI.h"
#include "editor/MessagePanel.h"
#include "engine/MGroup.h"
#include "tests/editor/XDisplay.h"
#include "tests/processor/ProcessorTesting.h"
#include "tools/instrumentwriter/PnqWriter.h"
#include "tools/instrumentwriter/WavWriter.h"

#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

namespace
{

// A surface with every kind of binding the editor window itself serves.
const char* const testLayout = R"(<?xml version="1.0"?>
<Player width="420" height="300">
<Label x="0" y="0" width="200" height="20" 2="1"/>
<Label x="0" y="20" width="200" height="20" 2="2"/>
<knob x="0" y="40" width="40" height="40" 2="2"/>
<knob x="40" y="40" width="40" height="40" 2="207"/>
<knob x="80" y="40" width="40" height="40" 2="200"/>
<knob x="120" y="40" width="40" height="40" 2="9"/>
<Button x="0" y="90" width="40" height="20" 2="10" 10="60"/>
<Button x="40" y="90" width="40" height="20" 2="10" 10="60"/>
<Button x="80" y="90" width="40" height="20" 2="10" 10="62" 3="1"/>
<meter x="200" y="0" width="2" height="14" 2="1"/>
<meter x="204" y="0" width="2" height="14" 2="0"/>
<meter x="208" y="0" width="2" height="14" 2="35"/>
<meter x="212" y="0" width="2" height="14" 2="abc"/>
<keyboard x="0" y="200" width="420" height="60" 2="3"/>
</Player>)";

// Builds an in-memory instrument with the given number of groups, each with one zone holding the
// same embedded 16-bit mono tone at 44100 Hz. An empty layout argument leaves the instrument's
// layout field untouched.
trov::test::PnqInstrument instrumentWithGroups(const std::string& name, int groups,
                                               const std::string& layout = {})
{
    trov::test::PnqInstrument instrument;
    instrument.name = name;
    instrument.vendor = "Velmorra";
    instrument.embedded = true;
    if (!layout.empty())
        instrument.layout = layout;
    // 4410 samples at 44100 Hz is a tenth of a second. At 0.05 radians per sample one period is
    // about 126 samples (roughly 351 Hz), and the amplitude of 8000 stays well inside the int16
    // limit of 32767.
    std::vector<std::int16_t> tone(4410);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
    for (int g = 0; g < groups; ++g)
    {
        auto& group = instrument.groups.emplace_back();
        group.name = "Group " + std::to_string(g + 1);
        // Only Group 1 starts active; the group-selection test activates the other two itself.
        group.settings.active = g == 0 ? 1 : 0;
        auto& zone = group.zones.emplace_back();
        // Each zone names its own file (tone0.wav, tone1.wav, ...) even though its data is
        // embedded.
        zone.samplePath = "tone" + std::to_string(g) + ".wav";
        zone.block = trov::test::embeddedBlock16(44100, 1, tone);
    }
    return instrument;
}

void write(const juce::File& file, const trov::test::PnqInstrument& instrument)
{
    // ASSERT_TRUE in a void helper returns only from this helper on failure, so the calling test
    // carries on. The failure is still recorded against the test.
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(trov::test::writePnq(file.getFullPathName().toStdString(), instrument));
}

/** An editor whose surface reports layout errors by failing the test, not with a box. */
std::unique_ptr<CTrovGUI> openEditor(CTrov& processor)
{
    // The failure hook is installed after construction, so only layout errors reported from here
    // on fail the test. The layout-error test at the end calls createEditor itself and expects
    // that error as a message panel instead.
    std::unique_ptr<CTrovGUI> editor(dynamic_cast<CTrovGUI*>(processor.createEditor()));
    editor->getPlayer()->reportLayoutError = [](const juce::String& title, const juce::String&)
    { ADD_FAILURE() << "layout error: " << title; };
    return editor;
}

int controlCode(const juce::Component& widget)
{
    // Reads the widget's "2" property as an int; knobWithCode and the knob checks below match
    // widgets by this value.
    return static_cast<int>(widget.getProperties()["2"]);
}

/**
    An instrument whose sample file is missing: its load asks the message thread for the
    sample and so runs until the test serves messages.
*/
void writeSlowInstrument(const juce::File& file, float volume = 0.0f)
{
    // Reuses the one-group builder, then marks the instrument not embedded and empties the zone's
    // data, leaving only its sample path.
    trov::test::PnqInstrument slow = instrumentWithGroups("Slow", 1);
    slow.embedded = false;
    slow.groups[0].zones[0].block.clear();
    // Defaults to 0 dB. The control-during-load test passes -3 so that a volume surviving the load
    // can be told apart from the edit.
    slow.settings.volume = volume;
    write(file, slow);
}

juce::Slider* knobWithCode(CTrovGUI& editor, int code)
{
    // Returns the first knob whose code matches, or null when none does; the test layout has
    // exactly one knob with code 2.
    for (auto* knob : editor.getPlayer()->knobs)
        if (controlCode(*knob) == code)
            return knob;
    return nullptr;
}

// Returns a copy of the engine's pending events, so a later render or edit does not change what a
// test already holds. Tests render a silent block first to start from an empty queue.
std::vector<MidiEvent> queuedEvents(MInstrument& engine)
{
    return engine.incomingEvents;
}

void renderBlock(CTrov& processor, juce::MidiBuffer& midi, int samples = 256)
{
    // Sized for the processor's maximum channel count and cleared so each render starts from
    // silence. The midi buffer is passed on as is, so callers clear it between blocks themselves.
    juce::AudioBuffer<float> buffer(CTrov::maximumChannels, samples);
    buffer.clear();
    processLikeAPluginClient(processor, buffer, midi);
}

// Gives each test a temporary home and a Library folder with two instruments. Bound has three
// groups and the test layout; Plain has one group and no layout. The processor is prepared and has
// already loaded Bound. Load failures are collected into failures instead of being shown, so tests
// can check that none occurred.
struct EditorWindow : public ::testing::Test
{
    void SetUp() override
    {
        library = home.folder.getChildFile("Library");
        write(library.getChildFile("Bound.pnq"), instrumentWithGroups("Bound", 3, testLayout));
        write(library.getChildFile("Plain.pnq"), instrumentWithGroups("Plain", 1));
        processor = std::make_unique<CTrov>();
        processor->reportLoadFailure = [this](const juce::String&, const juce::String& message)
        { failures.add(message); };
        // 256 matches renderBlock's default block size. The processor is prepared before the
        // folder is set, so the load starts on a prepared processor.
        processor->prepareToPlay(44100.0, 256);
        processor->setInstrumentFolder(library.getFullPathName());
        // Setting the folder starts a load that only finishes when messages are served. The next
        // assertion pins Bound.pnq, not Plain.pnq, as the loaded instrument, which every test
        // below relies on for the bound layout.
        ASSERT_TRUE(waitServingMessages(*processor));
        ASSERT_EQ(processor->getLoadedPath(), library.getChildFile("Bound.pnq").getFullPathName());
    }

    // Declared first and so destroyed last: the processor, declared later, is gone before the
    // temporary home is removed.
    TemporaryHome home;
    juce::File library;
    // Filled by the processor's load-failure hook, which captures this fixture. The processor is
    // declared after this array, so it is destroyed first and cannot call the hook on a destroyed
    // array.
    juce::StringArray failures;
    std::unique_ptr<CTrov> processor;
};
} // namespace

TEST(EditorWindowWithoutInstruments, ShowsTheNoInstrumentPanel)
{
    // The home is created before the processor, so the processor starts with an empty home; the
    // next line checks that it has no instrument files.
    TemporaryHome home;
    CTrov processor;
    ASSERT_TRUE(processor.getInstrumentFiles().isEmpty());
    auto editor = openEditor(processor);
    ASSERT_NE(editor, nullptr);
    // 600 by 250 is the no-instrument panel's size, and its children are placed inside it. The
    // label takes the top 190 pixels, and the 150-wide button is centred at (600 - 150) / 2 = 225.
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 600, 250));

    auto* panel = editor->getNoInstrumentsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(editor->getPlayer()->isVisible());
    juce::Label* label = nullptr;
    juce::Button* button = nullptr;
    // If the panel held several labels or buttons, the last of each is the one checked.
    for (auto* child : panel->getChildren())
    {
        if (auto* l = dynamic_cast<juce::Label*>(child))
            label = l;
        if (auto* b = dynamic_cast<juce::Button*>(child))
            button = b;
    }
    ASSERT_NE(label, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(label->getText(), juce::String("Cannot find any instruments."));
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, 0, 600, 190));
    EXPECT_EQ(button->getButtonText(), juce::String("Choose folder..."));
    EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(225, 110, 150, 30));
    // With no player shown, the meter timer is expected to stay off.
    EXPECT_FALSE(editor->isTimerRunning(CTrovGUI::meterTimer));
    EXPECT_TRUE(processor.hasAttachedEditor());
    // Destroying the editor must detach it from the processor.
    editor.reset();
    EXPECT_FALSE(processor.hasAttachedEditor());
}

TEST_F(EditorWindow, TakesTheLayoutsSizeAndDrivesItsMeters)
{
    // The window takes the layout's 420 by 300. One note rendered over eight 256-sample blocks
    // raises peak 0. A single updateMeters call must then move only the meter with code 1 and
    // reset every peak.
    auto editor = openEditor(*processor);
    EXPECT_EQ(editor->getWidth(), 420);
    EXPECT_EQ(editor->getHeight(), 300);
    EXPECT_TRUE(editor->getPlayer()->isVisible());
    EXPECT_EQ(editor->getNoInstrumentsPanel(), nullptr);
    EXPECT_TRUE(editor->isTimerRunning(CTrovGUI::meterTimer));

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127)), 0);
    // The note-on goes only into the first block; clearing after each render keeps later blocks
    // free of new events while the note sounds.
    for (int block = 0; block < 8; ++block)
    {
        renderBlock(*processor, midi);
        midi.clear();
    }
    // Reading a peak does not consume it: the expectation below still uses this value after
    // updateMeters reads the same peak.
    const float peak = processor->getMeterPeak(0);
    ASSERT_GT(peak, 0.0f);

    const auto& meters = editor->getPlayer()->meters;
    ASSERT_EQ(meters.size(), 4);
    // Meters only rise when set; they fall 1 dB per tick of their driver to their floor.
    for (int tick = 0; tick < 200; ++tick)
        RLevelMeterDriver::getInstance()->timerCallback();
    // Taken after 200 one-dB ticks, so every meter has fallen to its floor and a rise from
    // updateMeters cannot be hidden by a level left over from earlier.
    std::vector<float> before;
    for (auto* meter : meters)
        before.push_back(meter->getLevel());
    editor->updateMeters();
    // Levels are in decibels: a peak of 0.5 gives 20 × log10(0.5) ≈ -6.02 dB. jmax keeps a higher
    // level that is already showing, since meters only rise when set.
    EXPECT_NEAR(meters[0]->getLevel(), juce::jmax(before[0], 20.0f * std::log10(peak)), 1e-3f);
    for (int i = 1; i < meters.size(); ++i) // codes 0, 35 and a text code are offered nothing
        EXPECT_EQ(meters[i]->getLevel(), before[static_cast<std::size_t>(i)]) << i;
    // updateMeters consumes every peak, not only those a meter shows.
    for (int i = 0; i < CTrov::numMeterPeaks; ++i)
        EXPECT_EQ(processor->getMeterPeak(i), 0.0f) << i;
}

// In a VST3 host on Linux, JUCE serves the plug-in's messages on a thread of its own until
// the host attaches the editor: what reaches the editor there must not resize the host's
// window from it.
TEST_F(EditorWindow, WorkArrivingOffTheHostsThreadWaitsForATickOnIt)
{
    // Rebuild and meter work done on another thread is held until handOverTimer runs on this
    // thread. The 10 by 10 size survives that thread and the peak stays unread. The tick then
    // applies the layout's size, and the next meter tick consumes the peak.
    auto editor = openEditor(*processor);
    // The window is shrunk so that any resize made by the rebuild shows as a change from 10 by 10.
    editor->setSize(10, 10);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127)), 0);
    for (int block = 0; block < 8; ++block)
    {
        renderBlock(*processor, midi);
        midi.clear();
    }
    ASSERT_GT(processor->getMeterPeak(0), 0.0f);

    // join makes both calls finish on the other thread before the size and peak are checked.
    std::thread pluginsOwnThread(
        [&]
        {
            editor->rebuildPlayer();
            editor->timerCallback(CTrovGUI::meterTimer);
        });
    pluginsOwnThread.join();
    EXPECT_EQ(editor->getWidth(), 10);
    EXPECT_EQ(editor->getHeight(), 10);
    EXPECT_GT(processor->getMeterPeak(0), 0.0f) << "the meter tick ran off the host's thread";

    // handOverTimer carries out the held rebuild here, on the test's thread, restoring 420 by 300.
    editor->timerCallback(CTrovGUI::handOverTimer);
    EXPECT_EQ(editor->getWidth(), 420);
    EXPECT_EQ(editor->getHeight(), 300);
    // Back on the test's thread, the meter tick now consumes peak 0.
    editor->timerCallback(CTrovGUI::meterTimer);
    EXPECT_EQ(processor->getMeterPeak(0), 0.0f);

    // A kept rebuild does not read the engine while a later load may be changing it: that
    // load's own end rebuilds.
    editor->setSize(10, 10);
    // Leaves a second rebuild pending from another thread, then starts a load that keeps running
    // because its sample is missing.
    std::thread([&] { editor->rebuildPlayer(); }).join();
    writeSlowInstrument(library.getChildFile("Slow.pnq"));
    processor->askForSampleFolder = nullptr;
    processor->selectInstrument(-1, library.getChildFile("Slow.pnq").getFullPathName(), {}, false);
    // The load must still be running for the tick below to meet it.
    ASSERT_TRUE(processor->isLoadingInstrument());
    // The tick meets a running load and does not apply the pending rebuild, so the width stays 10.
    // The load's own end rebuilds to the default layout's width of 593.
    editor->timerCallback(CTrovGUI::handOverTimer);
    EXPECT_EQ(editor->getWidth(), 10);
    ASSERT_TRUE(waitServingMessages(*processor));
    EXPECT_EQ(editor->getWidth(), 593); // the slow instrument brings the default layout
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(EditorWindow, TheLoadingOverlayShowsOnlyForALoadLongerThanItsDelay)
{
    // The first half never calls the overlay timer by hand, so a load shorter than the delay ends
    // before the timer fires. The second half calls the timer itself while a slow load is still
    // running.
    auto editor = openEditor(*processor);
    auto* overlay = editor->getLoadingOverlay();

    // A load that ends within the delay never shows the overlay.
    processor->selectInstrument(-1, library.getChildFile("Plain.pnq").getFullPathName(), {}, false);
    // Starting any load arms the overlay timer; finishing the load stops it.
    EXPECT_TRUE(editor->isTimerRunning(CTrovGUI::loadingOverlayTimer));
    ASSERT_TRUE(waitServingMessages(*processor));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(editor->isTimerRunning(CTrovGUI::loadingOverlayTimer));

    // A load still running at the delay's tick shows it over the whole editor. This one waits
    // for the message thread (its sample is missing), so it runs until messages are served.
    writeSlowInstrument(library.getChildFile("Slow.pnq"));
    processor->askForSampleFolder = nullptr;
    processor->selectInstrument(-1, library.getChildFile("Slow.pnq").getFullPathName(), {}, false);
    ASSERT_TRUE(processor->isLoadingInstrument());
    // Calling the timer by hand stands for the delay running out while the load still runs; the
    // timer fires once and stops itself.
    editor->timerCallback(CTrovGUI::loadingOverlayTimer);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->getParentComponent(), editor.get());
    EXPECT_EQ(overlay->getBounds(), editor->getLocalBounds());
    EXPECT_FALSE(editor->isTimerRunning(CTrovGUI::loadingOverlayTimer));

    // An editor opened meanwhile shows it at once.
    auto second = openEditor(*processor);
    // An editor opened during the load shows the overlay at once, without waiting for its own
    // timer.
    EXPECT_TRUE(second->getLoadingOverlay()->isVisible());
    // The second editor is closed before the load ends, so only the first editor sees the end.
    second.reset();

    // Serving messages lets the slow load finish; its end hides the overlay and applies the
    // default layout.
    ASSERT_TRUE(waitServingMessages(*processor));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(editor->getWidth(), 593); // the slow instrument brings the default layout
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(EditorWindow, SelectingAGroupLeavesItTheOnlyActiveAndCurrentGroup)
{
    // Every group is activated first, so a selection visibly cuts the active set down to one.
    // Indexes -1 and 3 (one past the last of three groups) must leave all three active.
    auto editor = openEditor(*processor);
    MInstrument& engine = processor->engine;
    ASSERT_EQ(engine.getNumGroups(), 3);
    for (MGroup* group : engine.groups)
        engine.activateGroup(group);

    for (int invalid : {-1, 3})
    {
        editor->selectGroup(invalid);
        EXPECT_EQ(engine.activeGroups.size(), 3u) << invalid;
    }
    (void)processor->takeRefreshRequest();
    editor->selectGroup(1);
    ASSERT_EQ(engine.activeGroups.size(), 1u);
    EXPECT_EQ(engine.activeGroups.at(0), engine.groups[1]);
    EXPECT_EQ(engine.getCurrentGroupIndex(), 1);
    EXPECT_TRUE(processor->takeRefreshRequest());
}

TEST_F(EditorWindow, ARefreshSetsTheControlsFromTheEngineButNotWhileALoadRuns)
{
    auto editor = openEditor(*processor);
    // The code-2 knob carries the engine's volume, as the values below show.
    juce::Slider* volume = knobWithCode(*editor, 2);
    ASSERT_NE(volume, nullptr);

    processor->engine.settings.volume = -12.0f;
    // handleAsyncUpdate is the refresh that reads the engine's volume into the knob. The mapping
    // puts 6 dB at 1.0 over a 36 dB span: -12 dB gives (-12 - 6) / 36 + 1 = 0.5, and 0.0 would be
    // -30 dB.
    editor->handleAsyncUpdate();
    EXPECT_NEAR(volume->getValue(), (-12.0 - 6.0) / 36.0 + 1.0, 1e-6);

    // A user's change goes to the engine (and requests the refresh that shows it).
    volume->setValue(1.0, juce::sendNotificationSync);
    // Synchronous notification makes the knob write to the engine before this check; 1.0 maps back
    // to 6 dB.
    EXPECT_FLOAT_EQ(processor->engine.settings.volume, 6.0f);
    EXPECT_TRUE(processor->takeRefreshRequest());

    // Label code 1 shows the instrument's name and label code 2 the current group's name, which is
    // Group 1 after a fresh load.
    EXPECT_EQ(editor->getPlayer()->labels[0]->getText(), juce::String("Bound"));
    EXPECT_EQ(editor->getPlayer()->labels[1]->getText(), juce::String("Group 1"));
}

TEST_F(EditorWindow, OnScreenKeysQueueTheirNotesOnceAndHostNotesAreOnlyShown)
{
    auto editor = openEditor(*processor);
    editor->addToDesktop(0);
    editor->setVisible(true);
    MInstrument& engine = processor->engine;
    juce::MidiBuffer silence;
    renderBlock(*processor, silence); // the queue starts empty

    // A key of the keyboard on channel 3 played at half velocity.
    editor->getPlayer()->keyboardState.noteOn(3, 64, 0.5f);
    editor->getPlayer()->keyboardState.noteOff(3, 64, 0.0f);
    // The on-screen key queues a note-on and a note-off straight onto the engine. 0x92 and 0x82
    // are note-on and note-off on channel 3, because the low nibble of a MIDI status byte holds
    // the channel less one. Velocity 0.5 of 127 is 63.5 and arrives as 63.
    auto events = queuedEvents(engine);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].status, 0x92);
    EXPECT_EQ(events[0].data1, 64);
    EXPECT_EQ(events[0].data2, 63);
    EXPECT_EQ(events[1].status, 0x82);
    EXPECT_EQ(events[1].data2, 0);
    // Empties the queue before the host part.
    renderBlock(*processor, silence);

    // A host note is queued by the processor, shown on the keys and the note buttons, and not
    // queued again by the editor.
    juce::MidiBuffer host;
    // A note-on, controller 7 at full value and the pitch wheel at its centre of 8192, all in one
    // block.
    host.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
    host.addEvent(juce::MidiMessage::controllerEvent(1, 7, 127), 0);
    host.addEvent(juce::MidiMessage::pitchWheel(1, 8192), 0);
    {
        juce::AudioBuffer<float> buffer(CTrov::maximumChannels, 256);
        // processBlock is called under the processor's callback lock, as a host's audio callback
        // would hold it.
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->processBlock(buffer, host);
    }
    // The hand-over tick shows what the audio thread saw. The key turning on must not feed back
    // into the queue as a second note.
    editor->timerCallback(CTrovGUI::handOverTimer);
    EXPECT_EQ(queuedEvents(engine).size(), 0u);
    EXPECT_TRUE(editor->getPlayer()->keyboardState.isNoteOn(1, 60));
    auto& buttons = editor->getPlayer()->buttons;
    // Buttons 0 and 1 both have 60 in their "10" attribute and so both show down; button 2 has 62
    // and stays up.
    EXPECT_EQ(buttons[0]->getState(), juce::Button::buttonDown);
    EXPECT_EQ(buttons[1]->getState(), juce::Button::buttonDown);
    EXPECT_NE(buttons[2]->getState(), juce::Button::buttonDown);
    // Controller 7 at 127 moves the code-207 knob only; the bend moves the code-9 knob.
    const std::map<int, double> expectedKnobs{{207, 1.0}, {200, 0.0}, {9, 8192.0 / 16383.0}};
    for (auto* knob : editor->getPlayer()->knobs)
    {
        const auto expected = expectedKnobs.find(controlCode(*knob));
        if (expected != expectedKnobs.end())
        {
            EXPECT_NEAR(knob->getValue(), expected->second, 1e-6) << expected->first;
        }
    }
    // Still nothing queued after the widgets have moved.
    EXPECT_EQ(queuedEvents(engine).size(), 0u);
    editor->removeFromDesktop();
}

TEST_F(EditorWindow, AFloodOfHostNotesLeavesTheKeysAsTheHostLeftThem)
{
    auto editor = openEditor(*processor);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // Builds one buffer with a note-on or note-off for every one of 16 channels × 128 notes =
    // 2,048 events, all at sample 0.
    const auto everyKey = [](bool on)
    {
        juce::MidiBuffer midi;
        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 0; note < 128; ++note)
                midi.addEvent(on ? juce::MidiMessage::noteOn(channel, note, juce::uint8{100})
                                 : juce::MidiMessage::noteOff(channel, note),
                              0);
        return midi;
    };
    auto& keys = editor->getPlayer()->keyboardState;
    auto& buttons = editor->getPlayer()->buttons;

    // 2,048 notes in one block, then their 2,048 note-offs in the next.
    juce::MidiBuffer ons = everyKey(true);
    renderBlock(*processor, ons);
    // A single hand-over tick must apply the whole block, so the first and last keys are both on.
    editor->timerCallback(CTrovGUI::handOverTimer);
    EXPECT_TRUE(keys.isNoteOn(1, 0));
    EXPECT_TRUE(keys.isNoteOn(16, 127));
    EXPECT_EQ(buttons[0]->getState(), juce::Button::buttonDown);

    juce::MidiBuffer offs = everyKey(false);
    renderBlock(*processor, offs);
    editor->timerCallback(CTrovGUI::handOverTimer);
    // ASSERT_FALSE stops at the first key left on instead of reporting up to 2,048 failures.
    for (int channel = 1; channel <= 16; ++channel)
        for (int note = 0; note < 128; ++note)
            ASSERT_FALSE(keys.isNoteOn(channel, note)) << channel << " " << note;
    // Button 0 returns to normal once its note is off.
    EXPECT_EQ(buttons[0]->getState(), juce::Button::buttonNormal);
    editor->removeFromDesktop();
}

TEST_F(EditorWindow, NoteButtonsPlayOneNoteOnAndOneNoteOff)
{
    auto editor = openEditor(*processor);
    MInstrument& engine = processor->engine;
    juce::MidiBuffer silence;
    renderBlock(*processor, silence);
    auto& buttons = editor->getPlayer()->buttons;

    // Momentary: down plays, up ends; a state change while not down after an up does nothing.
    buttons[0]->setState(juce::Button::buttonDown);
    buttons[0]->setState(juce::Button::buttonOver);
    buttons[0]->setState(juce::Button::buttonNormal);
    // Down, then over, then normal must yield exactly one note-on and one note-off in total.
    auto events = queuedEvents(engine);
    ASSERT_EQ(events.size(), 2u);
    // 0x90 and 0x80 are note-on and note-off on channel 1, and 100 is the button's note-on
    // velocity.
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[0].data1, 60);
    EXPECT_EQ(events[0].data2, 100);
    EXPECT_EQ(events[1].status, 0x80);
    EXPECT_EQ(events[1].data1, 60);
    renderBlock(*processor, silence);

    // Toggling: a note-on at the first click, a note-off at the second.
    buttons[2]->setToggleState(true, juce::dontSendNotification);
    // The toggle state is set without notification and buttonClicked is called by hand, so the
    // editor reads the new state itself. Toggling on queues note 62 and toggling off ends it.
    editor->buttonClicked(buttons[2]);
    buttons[2]->setToggleState(false, juce::dontSendNotification);
    editor->buttonClicked(buttons[2]);
    events = queuedEvents(engine);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].status, 0x90);
    EXPECT_EQ(events[0].data1, 62);
    EXPECT_EQ(events[1].status, 0x80);
    // The toggled note is not left showing on the keyboard after it ends.
    EXPECT_FALSE(editor->getPlayer()->keyboardState.isNoteOn(1, 62));
}

TEST_F(EditorWindow, OpeningAndClosingWhileAudioRunsAndInstrumentsLoad)
{
    // The audio thread renders 128-sample blocks about once a millisecond while the test opens and
    // closes thirty editors. The flag is atomic because that thread reads it on every loop.
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            juce::MidiBuffer midi;
            int block = 0;
            while (running)
            {
                midi.clear();
                // Every eighth block starts a note at 60 + block % 12: block 0 gives 60, block 8
                // gives 68, block 16 gives 64 and block 24 gives 60 again. All-notes-off follows
                // four blocks later.
                if (block % 8 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60 + block % 12,
                                                            static_cast<juce::uint8>(100)),
                                  0);
                if (block % 8 == 4)
                    midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
                renderBlock(*processor, midi, 128);
                ++block;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (int round = 0; round < 30; ++round)
    {
        auto editor = openEditor(*processor);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // Every third round switches program, and round % 2 alternates the choice: round 0 selects
        // 0, round 3 selects 1, round 6 selects 0.
        if (round % 3 == 0)
            processor->setCurrentProgram(round % 2);
        // 15 ms of message serving lets loads and editor timers run while the editor is open; the
        // 2 ms after reset lets posted work meet the closed editor.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(15);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    // The audio thread is stopped and joined before the last load is awaited and the detach is
    // checked.
    running = false;
    audio.join();
    EXPECT_TRUE(waitServingMessages(*processor));
    EXPECT_FALSE(processor->hasAttachedEditor());
}

TEST_F(EditorWindow, TheInfoBoxIsAPanelInTheInstrumentsColourMadeOpaqueWithTwoButtons)
{
    // The top byte, alpha, is 0. The panel's background must come out as the same colour at full
    // alpha, 0xFF204060.
    processor->engine.settings.colour = static_cast<std::int32_t>(0x00204060); // alpha 0
    auto editor = openEditor(*processor);
    // The info box requested from the processor reaches the open editor as a panel filling it, not
    // as a modal window, as the modal count of zero checks.
    processor->showInfoBox();
    const auto shown = editor->getMessages();
    ASSERT_EQ(shown.size(), 1u);
    const MessagePanel& box = *shown[0];
    EXPECT_EQ(box.getParentComponent(), editor.get());
    EXPECT_EQ(box.getBounds(), editor->getLocalBounds());
    EXPECT_EQ(box.getTitle(), juce::String("Wobbet Kit"));
    EXPECT_EQ(box.getText(), processor->getInfoBoxText());
    EXPECT_EQ(box.findColour(juce::AlertWindow::backgroundColourId), juce::Colour(0xFF204060u));
    EXPECT_EQ(box.findColour(juce::AlertWindow::textColourId), juce::Colours::white);
    EXPECT_EQ(box.getButtonTexts(), juce::StringArray({"OK", "Cancel"}));
    EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
}

TEST_F(EditorWindow, AMessageClosesWithAnyOfItsButtonsOrKeysAndGoesWithTheEditor)
{
    struct Case
    {
        const char* label;
        void (*act)(MessagePanel&);
    };
    // Each way of closing is run against a fresh info box: buttons 0 and 1 by index, and Return
    // and Escape by key.
    const Case cases[] = {
        {"OK", [](MessagePanel& p) { p.dismiss(0); }},
        {"Cancel", [](MessagePanel& p) { p.dismiss(1); }},
        {"Return",
         [](MessagePanel& p) { p.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); }},
        {"Escape",
         [](MessagePanel& p) { p.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); }},
    };
    auto editor = openEditor(*processor);
    // Counted before any message, so a panel still left as a child after closing shows up as one
    // extra child.
    const int childrenWithoutMessages = editor->getNumChildComponents();
    for (const Case& c : cases)
    {
        processor->showInfoBox();
        ASSERT_EQ(editor->getMessages().size(), 1u) << c.label;
        c.act(*editor->getMessages()[0]);
        EXPECT_TRUE(editor->getMessages().empty()) << c.label;
        // Deletion of the panel is posted, so messages are served before the child count is
        // compared.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        EXPECT_EQ(editor->getNumChildComponents(), childrenWithoutMessages)
            << c.label << ": the panel was not deleted";
    }
    // Closing the editor with two messages open takes them with it, and a dismissal posted
    // just before finds nothing to do.
    processor->showInfoBox();
    processor->showInfoBox();
    // The first of two panels is dismissed and the editor is closed at once. Serving messages
    // afterwards must not touch the deleted panels.
    editor->getMessages()[0]->dismiss(0);
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_FALSE(processor->hasAttachedEditor());
}

TEST_F(EditorWindow, ClosingTheEditorWhileAMenuIsOpenTouchesNothingAfterwards)
{
    TROV_SKIP_WITHOUT_X_DISPLAY();
    for (const bool instrumentMenu : {true, false})
    {
        auto editor = openEditor(*processor);
        editor->addToDesktop(0);
        editor->setVisible(true);
        const juce::String loaded = processor->getLoadedPath();
        // Each round opens one of the two menus. The menu is modal but nothing blocks on it, so
        // the call returns and the editor can be closed underneath it.
        if (instrumentMenu)
            editor->showInstrumentMenu();
        else
            editor->showGroupMenu();
        // Shown, and nothing waits for it.
        EXPECT_TRUE(editor->isMenuOpen());
        EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 1);
        // The host closes the window while the menu is open.
        editor.reset();
        // Destroying the editor must also dismiss its menu.
        EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_FALSE(processor->hasAttachedEditor());
        // No item was picked: the requested path is still the loaded one, and no window remains on
        // the desktop.
        EXPECT_EQ(processor->getRequestedPath(), loaded);
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
    }
}

TEST_F(EditorWindow, ClosingTheEditorWhileAChooserIsOpenClosesItAndItAnswersNothing)
{
    TROV_SKIP_WITHOUT_X_DISPLAY();
    // Pointers to three editor members that each open a chooser; each one is opened on a fresh
    // editor, which is then closed.
    const std::vector<void (CTrovGUI::*)()> choosers = {&CTrovGUI::openInstrumentFile,
                                                        &CTrovGUI::chooseInstrumentToLoad,
                                                        &CTrovGUI::chooseInstrumentFolder};
    for (const auto open : choosers)
    {
        auto editor = openEditor(*processor);
        const juce::String folderBefore = processor->getInstrumentFolder();
        (editor.get()->*open)();
        EXPECT_TRUE(editor->isChooserOpen());
        // Unlike the menus, a chooser counts as no modal component.
        EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
        // The closed chooser answered nothing: the folder and the loaded instrument are unchanged.
        EXPECT_EQ(processor->getInstrumentFolder(), folderBefore);
        EXPECT_EQ(processor->getLoadedPath(), library.getChildFile("Bound.pnq").getFullPathName());
    }
}

TEST_F(EditorWindow, AControlMovedWhileALoadReplacesTheInstrumentChangesNothing)
{
    auto editor = openEditor(*processor);
    juce::Slider* volume = knobWithCode(*editor, 2);
    ASSERT_NE(volume, nullptr);

    // This load waits for the message thread (its sample is missing) while it holds the
    // engine: the edit cannot be made now, and after the load it would be meant for an
    // instrument that is gone.
    writeSlowInstrument(library.getChildFile("Slow.pnq"), -3.0f);
    processor->askForSampleFolder = nullptr;
    processor->selectInstrument(-1, library.getChildFile("Slow.pnq").getFullPathName(), {}, false);
    // Polls every 5 ms, for at most 2000 ms, until withEngineIfFree returns false, which the test
    // takes as the load holding the engine. The empty lambda only probes.
    for (int waited = 0; waited < 2000 && processor->withEngineIfFree([] {}); waited += 5)
        juce::Thread::sleep(5);

    // Moved while the load holds the engine; the +6 dB it stands for differs from the slow
    // instrument's -3.
    volume->setValue(1.0, juce::sendNotificationSync); // +6 dB
    ASSERT_TRUE(waitServingMessages(*processor));
    editor->timerCallback(CTrovGUI::handOverTimer);
    // After the load and one hand-over tick the new instrument keeps its own -3 dB: the edit was
    // dropped, not applied late.
    EXPECT_FLOAT_EQ(processor->engine.settings.volume, -3.0f);
}

TEST_F(EditorWindow, TheLayoutErrorIsShownOncePerFailedLayoutInsideTheEditorAndNotForAClosedOne)
{
    // A host may hold the message thread's lock while it opens the editor: the message is
    // posted, and shown by the editor that is still open when it arrives.
    write(library.getChildFile("Broken.pnq"), instrumentWithGroups("Broken", 1, "this is not XML"));
    // Broken's layout text is not XML, so this load ends with a layout that cannot be parsed.
    processor->selectInstrument(-1, library.getChildFile("Broken.pnq").getFullPathName(), {},
                                false);
    ASSERT_TRUE(waitServingMessages(*processor));

    // Created and closed before messages are served. Its posted error must not surface later, and
    // must not reach the next editor a second time.
    auto closed = std::unique_ptr<CTrovGUI>(dynamic_cast<CTrovGUI*>(processor->createEditor()));
    closed.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    auto editor = std::unique_ptr<CTrovGUI>(dynamic_cast<CTrovGUI*>(processor->createEditor()));
    // Right after createEditor returns nothing is shown yet, because the error is posted rather
    // than shown during the host's call.
    EXPECT_TRUE(editor->getMessages().empty()) << "a message shown inside the host's call";
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // Its first layout failed: it keeps the size it opened with, not the surface's 0 by 0.
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 600, 250));
    const auto shown = editor->getMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->getTitle(), juce::String("Layout XML Format Error"));
    EXPECT_EQ(shown[0]->getButtonTexts(), juce::StringArray({"OK"}));
    EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
    // The message is a panel inside the editor, not a window of its own on the desktop.
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0) << "a window of its own";
    // Its only button, OK at index 0, closes it at once.
    shown[0]->dismiss(0);
    EXPECT_TRUE(editor->getMessages().empty());
}
