/*
 * Loads the plug-in library directly with dlopen, calls its VST2 entry point with a host callback
 * that answers only the version query, and checks the effect it gets back against fixed
 * expectations. The overall check opens the effect, reads its header fields, then dispatches
 * queries about two output pins and the speaker arrangement before closing it. Each check goes to
 * the shared CheckLog, so a failed check is logged and the run continues. Only a failed dlopen or
 * a missing effect ends it early.
 */
#include "HostChecks.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace Vst2
{
#include "pluginterfaces/vst2.x/aeffect.h"
#include "pluginterfaces/vst2.x/aeffectx.h"
} // namespace Vst2

namespace
{
using VstEntry = Vst2::AEffect* (*)(Vst2::audioMasterCallback);

constexpr int expectedOutputs = 32;
constexpr int expectedParameters = 93;
constexpr int hostVersion = 2400;
constexpr unsigned char guardByte = 0xA5;

// Every opcode except audioMasterVersion gets 0, so the plug-in sees a host that supports nothing
// beyond reporting its version.
Vst2::VstIntPtr minimalHost(Vst2::AEffect*, int opcode, int, Vst2::VstIntPtr, void*, float)
{
    return opcode == Vst2::audioMasterVersion ? hostVersion : 0;
}

// Packs four characters high byte first, so "ABCD" gives 0x41424344.
std::int32_t fourCharacterCode(const char* code)
{
    return (std::int32_t(code[0]) << 24) | (std::int32_t(code[1]) << 16) |
           (std::int32_t(code[2]) << 8) | std::int32_t(code[3]);
}

void checkPin(CheckLog& log, Vst2::AEffect& effect, int index)
{
    // Room for a full record and a guard after it: the plug-in must fill the first and
    // leave the second alone.
    std::vector<unsigned char> storage(sizeof(Vst2::VstPinProperties) + 64, guardByte);
    // The record is read in place over the guard-filled bytes, so any field the plug-in leaves
    // unwritten keeps the guard value.
    auto* properties = reinterpret_cast<Vst2::VstPinProperties*>(storage.data());
    const auto answered =
        effect.dispatcher(&effect, Vst2::effGetOutputProperties, index, 0, properties, 0.0f);
    const juce::String pin = "output pin " + juce::String(index);
    log.check(answered == 1, pin + " answers");
    log.check((properties->flags & Vst2::kVstPinIsActive) != 0, pin + " is active");
    // The first pin of a pair carries the stereo flag, which joins it with the next one.
    const bool firstOfPair = index % 2 == 0;
    log.check(((properties->flags & Vst2::kVstPinIsStereo) != 0) == firstOfPair,
              pin + (firstOfPair ? " starts a stereo pair" : " completes a stereo pair"));
    log.check(juce::String(properties->label) ==
                  "Output " + juce::String(index / 2 + 1) + (firstOfPair ? " L" : " R"),
              pin + " label");
    bool guardIntact = true;
    // Only the bytes after sizeof(VstPinProperties) are scanned; a write inside the record is
    // allowed, one past it flips the result.
    for (std::size_t i = sizeof(Vst2::VstPinProperties); i < storage.size(); ++i)
        guardIntact = guardIntact && storage[i] == guardByte;
    log.check(guardIntact, pin + " writes nothing past the record");
    log.line("  " + pin + ": label \"" + juce::String(properties->label) + "\", flags " +
             juce::String(properties->flags));
}

void checkSpeakerArrangement(CheckLog& log, Vst2::AEffect& effect)
{
    // A host offers its arrangements, eight speakers long; the plug-in copies what it is
    // offered (with fst's unsized array it would copy into too small a block).
    Vst2::VstSpeakerArrangement inputs{};
    inputs.type = Vst2::kSpeakerArrEmpty;
    Vst2::VstSpeakerArrangement outputs{};
    outputs.type = Vst2::kSpeakerArrStereo;
    outputs.numChannels = 2;
    outputs.speakers[0].type = Vst2::kSpeakerL;
    outputs.speakers[1].type = Vst2::kSpeakerR;
    // The input arrangement travels in the integer argument and the output arrangement in the
    // pointer argument.
    effect.dispatcher(&effect, Vst2::effSetSpeakerArrangement, 0,
                      reinterpret_cast<Vst2::VstIntPtr>(&inputs), &outputs, 0.0f);

    // Both pointers start null, so a plug-in that declines without writing leaves pluginOutputs
    // null, which the check below expects.
    Vst2::VstSpeakerArrangement* pluginInputs = nullptr;
    Vst2::VstSpeakerArrangement* pluginOutputs = nullptr;
    const auto answered =
        effect.dispatcher(&effect, Vst2::effGetSpeakerArrangement, 0,
                          reinterpret_cast<Vst2::VstIntPtr>(&pluginInputs), &pluginOutputs, 0.0f);
    // Sixteen outputs are more than one arrangement can describe: the plug-in declines.
    log.check(answered == 0 && pluginOutputs == nullptr,
              "declines to describe sixteen outputs as one speaker arrangement");
}
} // namespace

void checkVst2Interface(CheckLog& log, const juce::String& path)
{
    log.section("VST2 interface by hand: " + path);
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here instead of at a
    // later call.
    void* library = dlopen(path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    log.check(library != nullptr, "dlopen");
    if (library == nullptr)
    {
        log.line(dlerror());
        return;
    }
    auto entry = reinterpret_cast<VstEntry>(dlsym(library, "VSTPluginMain"));
    log.check(entry != nullptr, "VSTPluginMain is exported");
    // A missing entry point yields a null effect, which ends the check just below.
    Vst2::AEffect* effect = entry != nullptr ? entry(&minimalHost) : nullptr;
    log.check(effect != nullptr, "VSTPluginMain returns an effect");
    if (effect == nullptr)
        return;

    // The header fields are read only after effOpen.
    effect->dispatcher(effect, Vst2::effOpen, 0, 0, nullptr, 0.0f);
    log.check(effect->magic == Vst2::kEffectMagic, "magic");
    log.check((effect->flags & Vst2::effFlagsIsSynth) != 0, "is a synth");
    log.check((effect->flags & Vst2::effFlagsCanReplacing) != 0, "processes replacing");
    log.check((effect->flags & Vst2::effFlagsProgramChunks) != 0, "keeps its state in chunks");
    log.check(effect->numInputs == 0, "0 inputs");
    log.check(effect->numOutputs == expectedOutputs, "32 outputs");
    log.check(effect->numParams == expectedParameters, "93 parameters");
    log.check(effect->uniqueID == fourCharacterCode("Wbkt"), "unique ID");
    log.check(effect->version == 0x20903, "version 0x20903");
    log.line("  inputs " + juce::String(effect->numInputs) + ", outputs " +
             juce::String(effect->numOutputs) + ", parameters " + juce::String(effect->numParams) +
             ", flags 0x" + juce::String::toHexString(static_cast<juce::int64>(effect->flags)));
    checkPin(log, *effect, 0);
    checkPin(log, *effect, 1);
    checkSpeakerArrangement(log, *effect);
    // effClose comes after every query; the effect is not used after it.
    effect->dispatcher(effect, Vst2::effClose, 0, 0, nullptr, 0.0f);
    // The library stays loaded: JUCE's hosting of the same file may still use it.
}
