#include "processor/CTrov.h"

#include "platform/FileSystem.h"
#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

#include <algorithm>
#include <cctype>
#include <vector>

struct CTrov::Catalogue
{
    juce::StringArray files;
    juce::HashMap<juce::String, juce::String> names{101};
    bool readAnyHeader = false;
    juce::String lastVendor;
};

namespace
{
bool isInstrumentFileName(const std::string& name)
{
    static constexpr char extension[] = ".pnq";
    constexpr std::size_t length = sizeof(extension) - 1;
    if (name.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) !=
            extension[i])
            return false;
    return true;
}

bool hasTextName(const std::string& name)
{
    return trov::text::isValidUtf8(name.data(), name.size());
}

/**
    Every instrument file below a folder. The folders are walked here rather than by JUCE,
    whose walk builds a String from each raw file name. A name that is not UTF-8 could not
    be handed back to the file system as text anyway: such files and folders are left out.
*/
std::vector<juce::String> findInstrumentFiles(const juce::File& folder)
{
    std::vector<juce::String> found;
    const auto acceptFile = [](const std::string& name)
    { return hasTextName(name) && isInstrumentFileName(name); };
    for (const std::string& path :
         trov::findFilesBelow(toEngineString(folder.getFullPathName()), acceptFile, hasTextName))
        found.push_back(trov::text::fromBytes(path));
    return found;
}
} // namespace

void CTrov::scanCatalogue(const juce::String& folder, Catalogue& catalogue)
{
    const juce::FileSearchPath searchPath(folder);
    std::vector<juce::String> found;
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
    {
        std::vector<juce::String> below = findInstrumentFiles(searchPath[i]);
        found.insert(found.end(), below.begin(), below.end());
    }
    if (found.size() > 1)
        std::sort(found.begin(), found.end(), comesBeforeInCatalogue);

    for (const auto& path : found)
    {
        std::string vendor;
        MInstrument::readInstrumentHeader(toEngineString(path), vendor, true);
        catalogue.readAnyHeader = true;
        catalogue.lastVendor = trov::text::fromBytes(vendor);
        if (vendor.empty())
            continue;
        std::string name;
        MInstrument::readInstrumentHeader(toEngineString(path), name, false);
        catalogue.files.add(path);
        catalogue.names.set(path, trov::text::fromBytes(name));
    }
}

void CTrov::setInstrumentFolder(const juce::String& folder)
{
    // Headers are read before anything is replaced, so readers on other threads see the old
    // catalogue or the new one, never half of one.
    Catalogue catalogue;
    scanCatalogue(folder, catalogue);
    const bool empty = catalogue.files.isEmpty();
    {
        const juce::ScopedLock guard(textLock);
        instrumentFiles = std::move(catalogue.files);
        displayNames.swapWith(catalogue.names);
        loadedIndex = -1;
        instrumentFolder = folder;
        if (catalogue.readAnyHeader)
            vendorName = catalogue.lastVendor;
    }
    if (empty)
        return;

    selectInstrument(0, {}, {}, false);
    settings->setValue(instrumentFolderKey(), folder);
    settings->saveIfNeeded();
}

int CTrov::getNumPrograms()
{
    const juce::ScopedLock guard(textLock);
    return instrumentFiles.size();
}

int CTrov::getCurrentProgram()
{
    // A host reads the program back right after a restore (JUCE's VST3 client does, into the
    // host's Program parameter) and stores it: it is the restored one, even while it loads.
    const juce::String restoring = pendingRestore.path();
    const juce::ScopedLock guard(textLock);
    const int index =
        instrumentFiles.indexOf(restoring.isNotEmpty() ? restoring : loadedPath, false);
    return juce::jmax(0, index);
}

void CTrov::setCurrentProgram(int index)
{
    selectInstrument(index, {}, {}, false);
}

const juce::String CTrov::getProgramName(int index)
{
    const juce::ScopedLock guard(textLock);
    if (index < 0 || index >= instrumentFiles.size())
        return {};
    return displayNames[instrumentFiles[index]];
}

juce::StringArray CTrov::getInstrumentFiles() const
{
    const juce::ScopedLock guard(textLock);
    return instrumentFiles;
}

juce::String CTrov::getDisplayName(const juce::String& path) const
{
    const juce::ScopedLock guard(textLock);
    return displayNames[path];
}

juce::String CTrov::getInstrumentFolder() const
{
    const juce::ScopedLock guard(textLock);
    return instrumentFolder;
}

juce::String CTrov::getVendorName() const
{
    const juce::ScopedLock guard(textLock);
    return vendorName;
}
