/*
 * Defines the instrument, group and zone settings records as fixed byte images made only of
 * relaxed atomic fields and reserved byte arrays. Every record size and every field offset is
 * checked at compile time, so a reordered or resized field stops the build instead of silently
 * changing the stored format. The two functions declared here fill an instrument record with
 * defaults, and the enumerations give names to the int32 codes that the fields hold.
 */
#pragma once

#include "core/RelaxedField.h"

#include <cstddef>
#include <cstdint>

/*
    The three settings records. Instrument files store each record whole and the host state
    stores the instrument record and every group record whole, so their byte layout is a
    storage format: little-endian, no padding, the offsets asserted below. Reserved bytes are
    kept and written back unchanged.
*/

using Int32Field = RelaxedField<std::int32_t>;
using FloatField = RelaxedField<float>;
using FrameField = RelaxedField<std::uint64_t>;

// Every field is 4 bytes, so the layout has no padding: 47 fields plus the 4 reserved bytes fill
// offsets 0 to 191, and 192 + 400 reserved bytes give the asserted 592.
struct InstrumentSettings
{
    // Engine configuration: each value in effect, then the instrument file's pending value.
    Int32Field bufferFrames;
    Int32Field pendingBufferFrames;
    Int32Field sixteenBit;
    Int32Field pendingSixteenBit;
    Int32Field streaming;
    Int32Field pendingStreaming;
    Int32Field voiceCount;
    Int32Field pendingVoiceCount;

    Int32Field interpolationQuality;
    Int32Field velocityCurve;
    Int32Field voiceMode;
    FloatField glideTime;
    FloatField volume;
    FloatField pan;
    Int32Field lfoShape;
    Int32Field lfoTarget;
    Int32Field lfoDepthSource;
    FloatField lfoRate;
    FloatField lfoDepth;
    FloatField controller91Value;
    Int32Field velocityFloor;
    Int32Field velocityCeiling;
    // A gap in the image that keeps filterType at offset 92; being plain bytes, it is copied with
    // the record but never read or written atomically.
    std::uint8_t reserved88[4];
    Int32Field filterType;
    FloatField filterCutoff;
    Int32Field colour;
    Int32Field clipOutput;
    Int32Field distortionEnabled;
    FloatField distortionDrive;
    FloatField distortionGain;
    FloatField distortionMix;
    Int32Field fixedVelocity;
    Int32Field cabinetEnabled;
    // The note-value fields sit apart from the other delay fields because field order is the
    // storage order; moving one next to its neighbours would shift every later offset and fail the
    // assertions.
    Int32Field delayRightNoteValue;
    Int32Field delayEnabled;
    FloatField delayTime;
    Int32Field delayLeftNoteValue;
    FloatField delayFeedback;
    FloatField delayMix;
    Int32Field chorusEnabled;
    FloatField chorusFrequency;
    FloatField chorusMod;
    FloatField chorusMix;
    Int32Field reverbEnabled;
    FloatField reverbSize;
    FloatField reverbDamping;
    FloatField reverbWidth;
    FloatField reverbMix;
    // Pads the record to its stored size: 192 + 400 = 592.
    std::uint8_t reserved192[400];
};

/** The stereo output pairs a group may play on, numbered from 0. */
constexpr std::int32_t outputPairCount = 16;

// Twenty-four 4-byte fields occupy offsets 0 to 95, and 96 + 484 reserved bytes give the asserted
// 580.
struct GroupSettings
{
    Int32Field trigger;
    Int32Field triggerChannel;
    Int32Field triggerNote;
    Int32Field triggerController;
    Int32Field triggerControllerLow;
    Int32Field triggerControllerHigh;
    Int32Field triggerProgram;
    Int32Field zoneSelection;
    FloatField attackScale;
    FloatField decayScale;
    FloatField sustainScale;
    FloatField releaseScale;
    Int32Field keyLow;
    Int32Field keyHigh;
    Int32Field velocityHigh; // stored before velocityLow
    Int32Field velocityLow;
    Int32Field releaseTrigger;
    FloatField releaseTriggerTime;
    FloatField gain;
    Int32Field disabled;
    // Nothing in the record limits this value; outputPairCount gives the valid pairs as 0 to 15.
    Int32Field outputPair;
    FloatField pan;
    Int32Field active;
    FloatField tune;
    std::uint8_t reserved96[484];
};

