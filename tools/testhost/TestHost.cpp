// A headless host for the TrovWin plug-ins.
//
//   trov_testhost check --vst3=PATH --vst2=PATH
//       Writes a set of instruments, makes them the plug-ins' instrument folder (in the
//       settings file under HOME), loads both builds through JUCE's hosting and the VST2
//       library by hand, runs the checks and exits with the number of failures.
//   trov_testhost render --plugin=PATH --out=FILE.wav
//       Plays a short MIDI phrase through the plug-in and writes its first output pair.
//   trov_testhost make-demo --folder=DIR
//       Writes the demo instrument, made from generated samples, into the folder.

#include "HostChecks.h"
#include "InstrumentFactory.h"
#include "PhraseRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
/** JUCE's VST3 hosting wants the bundle; the build names the binary inside it. */
juce::String vst3BundleFor(const juce::String& path)
{
    for (juce::File file(path); file.getFullPathName().length() > 1;
         file = file.getParentDirectory())
        if (file.getFileName().endsWithIgnoreCase(".vst3"))
            return file.getFullPathName();
    return path;
}

void addFormats(juce::AudioPluginFormatManager& formats)
{
    formats.addFormat(new juce::VST3PluginFormat());
    formats.addFormat(new juce::VSTPluginFormat());
}

/** Makes the folder the plug-ins' instrument folder, as a user's choice would. */
void useInstrumentFolder(const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Tolvane Sampler Player";
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    juce::PropertiesFile settings(options);
    settings.setValue("Velmorra:Wobbet Kit.instruments", folder.getFullPathName());
    settings.save();
}

int runMakeDemo(const juce::ArgumentList& arguments)
{
    const juce::File folder = arguments.getFileForOption("--folder");
    if (!writeDemoInstrument(folder))
    {
        std::cerr << "cannot write the demo instrument into " << folder.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "Wrote " << folder.getChildFile("Demo Tones.pnq").getFullPathName() << "\n";
    return 0;
}

int runChecks(const juce::ArgumentList& arguments)
{
    const juce::String vst3 = vst3BundleFor(arguments.getValueForOption("--vst3"));
    const juce::String vst2 = arguments.getValueForOption("--vst2");
    if (vst3.isEmpty() || vst2.isEmpty())
    {
        std::cerr << "check needs --vst3=PATH and --vst2=PATH\n";
        return 2;
    }
    CheckLog log;
    const juce::File folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                  .getChildFile("check-instruments");
    folder.deleteRecursively();
    log.check(writeCheckInstruments(folder), "instruments written to " + folder.getFullPathName());
    useInstrumentFolder(folder);

    juce::AudioPluginFormatManager formats;
    addFormats(formats);
    checkHostedPlugin(log, formats, vst3, true);
    checkHostedPlugin(log, formats, vst2, false);
    checkVst2Interface(log, vst2);
    std::cout << "\n" << log.failures() << " check(s) failed\n";
    return juce::jmin(log.failures(), 100);
}

int runRender(const juce::ArgumentList& arguments)
{
    const juce::String path = vst3BundleFor(arguments.getValueForOption("--plugin"));
    const juce::File output = arguments.getFileForOption("--out");
    juce::AudioPluginFormatManager formats;
    addFormats(formats);
    juce::PluginDescription description;
    juce::String error;
    auto plugin = createPlugin(formats, path, description, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load " << path << ": " << error << "\n";
        return 1;
    }
    // The first instrument of the catalogue loads in the background, with audio suspended.
    const bool isVst3 = path.endsWithIgnoreCase(".vst3");
    if (!waitForLoadedInstrument(*plugin, isVst3, 10000))
        std::cout << "No instrument loaded (none in the plug-in's instrument folder?): the "
                     "file will be silent.\n";
    error = renderPhraseToWav(*plugin, output);
    if (error.isNotEmpty())
    {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "Wrote " << output.getFullPathName() << "\n";
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::ArgumentList arguments(argc, argv);
    if (arguments.size() > 0 && arguments[0].text == "check")
        return runChecks(arguments);
    if (arguments.size() > 0 && arguments[0].text == "render")
        return runRender(arguments);
    if (arguments.size() > 0 && arguments[0].text == "make-demo")
        return runMakeDemo(arguments);
    std::cerr << "usage: trov_testhost check --vst3=PATH --vst2=PATH\n"
                 "       trov_testhost render --plugin=PATH --out=FILE.wav\n"
                 "       trov_testhost make-demo --folder=DIR\n";
    return 2;
}
