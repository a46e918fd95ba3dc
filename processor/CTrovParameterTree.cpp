/*
 * Builds the host's parameter tree and hands it to the processor as three top-level groups, in
 * this order: instrument knobs, effects, and per-group knobs. Each effect is a subgroup whose
 * first parameter is its enable switch, followed by its knobs. Each group subgroup holds the same
 * seven knobs, bound to one engine group by index. Float parameters take their name, range,
 * default and unit from the control row found by code, and switches take theirs from the button
 * row. The group parameters are also collected in host order and returned, so the processor can
 * reach them without walking the tree.
 */
#include "processor/CTrovParameterTree.h"

#include "core/ControlCodes.h"
#include "processor/CTrov.h"
#include "processor/CTrovParameters.h"

#include <initializer_list>
#include <memory>

namespace
{
namespace knob = trov::controls::knob;
namespace button = trov::controls::button;

// Ten subgroups of seven knobs each give the 70 group parameters returned.
constexpr int numParameterGroups = 10;

using Group = juce::AudioProcessorParameterGroup;

const trov::controls::ValueControl& valueControl(int code)
{
    const trov::controls::ValueControl* row = trov::controls::findValueControl(code);
    // The row must exist and carry a host name, because the parameter reads both its name and its
    // range from it.
    jassert(row != nullptr && row->host.name != nullptr);
    return *row;
}

std::unique_ptr<CTrovParameter> makeFloat(CTrov& owner, int code)
{
    return std::make_unique<CTrovParameter>(owner, valueControl(code));
}

std::unique_ptr<CTrovBoolParameter> makeSwitch(CTrov& owner, int code)
{
    const trov::controls::ButtonControl* row = trov::controls::findButtonControl(code);
    jassert(row != nullptr && row->hostName != nullptr);
    // Every switch starts off and is bound to the row's own field.
    return std::make_unique<CTrovBoolParameter>(owner, code, row->hostName, false, row->field);
}

std::unique_ptr<Group> instrumentGroup(CTrov& owner)
{
    auto group = std::make_unique<Group>("instrument", "Instrument Parameters", "-");
    // The order of this list is the order in which the host lists these parameters.
    for (int code : {knob::volume, knob::pan, knob::glideTime, knob::filterCutoff, knob::lfoRate,
                     knob::lfoDepth})
        group->addChild(makeFloat(owner, code));
    return group;
}

std::unique_ptr<Group> effectGroup(CTrov& owner, const char* id, const char* name, int switchCode,
                                   std::initializer_list<int> codes)
{
    auto group = std::make_unique<Group>(id, name, "-");
    // The switch is added first, so it leads its effect's subgroup.
    group->addChild(makeSwitch(owner, switchCode));
    for (int code : codes)
        group->addChild(makeFloat(owner, code));
    return group;
}

std::unique_ptr<Group> effectsGroup(CTrov& owner)
{
    auto effects = std::make_unique<Group>("fxs", "Effect Parameters", "-");
    effects->addChild(
        effectGroup(owner, "dist", "Distortion Parameters", button::distortionEnable,
                    {knob::distortionDrive, knob::distortionGain, knob::distortionMix}));
    effects->addChild(effectGroup(owner, "delay", "Delay Parameters", button::delayEnable,
                                  {knob::delayTime, knob::delayFeedback, knob::delayMix}));
    effects->addChild(effectGroup(owner, "chorus", "Chorus Parameters", button::chorusEnable,
                                  {knob::chorusMod, knob::chorusFrequency, knob::chorusMix}));
    effects->addChild(
        effectGroup(owner, "reverb", "Reverb Parameters", button::reverbEnable,
                    {knob::reverbSize, knob::reverbDamping, knob::reverbWidth, knob::reverbMix}));
    return effects;
}

std::unique_ptr<Group> groupsGroup(CTrov& owner, std::vector<CTrovGroupParameter*>& created)
{
    const int codes[] = {knob::groupGain,  knob::groupPan,     knob::groupTune,   knob::groupAttack,
                         knob::groupDecay, knob::groupSustain, knob::groupRelease};
    auto groups = std::make_unique<Group>("groups", "Group Parameters", "-");
    for (int k = 0; k < numParameterGroups; ++k)
    {
        // The subgroup index k is 0-based, but its name counts from 1. For example, k = 0 gives
        // "Group 1 ", which is used both as the subgroup ID and as the prefix of each parameter's
        // name.
        const juce::String id = "Group " + juce::String(k + 1) + " ";
        auto group = std::make_unique<Group>(id, id + " Parameters", "-");
        for (int code : codes)
        {
            const auto& row = valueControl(code);
            auto parameter =
                std::make_unique<CTrovGroupParameter>(owner, row, id + row.host.name, k);
            // The raw pointer is kept before ownership moves into the subgroup; the tree, and then
            // the processor, own the parameter from here on.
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
    // The call order fixes the host's order: instrument, then effects, then groups.
    processor.addParameterGroup(instrumentGroup(processor));
    processor.addParameterGroup(effectsGroup(processor));
    processor.addParameterGroup(groupsGroup(processor, groupParameters));
    return groupParameters;
}
