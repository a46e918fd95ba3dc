// Feeds arbitrary bytes to the processor's side of untrusted texts: as an instrument file whose
// header the catalogue reads (vendor and name become juce::Strings), as a host state chunk
// (its path and state block), and as a settings file that JUCE reads once the check allows it.
// Every text that comes out must be valid UTF-8 and survive JUCE's re-encoding operations;
// the sanitizers report any access outside the buffers.
#include "engine/MInstrument.h"
#include "processor/HostStateChunk.h"
#include "processor/SettingsFileCheck.h"
#include "processor/TextConversion.h"

#include <juce_data_structures/juce_data_structures.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
std::string folder;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr);
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

/** What the catalogue, the menus and the info box do with a text. */
void useLikeTheCatalogue(const juce::String& text)
{
    check(juce::CharPointer_UTF8::isValidString(text.toRawUTF8(),
                                                static_cast<int>(text.getNumBytesAsUTF8())));
    const juce::String upper = text.toUpperCase();
    check(juce::CharPointer_UTF8::isValidString(upper.toRawUTF8(),
                                                static_cast<int>(upper.getNumBytesAsUTF8())));
    (void)upper.compareNatural("PIANO 10", false);
    (void)text.toStdString();
    (void)(text + " " + text.substring(1, 7)).hashCode();
    juce::HashMap<juce::String, juce::String> names;
    names.set(text, upper);
}

void readAsInstrumentHeader(const std::uint8_t* data, std::size_t size)
{
    const std::string path = folder + "/fuzz.pnq";
    writeFile(path, data, size);
    for (const bool vendor : {true, false})
    {
        std::string text;
        MInstrument::readInstrumentHeader(path, text, vendor);
        useLikeTheCatalogue(trov::text::fromBytes(text));
    }
}

void readAsHostChunk(const std::uint8_t* data, std::size_t size)
{
    auto parts = HostStateChunk::split(data, static_cast<std::int64_t>(size));
    if (!parts.has_value())
        return;
    useLikeTheCatalogue(parts->path);
    (void)HostStateChunk::pathBytesForChunk(parts->path);
    const HostStateChunk::StateBlock block(parts->stateBlock);
    if (!block.hasFixedPart())
        return;
    volatile unsigned char sink = block.settings()[HostStateChunk::settingsBytes - 1];
    const std::int32_t count = block.groupCount();
    (void)block.currentGroup();
    if (count > 0 && block.holdsGroups(count))
        sink = block.group(count - 1)[HostStateChunk::groupBytes - 1];
    (void)sink;
}

void readAsSettingsFile(const std::uint8_t* data, std::size_t size)
{
    const juce::File file(trov::text::fromBytes(folder + "/pluginsettings.dat"));
    writeFile(file.getFullPathName().toStdString(), data, size);
    if (!trov::settingsfile::isSafeToRead(file))
        return;
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = true;
    juce::PropertiesFile settings(file, options);
    const juce::StringPairArray& values = settings.getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        useLikeTheCatalogue(values.getAllKeys()[i]);
        useLikeTheCatalogue(values.getAllValues()[i]);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = "/tmp/trov-fuzz-texts-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    folder = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readAsInstrumentHeader(data, size);
    readAsHostChunk(data, size);
    readAsSettingsFile(data, size);
    return 0;
}
