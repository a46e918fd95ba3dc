#pragma once

#include <juce_core/juce_core.h>

/*
    Instruments made from generated samples with the tests' instrument-file writer: the demo
    instrument that the install puts beside the plug-ins, and the set the checks play.
*/

/** "Demo Tones.pnq": one active group of decaying sine tones, embedded. */
bool writeDemoInstrument(const juce::File& folder);

/**
    The checks' set: "Piano 10", "Piano 2", "alto" (names "Piano Ten", "Piano Two", "Alto")
    and "Routed", whose group 1 plays keys below 64 on the first output pair and group 2 keys
    from 64 on the second. Natural order: alto, Piano 2, Piano 10, Routed.
*/
bool writeCheckInstruments(const juce::File& folder);
