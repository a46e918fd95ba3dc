/*
 * Gathers the effect fields of a settings record into one flat record, and holds the host tempo.
 * Each field is 4 bytes, so records compare bit for bit without padding; adding a field of another
 * size breaks that.
 */
#pragma once

#include "core/SettingsRecords.h"

#include <cstdint>

/**
    The effect fields of InstrumentSettings, read at one moment: the record a settings change
    hands to the effect chain whole.
*/
struct EffectParameters
{
    /* Enabled flags count as on when nonzero. */
    std::int32_t distortionEnabled = 0;
    float distortionDrive = 0.0f;
    float distortionGain = 0.0f;
    float distortionMix = 0.0f;
    std::int32_t cabinetEnabled = 0;
    std::int32_t delayEnabled = 0;
    float delayTime = 0.0f;
    /* A note value outside the known range, or a tempo that isn't positive, falls back to
       delayTime in seconds. */
    std::int32_t delayLeftNoteValue = 0;
    std::int32_t delayRightNoteValue = 0;
    float delayFeedback = 0.0f;
    float delayMix = 0.0f;
    std::int32_t chorusEnabled = 0;
    float chorusFrequency = 0.0f;
    float chorusMod = 0.0f;
    float chorusMix = 0.0f;
    std::int32_t reverbEnabled = 0;
    float reverbSize = 0.0f;
    float reverbDamping = 0.0f;
    float reverbWidth = 0.0f;
    float reverbMix = 0.0f;

    /* Copies every value raw, with no limiting: NaN and out-of-range settings reach the effect
       chain unchanged. */
    static EffectParameters of(const InstrumentSettings& settings)
    {
        EffectParameters p;
        p.distortionEnabled = settings.distortionEnabled;
        p.distortionDrive = settings.distortionDrive;
        p.distortionGain = settings.distortionGain;
        p.distortionMix = settings.distortionMix;
        p.cabinetEnabled = settings.cabinetEnabled;
        p.delayEnabled = settings.delayEnabled;
        p.delayTime = settings.delayTime;
        p.delayLeftNoteValue = settings.delayLeftNoteValue;
        p.delayRightNoteValue = settings.delayRightNoteValue;
        p.delayFeedback = settings.delayFeedback;
        p.delayMix = settings.delayMix;
        p.chorusEnabled = settings.chorusEnabled;
        p.chorusFrequency = settings.chorusFrequency;
        p.chorusMod = settings.chorusMod;
        p.chorusMix = settings.chorusMix;
        p.reverbEnabled = settings.reverbEnabled;
        p.reverbSize = settings.reverbSize;
        p.reverbDamping = settings.reverbDamping;
        p.reverbWidth = settings.reverbWidth;
        p.reverbMix = settings.reverbMix;
        return p;
    }
};

/** The host's tempo and time-signature denominator, for the delay's note values. */
struct HostTempo
{
    /* A whole note lasts denominator × 60 / bpm seconds: at 120 bpm and 4, that is 2 s. */
    float bpm = 120.0f;
    std::int32_t denominator = 4;
};
