#include "processor/CTrovParameterTree.h"

#include "processor/CTrov.h"
#include "processor/CTrovParameters.h"

#include <initializer_list>
#include <memory>

namespace
{
constexpr int numParameterGroups = 10;

struct FloatDescription
{
    int code;
    const char* name;
    const char* label;
    float minimum;
    float maximum;
    float defaultValue;
    FloatField InstrumentSettings::*field;
};

struct GroupDescription
{
    int code;
    const char* word;
    const char* label;
    float minimum;
    float maximum;
    float defaultValue;
};

using Group = juce::AudioProcessorParameterGroup;

std::unique_ptr<CTrovParameter> makeFloat(CTrov& owner, const FloatDescription& description)
{
    return std::make_unique<CTrovParameter>(
        owner, description.code, description.name, description.label, description.minimum,
        description.maximum, description.defaultValue, &(owner.engine.settings.*description.field));
}

std::unique_ptr<CTrovBoolParameter> makeSwitch(CTrov& owner, int code, const char* name,
                                               Int32Field InstrumentSettings::*field)
{
    return std::make_unique<CTrovBoolParameter>(owner, code, name, false,
                                                &(owner.engine.settings.*field));
}

std::unique_ptr<Group> instrumentGroup(CTrov& owner)
{
    using S = InstrumentSettings;
    const FloatDescription descriptions[] = {
        {2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &S::volume},
        {3, "Pan", "", -1.0f, 1.0f, 0.0f, &S::pan},
        {1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &S::glideTime},
        {10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &S::filterCutoff},
        {4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &S::lfoRate},
        {5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &S::lfoDepth},
    };
    auto group = std::make_unique<Group>("instrument", "Instrument Parameters", "-");
    for (const auto& description : descriptions)
        group->addChild(makeFloat(owner, description));
    return group;
}

std::unique_ptr<Group> effectGroup(CTrov& owner, const char* id, const char* name, int switchCode,
                                   const char* switchName,
                                   Int32Field InstrumentSettings::*switchField,
                                   std::initializer_list<FloatDescription> descriptions)
{
    auto group = std::make_unique<Group>(id, name, "-");
    group->addChild(makeSwitch(owner, switchCode, switchName, switchField));
    for (const auto& description : descriptions)
        group->addChild(makeFloat(owner, description));
    return group;
}

std::unique_ptr<Group> effectsGroup(CTrov& owner)
{
    using S = InstrumentSettings;
    auto effects = std::make_unique<Group>("fxs", "Effect Parameters", "-");
    effects->addChild(effectGroup(owner, "dist", "Distortion Parameters", 200, "Distortion Enable",
                                  &S::distortionEnabled,
                                  {{400, "Distortion Drive", "", 0, 1, 0, &S::distortionDrive},
                                   {401, "Distortion Gain", "", 0, 1, 0, &S::distortionGain},
                                   {402, "Distortion Mix", "", 0, 1, 0, &S::distortionMix}}));
    effects->addChild(effectGroup(owner, "delay", "Delay Parameters", 201, "Delay Enable",
                                  &S::delayEnabled,
                                  {{405, "Delay Time", "s", 0, 8, 0, &S::delayTime},
                                   {406, "Delay Feedback", "", 0, 1, 0, &S::delayFeedback},
                                   {407, "Delay Mix", "", 0, 1, 0, &S::delayMix}}));
    effects->addChild(effectGroup(owner, "chorus", "Chorus Parameters", 202, "Chorus Enable",
                                  &S::chorusEnabled,
                                  {{409, "Chorus Mod", "", 0, 1, 0, &S::chorusMod},
                                   {408, "Chorus Frequency", "", 0, 1, 0, &S::chorusFrequency},
                                   {410, "Chorus Mix", "", 0, 1, 0, &S::chorusMix}}));
    effects->addChild(effectGroup(owner, "reverb", "Reverb Parameters", 203, "Reverb Enable",
                                  &S::reverbEnabled,
                                  {{411, "Reverb Size", "", 0, 1, 0, &S::reverbSize},
                                   {412, "Reverb Damping", "", 0, 1, 0, &S::reverbDamping},
                                   {413, "Reverb Width", "", 0, 1, 0, &S::reverbWidth},
                                   {414, "Reverb Mix", "", 0, 1, 0, &S::reverbMix}}));
    return effects;
}

std::unique_ptr<Group> groupsGroup(CTrov& owner, std::vector<CTrovGroupParameter*>& created)
{
    const GroupDescription descriptions[] = {
        {ControlCode::groupGain, "Gain", "dB", -60.0f, 6.0f, 0.0f},
        {ControlCode::groupPan, "Pan", "", -1.0f, 1.0f, 0.0f},
        {ControlCode::groupTune, "Tune", "semitone", -12.0f, 12.0f, 0.0f},
        {ControlCode::groupAttack, "Attack", "", 0.0f, 2.0f, 1.0f},
        {ControlCode::groupDecay, "Decay", "", 0.0f, 2.0f, 1.0f},
        {ControlCode::groupSustain, "Sustain", "", 0.0f, 2.0f, 1.0f},
        {ControlCode::groupRelease, "Release", "", 0.0f, 2.0f, 1.0f},
    };
    auto groups = std::make_unique<Group>("groups", "Group Parameters", "-");
    for (int k = 0; k < numParameterGroups; ++k)
    {
        const juce::String id = "Group " + juce::String(k + 1) + " ";
        auto group = std::make_unique<Group>(id, id + " Parameters", "-");
        for (const auto& description : descriptions)
        {
            auto parameter = std::make_unique<CTrovGroupParameter>(
                owner, description.code, id + description.word, description.label,
                description.minimum, description.maximum, description.defaultValue, k);
            created.push_back(parameter.get());
            group->addChild(std::move(parameter));
        }
        groups->addChild(std::move(group));
    }
    return groups;
}
} // namespace

std::vector<CTrovGroupParameter*> addHostParameters(CTrov& processor)
{
    std::vector<CTrovGroupParameter*> groupParameters;
    processor.addParameterGroup(instrumentGroup(processor));
    processor.addParameterGroup(effectsGroup(processor));
    processor.addParameterGroup(groupsGroup(processor, groupParameters));
    return groupParameters;
}
