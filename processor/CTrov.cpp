#include "processor/CTrov.h"

#include "editor/CTrovGUI.h"
#include "processor/CTrovParameterTree.h"
#include "processor/PluginFiles.h"
#include "processor/PluginIdentity.h"
#include "processor/SettingsFileCheck.h"
#include "processor/SettingsLocation.h"

#include <xmmintrin.h>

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

    productName = trov::identity::productName;
    vendorName = trov::identity::vendorName;
    chooseInstrumentFolder();

    // The most recently constructed instance's look is every window's default; when it goes,
    // JUCE's own look returns.
    juce::Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);
    askForSampleFolder = askForSampleFolderWithChooser;
    reportLoadFailure = [this](const juce::String& title, const juce::String& message)
    {
        if (auto* editor = getEditor())
            editor->showMessage({title, message, {"OK"}, {}});
    };
    engine.setDelegate(this);
    lastLoadSucceeded = true;

    // The parameters exist before the first load begins: the loader reads them when it
    // publishes the groups' readings and when it applies a state.
    groupParameters = addHostParameters(*this);
    engineLock.post(groupReadingRequest);
    const juce::String folder = getInstrumentFolder();
    setInstrumentFolder(folder);
}

CTrov::~CTrov()
{
    destroying = true;
    lifetime.end();
    // A load waiting for the user's answer gets the empty one, so that the loader can stop.
    closeOpenQuestionOnDestruction();
    // The loader goes first: a running job reads the settings and the texts. The job is asked
    // to stop and waited for as long as it takes: every wait in a job ends once destroying is
    // set (the destroying thread may be the message thread, or hold its lock), and a load
    // stops at its next progress report. The idle thread then ends at once, never by force.
    loader->removeAllJobs(true, -1);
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
    const juce::String folder = instrumentFolderToSearch(
        settings->getValue(instrumentFolderKey(), {}), getPluginFilePath());
    const juce::ScopedLock guard(textLock);
    instrumentFolder = folder;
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
