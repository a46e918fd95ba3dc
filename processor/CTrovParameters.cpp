#include "processor/CTrovParameters.h"

#include "engine/MGroup.h"
#include "processor/CTrov.h"
#include "processor/RecordWords.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float glideMillisecondsPerSecond = 1000.0f;
constexpr float defaultSkewedRangeSkew = 0.2f;
constexpr int numParameterGroups = 10;

/**
    The value moved inwards by the float step at 1, so that no host value equals it. A step of
    the value's own precision would make 0 a denormal, which threads that flush denormals
    (the constructing thread does) compare equal to 0.
*/
float offByOneStep(float normalised)
{
    constexpr float step = std::numeric_limits<float>::epsilon();
    return normalised < 0.5f ? normalised + step : normalised - step;
}

/** Where a field lies within its record. */
template <typename Record, typename Field>
std::size_t fieldOffset(const Record& record, const Field* field)
{
    return static_cast<std::size_t>(reinterpret_cast<const char*>(field) -
                                    reinterpret_cast<const char*>(&record));
}

float floatAt(const unsigned char* record, std::size_t offset)
{
    return trov::records::floatFromWord(trov::records::wordAt(record, offset));
}

// How close, in normalised units, a change must come to the last value to count as an echo.
constexpr float echoTolerance = 4.0f * std::numeric_limits<float>::epsilon();

juce::NormalisableRange<float> continuousRange(float minimum, float maximum)
{
    return juce::NormalisableRange<float>(minimum, maximum, 0.0f, 1.0f, false);
}

} // namespace

RelaxedField<float>* groupFieldFor(GroupSettings& settings, int controlCode)
{
    switch (controlCode)
    {
    case ControlCode::groupGain:
        return &settings.gain;
    case ControlCode::groupAttack:
        return &settings.attackScale;
    case ControlCode::groupDecay:
        return &settings.decayScale;
    case ControlCode::groupSustain:
        return &settings.sustainScale;
    case ControlCode::groupRelease:
        return &settings.releaseScale;
    case ControlCode::groupPan:
        return &settings.pan;
    case ControlCode::groupTune:
        return &settings.tune;
    default:
        return nullptr;
    }
}

void HostValueMemory::reset(float newNormalised, float newPlain)
{
    for (Value* value : {&current, &previous})
    {
        value->normalised = newNormalised;
        value->plain = newPlain;
    }
}

float HostValueMemory::reported(bool fieldMayDiffer) const
{
    const float value = current.normalised.load();
    return fieldMayDiffer ? offByOneStep(value) : value;
}

float HostValueMemory::accept(float newNormalised, float newPlain)
{
    for (const Value* known : {&current, &previous})
        if (std::abs(newNormalised - known->normalised.load()) <= echoTolerance)
        {
            newNormalised = known->normalised.load();
            newPlain = known->plain.load();
            break;
        }
    if (newNormalised != current.normalised.load())
    {
        previous.normalised = current.normalised.load();
        previous.plain = current.plain.load();
    }
    current.normalised = newNormalised;
    current.plain = newPlain;
    return newPlain;
}

// CTrovParameter ---------------------------------------------------------------------------

CTrovParameter::CTrovParameter(CTrov& trov, int code, const juce::String& parameterName,
                               const juce::String& unitLabel, float minimum, float maximum,
                               float defaultValue, FloatField* field)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(code)), parameterName,
                                continuousRange(minimum, maximum), defaultValue,
                                juce::AudioParameterFloatAttributes().withLabel(unitLabel)),
      target(field), owner(trov), controlCode(code), hostValue(0.0f, defaultValue),
      lastWritten(std::numeric_limits<float>::quiet_NaN())
{
    if (code == ControlCode::glideTime || code == ControlCode::filterCutoff)
        range.skew = defaultSkewedRangeSkew;
    // The skew changes what the default is in normalised terms.
    hostValue.reset(convertTo0to1(defaultValue), defaultValue);
}

CTrovParameter::~CTrovParameter() = default;

float CTrovParameter::getValue() const
{
    return hostValue.reported(target->load() != lastWritten.load());
}

float CTrovParameter::storedForm(float plain) const
{
    return controlCode == ControlCode::glideTime ? plain * glideMillisecondsPerSecond : plain;
}

void CTrovParameter::valueChanged(float newValue)
{
    if (!std::isfinite(newValue))
        return;
    const float plain = hostValue.accept(convertTo0to1(newValue), newValue);
    const float stored = storedForm(plain);
    *target = stored;
    lastWritten = stored;
    owner.requestDerivedUpdate();
    owner.requestEditorRefresh();
}

float CTrovParameter::adoptFieldValue(float field)
{
    const float plain =
        controlCode == ControlCode::glideTime ? field / glideMillisecondsPerSecond : field;
    if (!std::isfinite(plain))
        return getValue();
    const float limited = range.snapToLegalValue(plain);
    hostValue.reset(convertTo0to1(limited), limited);
    // A field outside the range keeps differing from what the parameter reports.
    lastWritten = limited == plain ? field : storedForm(limited);
    return getValue();
}

