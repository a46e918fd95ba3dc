/*
 * Implements the three kinds of host parameter bound to engine fields. A host's set clamps the
 * normalised value and keeps it as sent in HostValueMemory. HostChange counts the change, and the
 * value is then written: instrument floats and switches go at once through the owner, while group
 * floats are posted to pendingValue for the engine lock's holder to apply. getValue compares the
 * field with lastWritten; when they differ, it reports a value one step off, so that the host's
 * next set of the same value is not dropped. takeValueFromEngine and takeValueFromState adopt a
 * field's value without writing it, and writeHostChange copies the host's value into a state block
 * that is about to be applied.
 */
#include "processor/CTrovParameters.h"

#include "core/ControlCodes.h"
#include "core/RecordWords.h"
#include "engine/MGroup.h"
#include "processor/CTrov.h"

#include <cmath>
#include <cstring>
#include <limits>

// setValue can run on the audio thread, so the float atomics used here must not fall back to a
// lock.
static_assert(std::atomic<float>::is_always_lock_free,
              "a host's change on the audio thread leaves its value without a lock");

namespace
{
// Glide time is in seconds for the host but stored in milliseconds: 0.25 becomes 250.
constexpr float glideMillisecondsPerSecond = 1000.0f;

/** Where a field lies within its record. */
template <typename Record, typename Field>
std::size_t fieldOffset(const Record& record, const Field* field)
{
    // This is the byte distance from the start of the record. The same field in a state block's
    // settings is read or written at that same distance.
    return static_cast<std::size_t>(reinterpret_cast<const char*>(field) -
                                    reinterpret_cast<const char*>(&record));
}

float floatAt(const unsigned char* record, std::size_t offset)
{
    // Reads the 4-byte word at the offset and takes it as a float.
    return trov::records::floatFromWord(trov::records::wordAt(record, offset));
}

/** Stores a word into a state block, unless the block ends before it. */
void storeWordInBlock(juce::MemoryBlock& block, std::size_t offset, const void* word)
{
    // For example, with a 100-byte block and offset 97, 97 + 4 exceeds 100, so nothing is written.
    if (offset + 4 <= block.getSize())
        std::memcpy(static_cast<unsigned char*>(block.getData()) + offset, word, 4);
}

juce::NormalisableRange<float> continuousRange(float minimum, float maximum)
{
    // An interval of 0 makes the range continuous. The skew stays 1 here; CTrovParameter's
    // constructor sets the row's own skew afterwards.
    return juce::NormalisableRange<float>(minimum, maximum, 0.0f, 1.0f, false);
}

/**
    The text a VST2 host shows for the parameter: that of the value the host set, not of the
    value one step off that lets its next change through.
*/
juce::String textOfHostValue(const juce::AudioProcessorParameter& parameter,
                             const HostValueMemory& hostValue)
{
    constexpr int longestText = 1024;
    // reported(false) gives the host's own value without the step offset.
    return parameter.getText(hostValue.reported(false), longestText);
}
} // namespace

bool EngineBoundParameter::reportsRestoredValue(const CTrov& owner) const
{
    // This is true only while a restore is under way and the current value was handed over by that
    // restore's state.
    return valueFromState.load() && owner.isRestoreUnderWay();
}

// CTrovParameter ---------------------------------------------------------------------------

CTrovParameter::CTrovParameter(CTrov& trov, const trov::controls::ValueControl& row)
    : juce::AudioParameterFloat(juce::ParameterID(juce::String(row.code)), row.host.name,
                                continuousRange(row.host.range.minimum, row.host.range.maximum),
                                row.host.defaultValue,
                                juce::AudioParameterFloatAttributes().withLabel(row.host.unit)),
      owner(trov), field(row.field), target(&(trov.engine.settings.*(field.instrumentFloat))),
      controlCode(row.code), hostValue(0.0f, row.host.defaultValue),
      lastWritten(std::numeric_limits<float>::quiet_NaN())
{
    // The skew is known only once the range exists, so hostValue's normalised default can only be
    // worked out after this line.
    range.skew = row.skew;
    // The skew changes what the default is in normalised terms.
    hostValue.reset(convertTo0to1(row.host.defaultValue), row.host.defaultValue);
}

CTrovParameter::~CTrovParameter() = default;

float CTrovParameter::getValue() const
{
    // When the field holds something this parameter did not write, and the value is not a restored
    // one, the value is reported a step off.
    return hostValue.reported(target->load() != lastWritten.load() && !reportsRestoredValue(owner));
}

