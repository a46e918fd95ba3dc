/*
 * Runs the plug-in's editor: it shows the player surface built from the loaded instrument, or a
 * panel to choose a folder when there are no instruments, with a loading overlay and message
 * panels above. As listener of every widget on the surface, it turns their changes into engine
 * edits through owner.editEngine, keyed by each widget's control code and group mask. It sets the
 * widgets back from the engine only when the engine is free. One timer callback serves the meter,
 * delayed overlay and hand-over timers; none acts before mayTalkToHost holds, and each tick first
 * retries a put-off rebuild.
 */
#include "editor/CTrovGUI.h"

#include "core/ControlCodes.h"
#include "editor/AsyncChooser.h"
#include "editor/CLoadingComponent.h"
#include "editor/CPlayerGUI.h"
#include "editor/ControlBinding.h"
#include "editor/MessagePanel.h"
#include "editor/WebAddress.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "processor/CTrov.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int defaultWidth = 600;
constexpr int defaultHeight = 250;
constexpr juce::uint32 editorBackground = 0xFFD3D3D3;
constexpr int chooseFolderButtonWidth = 150;
constexpr int chooseFolderButtonHeight = 30;
// The "Choose folder..." button sits in the space the label leaves at the bottom.
constexpr int noInstrumentsLabelMargin = 60;
constexpr float silentDecibels = -100.0f;

// Presence alone counts, whatever value is stored.
bool hasControlCode(const juce::Component& component)
{
    return component.getProperties().contains(LayoutProperty::controlCode);
}

// A widget without a mask gives empty text.
juce::String groupMaskOf(const juce::Component& component)
{
    return component.getProperties()[LayoutProperty::groupMask].toString();
}

/** The peak a meter code shows, 0 for a code that names none. */
float peakForMeterCode(const CTrov& processor, int code)
{
    namespace meter = trov::controls::meter;
    static_assert(meter::loudestRight - meter::firstOutputChannel + 1 == CTrov::numMeterPeaks);
    // Codes from firstOutputChannel to loudestRight map to peaks 0 to numMeterPeaks - 1, so
    // firstOutputChannel + 2 reads peak 2; the static_assert keeps that span equal to the
    // processor's peak count.
    const bool namesAPeak = code >= meter::firstOutputChannel && code <= meter::loudestRight;
    return namesAPeak ? processor.getMeterPeak(code - meter::firstOutputChannel) : 0.0f;
}
} // namespace

CTrovGUI::CTrovGUI(CTrov& trov) : juce::AudioProcessorEditor(trov), owner(trov)
{
    setSize(defaultWidth, defaultHeight);

    // The surface is created first because the no-instruments panel hides it and rebuildPlayer
    // needs it.
    player = std::make_unique<CPlayerGUI>(owner.engine, this);
    player->reportLayoutError = [this](const juce::String& title, const juce::String& message)
    { postLayoutError(title, message); };
    addAndMakeVisible(*player);

    if (owner.getInstrumentFiles().isEmpty())
        buildNoInstrumentsPanel();

    // The overlay always exists but becomes a child only when first shown.
    loadingOverlay = std::make_unique<CLoadingComponent>();
    if (owner.isLoadingInstrument())
        showOverlayIfLoading();

    // An instrument already loaded is built now, though rebuildPlayer may only mark it for a later
    // tick if the host has not shown the editor yet.
    if (!owner.isLoadingInstrument() && owner.getLoadedPath().isNotEmpty())
        rebuildPlayer();

    // Complete: from here on the processor may call in, and hands over what other threads
    // send.
    owner.attachEditor(*this);
    startTimer(handOverTimer, handOverIntervalMilliseconds);

    // The retry of a failed load is posted: a selection may wait for a running load, and the
    // host may hold the message thread's lock while it opens the editor.
    if (!owner.didLastLoadSucceed())
        juce::MessageManager::callAsync(
            [self = juce::Component::SafePointer<CTrovGUI>(this)]
            {
                // The condition is checked again when the call runs, as a load may have succeeded
                // meanwhile; the retry passes index -1 with the last loaded path.
                if (self != nullptr && !self->owner.didLastLoadSucceed())
                    self->owner.selectInstrument(-1, self->owner.getLoadedPath(), {}, false);
            });
}

