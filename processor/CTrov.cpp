#include "processor/CTrov.h"

#include "editor/CTrovGUI.h"
#include "engine/MGroup.h"
#include "platform/FileSystem.h"
#include "processor/CTrovParameters.h"
#include "processor/PluginFiles.h"
#include "processor/PluginIdentity.h"
#include "processor/SettingsFileCheck.h"
#include "processor/SettingsLocation.h"

#include <xmmintrin.h>

#include <algorithm>

namespace
{
// Flush-to-zero and denormals-are-zero bits of the SSE control and status register.
constexpr unsigned int flushDenormalsMask = 0x8040;
} // namespace

CTrov::BusesProperties CTrov::sixteenStereoOutputs()
{
    BusesProperties buses;
    for (int pair = 1; pair <= numOutputPairs; ++pair)
        buses =
            buses.withOutput("Output " + juce::String(pair), juce::AudioChannelSet::stereo(), true);
    return buses;
}

CTrov::CTrov() : juce::AudioProcessor(sixteenStereoOutputs())
{
    loader = std::make_unique<juce::ThreadPool>(1);
    openSettings();
    clearMeterPeaks();
    // Denormal numbers would slow down whatever this thread computes for the engine.
    _mm_setcsr(_mm_getcsr() | flushDenormalsMask);

    instrumentFolder = defaultInstrumentFolderFor(getPluginFilePath());
    productName = trov::identity::productName;
    vendorName = trov::identity::vendorName;
    chooseInstrumentFolder();

    // The most recently constructed instance's look is every window's default; when it goes,
    // JUCE's own look returns.
    juce::Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);
    askForSampleFolder = askForSampleFolderWithChooser;
    reportLoadFailure = [](const juce::String& title, const juce::String& message)
    {
        juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, title,
                                                    message, nullptr, nullptr);
    };
    engine.setDelegate(this);
    lastLoadSucceeded = true;

    // The parameters go last but the first load may already be running: it never touches
    // them, and group writes wait for the engine lock like everything else.
    const juce::String folder = getInstrumentFolder();
    setInstrumentFolder(folder);
    groupParameters = addHostParameters(*this);
}

CTrov::~CTrov()
{
    destroying = true;
    {
        const std::lock_guard<std::mutex> guard(lifetime->mutex);
        lifetime->alive = false;
    }
    // The loader goes first: a running job reads the settings and the texts, and it may be
    // about to wait for the message thread, which the destroying thread may hold.
    loader.reset();

    if (settings != nullptr)
        settings->saveIfNeeded();
    settings.reset();
    engine.setDelegate(nullptr);
}

void CTrov::openSettings()
{
    // The file is named here rather than by JUCE, which would put it straight in the home
    // folder on Linux.
    juce::PropertiesFile::Options options;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = trov::identity::settingsSaveDelayMilliseconds;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.processLock = nullptr;
    // A file JUCE cannot read safely is set aside; if even that fails, these settings live
    // only in memory rather than let JUCE read the file.
    const juce::File file = trov::settingsfile::location();
    if (trov::settingsfile::setAsideIfUnsafe(file))
        settings = std::make_unique<juce::PropertiesFile>(file, options);
    else
    {
        options.doNotSave = true;
        settings = std::make_unique<juce::PropertiesFile>(juce::File(), options);
    }
}

juce::String CTrov::instrumentFolderKey()
{
    return juce::String(trov::identity::vendorName) + ":" + trov::identity::productName +
           ".instruments";
}

void CTrov::chooseInstrumentFolder()
{
    const juce::String stored = settings->getValue(instrumentFolderKey(), {});
    if (stored.isNotEmpty() && trov::directoryExists(toEngineString(stored).c_str()))
    {
        const juce::ScopedLock guard(textLock);
        instrumentFolder = stored;
    }
}

const juce::String CTrov::getName() const
{
    return productName;
}

juce::AudioProcessorEditor* CTrov::createEditor()
{
    return new CTrovGUI(*this);
}

bool CTrov::hasEditor() const
{
    return true;
}

void CTrov::attachEditor(EditorLink& editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& editors = editorSlot->editors;
    editors.erase(std::remove(editors.begin(), editors.end(), &editor), editors.end());
    editors.push_back(&editor);
    refreshRequested = false;
    editorMidi.clear();
    editorAttached = true;
}

