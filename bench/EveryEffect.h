/*
 * Sets the enable flag and nonzero parameters of the distortion, cabinet, delay, chorus and reverb
 * units on the caller's InstrumentSettings, and leaves every other field as it was.
 */
#pragma once

#include "core/SettingsRecords.h"

/** Switches every effect unit on, with values that keep each of them busy. */
inline void enableEveryEffect(InstrumentSettings& settings)
{
    settings.distortionEnabled = 1;
    settings.distortionDrive = 1.0f;
    settings.distortionGain = 0.7f;
    settings.distortionMix = 0.5f;
    /* Only the cabinet's flag is set here, so its other fields keep whatever values the caller's
       settings already held. */
    settings.cabinetEnabled = 1;
    settings.delayEnabled = 1;
    settings.delayTime = 0.25f;
    settings.delayFeedback = 0.3f;
    settings.delayMix = 0.5f;
    settings.chorusEnabled = 1;
    settings.chorusFrequency = 0.5f;
    settings.chorusMod = 0.5f;
    settings.chorusMix = 0.5f;
    settings.reverbEnabled = 1;
    settings.reverbSize = 0.6f;
    settings.reverbDamping = 1.0f;
    settings.reverbWidth = 0.7f;
    settings.reverbMix = 0.5f;
}
