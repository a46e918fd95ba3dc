#pragma once

#include "editor/RFader.h"
#include "processor/EditorLink.h"
#include "processor/EditorMidiQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CTrov;
class CPlayerGUI;
class CLoadingComponent;
class AsyncChooser;
class MessagePanel;

/**
    The plug-in's editor: hosts the player surface and listens to every widget of it, covers
    the window with a panel offering "Choose folder..." when there are no instruments, shows
    the loading overlay while an instrument loads, drives the meters and refreshes the controls
    from the engine. Message thread only: the processor reaches it through EditorLink while it
    is attached (from the end of its construction to the start of its destruction), and what
    the audio thread hands over (host MIDI, refresh requests) is taken from the processor by
    the editor's own timer.
*/
class CTrovGUI : public juce::AudioProcessorEditor,
                 public juce::MidiKeyboardState::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener,
                 public juce::ComboBox::Listener,
                 public juce::AsyncUpdater,
                 public RFaderDelegate,
                 public juce::MessageListener,
                 public juce::MultiTimer,
                 public EditorLink
{
public:
    explicit CTrovGUI(CTrov& owner);
    ~CTrovGUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    // EditorLink: what the processor asks
    void setLoadingOverlayColour(std::int32_t argb) override;
    void showLoadingOverlay(int delayMilliseconds) override;
    void hideLoadingOverlay() override;
    void setLoadingProgress(float fraction) override;
    void rebuildPlayer() override;
    bool isOnScreen() const override;
    void showMessage(const EditorMessage& message) override;

    void updateMeters();
    void selectGroup(int index);
    /** Sets every control from the engine, without notifying any listener. */
    void refreshControls();

    // Widget listeners
    void handleNoteOn(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber,
                      float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber,
                       float velocity) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    void faderValueChanged(RFader* fader, bool flag) override;
    void handleAsyncUpdate() override;
    void handleMessage(const juce::Message& message) override;
    void timerCallback(int timerID) override;

    /** Posts host MIDI to mirror on the surface; any thread but the audio thread. */
    void postNoteButtonMessage(const juce::MidiMessage& message);

    CPlayerGUI* getPlayer() const { return player.get(); }
    CLoadingComponent* getLoadingOverlay() const { return loadingOverlay.get(); }
    juce::Component* getNoInstrumentsPanel() const { return noInstrumentsPanel.get(); }

    enum TimerId
    {
        meterTimer = 1,
        loadingOverlayTimer = 2,
        // Takes what other threads handed over: host MIDI, refresh requests, engine edits.
        handOverTimer = 3
    };
    static constexpr int meterIntervalMilliseconds = 50;
    static constexpr int handOverIntervalMilliseconds = 20;

    /** The messages shown now, the newest last. */
    std::vector<MessagePanel*> getMessages() const;

    // Menus and choosers: shown, never waited for; their answers act when they come.
    /** Shown below the component that opened it, when there is one. */
    void showInstrumentMenu(juce::Component* opener = nullptr);
    void showGroupMenu(juce::Component* opener = nullptr);
    /** "Open Instrument": a file anywhere, starting in the folder of the last one picked. */
    void openInstrumentFile();
    /** "Load Instrument": a file anywhere, starting in the plug-in file's folder. */
    void chooseInstrumentToLoad();
    /** "Locate instrument folder", behind the no-instrument panel's button. */
    void chooseInstrumentFolder();
    bool isMenuOpen() const { return menuOpen; }
    bool isChooserOpen() const { return chooser != nullptr; }

private:
    void showMenu(juce::PopupMenu& menu, juce::Component* opener,
                  std::function<void(CTrovGUI&, int result)> act);
    void openChooser(const juce::String& title, const juce::File& start, bool folder,
                     std::function<void(CTrovGUI&, const juce::File& picked)> act);
    void selectGroupIfStillNamed(int index, const juce::String& name);
    void postLayoutError(const juce::String& title, const juce::String& message);
    void closeMessage(MessagePanel& panel);
    void closeMenusAndChoosers();
    void buildNoInstrumentsPanel();
    void showOverlayIfLoading();
    void takeHandedOver();
    void refreshControlsFromEngine();
    /** A knob's or a fader's value written to what its code names, for its target groups. */
    void writeControlValue(const juce::Component& control, double value);
    void selectNeighbouringGroup(int step);
    /** Shows the host's keys, controllers and bends handed over since the last tick. */
    void mirrorHostMidi();
    void showHostKey(const HostKeyStates::KeyChange& key);
    void playToggledNoteButton(juce::Button& button);
    void openWebsite();
    /**
        Whether the editor may act on the host's window now: on the thread the host built it
        on, or once the host shows it. JUCE's VST3 wrapper on Linux dispatches the plug-in's
        messages on a thread of its own until the host attaches the editor to its window: a
        resize from there would reach the host's window off the host's thread, while the host
        works on that window itself.
    */
    bool mayTalkToHost() const;
    /** The rebuild kept for the host's thread, once no load can change the engine under it. */
    void rebuildIfKept();
    void showRebuiltPlayer();

    CTrov& owner;
    const juce::Thread::ThreadID hostsThread = juce::Thread::getCurrentThreadId();
    // A rebuild that arrived before the host showed the editor, done by a later timer tick.
    std::atomic<bool> rebuildWhenShown{false};
    std::unique_ptr<CPlayerGUI> player;
    std::unique_ptr<CLoadingComponent> loadingOverlay;
    std::unique_ptr<juce::Component> noInstrumentsPanel;
    std::unique_ptr<juce::Label> noInstrumentsLabel;
    std::unique_ptr<juce::TextButton> chooseFolderButton;
    std::vector<std::unique_ptr<MessagePanel>> messages;
    std::unique_ptr<AsyncChooser> chooser;
    bool menuOpen = false;
    // Set while the editor itself feeds the keyboard state, so that its listener does not
    // queue those notes into the engine a second time.
    bool feedingKeyboardState = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(CTrovGUI)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CTrovGUI)
};