CTrovGUI::~CTrovGUI()
{
    // First: nothing the processor posts from now on reaches this editor.
    owner.detachEditor(*this);
    stopTimer(meterTimer);
    stopTimer(loadingOverlayTimer);
    stopTimer(handOverTimer);
    // Menus and the chooser close before any child is deleted.
    closeMenusAndChoosers();

    messages.clear();
    loadingOverlay.reset();
    // The remaining children, the last one first: the panel, then the surface.
    if (noInstrumentsPanel != nullptr)
    {
        // The button and label are the panel's children but owned here; deleting them before the
        // panel means it never points at a deleted child.
        removeChildComponent(noInstrumentsPanel.get());
        chooseFolderButton.reset();
        noInstrumentsLabel.reset();
        noInstrumentsPanel.reset();
    }
    removeChildComponent(player.get());
    player.reset();
}

void CTrovGUI::closeMenusAndChoosers()
{
    // A menu answers later, with nothing, and finds this editor gone; its window goes now.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
    menuOpen = false;
    chooser.reset();
}

void CTrovGUI::buildNoInstrumentsPanel()
{
    noInstrumentsPanel = std::make_unique<juce::Component>();
    // Built at the editor's size at that moment; resized lays out only message panels, so this
    // panel keeps that size.
    noInstrumentsPanel->setBounds(0, 0, getWidth(), getHeight());

    noInstrumentsLabel =
        std::make_unique<juce::Label>(juce::String(), "Cannot find any instruments.");
    noInstrumentsLabel->setJustificationType(juce::Justification::centred);
    noInstrumentsLabel->setBounds(0, 0, getWidth(), getHeight() - noInstrumentsLabelMargin);
    noInstrumentsPanel->addAndMakeVisible(*noInstrumentsLabel);

    chooseFolderButton = std::make_unique<juce::TextButton>("Choose folder...");
    chooseFolderButton->setButtonText("Choose folder...");
    chooseFolderButton->onClick = [this] { chooseInstrumentFolder(); };
    noInstrumentsPanel->addAndMakeVisible(*chooseFolderButton);
    chooseFolderButton->setSize(chooseFolderButtonWidth, chooseFolderButtonHeight);
    chooseFolderButton->setCentrePosition(noInstrumentsPanel->getLocalBounds().getCentre());

    addAndMakeVisible(*noInstrumentsPanel);
    // Hidden until showRebuiltPlayer shows the surface and hides this panel.
    player->setVisible(false);
}

void CTrovGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(editorBackground));
}

void CTrovGUI::resized()
{
    // Only message panels follow the editor's size; the editor's own size comes from the surface.
    for (const auto& panel : messages)
        panel->setBounds(getLocalBounds());
}

// What the processor asks ------------------------------------------------------------------

void CTrovGUI::setLoadingOverlayColour(std::int32_t argb)
{
    // The signed value is read as unsigned ARGB, so -1 becomes 0xFFFFFFFF.
    loadingOverlay->setBackgroundColour(juce::Colour(static_cast<juce::uint32>(argb)));
}

void CTrovGUI::showLoadingOverlay(int delayMilliseconds)
{
    // A delay restarts the overlay timer, whose tick shows the overlay only if a load is still
    // running then; zero shows it now.
    if (delayMilliseconds != 0)
    {
        stopTimer(loadingOverlayTimer);
        startTimer(loadingOverlayTimer, delayMilliseconds);
        return;
    }
    showOverlayIfLoading();
}

