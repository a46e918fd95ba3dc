/*
 * Checks the raw byte layout of the instrument, group and zone settings records. Each FieldDefault
 * pairs a byte offset with an expected int32 or float, and the value is read through memcpy. The
 * tests check the values a fresh engine and a fresh group hold, and the zero reserved bytes after
 * their fields. They check that resetSettings restores only the fields flagged reset, leaving the
 * rest and the reserved bytes as they were, and that it resets name, vendor, image and layout.
 * They also check that the zone record keeps its 64-bit points little-endian at fixed offsets.
 */
#include "engine/MGroup.h"
#include "engine/MInstrument.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One expected field of a memory image: its byte offset and its value as int32 or float.
struct FieldDefault
{
    const char* name;
    int offset;
    bool isFloat;
    double value;
    bool reset; // restored by MInstrument::resetSettings
};

// Copies four bytes from the offset, so the offset need not be aligned for an int32.
std::int32_t intAt(const void* record, int offset)
{
    std::int32_t value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

float floatAt(const void* record, int offset)
{
    float value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

// Float fields compare with EXPECT_FLOAT_EQ after the double is narrowed to float, so values such
// as 0.7 or 0.01 match their float form. Int fields must match exactly.
void expectField(const void* record, const FieldDefault& field)
{
    if (field.isFloat)
        EXPECT_FLOAT_EQ(floatAt(record, field.offset), static_cast<float>(field.value))
            << field.name;
    else
        EXPECT_EQ(intAt(record, field.offset), static_cast<std::int32_t>(field.value))
            << field.name;
}

// Offsets run from 0 to 188 in four-byte steps, so the listed fields fill bytes 0 to 191. The
// reserved area checked below starts at 192.
const FieldDefault instrumentDefaults[] = {
    {"bufferFrames", 0, false, 44100, false},
    {"pendingBufferFrames", 4, false, 44100, false},
    {"sixteenBit", 8, false, 1, false},
    {"pendingSixteenBit", 12, false, 1, false},
    {"streaming", 16, false, 1, false},
    {"pendingStreaming", 20, false, 1, false},
    {"voiceCount", 24, false, 32, false},
    {"pendingVoiceCount", 28, false, 32, false},
    {"interpolationQuality", 32, false, 2, true},
    {"velocityCurve", 36, false, 0, true},
    {"voiceMode", 40, false, 0, false},
    {"glideTime", 44, true, 0, false},
    {"volume", 48, true, 0, true},
    {"pan", 52, true, 0, true},
    {"lfoShape", 56, false, 0, true},
    {"lfoTarget", 60, false, 1, true},
    {"lfoDepthSource", 64, false, 1, true},
    {"lfoRate", 68, true, 3.0, true},
    {"lfoDepth", 72, true, 0, true},
    {"controller91Value", 76, true, 0, true},
    {"velocityFloor", 80, false, -48, true},
    {"velocityCeiling", 84, false, 0, true},
    {"reserved88", 88, false, 0, false},
    {"filterType", 92, false, 0, false},
    {"filterCutoff", 96, true, 0, false},
    {"colour", 100, false, 0, false},
    {"clipOutput", 104, false, 1, true},
    {"distortionEnabled", 108, false, 0, false},
    {"distortionDrive", 112, true, 1.0, true},
    {"distortionGain", 116, true, 0.7, true},
    {"distortionMix", 120, true, 0.5, true},
    {"fixedVelocity", 124, false, 0, false},
    {"cabinetEnabled", 128, false, 0, false},
    {"delayRightNoteValue", 132, false, 0, false},
    {"delayEnabled", 136, false, 0, false},
    {"delayTime", 140, true, 0.25, true},
    {"delayLeftNoteValue", 144, false, 0, false},
    {"delayFeedback", 148, true, 0.01, true},
    {"delayMix", 152, true, 0.5, true},
    {"chorusEnabled", 156, false, 0, false},
    {"chorusFrequency", 160, true, 0.5, true},
    {"chorusMod", 164, true, 0.5, true},
    {"chorusMix", 168, true, 0.5, true},
    {"reverbEnabled", 172, false, 0, false},
    {"reverbSize", 176, true, 0.6, true},
    {"reverbDamping", 180, true, 1.0, true},
    {"reverbWidth", 184, true, 0.7, true},
    {"reverbMix", 188, true, 0.5, true},
};

TEST(SettingsRecords, FreshEngineHoldsEveryDefaultAtItsOffset)
{
    MInstrument engine;
    for (const auto& field : instrumentDefaults)
        expectField(&engine.settings, field);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&engine.settings);
    // The 400 bytes 192 to 591 after the last field must all be zero on a fresh engine.
    for (int i = 192; i < 592; ++i)
        ASSERT_EQ(bytes[i], 0) << "reserved byte " << i;
}

TEST(SettingsRecords, ResetRestoresItsFieldsAndLeavesTheOthers)
{
    MInstrument engine;
    // Scribble a distinct value over every field and the reserved bytes.
    auto* bytes = reinterpret_cast<unsigned char*>(&engine.settings);
    for (const auto& field : instrumentDefaults)
    {
        // Adding the offset makes each scribble distinct; offset 52 gives 0x11110034. A field that
        // kept or received another field's value would then show. Float fields get this int
        // pattern too and are compared through intAt.
        const std::int32_t scribble = 0x11110000 + field.offset;
        std::memcpy(bytes + field.offset, &scribble, sizeof scribble);
    }
    // Fills the reserved area with 0xAB, which the reset must leave untouched.
    std::memset(bytes + 192, 0xAB, 400);
    engine.name = "Piano";
    engine.vendor = "Someone";
    engine.layoutXml = "<Player/>";
    // A non-empty image and size are set so that resetSettings clearing them can be observed.
    engine.imageData.reset(new std::uint8_t[4]);
    engine.imageSize = 4;

    engine.resetSettings();

    for (const auto& field : instrumentDefaults)
    {
        if (field.reset)
            expectField(&engine.settings, field);
        else
            EXPECT_EQ(intAt(&engine.settings, field.offset), 0x11110000 + field.offset)
                << field.name;
    }
    for (int i = 192; i < 592; ++i)
        ASSERT_EQ(bytes[i], 0xAB) << "reserved byte " << i;
    EXPECT_EQ(engine.name, "Untitled");
    EXPECT_EQ(engine.vendor, "Brenwick");
    EXPECT_EQ(engine.imageSize, 0);
    EXPECT_EQ(engine.imageData, nullptr);
    // After the reset, the layout text is expected to hold exactly 1036 characters.
    EXPECT_EQ(engine.layoutXml.size(), 1036u);
}

TEST(SettingsRecords, GroupDefaultsAtTheirOffsets)
{
    // None of the group fields is flagged reset; the flag only matters for the instrument test.
    // Offsets run from 0 to 92, so the reserved bytes checked below start at 96.
    const FieldDefault groupDefaults[] = {
        {"trigger", 0, false, 0, false},
        {"triggerChannel", 4, false, 0, false},
        {"triggerNote", 8, false, 0, false},
        {"triggerController", 12, false, 1, false},
        {"triggerControllerLow", 16, false, 0, false},
        {"triggerControllerHigh", 20, false, 0, false},
        {"triggerProgram", 24, false, 0, false},
        {"zoneSelection", 28, false, 0, false},
        {"attackScale", 32, true, 1, false},
        {"decayScale", 36, true, 1, false},
        {"sustainScale", 40, true, 1, false},
        {"releaseScale", 44, true, 1, false},
        {"keyLow", 48, false, 0, false},
        {"keyHigh", 52, false, 127, false},
        {"velocityHigh", 56, false, 127, false},
        {"velocityLow", 60, false, 0, false},
        {"releaseTrigger", 64, false, 0, false},
        {"releaseTriggerTime", 68, true, 0, false},
        {"gain", 72, true, 0, false},
        {"disabled", 76, false, 0, false},
        {"outputPair", 80, false, 0, false},
        {"pan", 84, true, 0, false},
        {"active", 88, false, 0, false},
        {"tune", 92, true, 0, false},
    };
    MGroup group;
    for (const auto& field : groupDefaults)
        expectField(&group, field); // the record is the first thing in a group
    const auto* bytes = reinterpret_cast<const unsigned char*>(&group.settings);
    for (int i = 96; i < 580; ++i)
        ASSERT_EQ(bytes[i], 0) << "reserved byte " << i;
}

TEST(SettingsRecords, ZoneRecordKeepsSixtyFourBitPointsAtTheirOffsets)
{
    ZoneSettings zone;
    // Zeroing the whole record first means that only the assigned fields hold non-zero bytes.
    std::memset(static_cast<void*>(&zone), 0, sizeof zone);
    zone.start = 0x0102030405060708ULL;
    zone.loopEnd = 0x1112131415161718ULL;
    zone.loopCrossfade = 7;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&zone);
    // start is at offset 24: its low byte 0x08 at 24 and its high byte 0x01 at 31 show an 8-byte
    // little-endian value. loopEnd is at 48, and loopCrossfade is an int32 at 96.
    EXPECT_EQ(bytes[24], 0x08); // little-endian
    EXPECT_EQ(bytes[31], 0x01);
    EXPECT_EQ(bytes[48], 0x18);
    EXPECT_EQ(intAt(&zone, 96), 7);
}
} // namespace
