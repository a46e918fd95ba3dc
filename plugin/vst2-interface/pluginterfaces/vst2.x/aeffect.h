#pragma once

/*
    The VST 2.4 interface for JUCE's VST2 client (and host), built on Debian's fst header.
    fst leaves a few things unknown or sized differently from what hosts pass; they are
    mended here, after fst's own versions have been moved out of the way:

    - a speaker arrangement carries eight speakers, as JUCE writes eight into the one it
      hands back (with fst's empty array the plug-in writes past its allocation);
    - the pin-property flags have their real values (fst has 0, so hosts would see sixteen
      stereo outputs as 32 unrelated mono pins);
    - a pin-properties record is 128 bytes long, the size hosts pass (fst's is 80).

    JUCE includes this header inside its own namespace, so nothing here includes other
    headers but fst's.
*/

// fst's own names for the effect record are the interface's names.
#define FST2VST 1

#define VstSpeakerArrangement fstUnsizedSpeakerArrangement
#define VstPinProperties fstShortPinProperties
#define kVstPinIsActive fstUnknownPinIsActive
#define kVstPinUseSpeaker fstUnknownPinUseSpeaker
#define kVstPinIsStereo fstUnknownPinIsStereo

#include <pluginterfaces/fst/fst.h>

#undef VstSpeakerArrangement
#undef VstPinProperties
#undef kVstPinIsActive
#undef kVstPinUseSpeaker
#undef kVstPinIsStereo

enum
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};

enum
{
    kVstMaxSpeakersInArrangement = 8
};

struct VstSpeakerArrangement
{
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[kVstMaxSpeakersInArrangement];
};

struct VstPinProperties
{
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};

static_assert(sizeof(VstSpeakerProperties) == 112, "a speaker record is 112 bytes");
static_assert(sizeof(VstPinProperties) == 128, "hosts pass 128-byte pin records");
