/*
 * Holds a one-shot answer behind a mutex and condition variable. The first answer wins and wakes
 * every waiter. close destroys the window and then answers empty, which changes nothing if an
 * answer already came.
 */
#include "processor/UserQuestion.h"

#include <chrono>

void UserQuestion::answer(const juce::String& answerText)
{
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (hasAnswer)
            return;
        hasAnswer = true;
        text = answerText;
    }
    // The notification comes after the lock is released, so woken waiters need not block on it
    // straight away.
    answered.notify_all();
}

bool UserQuestion::waitForAnswer(int milliseconds)
{
    std::unique_lock<std::mutex> guard(mutex);
    return answered.wait_for(guard, std::chrono::milliseconds(milliseconds),
                             [this] { return hasAnswer; });
}

bool UserQuestion::isAnswered() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return hasAnswer;
}

juce::String UserQuestion::getAnswer() const
{
    const std::lock_guard<std::mutex> guard(mutex);
    return text;
}

void UserQuestion::keepWindow(std::unique_ptr<Window> newWindow)
{
    window = std::move(newWindow);
}

void UserQuestion::close()
{
    // A question closed before the user answered has the empty answer.
    window.reset();
    answer({});
}
