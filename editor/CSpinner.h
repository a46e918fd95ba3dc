#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/**
    A busy indicator: a ring of twelve faint petals around which a highlighted petal steps
    every 75 ms, each highlight fading out over 500 ms.
*/
class CSpinner : public juce::Component, private juce::Timer
{
public:
    /** One highlight: drawn once, then handed to the desktop's animator to fade out. */
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal() = default;
        ~ProgressPetal() override;

        void paint(juce::Graphics& g) override;

        juce::AffineTransform transform;
        juce::Path path;
    };

    CSpinner();
    ~CSpinner() override;

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;

    juce::AffineTransform getPetalTransform(int index) const;
    void addHighlightPetal();

    int getPetalIndex() const { return petalIndex; }
    bool isSpinning() const { return isTimerRunning(); }
    const juce::Path& getPetalPath() const { return petalPath; }

    static constexpr int stepMilliseconds = 75;
    static constexpr int fadeMilliseconds = 500;

private:
    void timerCallback() override;

    float petalWidth = 0.0f;
    float petalHeight = 0.0f;
    float petalX = 0.0f;
    float petalY = 0.0f;
    juce::Path petalPath;
    int petalIndex = 0;
    std::vector<float> petalAngles;

    JUCE_DECLARE_NON_COPYABLE(CSpinner)
};