void CTrov::detachEditor(EditorLink& editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& editors = editorSlot->editors;
    editors.erase(std::remove(editors.begin(), editors.end(), &editor), editors.end());
    editorAttached = !editors.empty();
}

bool CTrov::isCurrentEditor(const EditorLink& editor) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return getEditor() == &editor;
}

bool CTrov::withEngineIfFree(const std::function<void()>& use)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!tryLockEngine())
        return false;
    use();
    releaseEngine();
    return true;
}

void CTrov::editEngine(std::function<void()> edit)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pendingEngineEdits.push_back({std::move(edit), instrumentGeneration.load()});
    flushEngineEdits();
}

void CTrov::flushEngineEdits()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (pendingEngineEdits.empty() || !tryLockEngine())
        return;
    // Edits may request more edits (a refresh, for one): take the list first.
    std::vector<EngineEdit> edits;
    edits.swap(pendingEngineEdits);
    for (auto& edit : edits)
        if (edit.generation == instrumentGeneration.load())
            edit.edit();
    releaseEngine();
}

EditorLink* CTrov::getEditor() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    return editorSlot->current();
}

void CTrov::postToEditor(std::function<void(EditorLink&)> call)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        if (auto* editor = editorSlot->current())
            call(*editor);
        return;
    }
    if (!editorAttached)
        return;
    juce::MessageManager::callAsync(
        [slot = editorSlot, call = std::move(call)]
        {
            if (auto* editor = slot->current())
                call(*editor);
        });
}

bool CTrov::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    // The engine renders stereo pairs: a wider bus would shift every later pair.
    for (const auto& bus : layouts.outputBuses)
        if (bus.size() > 2)
            return false;
    for (const auto& bus : layouts.inputBuses)
        if (bus.size() > 2)
            return false;
    return true;
}

float CTrov::getMeterPeak(int index) const
{
    if (index < 0 || index >= numMeterPeaks)
        return 0.0f;
    return meterPeaks[index].load(std::memory_order_relaxed);
}

void CTrov::clearMeterPeaks()
{
    for (auto& peak : meterPeaks)
        peak.store(0.0f, std::memory_order_relaxed);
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

// The engine lock ------------------------------------------------------------------------

void CTrov::lockEngine()
{
    engineMutex.lock();
    engineHolder = std::this_thread::get_id();
}

bool CTrov::tryLockEngine()
{
    if (engineHolder.load() == std::this_thread::get_id() || !engineMutex.try_lock())
        return false;
    engineHolder = std::this_thread::get_id();
    return true;
}

void CTrov::requestEngineWork(unsigned request)
{
    // Publish first, then try: a holder that is about to let go sees the request.
    pendingEngineRequests.fetch_or(request);
    if (tryLockEngine())
        releaseEngine();
}

void CTrov::releaseEngine()
{
    for (;;)
    {
        serveEngineRequests();
        engineHolder = std::thread::id();
        engineMutex.unlock();
        if (pendingEngineRequests.load() == 0 || !tryLockEngine())
            return;
    }
}

bool CTrov::readGroupField(int groupIndex, int controlCode, float& value)
{
    if (!tryLockEngine())
        return false;
    MGroup* group = engine.getGroup(groupIndex);
    const RelaxedField<float>* field =
        group != nullptr ? groupFieldFor(group->settings, controlCode) : nullptr;
    if (field != nullptr)
        value = field->load();
    releaseEngine();
    return field != nullptr;
}

void CTrov::serveEngineRequests()
{
    const unsigned requests = pendingEngineRequests.exchange(0);
    if (requests == 0)
        return;
    if ((requests & (sampleRateRequest | voiceReleaseRequest)) != 0)
    {
        // A deferred request may be carried out while audio runs: keep it out of a block in
        // progress, as the host itself would (the audio thread never waits on the engine
        // lock while it holds this one, so the order of the two cannot deadlock).
        const juce::ScopedLock noBlockInProgress(getCallbackLock());
        if ((requests & sampleRateRequest) != 0)
            engine.setSampleRate(pendingSampleRate.load());
        if ((requests & voiceReleaseRequest) != 0 && !engine.shuttingDown)
            engine.releaseVoices(false, false);
    }
    if ((requests & groupWriteRequest) != 0)
        for (CTrovGroupParameter* parameter : groupParameters)
            parameter->applyPendingWrite();
    if ((requests & derivedUpdateRequest) != 0)
        engine.updateDerivedParameters();
}