void CTrovGUI::showOverlayIfLoading()
{
    if (!owner.isLoadingInstrument())
        return;
    // It becomes a child only on its first show, on top of the children at that time; message
    // panels added later lie above it. Each show stretches it to the editor's current size.
    loadingOverlay->setVisible(true);
    if (loadingOverlay->getParentComponent() != this)
        addChildComponent(*loadingOverlay);
    loadingOverlay->setBounds(0, 0, getWidth(), getHeight());
}

void CTrovGUI::hideLoadingOverlay()
{
    loadingOverlay->setVisible(false);
    // Stopping the timer also cancels a delayed show still pending.
    stopTimer(loadingOverlayTimer);
}

void CTrovGUI::setLoadingProgress(float fraction)
{
    // The bar holds a reference to this field and reads it itself, so nothing is repainted here.
    loadingOverlay->progress = static_cast<double>(fraction);
}

bool CTrovGUI::isOnScreen() const
{
    // Not isShowing(): it asks the window manager whether the window is minimised, an X
    // error on a display without one.
    return isVisible() && getPeer() != nullptr;
}

void CTrovGUI::showMessage(const EditorMessage& message)
{
    auto panel = std::make_unique<MessagePanel>(message.title, message.text, message.buttons);
    if (message.colour.has_value())
    {
        const juce::Colour colour(*message.colour);
        panel->setColour(juce::AlertWindow::backgroundColourId, colour);
        panel->setColour(juce::AlertWindow::textColourId, colour.contrasting(1.0f));
    }
    MessagePanel& shown = *panel;
    // The handler holds the panel by reference, which stays valid while messages owns it, until
    // closeMessage's posted call erases it.
    shown.onDismiss = [this, &shown](int) { closeMessage(shown); };
    addAndMakeVisible(shown);
    shown.setBounds(getLocalBounds());
    messages.push_back(std::move(panel));
    // Focus is taken only when a native window is behind the editor.
    if (isOnScreen())
        shown.grabKeyboardFocus();
}

void CTrovGUI::postLayoutError(const juce::String& title, const juce::String& message)
{
    // Shown after the call that read the layout has returned (a host may be building the
    // editor), and only by an editor still open then.
    juce::MessageManager::callAsync(
        [self = juce::Component::SafePointer<CTrovGUI>(this), title, message]
        {
            if (self != nullptr)
                self->showMessage({title, message, {"OK"}, {}});
        });
}

void CTrovGUI::closeMessage(MessagePanel& panel)
{
    // Deleted after the click that dismissed it has returned.
    juce::MessageManager::callAsync(
        [self = juce::Component::SafePointer<CTrovGUI>(this),
         closed = juce::Component::SafePointer<MessagePanel>(&panel)]
        {
            // Either may be gone by the time the call runs: the destructor clears messages, and a
            // second dismiss of the same panel finds it already erased.
            if (self == nullptr || closed == nullptr)
                return;
            auto& shown = self->messages;
            // Erasing the unique_ptr deletes the panel, which leaves the editor's children as it
            // goes.
            shown.erase(std::remove_if(shown.begin(), shown.end(),
                                       [&closed](const auto& p) { return p.get() == closed; }),
                        shown.end());
        });
}

std::vector<MessagePanel*> CTrovGUI::getMessages() const
{
    std::vector<MessagePanel*> shown;
    // Panels that have been hidden are left out.
    for (const auto& panel : messages)
        if (panel->isVisible())
            shown.push_back(panel.get());
    return shown;
}

bool CTrovGUI::mayTalkToHost() const
{
    // Once the host has shown the editor, the plug-in's messages come on the host's thread.
    return juce::Thread::getCurrentThreadId() == hostsThread || getPeer() != nullptr;
}

void CTrovGUI::rebuildPlayer()
{
    if (player == nullptr)
        return;
    if (!mayTalkToHost())
    {
        // Until then the rebuild is only marked, and rebuildIfKept does it at a later timer tick.
        rebuildWhenShown = true;
        return;
    }
    rebuildWhenShown = false;
    player->loadLayout();
    showRebuiltPlayer();
}

