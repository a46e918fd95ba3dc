#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>

/**
    A question put to the user in a window while another thread waits for the answer. The
    window lives on the message thread and answers when the user does; the asking thread
    polls, so that it can give up when its owner goes. Closing the question closes its window
    and answers with the empty text: nobody waits for a window that is gone.
*/
class UserQuestion
{
public:
    /** The window that asks: destroying it closes it without an answer. */
    class Window
    {
    public:
        virtual ~Window() = default;
    };

    /** Any thread. The first answer counts; later ones are ignored. */
    void answer(const juce::String& text);
    /** Asking thread: waits at most the time for an answer; whether there is one. */
    bool waitForAnswer(int milliseconds);
    bool isAnswered() const;
    /** The answer; the empty text until there is one. */
    juce::String getAnswer() const;

    /** Message thread: keeps the window open until the question is closed. */
    void keepWindow(std::unique_ptr<Window> window);
    /** Message thread: closes the window and answers with the empty text if none came yet. */
    void close();

private:
    mutable std::mutex mutex;
    std::condition_variable answered;
    bool hasAnswer = false; // under the mutex
    juce::String text;      // under the mutex
    // Message thread only: created, kept and destroyed there.
    std::unique_ptr<Window> window;
};
