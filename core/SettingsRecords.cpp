/*
 * Builds the default instrument record. freshInstrumentSettings zeroes the whole record, sets each
 * in-effect engine field and its pending copy to the same value, and then lets
 * resetInstrumentSettings write the defaults that a reset also restores.
 */
#include "core/SettingsRecords.h"

#include <cstring>

// Each assignment is a separate relaxed store, so a reader on another thread may see some fields
// already reset and others not yet. Fields this does not touch keep their values: voice mode,
// glide, filter, colour, the engine configuration, reserved bytes and the distortion, cabinet,
// delay, chorus and reverb enable flags.
void resetInstrumentSettings(InstrumentSettings& settings)
{
    settings.interpolationQuality = InterpolationQuality::High;
    settings.velocityCurve = VelocityCurve::Normal;
    settings.volume = 0.0f;
    settings.pan = 0.0f;
    settings.lfoShape = LfoShape::Triangle;
    settings.lfoTarget = LfoTarget::Pitch;
    settings.lfoDepthSource = LfoDepthSource::ModWheel;
    settings.lfoRate = 3.0f;
    settings.lfoDepth = 0.0f;
    settings.controller91Value = 0.0f;
    settings.velocityFloor = -48;
    settings.velocityCeiling = 0;
    settings.clipOutput = 1;
    settings.distortionDrive = 1.0f;
    settings.distortionGain = 0.7f;
    settings.distortionMix = 0.5f;
    settings.delayTime = 0.25f;
    settings.delayFeedback = 0.01f;
    settings.delayMix = 0.5f;
    settings.chorusFrequency = 0.5f;
    settings.chorusMod = 0.5f;
    settings.chorusMix = 0.5f;
    settings.reverbSize = 0.6f;
    settings.reverbDamping = 1.0f;
    settings.reverbWidth = 0.7f;
    settings.reverbMix = 0.5f;
}

InstrumentSettings freshInstrumentSettings()
{
    InstrumentSettings settings;
    // A local record starts with indeterminate bytes, because RelaxedField's default constructor
    // leaves its value unset. Zeroing the whole trivially copyable image gives every field 0 (0.0f
    // for the floats) and zeroes the reserved bytes, so a stored copy has no undefined content.
    std::memset(static_cast<void*>(&settings), 0, sizeof(settings));
    settings.bufferFrames = 44100;
    settings.pendingBufferFrames = 44100;
    settings.sixteenBit = 1;
    settings.pendingSixteenBit = 1;
    settings.streaming = 1;
    settings.pendingStreaming = 1;
    settings.voiceCount = 32;
    settings.pendingVoiceCount = 32;
    // This must come after the memset, or the zeroing would wipe these defaults; fields it skips
    // stay 0, so voiceMode is Poly and filterType is None.
    resetInstrumentSettings(settings);
    return settings;
}
