// A headless host for the TrovWin plug-ins.
//
//   trov_testhost check --vst3=PATH --vst2=PATH [--only=windows]
//       In a temporary home of its own (HOME and XDG_CONFIG_HOME, deleted afterwards),
//       writes a set of instruments, makes them the plug-ins' instrument folder, loads both
//       builds through JUCE's hosting and the VST2 library by hand, runs the checks (the
//       editors' among them, under X) and exits with the number of failures. --only=windows
//       runs only the checks of the windows the plug-ins open.
//   trov_testhost render --plugin=PATH --out=FILE.wav
//       Plays a short MIDI phrase through the plug-in and writes its first output pair; fails,
//       writing nothing, when no instrument in the plug-in's instrument folder loads or the
//       phrase comes out silent, and says where that folder comes from.
//   trov_testhost make-demo --folder=DIR
//       Writes the demo instrument, made from generated samples, into the folder, unless a
//       file of its name there is not one this project wrote (a user's edit is kept).
//   trov_testhost screenshot --plugin=PATH --out=FILE.png [--program=N] [--folder=DIR]
//       Opens the plug-in's editor on an instrument folder (the checks' instruments when none
//       is given), in a temporary home, and writes what it shows to a PNG file. Needs X.
//   trov_testhost render-layout --out=FILE.png [--layout=FILE.xml] [--image=FILE]
//       Draws a layout document (the default one when none is given) with the player surface
//       alone, on an instrument background picture or the built-in one, into a PNG file.
//
// A missing, unknown or malformed option, or an --out that is a folder, ends the program with
// status 2 and the usage.

#include "EditorChecks.h"
#include "HostChecks.h"
#include "HostSettings.h"
#include "HostedEditor.h"
#include "InstrumentFactory.h"
#include "LayoutRendering.h"
#include "OutputFile.h"
#include "PhraseRenderer.h"
#include "WindowCapture.h"
#include "WindowChecks.h"
#include "processor/PluginFiles.h"
#include "processor/SettingsLocation.h"
#include "processor/TextConversion.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <map>
#include <optional>
#include <vector>