void CTrovGUI::rebuildIfKept()
{
    // A load still running rebuilds when it ends; a failed one leaves the editor as it is.
    if (!rebuildWhenShown || owner.isLoadingInstrument())
        return;
    if (!owner.didLastLoadSucceed())
    {
        rebuildWhenShown = false;
        return;
    }
    // The loader no longer waits for this rebuild, so a later load may begin meanwhile: the
    // layout is read under the engine lock, or at a later tick.
    if (!owner.withEngineIfFree([this] { player->loadLayout(); }))
        return;
    rebuildWhenShown = false;
    showRebuiltPlayer();
}

void CTrovGUI::showRebuiltPlayer()
{
    // The editor takes the surface's size: the layout's, or the window's after a failed first
    // read.
    setBounds(0, 0, player->getWidth(), player->getHeight());
    refreshControls();
    setResizable(false, false);
    startTimer(meterTimer, meterIntervalMilliseconds);
    player->setVisible(true);
    if (noInstrumentsPanel != nullptr)
        noInstrumentsPanel->setVisible(false);
}

// Timers -----------------------------------------------------------------------------------

void CTrovGUI::timerCallback(int timerID)
{
    // Before the host shows the editor the ticks do nothing: they come again after.
    if (!mayTalkToHost())
        return;
    // Every timer, whichever fired, first retries a put-off rebuild.
    rebuildIfKept();
    switch (timerID)
    {
    case meterTimer:
        updateMeters();
        break;
    case loadingOverlayTimer:
        showOverlayIfLoading();
        // A one-shot: it is stopped after its first tick.
        stopTimer(loadingOverlayTimer);
        break;
    case handOverTimer:
        takeHandedOver();
        break;
    default:
        break;
    }
}

void CTrovGUI::takeHandedOver()
{
    // Edits queued from elsewhere are flushed even by an editor that is no longer current; refresh
    // requests and host MIDI go only to the current one.
    owner.flushEngineEdits();
    if (!owner.isCurrentEditor(*this))
        return;
    if (owner.takeRefreshRequest())
        triggerAsyncUpdate();
    mirrorHostMidi();
}

void CTrovGUI::updateMeters()
{
    if (player != nullptr)
        for (auto* meter : player->meters)
        {
            const float peak = peakForMeterCode(owner, controlCodeOf(*meter));
            // A peak of 0.5 gives 20 times log10 of 0.5, about -6 dB; 0 or below gives the -100
            // floor. Only a reading above the meter's level is written.
            float decibels = peak > 0.0f ? 20.0f * std::log10(peak) : silentDecibels;
            decibels = juce::jmax(decibels, silentDecibels);
            if (decibels > meter->getLevel())
                meter->setLevel(decibels);
        }
    owner.clearMeterPeaks();
}

void CTrovGUI::handleAsyncUpdate()
{
    // No refresh happens while a load runs or without a surface.
    if (owner.isLoadingInstrument() || player == nullptr)
        return;
    refreshControls();
}

// Groups -----------------------------------------------------------------------------------

void CTrovGUI::selectGroup(int index)
{
    owner.editEngine(
        [&trov = owner, index]
        {
            MInstrument& engine = trov.engine;
            MGroup* group = engine.getGroup(index);
            // The check runs inside the edit, against the engine as the edit finds it; an index
            // out of range changes nothing.
            if (index < 0 || index >= engine.getNumGroups() || group == nullptr)
                return;
            engine.deactivateAllGroups();
            engine.activateGroup(group);
            engine.setCurrentGroup(index);
        });
}

// Control binding --------------------------------------------------------------------------

void CTrovGUI::sliderValueChanged(juce::Slider* slider)
{
    writeControlValue(*slider, slider->getValue());
}