juce::String CTrovParameter::getCurrentValueAsText() const
{
    return textOfHostValue(*this, hostValue);
}

float CTrovParameter::storedForm(float plain) const
{
    return controlCode == trov::controls::knob::glideTime ? plain * glideMillisecondsPerSecond
                                                          : plain;
}

void CTrovParameter::setValue(float normalised)
{
    // A non-finite value is dropped entirely: nothing is recorded, counted or written.
    if (!std::isfinite(normalised))
        return;
    normalised = juce::jlimit(0.0f, 1.0f, normalised);
    // Kept before HostChange opens, so repeatHostChange finds it even if a restore lands while the
    // change is still in flight.
    lastHostSet = normalised;
    const HostChange change(*this);
    markValueFromState(false);
    // The host's value is kept as it came: derived again from the plain value, it would read
    // back a step off.
    const float plain = hostValue.accept(normalised, convertFrom0to1(normalised));
    const float stored = storedForm(plain);
    // Recorded so that getValue can tell this write apart from values written by loads, the editor
    // or MIDI.
    lastWritten = stored;
    owner.writeSettingFromHost(field, stored);
}

float CTrovParameter::adoptFieldValue(float fieldValue)
{
    // The field is turned back into the host's unit first. For example, 250 ms gives 0.25 for
    // glide time.
    const float plain = controlCode == trov::controls::knob::glideTime
                            ? fieldValue / glideMillisecondsPerSecond
                            : fieldValue;
    // A non-finite field is not adopted; the current report stands.
    if (!std::isfinite(plain))
        return getValue();
    const float limited = range.snapToLegalValue(plain);
    // For example, with a range of 0 to 10 and a field of 12, the value becomes 10. lastWritten
    // then holds the stored form of 10, which differs from 12, so getValue keeps reporting a step
    // off.
    if (limited != plain)
    {
        hostValue.reset(convertTo0to1(limited), limited);
        // A field outside the range keeps differing from what the parameter reports.
        lastWritten = storedForm(limited);
        return getValue();
    }
    // The search starts at the limited value's normalised position. The lambda maps each candidate
    // to its stored form, so candidates are compared with the field in the field's own unit.
    const float normalised = HostValueMemory::normalisedGiving(
        fieldValue, convertTo0to1(limited),
        [this](float candidate) { return storedForm(convertFrom0to1(candidate)); });
    const float plainOfNormalised = convertFrom0to1(normalised);
    // The plain value of the normalised value found is kept only if it reproduces the field
    // exactly; otherwise the limited value is kept.
    hostValue.reset(normalised,
                    storedForm(plainOfNormalised) == fieldValue ? plainOfNormalised : limited);
    // With lastWritten equal to the field, getValue reports the exact value until someone else
    // changes the field.
    lastWritten = fieldValue;
    return getValue();
}

float CTrovParameter::takeValueFromEngine()
{
    markValueFromState(false);
    return adoptFieldValue(target->load());
}

void CTrovParameter::takeValueFromState(const HostStateChunk::StateBlock& block)
{
    // Whatever the host set before this restore is no longer owed to the state.
    forgetHostChange();
    const float stateValue = floatAt(block.settings(), fieldOffset(owner.engine.settings, target));
    adoptFieldValue(stateValue);
    // A non-finite state value was not adopted, so it is not marked as restored.
    markValueFromState(std::isfinite(stateValue));
}

void CTrovParameter::writeHostChange(juce::MemoryBlock& stateBlock) const
{
    // A block is written only if the host set a value since the restore was handed over, and only
    // if the block has its fixed part.
    if (!hasHostChange() || !HostStateChunk::StateBlock(stateBlock).hasFixedPart())
        return;
    // The host's plain value is written in stored form. For example, a glide of 0.25 is written as
    // 250.
    const float stored = storedForm(hostValue.plain());
    storeWordInBlock(stateBlock, fieldOffset(owner.engine.settings, target), &stored);
}

// CTrovBoolParameter -----------------------------------------------------------------------

CTrovBoolParameter::CTrovBoolParameter(CTrov& trov, int code, const juce::String& parameterName,
                                       bool defaultValue,
                                       const trov::controls::ControlField& boundField)
    : juce::AudioParameterBool(juce::ParameterID(juce::String(code)), parameterName, defaultValue),
      owner(trov), field(boundField), target(&(trov.engine.settings.*(field.instrumentInt))),
      hostOn(defaultValue)
{
}

CTrovBoolParameter::~CTrovBoolParameter() = default;

