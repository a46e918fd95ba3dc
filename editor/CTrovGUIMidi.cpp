/*
 * Keeps the player surface's note buttons, keyboard state and controller knobs in step with MIDI
 * from the host and from the surface's own note buttons, and plays note buttons into the engine.
 * mirrorHostMidi drains the editor MIDI queue: key changes go through showHostKey into the
 * keyboard state, while the other messages only move buttons and knobs. A momentary note button
 * plays from buttonStateChanged, which queues the engine event, feeds the keyboard state and posts
 * a CNoteButtonMessage that handleMessage later shows on the surface; a toggling one plays from
 * playToggledNoteButton.
 */
#include "core/ControlCodes.h"
#include "editor/CNoteButtonMessage.h"
#include "editor/CPlayerGUI.h"
#include "editor/CTrovGUI.h"
#include "engine/MInstrument.h"
#include "processor/CTrov.h"

namespace
{
namespace knob = trov::controls::knob;

// The same velocity goes to the engine event and to the posted message that the surface shows.
constexpr std::uint8_t noteButtonVelocity = 100;
// Set on a note button when its press queued a note-on, so that a later state change queues
// exactly one note-off.
const juce::Identifier wasDownProperty{"wasDown"};
const juce::String reflectingName{"reflecting"};

bool isNoteButton(const juce::Button& button)
{
    return controlCodeOf(button) == trov::controls::button::note;
}

/** Shows a host or note-button message on the note buttons and the controller knobs. */
void reflectOnSurface(CPlayerGUI& player, const juce::MidiMessage& message)
{
    if (message.isNoteOnOrOff())
        for (auto* button : player.buttons)
        {
            // A button without a note number reads -1, which no note message carries, so it is
            // never matched.
            if (!isNoteButton(*button) ||
                integerProperty(*button, LayoutProperty::noteNumber, -1) != message.getNoteNumber())
                continue;
            // The name tells buttonStateChanged that this change plays nothing.
            button->setName(reflectingName);
            button->setState(message.isNoteOn() ? juce::Button::buttonDown
                                                : juce::Button::buttonNormal);
            button->setName({});
        }

    for (auto* knob : player.knobs)
    {
        const int code = controlCodeOf(*knob);
        // A knob at firstController plus n follows controller n: controller 7 at value 64 sets
        // that knob to 64 / 127, about 0.504.
        if (code >= knob::firstController && message.isController())
        {
            if (code - knob::firstController == message.getControllerNumber())
                knob->setValue(message.getControllerValue() / 127.0, juce::dontSendNotification);
        }
        else if (message.isPitchWheel() && code == knob::pitchBend)
        {
            const auto* bytes = message.getRawData();
            // The wheel's 14 bits are the third byte times 128 plus the second: the centre, bytes
            // 0 and 64, gives 8192 / 16383, about 0.5; the top, 127 and 127, gives 1.
            knob->setValue((bytes[2] * 128.0f + bytes[1]) / 16383.0f, juce::dontSendNotification);
        }
    }
}
} // namespace

void CTrovGUI::mirrorHostMidi()
{
    EditorMidiQueue& queue = owner.getEditorMidiQueue();
    EditorMidiQueue::Message message;
    if (player == nullptr || !isOnScreen())
    {
        // Keys wait for a surface on screen; the knob positions of meanwhile are of no use.
        while (queue.pop(message))
        {
        }
        return;
    }
    // Each host key change reaches the keyboard state as well as the surface, before the queued
    // messages after it move only the buttons and knobs.
    queue.takeKeyChanges([this](const HostKeyStates::KeyChange& key) { showHostKey(key); });
    while (queue.pop(message))
        reflectOnSurface(*player,
                         juce::MidiMessage(message.bytes[0], message.bytes[1], message.bytes[2]));
}

void CTrovGUI::showHostKey(const HostKeyStates::KeyChange& key)
{
    const auto message = key.on ? juce::MidiMessage::noteOn(key.channel, key.note, 1.0f)
                                : juce::MidiMessage::noteOff(key.channel, key.note);
    // The flag is up only for the span of this one keyboard-state call.
    feedingKeyboardState = true;
    player->keyboardState.processNextMidiEvent(message);
    feedingKeyboardState = false;
    reflectOnSurface(*player, message);
}

void CTrovGUI::postNoteButtonMessage(const juce::MidiMessage& message)
{
    // Delivery comes later, on the message thread, through handleMessage; the surface is not
    // touched here.
    postMessage(new CNoteButtonMessage(message));
}

void CTrovGUI::handleMessage(const juce::Message& message)
{
    if (const auto* note = dynamic_cast<const CNoteButtonMessage*>(&message))
        if (player != nullptr)
            reflectOnSurface(*player, note->midiMessage);
}

void CTrovGUI::buttonStateChanged(juce::Button* button)
{
    // Toggling buttons play from playToggledNoteButton, and a change made by reflectOnSurface must
    // not play a second time.
    if (!isNoteButton(*button) || button->getClickingTogglesState() ||
        button->getName() == reflectingName)
        return;
    const int note = integerProperty(*button, LayoutProperty::noteNumber, 0);
    // A missing note number reads 0 and is skipped, as is note 0.
    if (note < 1 || note > 127)
        return;
    auto& noteProperties = button->getProperties();
    const auto noteNumber = static_cast<std::uint8_t>(note);

    juce::MidiMessage message;
    // The engine's channel counts from 0 and the MidiMessage channel from 1, so both mean the
    // first channel.
    if (button->getState() == juce::Button::buttonDown)
    {
        owner.engine.queueMidiEvent(0x90, 0, noteNumber, noteButtonVelocity, -1);
        message = juce::MidiMessage::noteOn(1, note, noteButtonVelocity);
        noteProperties.set(wasDownProperty, true);
    }
    else if (static_cast<bool>(noteProperties[wasDownProperty]))
    {
        // Hover and the other non-down states also arrive here; wasDown keeps them from sending a
        // note-off that no note-on came before.
        owner.engine.queueMidiEvent(0x80, 0, noteNumber, 0, -1);
        message = juce::MidiMessage::noteOff(1, note, static_cast<std::uint8_t>(0));
        noteProperties.set(wasDownProperty, false);
    }
    else
        return;

    if (player != nullptr)
    {
        feedingKeyboardState = true;
        player->keyboardState.processNextMidiEvent(message);
        feedingKeyboardState = false;
    }
    postNoteButtonMessage(message);
}

void CTrovGUI::playToggledNoteButton(juce::Button& button)
{
    // A momentary note button plays from its state changes instead.
    if (!button.getClickingTogglesState())
        return;
    const int note = integerProperty(button, LayoutProperty::noteNumber, -1);
    // Note 0 is accepted here; -1 marks a missing note number.
    if (note < 0 || note > 127)
        return;
    const auto noteNumber = static_cast<std::uint8_t>(note);
    if (button.getToggleState())
        owner.engine.queueMidiEvent(0x90, 0, noteNumber, noteButtonVelocity, -1);
    else
        owner.engine.queueMidiEvent(0x80, 0, noteNumber, 0, -1);
}