void CTrovGUI::faderValueChanged(RFader* fader, bool)
{
    // Drags and clicks write alike.
    writeControlValue(*fader, fader->getValue());
}

void CTrovGUI::writeControlValue(const juce::Component& control, double value)
{
    // Widgets without a control code write nothing; code, mask and value are copied into the edit,
    // which then needs nothing from the widget.
    if (!hasControlCode(control))
        return;
    const int code = controlCodeOf(control);
    const juce::String mask = groupMaskOf(control);
    owner.editEngine(
        [&trov = owner, code, mask, value]
        {
            ControlBinding::applyControlValue(
                trov.engine, ControlBinding::getTargetGroups(trov.engine, mask), code, value);
        });
}

void CTrovGUI::comboBoxChanged(juce::ComboBox* comboBox)
{
    if (!hasControlCode(*comboBox))
        return;
    const int code = controlCodeOf(*comboBox);
    const juce::String mask = groupMaskOf(*comboBox);
    // The index is zero-based, and -1 when nothing is selected.
    const int index = comboBox->getSelectedItemIndex();
    owner.editEngine(
        [&trov = owner, code, mask, index]
        {
            ControlBinding::applyComboIndex(
                trov.engine, ControlBinding::getTargetGroups(trov.engine, mask), code, index);
        });
}

void CTrovGUI::buttonClicked(juce::Button* button)
{
    const int code = controlCodeOf(*button);
    const auto* control = trov::controls::findButtonControl(code);
    if (control == nullptr)
        return;
    using Action = trov::controls::ButtonAction;
    // Actions that open menus, choose files, step instruments or groups, show info, play a note
    // button or open the website are handled here and return; the rest fall through to an engine
    // edit.
    switch (control->action)
    {
    case Action::instrumentMenu:
        showInstrumentMenu(button);
        return;
    case Action::groupMenu:
        showGroupMenu(button);
        return;
    case Action::loadInstrument:
        chooseInstrumentToLoad();
        return;
    case Action::previousInstrument:
        owner.selectInstrument(owner.getLoadedIndex() - 1, {}, {}, false);
        return;
    case Action::nextInstrument:
        owner.selectInstrument(owner.getLoadedIndex() + 1, {}, {}, false);
        return;
    case Action::previousGroup:
    case Action::nextGroup:
        selectNeighbouringGroup(control->action == Action::previousGroup ? -1 : 1);
        return;
    case Action::infoBox:
        owner.showInfoBox();
        return;
    case Action::noteToggle:
        playToggledNoteButton(*button);
        return;
    case Action::openWebsite:
        openWebsite();
        return;
    case Action::allNotesOff:
    case Action::groupFlag:
    case Action::groupActivation:
    case Action::effectSwitch:
        break; // edits of the engine, below
    }
    const juce::String mask = groupMaskOf(*button);
    // JUCE flips a toggling button before calling its listeners, so on is already the new state.
    const bool on = button->getToggleState();
    const bool toggles = button->getClickingTogglesState();
    owner.editEngine(
        [&trov = owner, code, mask, on, toggles]
        {
            ControlBinding::applyButtonClick(
                trov.engine, ControlBinding::getTargetGroups(trov.engine, mask), code, on, toggles);
        });
}

void CTrovGUI::selectNeighbouringGroup(int step)
{
    int current = -1;
    // If the engine is busy the click is dropped. With current 2, previous selects 1; with no
    // group, next selects 0 and previous asks for -2, which selectGroup ignores.
    if (!owner.withEngineIfFree([this, &current]
                                { current = owner.engine.getCurrentGroupIndex(); }))
        return;
    // With no current group, "next" starts at the first.
    selectGroup(current < 0 && step > 0 ? 0 : current + step);
}

void CTrovGUI::openWebsite()
{
    // Does nothing when the layout named no website.
    if (player != nullptr && player->website.isNotEmpty())
        WebAddress::open(player->website);
}