// Six int32 fields end at offset 24, which is a multiple of 8, so the 64-bit frame fields need no
// padding before them. An odd number of int32 fields there would make the compiler insert 4 bytes,
// and the offset assertions would catch it. The record ends at 100 + 508 = 608, itself a multiple
// of 8, so no tail padding follows either.
struct ZoneSettings
{
    Int32Field rootKey;
    Int32Field keyLow;
    Int32Field keyHigh;
    Int32Field velocityHigh; // stored before velocityLow
    Int32Field velocityLow;
    Int32Field loopMode;
    // Each frame position is loaded and stored as one whole 64-bit value, so a reader never sees
    // half of an updated position.
    FrameField start;
    FrameField end;
    FrameField loopStart;
    FrameField loopEnd;
    FloatField gain;
    FloatField pan;
    FloatField attack;
    FloatField decay;
    FloatField sustain;
    FloatField release;
    FloatField fineTune;
    Int32Field fixedPitch;
    Int32Field ignoreVelocity;
    Int32Field exclusiveGroup;
    Int32Field loopCrossfade;
    // Pads the record to its stored size: 100 + 508 = 608.
    std::uint8_t reserved100[508];
};

// Adding a field without shrinking the reserved array by the same number of bytes fails here.
static_assert(sizeof(InstrumentSettings) == 592);
static_assert(sizeof(GroupSettings) == 580);
static_assert(sizeof(ZoneSettings) == 608);
// Trivial copyability lets whole records be zeroed and copied as raw bytes, as
// freshInstrumentSettings does.
static_assert(std::is_trivially_copyable_v<InstrumentSettings>);
static_assert(std::is_trivially_copyable_v<GroupSettings>);
static_assert(std::is_trivially_copyable_v<ZoneSettings>);
// Standard layout makes offsetof well defined for these records, which the offset assertions below
// rely on.
static_assert(std::is_standard_layout_v<InstrumentSettings>);
static_assert(std::is_standard_layout_v<GroupSettings>);
static_assert(std::is_standard_layout_v<ZoneSettings>);

