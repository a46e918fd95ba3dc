#pragma once

#include "tools/instrumentwriter/WavWriter.h"

#include <juce_core/juce_core.h>

/*
    Instruments made from generated samples with the instrument-file writer: the demo
    instrument that the install puts beside the plug-ins, and the set the checks play.
*/

/** The demo instrument's file name: the install puts it beside each build of the plug-in. */
extern const char* const demoInstrumentFileName;

/**
    "Demo Tones.pnq", embedded: group "Tines" (active) and group "Pad" (inactive, for the
    editor's group switch), each with five looped stereo samples across the keyboard.
*/
trov::test::Bytes demoInstrumentBytes();

enum class DemoWriteResult
{
    written,   // the folder had none, or one an earlier version wrote: now the current one
    unchanged, // the folder already holds exactly the current demo
    kept,      // the folder holds another file of that name, e.g. the user's edit: left alone
    failed
};

/**
    Writes the demo into the folder unless that would replace a file of its name that this
    project did not write.
*/
DemoWriteResult writeDemoInstrument(const juce::File& folder);

/**
    The checks' set: "Piano 10", "Piano 2", "alto" (names "Piano Ten", "Piano Two", "Alto")
    and "Routed", whose group 1 plays keys below 64 on the first output pair and group 2 keys
    from 64 on the second; then "Ten Small" and "Ten Large", ten groups each, the second with
    samples long enough to make its load take a while. Natural order: alto, Piano 2,
    Piano 10, Routed, Ten Large, Ten Small.
*/
bool writeCheckInstruments(const juce::File& folder);

/** Writes an embedded instrument of that name, one group "All" of one tone, with the layout. */
bool writeInstrumentWithLayout(const juce::File& file, const std::string& name,
                               const std::string& layout);

/** What is wrong with an instrument that the plug-in must take without opening a window. */
enum class InstrumentTrouble
{
    missingSample, // group "Here" plays "tone.wav" beside the file, group "Gone" "gone.wav", absent
    cutShort,      // an embedded instrument whose file ends inside its samples
    brokenLayout   // a layout that is not XML
};

/** Writes "Trouble.pnq" of that kind into the folder, with what it needs beside it. */
bool writeTroublesomeInstrument(const juce::File& folder, InstrumentTrouble trouble);
