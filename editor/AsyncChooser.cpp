#include "editor/AsyncChooser.h"

#include "editor/FileChooserWindow.h"

#include <utility>

namespace
{
int flagsFor(const AsyncChooser::Request& request)
{
    return juce::FileBrowserComponent::openMode |
           (request.choosesFolder ? juce::FileBrowserComponent::canSelectDirectories
                                  : juce::FileBrowserComponent::canSelectFiles);
}

/** Guards the answer so that nothing answers once the chooser is being deleted. */
struct AnswerSlot
{
    AsyncChooser::Answer answer;

    void give(const juce::String& path)
    {
        if (auto once = std::exchange(answer, nullptr))
            once(path);
    }
};

class SystemChooser : public AsyncChooser
{
public:
    SystemChooser(const Request& request, Answer answer)
        : slot(std::make_shared<AnswerSlot>(AnswerSlot{std::move(answer)})),
          chooser(request.title, request.start, request.filePattern, true)
    {
        chooser.launchAsync(flagsFor(request),
                            [weak = std::weak_ptr<AnswerSlot>(slot)](const juce::FileChooser& c)
                            {
                                const auto results = c.getResults();
                                if (auto answering = weak.lock())
                                    answering->give(results.isEmpty()
                                                        ? juce::String()
                                                        : results[0].getFullPathName());
                            });
    }

    // The system's dialog is ended with its process; it answers nobody then.
    ~SystemChooser() override { slot->answer = nullptr; }

private:
    std::shared_ptr<AnswerSlot> slot;
    juce::FileChooser chooser;
};

class OwnChooser : public AsyncChooser
{
public:
    OwnChooser(const Request& request, Answer answer)
        : window(request.title, request.start, request.filePattern, flagsFor(request),
                 std::move(answer))
    {
    }

private:
    FileChooserWindow window;
};
} // namespace

std::unique_ptr<AsyncChooser> AsyncChooser::open(const Request& request, Answer answer)
{
    // JUCE's own chooser dialog would be a modal window: a modal window keeps the editor alive
    // in JUCE's VST2 wrapper after the host closed it, and the window then outlives the editor.
    if (juce::FileChooser::isPlatformDialogAvailable())
        return std::make_unique<SystemChooser>(request, std::move(answer));
    return std::make_unique<OwnChooser>(request, std::move(answer));
}