// The failure message names the record and the field, for example "GroupSettings::pan offset".
#define TROV_ASSERT_OFFSET(Record, field, offset)                                                  \
    static_assert(offsetof(Record, field) == (offset), #Record "::" #field " offset")

TROV_ASSERT_OFFSET(InstrumentSettings, bufferFrames, 0);
TROV_ASSERT_OFFSET(InstrumentSettings, pendingBufferFrames, 4);
TROV_ASSERT_OFFSET(InstrumentSettings, sixteenBit, 8);
TROV_ASSERT_OFFSET(InstrumentSettings, pendingSixteenBit, 12);
TROV_ASSERT_OFFSET(InstrumentSettings, streaming, 16);
TROV_ASSERT_OFFSET(InstrumentSettings, pendingStreaming, 20);
TROV_ASSERT_OFFSET(InstrumentSettings, voiceCount, 24);
TROV_ASSERT_OFFSET(InstrumentSettings, pendingVoiceCount, 28);
TROV_ASSERT_OFFSET(InstrumentSettings, interpolationQuality, 32);
TROV_ASSERT_OFFSET(InstrumentSettings, velocityCurve, 36);
TROV_ASSERT_OFFSET(InstrumentSettings, voiceMode, 40);
TROV_ASSERT_OFFSET(InstrumentSettings, glideTime, 44);
TROV_ASSERT_OFFSET(InstrumentSettings, volume, 48);
TROV_ASSERT_OFFSET(InstrumentSettings, pan, 52);
TROV_ASSERT_OFFSET(InstrumentSettings, lfoShape, 56);
TROV_ASSERT_OFFSET(InstrumentSettings, lfoTarget, 60);
TROV_ASSERT_OFFSET(InstrumentSettings, lfoDepthSource, 64);
TROV_ASSERT_OFFSET(InstrumentSettings, lfoRate, 68);
TROV_ASSERT_OFFSET(InstrumentSettings, lfoDepth, 72);
TROV_ASSERT_OFFSET(InstrumentSettings, controller91Value, 76);
TROV_ASSERT_OFFSET(InstrumentSettings, velocityFloor, 80);
TROV_ASSERT_OFFSET(InstrumentSettings, velocityCeiling, 84);
TROV_ASSERT_OFFSET(InstrumentSettings, reserved88, 88);
TROV_ASSERT_OFFSET(InstrumentSettings, filterType, 92);
TROV_ASSERT_OFFSET(InstrumentSettings, filterCutoff, 96);
TROV_ASSERT_OFFSET(InstrumentSettings, colour, 100);
TROV_ASSERT_OFFSET(InstrumentSettings, clipOutput, 104);
TROV_ASSERT_OFFSET(InstrumentSettings, distortionEnabled, 108);
TROV_ASSERT_OFFSET(InstrumentSettings, distortionDrive, 112);
TROV_ASSERT_OFFSET(InstrumentSettings, distortionGain, 116);
TROV_ASSERT_OFFSET(InstrumentSettings, distortionMix, 120);
TROV_ASSERT_OFFSET(InstrumentSettings, fixedVelocity, 124);
TROV_ASSERT_OFFSET(InstrumentSettings, cabinetEnabled, 128);
TROV_ASSERT_OFFSET(InstrumentSettings, delayRightNoteValue, 132);
TROV_ASSERT_OFFSET(InstrumentSettings, delayEnabled, 136);
TROV_ASSERT_OFFSET(InstrumentSettings, delayTime, 140);
TROV_ASSERT_OFFSET(InstrumentSettings, delayLeftNoteValue, 144);
TROV_ASSERT_OFFSET(InstrumentSettings, delayFeedback, 148);
TROV_ASSERT_OFFSET(InstrumentSettings, delayMix, 152);
TROV_ASSERT_OFFSET(InstrumentSettings, chorusEnabled, 156);
TROV_ASSERT_OFFSET(InstrumentSettings, chorusFrequency, 160);
TROV_ASSERT_OFFSET(InstrumentSettings, chorusMod, 164);
TROV_ASSERT_OFFSET(InstrumentSettings, chorusMix, 168);
TROV_ASSERT_OFFSET(InstrumentSettings, reverbEnabled, 172);
TROV_ASSERT_OFFSET(InstrumentSettings, reverbSize, 176);
TROV_ASSERT_OFFSET(InstrumentSettings, reverbDamping, 180);
TROV_ASSERT_OFFSET(InstrumentSettings, reverbWidth, 184);
TROV_ASSERT_OFFSET(InstrumentSettings, reverbMix, 188);
TROV_ASSERT_OFFSET(InstrumentSettings, reserved192, 192);

TROV_ASSERT_OFFSET(GroupSettings, trigger, 0);
TROV_ASSERT_OFFSET(GroupSettings, triggerChannel, 4);
TROV_ASSERT_OFFSET(GroupSettings, triggerNote, 8);
TROV_ASSERT_OFFSET(GroupSettings, triggerController, 12);
TROV_ASSERT_OFFSET(GroupSettings, triggerControllerLow, 16);
TROV_ASSERT_OFFSET(GroupSettings, triggerControllerHigh, 20);
TROV_ASSERT_OFFSET(GroupSettings, triggerProgram, 24);
TROV_ASSERT_OFFSET(GroupSettings, zoneSelection, 28);
TROV_ASSERT_OFFSET(GroupSettings, attackScale, 32);
TROV_ASSERT_OFFSET(GroupSettings, decayScale, 36);
TROV_ASSERT_OFFSET(GroupSettings, sustainScale, 40);
TROV_ASSERT_OFFSET(GroupSettings, releaseScale, 44);
TROV_ASSERT_OFFSET(GroupSettings, keyLow, 48);
TROV_ASSERT_OFFSET(GroupSettings, keyHigh, 52);
TROV_ASSERT_OFFSET(GroupSettings, velocityHigh, 56);
TROV_ASSERT_OFFSET(GroupSettings, velocityLow, 60);
TROV_ASSERT_OFFSET(GroupSettings, releaseTrigger, 64);
TROV_ASSERT_OFFSET(GroupSettings, releaseTriggerTime, 68);
TROV_ASSERT_OFFSET(GroupSettings, gain, 72);
TROV_ASSERT_OFFSET(GroupSettings, disabled, 76);
TROV_ASSERT_OFFSET(GroupSettings, outputPair, 80);
TROV_ASSERT_OFFSET(GroupSettings, pan, 84);
TROV_ASSERT_OFFSET(GroupSettings, active, 88);
TROV_ASSERT_OFFSET(GroupSettings, tune, 92);
TROV_ASSERT_OFFSET(GroupSettings, reserved96, 96);

TROV_ASSERT_OFFSET(ZoneSettings, rootKey, 0);
TROV_ASSERT_OFFSET(ZoneSettings, keyLow, 4);
TROV_ASSERT_OFFSET(ZoneSettings, keyHigh, 8);
TROV_ASSERT_OFFSET(ZoneSettings, velocityHigh, 12);
TROV_ASSERT_OFFSET(ZoneSettings, velocityLow, 16);
TROV_ASSERT_OFFSET(ZoneSettings, loopMode, 20);
TROV_ASSERT_OFFSET(ZoneSettings, start, 24);
TROV_ASSERT_OFFSET(ZoneSettings, end, 32);
TROV_ASSERT_OFFSET(ZoneSettings, loopStart, 40);
TROV_ASSERT_OFFSET(ZoneSettings, loopEnd, 48);
TROV_ASSERT_OFFSET(ZoneSettings, gain, 56);
TROV_ASSERT_OFFSET(ZoneSettings, pan, 60);
TROV_ASSERT_OFFSET(ZoneSettings, attack, 64);
TROV_ASSERT_OFFSET(ZoneSettings, decay, 68);
TROV_ASSERT_OFFSET(ZoneSettings, sustain, 72);
TROV_ASSERT_OFFSET(ZoneSettings, release, 76);
TROV_ASSERT_OFFSET(ZoneSettings, fineTune, 80);
TROV_ASSERT_OFFSET(ZoneSettings, fixedPitch, 84);
TROV_ASSERT_OFFSET(ZoneSettings, ignoreVelocity, 88);
TROV_ASSERT_OFFSET(ZoneSettings, exclusiveGroup, 92);
TROV_ASSERT_OFFSET(ZoneSettings, loopCrossfade, 96);
TROV_ASSERT_OFFSET(ZoneSettings, reserved100, 100);

#undef TROV_ASSERT_OFFSET

/** Restores the fields that an instrument reset restores; every other field keeps its value. */
void resetInstrumentSettings(InstrumentSettings& settings);

/**
    The record of a fresh engine: zeroed, 44,100-frame 16-bit streaming buffers for 32 voices,
    and the reset values.
*/
InstrumentSettings freshInstrumentSettings();

// Enumerations stored as int32 in the records. Values outside a list are kept as read and
// act as the code that reads them says.
struct VoiceMode
{
    // The unscoped enum keeps its names inside the struct, so LfoTarget::None and
    // LfoDepthSource::None can both exist. Its int32 base lets a value convert straight to an
    // Int32Field, as in settings.voiceMode = VoiceMode::Mono.
    enum : std::int32_t
    {
        // A fresh record holds this mode: the fields are zeroed and reset leaves voiceMode alone.
        Poly = 0,
        Mono = 1,
        Legato = 2
    };
};

struct InterpolationQuality
{
    enum : std::int32_t
    {
        Low = 0,
        Mid = 1,
        High = 2
    };
};

struct VelocityCurve
{
    enum : std::int32_t
    {
        Normal = 0,
        Weak = 1,
        Strong = 2
    };
};

struct LfoShape
{
    enum : std::int32_t
    {
        Triangle = 0,
        Sin = 1,
        Saw = 2,
        Square = 3,
        Exponent = 4
    };
};

struct LfoTarget
{
    enum : std::int32_t
    {
        None = 0,
        Pitch = 1,
        Expression = 2,
        Pan = 3
    };
};

struct LfoDepthSource
{
    enum : std::int32_t
    {
        None = 0,
        ModWheel = 1,
        AfterTouch = 2,
        Velocity = 3
    };
};

struct FilterType
{
    enum : std::int32_t
    {
        // A fresh record starts with no filter, because filterType is zeroed and reset does not
        // set it.
        None = 0,
        LowPass = 1,
        HighPass = 2
    };
};

struct GroupTrigger
{
    enum : std::int32_t
    {
        Always = 0,
        Channel = 1,
        Note = 2,
        Controller = 3,
        Program = 4,
        Manual = 5
    };
};

struct ZoneSelection
{
    enum : std::int32_t
    {
        Stack = 0,
        RoundRobin = 1,
        RandomRobin = 2,
        TotalRandom = 3
    };
};

struct LoopMode
{
    enum : std::int32_t
    {
        PlayToEnd = 0,
        OneShot = 1,
        Loop = 2
    };
};
