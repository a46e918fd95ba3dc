#pragma once

#include "processor/CTrov.h"
#include "tools/instrumentwriter/PnqWriter.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <string>

/**
    Points HOME, and XDG_CONFIG_HOME inside it, at a fresh folder for the test's lifetime, so
    the settings file is its own.
*/
class TemporaryHome
{
public:
    TemporaryHome() : folder(makeUniqueFolder())
    {
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        previousHome.restore();
        previousConfigHome.restore();
        folder.deleteRecursively();
    }

    juce::File settingsFile() const
    {
        return folder.getChildFile(".config/Tolvane Sampler Player/pluginsettings.dat");
    }

    const juce::File folder;

private:
    // mkdtemp creates the folder atomically: tests run as parallel processes, and a name that
    // was merely free when looked at could be taken by two of them.
    static juce::File makeUniqueFolder()
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("trov-home-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        juce::File::getSpecialLocation(juce::File::tempDirectory).createDirectory();
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a temporary home folder";
        return juce::File(pattern);
    }

    struct SavedVariable
    {
        explicit SavedVariable(const char* variableName) : name(variableName)
        {
            const char* value = std::getenv(name);
            wasSet = value != nullptr;
            previous = wasSet ? value : "";
        }

        void restore() const
        {
            if (wasSet)
                setenv(name, previous.c_str(), 1);
            else
                unsetenv(name);
        }

        const char* name;
        bool wasSet = false;
        std::string previous;
    };

    // Saved before the constructor's body replaces them.
    const SavedVariable previousHome{"HOME"};
    const SavedVariable previousConfigHome{"XDG_CONFIG_HOME"};
};

/**
    Calls processBlock as JUCE's plug-in clients do: under the callback lock, and not at all
    while processing is suspended (a load is replacing the instrument), giving silence then.
*/
inline void processLikeAPluginClient(CTrov& processor, juce::AudioBuffer<float>& buffer,
                                     juce::MidiBuffer& midi)
{
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended())
    {
        buffer.clear();
        midi.clear();
        return;
    }
    processor.processBlock(buffer, midi);
}

/**
    Writes a small instrument of groups without zones ("Group 1", "Group 2", ...; the first
    active) with the given name and vendor.
*/
inline void writeGroupsOnlyInstrument(const juce::File& file, const std::string& name,
                                      const std::string& vendor, int groups = 2)
{
    trov::test::PnqInstrument instrument;
    instrument.name = name;
    instrument.vendor = vendor;
    for (int i = 0; i < groups; ++i)
    {
        auto& group = instrument.groups.emplace_back();
        group.name = "Group " + std::to_string(i + 1);
        group.settings.active = i == 0 ? 1 : 0;
    }
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(trov::test::writePnq(file.getFullPathName().toStdString(), instrument));
}

/**
    Waits for the loader while the test thread, the message thread, serves posted calls, and
    serves once more after the loader is idle (what the load's end posted).
*/
inline bool waitServingMessages(CTrov& processor, int timeoutMilliseconds = 10000)
{
    constexpr int step = 5;
    for (int waited = 0; waited < timeoutMilliseconds; waited += step)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(step);
        if (processor.waitUntilLoaderIdle(0))
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(step);
            return true;
        }
    }
    return false;
}

/** A processor in its own home folder. */
struct ProcessorFixture : public ::testing::Test
{
    TemporaryHome home;
    std::unique_ptr<CTrov> processor = std::make_unique<CTrov>();
};
