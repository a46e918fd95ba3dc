#include "processor/CTrov.h"

#include "platform/FileSystem.h"
#include "processor/PluginFiles.h"
#include "processor/TextConversion.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace
{
constexpr int selectionWaitMilliseconds = 1000;
// A load that ends sooner never shows the loading overlay.
constexpr int loadingOverlayDelayMilliseconds = 1000;
constexpr int messageThreadPollMilliseconds = 50;
} // namespace

struct CTrov::Catalogue
{
    juce::StringArray files;
    juce::HashMap<juce::String, juce::String> names{101};
    bool readAnyHeader = false;
    juce::String lastVendor;
};

class CTrov::InstrumentLoadJob : public juce::ThreadPoolJob
{
public:
    InstrumentLoadJob(CTrov& processor, juce::String instrumentPath, int catalogueIndex,
                      juce::MemoryBlock stateToApply)
        : juce::ThreadPoolJob("instrumentLoadJob"), owner(processor),
          path(std::move(instrumentPath)), index(catalogueIndex), state(std::move(stateToApply))
    {
    }

    // A job dropped before it ran still ends the request it stood for.
    ~InstrumentLoadJob() override
    {
        if (!ran)
            --owner.loadsPending;
    }

    JobStatus runJob() override
    {
        ran = true;
        owner.runInstrumentLoad(path, index, state);
        return jobHasFinished;
    }

private:
    CTrov& owner;
    const juce::String path;
    const int index;
    const juce::MemoryBlock state;
    bool ran = false;
};

class CTrov::StateApplyJob : public juce::ThreadPoolJob
{
public:
    StateApplyJob(CTrov& processor, juce::MemoryBlock stateToApply)
        : juce::ThreadPoolJob("stateApplyJob"), owner(processor), state(std::move(stateToApply))
    {
    }

    JobStatus runJob() override
    {
        owner.applyInstrumentState(state);
        return jobHasFinished;
    }

private:
    CTrov& owner;
    const juce::MemoryBlock state;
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

void CTrov::resolveSelection(int& index, juce::String& path) const
{
    const juce::ScopedLock guard(textLock);
    if (index < 0 || index >= instrumentFiles.size() || path.isNotEmpty())
    {
        for (int i = 0; i < instrumentFiles.size(); ++i)
            if (instrumentFiles[i].equalsIgnoreCase(path))
            {
                index = i;
                break;
            }
        return;
    }
    path = instrumentFiles[index];
}

void CTrov::selectInstrument(int index, juce::String path, juce::MemoryBlock state, bool restore)
{
    const juce::ScopedLock selecting(selectionLock);
    if (destroying)
        return;
    resolveSelection(index, path);

    if (path.isNotEmpty() && path != getRequestedPath())
    {
        std::string ignoredName;
        const std::int32_t colour =
            MInstrument::readInstrumentHeader(toEngineString(path), ignoredName, false);
        // Counted until its job has run or been dropped: an earlier job that ends meanwhile
        // must not make it look as if nothing loads.
        ++loadsPending;
        {
            const juce::ScopedLock guard(textLock);
            requestedPath = path;
        }
        showLoadingOverlay(colour);
        loader->removeAllJobs(false, selectionWaitMilliseconds);
        loader->addJob(new InstrumentLoadJob(*this, path, index, std::move(state)), true);
    }
    else if (restore && state.getSize() > 0)
    {
        loader->addJob(new StateApplyJob(*this, std::move(state)), true);
    }
}

void CTrov::runInstrumentLoad(const juce::String& path, int index, const juce::MemoryBlock& state)
{
    suspendProcessing(true);
    bool succeeded = false;
    {
        const EngineLock lock(*this);
        // A host that saves while the groups are being replaced gets the state as it was.
        {
            juce::MemoryBlock before = captureState();
            const juce::ScopedLock guard(stateBeforeLoadLock);
            stateBeforeLoad.swapWith(before);
        }
        loadRunning = true;
        succeeded = engine.load(toEngineString(path));
        // After the load: edits the editor queued while it ran are for what it replaced.
        ++instrumentGeneration;
        loadRunning = false;
    }
    suspendProcessing(false);

    lastLoadSucceeded = succeeded;
    if (succeeded)
    {
        {
            const juce::ScopedLock guard(textLock);
            loadedPath = path;
        }
        loadedIndex = index;
        applyInstrumentState(state);
    }
    else if (state.getSize() > 0)
    {
        // The parameters announced the state that will not be applied now: they describe the
        // engine again.
        {
            const EngineLock lock(*this);
            takeParameterValuesFromEngine();
        }
        tellHostParameterValues();
    }
    --loadsPending;

    if (editorAttached)
        runOnMessageThreadAndWait([this] { handleLoadFinished(this); });
}

bool CTrov::runOnMessageThreadAndWait(std::function<void()> function)
{
    // The destroying thread may be the message thread: never wait for it once destruction
    // has begun, and let a call that arrives late find the processor gone.
    auto done = std::make_shared<juce::WaitableEvent>();
    auto life = lifetime;
    juce::MessageManager::callAsync(
        [life, done, function = std::move(function)]
        {
            {
                const std::lock_guard<std::mutex> guard(life->mutex);
                if (life->alive)
                    function();
            }
            done->signal();
        });
    while (!done->wait(messageThreadPollMilliseconds))
        if (destroying)
            return false;
    return true;
}

void CTrov::handleLoadFinished(CTrov* processor)
{
    processor->finishLoadOnEditor();
    if (processor->lastLoadSucceeded)
    {
        processor->updateHostDisplay();
        return;
    }
    if (processor->reportLoadFailure)
        processor->reportLoadFailure(processor->productName, "Unable to load this instrument: " +
                                                                 processor->getRequestedPath());
}

void CTrov::showLoadingOverlay(std::int32_t colour)
{
    postToEditor(
        [colour](EditorLink& editor)
        {
            editor.setLoadingOverlayColour(colour);
            editor.showLoadingOverlay(loadingOverlayDelayMilliseconds);
        });
}

void CTrov::finishLoadOnEditor()
{
    if (auto* editor = getEditor())
    {
        editor->hideLoadingOverlay();
        if (lastLoadSucceeded)
            editor->rebuildPlayer();
    }
}

void CTrov::requestEditorRefresh()
{
    // Any thread, the audio thread included: a flag the editor's timer looks at.
    if (editorAttached.load(std::memory_order_relaxed))
        refreshRequested = true;
}

bool CTrov::waitUntilLoaderIdle(int timeoutMilliseconds) const
{
    const auto deadline = juce::Time::getMillisecondCounter() +
                          static_cast<juce::uint32>(juce::jmax(0, timeoutMilliseconds));
    while (loader->getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

int CTrov::getNumPrograms()
{
    const juce::ScopedLock guard(textLock);
    return instrumentFiles.size();
}

int CTrov::getCurrentProgram()
{
    const juce::ScopedLock guard(textLock);
    const int index = instrumentFiles.indexOf(loadedPath, false);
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