float CTrovBoolParameter::getValue() const
{
    const float normalised = hostOn.load() ? 1.0f : 0.0f;
    // The same rule as the float parameters, applied to a value of 0 or 1.
    return target->load() != lastWritten.load() && !reportsRestoredValue(owner)
               ? HostValueMemory::offByOneStep(normalised)
               : normalised;
}

void CTrovParameter::repeatHostChange()
{
    setValue(lastHostSet.load());
}

void CTrovBoolParameter::valueChanged(bool on)
{
    // Kept before HostChange opens, for repeatHostChange, just as lastHostSet is.
    lastHostOn = on;
    const HostChange change(*this);
    markValueFromState(false);
    hostOn = on;
    const std::int32_t stored = on ? 1 : 0;
    lastWritten = stored;
    // The flag is handed to the owner's writer as 0.0 or 1.0.
    owner.writeSettingFromHost(field, static_cast<float>(stored));
}

void CTrovBoolParameter::adoptFieldValue(std::int32_t fieldValue)
{
    hostOn = fieldValue != 0;
    // Only 0 and 1 are what the parameter itself would write.
    lastWritten = fieldValue == 0 || fieldValue == 1 ? fieldValue : -1;
}

void CTrovBoolParameter::repeatHostChange()
{
    valueChanged(lastHostOn.load());
}

float CTrovBoolParameter::takeValueFromEngine()
{
    markValueFromState(false);
    adoptFieldValue(target->load());
    return getValue();
}

void CTrovBoolParameter::takeValueFromState(const HostStateChunk::StateBlock& block)
{
    forgetHostChange();
    // The state word is read as a signed 32-bit flag at the field's offset in the settings.
    adoptFieldValue(static_cast<std::int32_t>(
        trov::records::wordAt(block.settings(), fieldOffset(owner.engine.settings, target))));
    // Any int is a valid flag, so the value always counts as restored.
    markValueFromState(true);
}

void CTrovBoolParameter::writeHostChange(juce::MemoryBlock& stateBlock) const
{
    if (!hasHostChange() || !HostStateChunk::StateBlock(stateBlock).hasFixedPart())
        return;
    const std::int32_t stored = hostOn.load() ? 1 : 0;
    storeWordInBlock(stateBlock, fieldOffset(owner.engine.settings, target), &stored);
}

// CTrovGroupParameter ----------------------------------------------------------------------

CTrovGroupParameter::CTrovGroupParameter(CTrov& trov, const trov::controls::ValueControl& row,
                                         const juce::String& parameterName, int group)
    : juce::AudioParameterFloat(
          juce::ParameterID(juce::String(group) + " " + juce::String(row.code)), parameterName,
          continuousRange(row.host.range.minimum, row.host.range.maximum), row.host.defaultValue,
          juce::AudioParameterFloatAttributes().withLabel(row.host.unit)),
      owner(trov), groupIndex(group), controlCode(row.code), field(row.field),
      hostValue(convertTo0to1(row.host.defaultValue), row.host.defaultValue),
      lastWritten(std::numeric_limits<float>::quiet_NaN())
{
    // Only group float fields can be bound; fieldOffsetInGroup and publishFieldReading both
    // dereference this member pointer.
    jassert(field.groupFloat != nullptr);
}

CTrovGroupParameter::~CTrovGroupParameter() = default;

float CTrovGroupParameter::getValue() const
{
    // The bound group changes with every load; when the field holds something else, the value
    // reported must let the host's next change through. Without a group there is no field to
    // differ from: the host is told exactly what it set.
    const FieldReading reading = published.load();
    // With no group there is no field to differ from. While a restore's value is pending, that
    // value must read exactly.
    if (reading.found == Found::noGroup || reportsRestoredValue(owner))
        return hostValue.reported(false);
    // While a load replaces the groups, the value always reads a step off, so the host's next set
    // gets through.
    if (reading.found == Found::groupsBeingReplaced)
        return hostValue.reported(true);
    return hostValue.reported(reading.value != lastWritten.load());
}

juce::String CTrovGroupParameter::getCurrentValueAsText() const
{
    return textOfHostValue(*this, hostValue);
}

void CTrovGroupParameter::setValue(float normalised)
{
    // Only a finite value is posted, but the editor is told to refresh either way.
    if (std::isfinite(normalised))
    {
        normalised = juce::jlimit(0.0f, 1.0f, normalised);
        lastHostSet = normalised;
        const HostChange change(*this);
        markValueFromState(false);
        // As it came, as for the instrument's parameters.
        pendingValue.post(hostValue.accept(normalised, convertFrom0to1(normalised)));
        owner.requestGroupWrites();
    }
    owner.requestEditorRefresh();
}

