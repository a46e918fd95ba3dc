#include "processor/CTrov.h"

#include "processor/CTrovParameters.h"
#include "processor/PluginFiles.h"

namespace
{
constexpr int selectionWaitMilliseconds = 1000;
constexpr int messageThreadPollMilliseconds = 50;
} // namespace

class CTrov::InstrumentLoadJob : public juce::ThreadPoolJob
{
public:
    InstrumentLoadJob(CTrov& processor, juce::String instrumentPath, int catalogueIndex,
                      juce::MemoryBlock stateToApply, std::uint64_t restoreTicket,
                      std::uint64_t restoreHandOver)
        : juce::ThreadPoolJob("instrumentLoadJob"), owner(processor),
          path(std::move(instrumentPath)), index(catalogueIndex), state(std::move(stateToApply)),
          restore(restoreTicket), handOver(restoreHandOver)
    {
    }

    // A job dropped before it ran still ends the request, and the restore, it stood for.
    ~InstrumentLoadJob() override
    {
        if (ran)
            return;
        --owner.loadsPending;
        owner.pendingRestore.end(restore);
    }

    JobStatus runJob() override
    {
        ran = true;
        owner.runInstrumentLoad(path, index, state, restore, handOver);
        return jobHasFinished;
    }

private:
    CTrov& owner;
    const juce::String path;
    const int index;
    const juce::MemoryBlock state;
    const std::uint64_t restore;
    const std::uint64_t handOver;
    bool ran = false;
};

class CTrov::StateApplyJob : public juce::ThreadPoolJob
{
public:
    StateApplyJob(CTrov& processor, juce::MemoryBlock stateToApply, std::uint64_t restoreTicket,
                  std::uint64_t restoreHandOver)
        : juce::ThreadPoolJob("stateApplyJob"), owner(processor), state(std::move(stateToApply)),
          restore(restoreTicket), handOver(restoreHandOver)
    {
    }

    // Run or dropped, the restore it stood for is over.
    ~StateApplyJob() override { owner.pendingRestore.end(restore); }

    JobStatus runJob() override
    {
        owner.applyInstrumentState(state, handOver);
        return jobHasFinished;
    }

private:
    CTrov& owner;
    const juce::MemoryBlock state;
    const std::uint64_t restore;
    const std::uint64_t handOver;
};

int CTrov::catalogueIndexOf(const juce::String& path) const
{
    // File names differ by case here: "a.pnq" and "A.pnq" are two entries, and taking one for
    // the other would leave "next" stepping back onto the same file. Another spelling counts
    // only when no entry has this one (a folder whose file system ignores case).
    const int exact = instrumentFiles.indexOf(path);
    if (exact >= 0)
        return exact;
    return instrumentFiles.indexOf(path, true);
}

void CTrov::resolveSelection(int& index, juce::String& path) const
{
    const juce::ScopedLock guard(textLock);
    if (index < 0 || index >= instrumentFiles.size() || path.isNotEmpty())
    {
        const int found = catalogueIndexOf(path);
        if (found >= 0)
            index = found;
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
        // Recorded before the wait, so that a save meanwhile already answers this restore.
        const std::uint64_t restoreTicket = restore ? pendingRestore.begin(path, state) : 0;
        // A running load is asked to stop its missing-sample search, and any wait for the
        // user's answer, and goes on without that sample; queued ones are dropped.
        loader->removeAllJobs(true, selectionWaitMilliseconds);
        loader->addJob(new InstrumentLoadJob(*this, path, index, std::move(state), restoreTicket,
                                             currentHandOver()),
                       true);
    }
    else if (restore && state.getSize() > 0)
    {
        const std::uint64_t restoreTicket = pendingRestore.begin(path, state);
        loader->addJob(new StateApplyJob(*this, std::move(state), restoreTicket, currentHandOver()),
                       true);
    }
}

void CTrov::runInstrumentLoad(const juce::String& path, int index, const juce::MemoryBlock& state,
                              std::uint64_t restoreTicket, std::uint64_t handOver)
{
    automaticSearchTimeLeft = missingSampleSearchLimits.automaticWalkPerLoad;
    folderPickedThisLoad.clear();
    suspendProcessing(true);
    bool succeeded = false;
    {
        auto holder = engineLock.lock();
        // A host that saves while the groups are being replaced gets the state as it was;
        // from here on it does not wait for the load.
        keepStateBeforeLoad();
        // Until the new groups are there, no group parameter's field is known.
        for (CTrovGroupParameter* parameter : groupParameters)
            parameter->publishGroupsBeingReplaced();
        holder.markLong();
        succeeded = engine.load(toEngineString(path));
        // The load's controller resets take effect with it: what the host sets or restores
        // from here on comes after them.
        applyQueuedControllerResets();
        publishGroupReadings();
        // Edits the editor handed over while the load ran are for what it replaced.
        holder.markReplaced();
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
        applyInstrumentState(state, handOver);
    }
    else if (state.getSize() > 0)
    {
        // The parameters announced the state that will not be applied now.
        takeBackParameterValuesAfterFailedRestore(handOver);
    }
    pendingRestore.end(restoreTicket);
    --loadsPending;

    // A restored program is the host's to show and store, with the editor open or not; the
    // end of a load with the editor open tells the host itself.
    if (editorAttached)
        runOnMessageThreadAndWait([this] { handleLoadFinished(this); });
    else if (succeeded && restoreTicket != 0)
        tellHostProgramChanged();
}

void CTrov::tellHostProgramChanged()
{
    // JUCE's VST3 client moves the host's Program parameter only when told on the message
    // thread. Posted, never waited for: the message thread may be in a host call that waits
    // for the loader.
    juce::MessageManager::callAsync(
        [this, watch = lifetime.watch()] {
            watch.ifAlive([this] { updateHostDisplay(ChangeDetails().withProgramChanged(true)); });
        });
}

bool CTrov::runOnMessageThreadAndWait(std::function<void()> function)
{
    // The destroying thread may be the message thread: never wait for it once destruction
    // has begun, and let a call that arrives late find the processor gone.
    auto done = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync(
        [watch = lifetime.watch(), done, function = std::move(function)]
        {
            watch.ifAlive(function);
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
    // The box speaks to the user of an editor; one closed since the load ended has no user.
    if (processor->reportLoadFailure && processor->editorAttached)
        processor->reportLoadFailure(processor->productName, "Unable to load this instrument: " +
                                                                 processor->getRequestedPath());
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

bool CTrov::isLoaderRunningAJob() const
{
    for (int i = 0; i < loader->getNumJobs(); ++i)
        if (loader->isJobRunning(loader->getJob(i)))
            return true;
    return false;
}

juce::String CTrov::getLoadedPath() const
{
    const juce::ScopedLock guard(textLock);
    return loadedPath;
}

juce::String CTrov::getRequestedPath() const
{
    const juce::ScopedLock guard(textLock);
    return requestedPath;
}