float CTrovParameter::takeValueFromEngine()
{
    return adoptFieldValue(target->load());
}

void CTrovParameter::takeValueFromState(const HostStateChunk::StateBlock& block)
{
    adoptFieldValue(floatAt(block.settings(), fieldOffset(owner.engine.settings, target)));
}

// CTrovBoolParameter -----------------------------------------------------------------------

CTrovBoolParameter::CTrovBoolParameter(CTrov& trov, int code, const juce::String& parameterName,
                                       bool defaultValue, Int32Field* field)
    : juce::AudioParameterBool(juce::ParameterID(juce::String(code)), parameterName, defaultValue),
      target(field), owner(trov), hostOn(defaultValue)
{
}

CTrovBoolParameter::~CTrovBoolParameter() = default;

float CTrovBoolParameter::getValue() const
{
    const float normalised = hostOn.load() ? 1.0f : 0.0f;
    return target->load() != lastWritten.load() ? offByOneStep(normalised) : normalised;
}

void CTrovBoolParameter::valueChanged(bool on)
{
    hostOn = on;
    const std::int32_t stored = on ? 1 : 0;
    *target = stored;
    lastWritten = stored;
    owner.requestDerivedUpdate();
    owner.requestEditorRefresh();
}

void CTrovBoolParameter::adoptFieldValue(std::int32_t field)
{
    hostOn = field != 0;
    // Only 0 and 1 are what the parameter itself would write.
    lastWritten = field == 0 || field == 1 ? field : -1;
}

float CTrovBoolParameter::takeValueFromEngine()
{
    adoptFieldValue(target->load());
    return getValue();
}

void CTrovBoolParameter::takeValueFromState(const HostStateChunk::StateBlock& block)
{
    adoptFieldValue(static_cast<std::int32_t>(
        trov::records::wordAt(block.settings(), fieldOffset(owner.engine.settings, target))));
}

// CTrovGroupParameter ----------------------------------------------------------------------

CTrovGroupParameter::CTrovGroupParameter(CTrov& trov, int code, const juce::String& parameterName,
                                         const juce::String& unitLabel, float minimum,
                                         float maximum, float defaultValue, int group)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(group) + " " + juce::String(code)),
                                parameterName, continuousRange(minimum, maximum), defaultValue,
                                juce::AudioParameterFloatAttributes().withLabel(unitLabel)),
      owner(trov), groupIndex(group), controlCode(code),
      hostValue(convertTo0to1(defaultValue), defaultValue),
      lastWritten(std::numeric_limits<float>::quiet_NaN())
{
}

CTrovGroupParameter::~CTrovGroupParameter() = default;

float CTrovGroupParameter::getValue() const
{
    // The bound group changes with every load; when the engine is busy, or the field holds
    // something else, the value reported must let the host's next change through.
    const float written = lastWritten.load();
    float field = 0.0f;
    const bool same = owner.readGroupField(groupIndex, controlCode, field) && field == written;
    return hostValue.reported(!same);
}

void CTrovGroupParameter::valueChanged(float newValue)
{
    if (std::isfinite(newValue))
    {
        pendingValue = hostValue.accept(convertTo0to1(newValue), newValue);
        writePending = true;
        owner.requestGroupWrites();
    }
    owner.requestEditorRefresh();
}

bool CTrovGroupParameter::applyPendingWrite()
{
    if (!writePending.exchange(false))
        return false;
    MGroup* group = owner.engine.getGroup(groupIndex);
    if (controlCode < ControlCode::groupGain || group == nullptr)
        return true;
    if (auto* field = groupFieldFor(group->settings, controlCode))
    {
        const float written = pendingValue.load();
        *field = written;
        lastWritten = written;
        group->updateZoneCoefficients();
    }
    return true;
}

void CTrovGroupParameter::adoptFieldValue(float field)
{
    if (!std::isfinite(field))
        return;
    const float limited = range.snapToLegalValue(field);
    hostValue.reset(convertTo0to1(limited), limited);
    lastWritten = limited == field ? field : std::numeric_limits<float>::quiet_NaN();
}

float CTrovGroupParameter::takeValueFromEngine()
{
    MGroup* group = owner.engine.getGroup(groupIndex);
    RelaxedField<float>* field =
        group != nullptr ? groupFieldFor(group->settings, controlCode) : nullptr;
    if (field == nullptr)
        return hostValue.reported(true);
    adoptFieldValue(field->load());
    return hostValue.reported(lastWritten.load() != field->load());
}

void CTrovGroupParameter::takeValueFromState(const HostStateChunk::StateBlock& block)
{
    const std::int32_t count = block.groupCount();
    if (groupIndex >= count || !block.holdsGroups(count))
        return;
    GroupSettings layout{};
    adoptFieldValue(
        floatAt(block.group(groupIndex), fieldOffset(layout, groupFieldFor(layout, controlCode))));
}

// The parameter tree -----------------------------------------------------------------------

namespace
{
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