void CTrovGroupParameter::repeatHostChange()
{
    setValue(lastHostSet.load());
}

bool CTrovGroupParameter::applyPendingWrite()
{
    float written = 0.0f;
    // take is false when nothing was posted since the last call.
    if (!pendingValue.take(written))
        return false;
    MGroup* group = owner.engine.getGroup(groupIndex);
    // With no group at the index, the value is dropped, lastWritten is left unchanged, and only
    // the absence is published.
    if (group != nullptr)
    {
        owner.engine.writeSetting(field, written, &group, 1, trov::controls::Rederive::zones);
        lastWritten = written;
    }
    // Published after the write, so getValue compares against what the field now holds.
    publishFieldReading();
    return true;
}

void CTrovGroupParameter::publishFieldReading()
{
    const MGroup* group = owner.engine.getGroup(groupIndex);
    if (group == nullptr)
        published.store(FieldReading{0.0f, Found::noGroup});
    else
        published.store(FieldReading{group->settings.*(field.groupFloat), Found::value});
}

void CTrovGroupParameter::publishGroupsBeingReplaced()
{
    published.store(FieldReading{0.0f, Found::groupsBeingReplaced});
}

void CTrovGroupParameter::adoptFieldValue(float fieldValue)
{
    // A non-finite field leaves both the report and lastWritten untouched.
    if (!std::isfinite(fieldValue))
        return;
    const float limited = range.snapToLegalValue(fieldValue);
    if (limited != fieldValue)
    {
        hostValue.reset(convertTo0to1(limited), limited);
        // NaN equals no field value, so a field outside the range keeps reading a step off.
        lastWritten = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    const float normalised = HostValueMemory::normalisedGiving(
        fieldValue, convertTo0to1(limited),
        [this](float candidate) { return convertFrom0to1(candidate); });
    // The exact plain value is kept only when the normalised value found reproduces the field;
    // otherwise the limited value is kept.
    hostValue.reset(normalised, convertFrom0to1(normalised) == fieldValue
                                    ? convertFrom0to1(normalised)
                                    : limited);
    lastWritten = fieldValue;
}

float CTrovGroupParameter::takeValueFromEngine()
{
    markValueFromState(false);
    // Publishes first, so that the reading adopted below is the field's current value.
    publishFieldReading();
    const FieldReading reading = published.load();
    // With no group, there is nothing to adopt; the host's own value is reported.
    if (reading.found == Found::noGroup)
        return hostValue.reported(false);
    adoptFieldValue(reading.value);
    // This is a step off only when the field was out of range and lastWritten became NaN.
    return hostValue.reported(lastWritten.load() != reading.value);
}

void CTrovGroupParameter::takeValueFromState(const HostStateChunk::StateBlock& block)
{
    forgetHostChange();
    // Cleared before the check, so that a block without this group leaves no stale restored flag.
    markValueFromState(false);
    if (!holdsGroup(block))
        return;
    // The value is read from this group's record in the block, at the field's offset within a
    // group.
    const float stateValue = floatAt(block.group(groupIndex), fieldOffsetInGroup());
    adoptFieldValue(stateValue);
    markValueFromState(std::isfinite(stateValue));
}

void CTrovGroupParameter::writeHostChange(juce::MemoryBlock& stateBlock) const
{
    const HostStateChunk::StateBlock block(stateBlock);
    if (!hasHostChange() || !holdsGroup(block))
        return;
    // Group fields have no separate stored form: the plain value is written as it is.
    const float stored = hostValue.plain();
    storeWordInBlock(stateBlock,
                     HostStateChunk::StateBlock::groupOffset(groupIndex) + fieldOffsetInGroup(),
                     &stored);
}

bool CTrovGroupParameter::holdsGroup(const HostStateChunk::StateBlock& block) const
{
    const std::int32_t count = block.groupCount();
    // For example, a block that counts 3 groups does not hold groupIndex 5. The block must also
    // have room for all the groups it counts.
    return groupIndex < count && block.holdsGroups(count);
}

std::size_t CTrovGroupParameter::fieldOffsetInGroup() const
{
    // The default-built record serves only to measure where the bound member lies.
    GroupSettings layout{};
    return fieldOffset(layout, &(layout.*(field.groupFloat)));
}