void CTrovGUI::refreshControls()
{
    if (player == nullptr)
        return;
    // A load or a state application holds the engine: the next request refreshes.
    if (!owner.withEngineIfFree([this] { refreshControlsFromEngine(); }))
        owner.requestEditorRefresh();
}

void CTrovGUI::refreshControlsFromEngine()
{
    MInstrument& engine = owner.engine;
    const auto firstTarget = [&engine](const juce::Component& widget)
    { return ControlBinding::getTargetGroup(engine, groupMaskOf(widget)); };

    for (auto* knob : player->knobs)
    {
        const int code = controlCodeOf(*knob);
        if (ControlBinding::hasSkewedRange(code))
            knob->setSkewFactor(ControlBinding::knobSkew, false);
        // The value is set with dontSendNotification, so a refresh writes nothing back through
        // sliderValueChanged.
        knob->setValue(ControlBinding::getControlValue(engine, firstTarget(*knob), code),
                       juce::dontSendNotification);
        const double defaultValue = ControlBinding::getControlDefault(code);
        // A negative default switches double-click return off; jmax keeps the value passed
        // non-negative.
        knob->setDoubleClickReturnValue(defaultValue >= 0.0, juce::jmax(0.0, defaultValue));
    }
    for (auto* fader : player->faders)
        fader->setValue(static_cast<float>(ControlBinding::getControlValue(
                            engine, firstTarget(*fader), controlCodeOf(*fader))),
                        false, false);

    for (auto* comboBox : player->comboBoxes)
    {
        const auto selection = ControlBinding::getComboSelection(engine, firstTarget(*comboBox),
                                                                 controlCodeOf(*comboBox));
        using Action = ControlBinding::ComboRefresh::Action;
        // Any action besides the two below leaves the box as it is.
        if (selection.action == Action::selectItem)
            comboBox->setSelectedItemIndex(selection.itemIndex, juce::dontSendNotification);
        else if (selection.action == Action::selectNothing)
            comboBox->setSelectedId(0, juce::dontSendNotification);
    }

    for (auto* button : player->buttons)
    {
        const auto state =
            ControlBinding::getButtonState(engine, firstTarget(*button), controlCodeOf(*button));
        // No state leaves the button as it is.
        if (state.has_value())
            button->setToggleState(*state, juce::dontSendNotification);
    }

    for (int pass = 0; pass < 2; ++pass)
        for (auto* label : player->labels)
        {
            const int code = controlCodeOf(*label);
            // The instrument's name first, then the group labels.
            if ((pass == 0) != (code == trov::controls::label::instrumentName))
                continue;
            const auto text = ControlBinding::getLabelText(engine, code);
            if (text.has_value())
                label->setText(*text, juce::dontSendNotification);
        }
}

// Keyboard and MIDI ------------------------------------------------------------------------

void CTrovGUI::handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber,
                            float velocity)
{
    // The keys played on screen only: host MIDI shown on the keys reaches the engine from the
    // processor, and the note buttons queue their own notes.
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread() || feedingKeyboardState)
        return;
    // MIDI channel 1 becomes channel bits 0 under the note-on status 0x90, and velocity 0.5
    // becomes 63 after truncation.
    owner.engine.queueMidiEvent(0x90, static_cast<std::uint8_t>((midiChannel - 1) & 0x0F),
                                static_cast<std::uint8_t>(midiNoteNumber & 0xFF),
                                static_cast<std::uint8_t>(velocity * 127.0f), -1);
}

void CTrovGUI::handleNoteOff(juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float)
{
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread() || feedingKeyboardState)
        return;
    owner.engine.queueMidiEvent(0x80, static_cast<std::uint8_t>((midiChannel - 1) & 0x0F),
                                static_cast<std::uint8_t>(midiNoteNumber & 0xFF), 0, -1);
}
