/*
 * Scans a folder for instrument files, sorts them, and reads each file's header twice to decide
 * whether it joins the catalogue and what name it shows. The new list and name map are built off
 * the lock, then swapped in together under textLock. Every program and name accessor reads them
 * under that same lock. A folder with at least one entry then selects its first instrument and is
 * stored in the settings.
 */
#include "processor/CTrov.h"

#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

#include <algorithm>
#include <vector>

struct CTrov::Catalogue
{
    juce::StringArray files;
    juce::HashMap<juce::String, juce::String> names{101};
    // Stays false when the folder yields no files, so the previous vendor name is kept.
    bool readAnyHeader = false;
    // Taken from the last file scanned, even one that was skipped, so it may end up empty.
    juce::String lastVendor;
};

void CTrov::scanCatalogue(const juce::String& folder, Catalogue& catalogue)
{
    std::vector<juce::String> found = findInstrumentFiles(folder);
    if (found.size() > 1)
        std::sort(found.begin(), found.end(), comesBeforeInCatalogue);

    for (const auto& path : found)
    {
        std::string vendor;
        MInstrument::readInstrumentHeader(toEngineString(path), vendor, true);
        catalogue.readAnyHeader = true;
        catalogue.lastVendor = trov::text::fromBytes(vendor);
        // A file whose first header read (flag true) gives an empty string is left out of the list
        // and the name map.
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
        // The old index points into the replaced list.
        loadedIndex = -1;
        instrumentFolder = folder;
        if (catalogue.readAnyHeader)
            vendorName = catalogue.lastVendor;
    }
    // An empty folder still replaces the catalogue, but nothing is selected and the folder is not
    // saved.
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
    // A path found in neither lookup (index -1) is reported as program 0.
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
    // A path missing from the map yields an empty name.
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