namespace
{
constexpr int usageError = 2;
constexpr double sampleRate = 48000.0;
constexpr int loadTimeoutMilliseconds = 10000;
// The editor's new meters start full and fall for about 1.6 s: show them at rest.
constexpr int settleMilliseconds = 2500;
constexpr int steadyTimeoutMilliseconds = 6000;
// A layout or a picture is read whole; nothing a skin needs comes near this.
constexpr juce::int64 largestInputFile = 64 * 1024 * 1024;

const char usage[] =
    "usage: trov_testhost check --vst3=PATH --vst2=PATH [--only=windows]\n"
    "       trov_testhost render --plugin=PATH --out=FILE.wav\n"
    "       trov_testhost make-demo --folder=DIR\n"
    "       trov_testhost screenshot --plugin=PATH --out=FILE.png [--program=N] [--folder=DIR]\n"
    "       trov_testhost render-layout --out=FILE.png [--layout=FILE.xml] [--image=FILE]\n";

using Options = std::map<juce::String, juce::String>;

struct Command
{
    const char* name;
    std::vector<const char*> required;
    std::vector<const char*> optional;
    int (*run)(const Options&);
};

int usageFailure(const juce::String& message)
{
    std::cerr << "trov_testhost: " << message << "\n" << usage;
    return usageError;
}

bool contains(const std::vector<const char*>& names, const juce::String& name)
{
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

/** Every argument after the command is --name=value with a name the command knows. */
std::optional<Options> parseOptions(const Command& command, const std::vector<juce::String>& args,
                                    juce::String& error)
{
    Options options;
    for (const juce::String& argument : args)
    {
        const juce::String name = argument.upToFirstOccurrenceOf("=", false, false);
        const juce::String value = argument.fromFirstOccurrenceOf("=", false, false);
        if (!argument.startsWith("--") || !argument.contains("="))
            error = "\"" + argument + "\" is not an option of the form --name=value";
        else if (!contains(command.required, name) && !contains(command.optional, name))
            error = juce::String(command.name) + " has no option " + name;
        else if (value.isEmpty())
            error = name + " needs a value";
        else if (options.count(name) != 0)
            error = name + " is given twice";
        else
            options[name] = value;
        if (error.isNotEmpty())
            return std::nullopt;
    }
    for (const char* name : command.required)
        if (options.count(name) == 0)
        {
            error = juce::String(command.name) + " needs " + name;
            return std::nullopt;
        }
    return options;
}

juce::File fileFor(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

/** JUCE's VST3 hosting wants the bundle; the build names the binary inside it. */
juce::String vst3BundleFor(const juce::String& path)
{
    for (juce::File file = fileFor(path); file.getFullPathName().length() > 1;
         file = file.getParentDirectory())
        if (file.getFileName().endsWithIgnoreCase(".vst3"))
            return file.getFullPathName();
    return fileFor(path).getFullPathName();
}

void addFormats(juce::AudioPluginFormatManager& formats)
{
    formats.addFormat(new juce::VST3PluginFormat());
    formats.addFormat(new juce::VSTPluginFormat());
}

/** The file's bytes, or why they cannot be used. */
std::optional<juce::MemoryBlock> readInputFile(const juce::String& option, const juce::String& path,
                                               juce::String& error)
{
    const juce::File file = fileFor(path);
    juce::MemoryBlock bytes;
    if (!file.existsAsFile())
        error = option + "=" + path + ": no such file";
    else if (file.getSize() > largestInputFile)
        error = option + "=" + path + ": larger than 64 MB";
    else if (!file.loadFileAsData(bytes))
        error = option + "=" + path + ": cannot be read";
    if (error.isNotEmpty())
        return std::nullopt;
    return bytes;
}

/** Why the demo could not be written into the folder, for a message. */
juce::String whyDemoNotWritten(const juce::File& folder)
{
    const juce::String problem = folderProblem(folder, true);
    if (!problem.isEmpty())
        return problem;
    // The system's own words for a folder that cannot be made (errno's text).
    const juce::Result made = folder.createDirectory();
    return made.failed() ? made.getErrorMessage() : juce::String("writing the file failed");
}

int runMakeDemo(const Options& options)
{
    const juce::File folder = fileFor(options.at("--folder"));
    if (folder.existsAsFile())
        return usageFailure("--folder=" + options.at("--folder") + ": a file, not a folder");
    const juce::String path = folder.getChildFile(demoInstrumentFileName).getFullPathName();
    switch (writeDemoInstrument(folder))
    {
    case DemoWriteResult::written:
        std::cout << "Wrote " << path << "\n";
        return 0;
    case DemoWriteResult::unchanged:
        std::cout << path << " is up to date\n";
        return 0;
    case DemoWriteResult::kept:
        std::cout << "Kept " << path << ": it is not a demo this project wrote\n";
        return 0;
    case DemoWriteResult::failed:
        break;
    }
    std::cerr << "cannot write the demo instrument into " << folder.getFullPathName() << ": "
              << whyDemoNotWritten(folder) << "\n";
    return 1;
}

int runChecks(const Options& options)
{
    const auto only = options.find("--only");
    if (only != options.end() && only->second != "windows")
        return usageFailure("--only=" + only->second + ": the only section is \"windows\"");
    const bool allChecks = only == options.end();
    const juce::String vst3 = vst3BundleFor(options.at("--vst3"));
    const juce::String vst2 = fileFor(options.at("--vst2")).getFullPathName();
    // The instruments, the settings file and whatever the plug-ins write go into a home of
    // the check's own: a run by hand leaves the user's folders and settings as they were.
    const TemporaryHome temporaryHome;
    if (!temporaryHome.isReady())
    {
        std::cerr << "cannot make a temporary home folder\n";
        return 1;
    }
    const juce::File& home = temporaryHome.folder();
    CheckLog log;
    const juce::File folder = home.getChildFile("check-instruments");
    log.check(writeCheckInstruments(folder), "instruments written to " + folder.getFullPathName());
    useInstrumentFolder(folder);

    juce::AudioPluginFormatManager formats;
    addFormats(formats);
    if (allChecks)
    {
        checkHostedPlugin(log, formats, vst3, true);
        checkHostedPlugin(log, formats, vst2, false);
        checkVst2Interface(log, vst2);
    }
    log.section("Editors");
    log.check(hasXDisplay(), "an X display for the editors (run under xvfb-run -a)");
    if (hasXDisplay())
    {
        const juce::File emptyFolder = home.getChildFile("check-no-instruments");
        if (allChecks)
        {
            checkHostedEditor(log, formats, vst3, true, folder, emptyFolder);
            checkHostedEditor(log, formats, vst2, false, folder, emptyFolder);
        }
        checkWindowsOfTheirOwn(log, formats, vst3, true, home, folder);
        checkWindowsOfTheirOwn(log, formats, vst2, false, home, folder);
    }
    std::cout << "\n" << log.failures() << " check(s) failed\n";
    return juce::jmin(log.failures(), 100);
}

/**
    Where the plug-in's instrument folder comes from and what makes it play, for the message
    that nothing in the folder plays: the stored folder wins over the one beside the plug-in
    as long as it exists, so a user who never chose it needs to learn where it is stored.
*/
juce::String instrumentFolderOrigin(const juce::String& folder, const juce::String& stored,
                                    const juce::String& pluginPath)
{
    const juce::String settingsFile = trov::settingsfile::location().getFullPathName();
    const juce::String beside = defaultInstrumentFolderFor(pluginPath);
    if (folder != stored)
        return folder + " is the instrument folder beside the plug-in, which it plays from " +
               "when its settings file, " + settingsFile +
               ", names no other folder that exists: put an instrument that loads into it.";
    if (folder == beside)
        return folder + " is the instrument folder beside the plug-in, as stored in its " +
               "settings file " + settingsFile + ": put an instrument that loads into it.";
    return folder + " is the instrument folder stored in the plug-in's settings file " +
           settingsFile + ": delete that file (it holds only the folders the plug-in remembers) " +
           "to play from the folder beside the plug-in, " + beside +
           ", or put an instrument that loads into " + folder + ".";
}

int runRender(const Options& options)
{
    const juce::String path = vst3BundleFor(options.at("--plugin"));
    const juce::File output = fileFor(options.at("--out"));
    // Looked for as the plug-in looks: a folder without instruments would only give silence.
    const juce::String stored = storedInstrumentFolder();
    const juce::String folder = instrumentFolderToSearch(stored, path);
    const juce::String origin = instrumentFolderOrigin(folder, stored, path);
    if (findInstrumentFiles(folder).empty())
    {
        std::cerr << "no instrument (.pnq file) in " << folder << ": nothing to play\n"
                  << origin << "\n";
        return 1;
    }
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
    if (!waitForLoadedInstrument(*plugin, isVst3, loadTimeoutMilliseconds))
    {
        std::cerr << "no instrument from " << folder << " loaded within "
                  << loadTimeoutMilliseconds / 1000 << " s: nothing to play\n"
                  << origin << "\n";
        return 1;
    }
    // A file that loads may still hold nothing that sounds (one cut short, say): a silent
    // phrase is no demo, and is not written.
    const juce::AudioBuffer<float> phrase = renderPhrase(*plugin);
    if (isSilent(phrase))
    {
        std::cerr << "the phrase played from " << folder
                  << " is silent: no instrument there sounds a note; nothing was written to "
                  << output.getFullPathName() << "\n"
                  << origin << "\n";
        return 1;
    }
    error = writePhraseToWav(phrase, output);
    if (error.isNotEmpty())
    {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "Wrote " << output.getFullPathName() << "\n";
    return 0;
}

std::optional<int> programOption(const Options& options, juce::String& error)
{
    const auto found = options.find("--program");
    if (found == options.end())
        return std::nullopt;
    const juce::String& text = found->second;
    if (!text.containsOnly("0123456789") || text.length() > 6)
    {
        error = "--program=" + text + ": not a program number (0, 1, 2, ...)";
        return std::nullopt;
    }
    return text.getIntValue();
}

/**
    The programs the plug-in offers on the instrument folder, counted alike for both formats:
    JUCE's VST3 client makes its program list only for two programs or more, and its VST2
    client reports one at least, so for one or none the folder tells.
*/
int programsOffered(juce::AudioPluginInstance& plugin, const juce::File& folder)
{
    const int reported = plugin.getNumPrograms();
    if (reported > 1)
        return reported;
    return findInstrumentFiles(folder.getFullPathName()).empty() ? 0 : 1;
}

int writeEditorPicture(juce::AudioPluginInstance& plugin, const juce::File& output)
{
    HostedEditor editor(plugin);
    if (!editor.isOpen())
    {
        std::cerr << "the plug-in opened no editor\n";
        return 1;
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(settleMilliseconds);
    const juce::Image picture = captureWhenSteady(editor.component(), steadyTimeoutMilliseconds);
    if (!picture.isValid())
    {
        std::cerr << "cannot capture the editor: " << whyNotCaptured(editor.component()) << "\n";
        return 1;
    }
    const juce::String error = writePng(picture, output);
    if (error.isNotEmpty())
    {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "Wrote " << output.getFullPathName() << " (" << picture.getWidth() << " x "
              << picture.getHeight() << ")\n";
    return 0;
}

int runScreenshot(const Options& options)
{
    if (!hasXDisplay())
    {
        std::cerr << "screenshot needs an X display: run it under xvfb-run -a\n";
        return 1;
    }
    juce::String error;
    const std::optional<int> program = programOption(options, error);
    if (error.isNotEmpty())
        return usageFailure(error);
    const auto folderOption = options.find("--folder");
    if (folderOption != options.end() && !fileFor(folderOption->second).isDirectory())
        return usageFailure("--folder=" + folderOption->second + ": no such folder");
    const juce::String path = vst3BundleFor(options.at("--plugin"));
    const juce::File output = fileFor(options.at("--out"));

    // The plug-in reads and writes its settings under HOME: never the user's own.
    const TemporaryHome home;
    if (!home.isReady())
    {
        std::cerr << "cannot make a temporary home folder\n";
        return 1;
    }
    juce::File folder;
    if (folderOption != options.end())
        folder = fileFor(folderOption->second);
    else
    {
        folder = home.folder().getChildFile("instruments");
        if (!writeCheckInstruments(folder))
        {
            std::cerr << "cannot write instruments into " << folder.getFullPathName() << "\n";
            return 1;
        }
    }
    useInstrumentFolder(folder);

    juce::AudioPluginFormatManager formats;
    addFormats(formats);
    juce::PluginDescription description;
    auto plugin = createPlugin(formats, path, description, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load " << path << ": " << error << "\n";
        return 1;
    }
    const bool isVst3 = path.endsWithIgnoreCase(".vst3");
    plugin->prepareToPlay(sampleRate, blockSize);
    const int programs = programsOffered(*plugin, folder);
    if (program.has_value() && *program >= programs)
        return usageFailure("--program=" + juce::String(*program) + ": the plug-in has " +
                            juce::String(programs) + " program(s) in " + folder.getFullPathName());
    // A single program is the instrument the plug-in loads by itself: there is none to choose
    // (through VST3, no program list either).
    if (program.has_value() && programs > 1)
    {
        plugin->setCurrentProgram(*program);
        if (!waitForProgram(*plugin, isVst3, *program, loadTimeoutMilliseconds))
            std::cout << "Program " << *program << " did not load in time.\n";
    }
    else if (programs > 0 && !waitForLoadedInstrument(*plugin, isVst3, loadTimeoutMilliseconds))
        std::cout << "No instrument loaded in time.\n";

    const int result = writeEditorPicture(*plugin, output);
    plugin->releaseResources();
    return result;
}

int runRenderLayout(const Options& options)
{
    juce::String error;
    std::optional<juce::MemoryBlock> layout;
    std::optional<juce::MemoryBlock> image;
    if (options.count("--layout") != 0)
        layout = readInputFile("--layout", options.at("--layout"), error);
    if (error.isEmpty() && options.count("--image") != 0)
        image = readInputFile("--image", options.at("--image"), error);
    if (error.isNotEmpty())
        return usageFailure(error);

    const juce::File output = fileFor(options.at("--out"));
    const LayoutPicture picture = renderLayout(layout, image);
    if (picture.error.isNotEmpty())
    {
        std::cerr << "cannot draw the layout: " << picture.error << "\n";
        return 1;
    }
    error = writePng(picture.image, output);
    if (error.isNotEmpty())
    {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "Wrote " << output.getFullPathName() << " (" << picture.image.getWidth() << " x "
              << picture.image.getHeight() << ")\n";
    return 0;
}

const Command commands[] = {
    {"check", {"--vst3", "--vst2"}, {"--only"}, runChecks},
    {"render", {"--plugin", "--out"}, {}, runRender},
    {"make-demo", {"--folder"}, {}, runMakeDemo},
    {"screenshot", {"--plugin", "--out"}, {"--program", "--folder"}, runScreenshot},
    {"render-layout", {"--out"}, {"--layout", "--image"}, runRenderLayout},
};
} // namespace

int main(int argc, char* argv[])
{
    prepareXForHosting();
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<juce::String> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(trov::text::fromCString(argv[i]));
    if (args.empty())
        return usageFailure("no command given");
    for (const Command& command : commands)
    {
        if (args[0] != command.name)
            continue;
        juce::String error;
        const auto options =
            parseOptions(command, std::vector<juce::String>(args.begin() + 1, args.end()), error);
        if (!options.has_value())
            return usageFailure(error);
        // Writing a file where a folder is would replace the folder.
        const auto out = options->find("--out");
        if (out != options->end() && fileFor(out->second).isDirectory())
            return usageFailure("--out=" + out->second + ": a folder, not a file");
        return command.run(*options);
    }
    return usageFailure("unknown command \"" + args[0] + "\"");
}
