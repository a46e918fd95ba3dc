#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A level meter drawn from an image of the meter at full scale: a bar that grows from the
    left (an image wider than tall) or from the bottom, or the whole image faded in and out.
    The level, in dB, rises only when set and falls by itself, 1 dB at each tick of the
    process-wide RLevelMeterDriver, coming to rest 1 dB below the minimum.

    Meters are told their level on every tick, on the host's message thread: a change of
    level repaints only when it changes what the meter draws.
*/
class RLevelMeter : public juce::Component
{
public:
    /** Starts full (0 dB) on a scale of -30 to 0 dB and joins the driver. */
    explicit RLevelMeter(const juce::Image& image);
    ~RLevelMeter() override;

    /** Also resizes the meter to the image. */
    void setImage(const juce::Image& newImage);
    void setFadeMode(bool shouldFade);
    void setMinLevel(float decibels);
    /** Taken only above the minimum. */
    void setMaxLevel(float decibels);
    /** Raises the level; a lower one is ignored. */
    void setLevel(float decibels);
    /** A gain factor; 0 and below (and anything under -100 dB) count as -100 dB. */
    void setLinearLevel(float gain);
    /** One tick of the fall. */
    void decay();

    const juce::Image& getImage() const { return image; }
    bool isFadeMode() const { return fadeMode; }
    float getMinLevel() const { return minLevel; }
    float getMaxLevel() const { return maxLevel; }
    float getLevel() const { return level; }
    bool isHorizontalBar() const { return isHorizontal; }

    /** How much of the meter a level lights, 0 to 1. A meter whose maximum is not above its
        minimum has no scale: it is full at or above its minimum and empty below. */
    float litFraction(float decibels) const;
    int litWidthForLevel(float decibels) const;
    int unlitHeightForLevel(float decibels) const;

    /**
        What the meter draws at a level, as one number: the lit width or unlit height of a
        bar, the alpha step of a fade, the frame of a VU meter. Two levels with the same
        number draw the same picture.
    */
    virtual int pictureForLevel(float decibels) const;

    void paint(juce::Graphics& g) override;

    /** Every level the meter holds stays within this many dB of 0, so the fall always
        moves and always ends. */
    static constexpr float levelLimit = 1000.0f;
    static constexpr float silentLevel = -100.0f;

protected:
    juce::Image image;

private:
    void changeLevel(float decibels);

    bool fadeMode = false;
    float minLevel = -30.0f;
    float maxLevel = 0.0f;
    float level = -30.0f;
    bool isHorizontal = false;

    JUCE_DECLARE_NON_COPYABLE(RLevelMeter)
};

/**
    A needle meter: a filmstrip of frames stacked top to bottom, the empty meter at the top,
    the full one at the bottom. Scale -20 to 0 dB unless set otherwise.
*/
class RVUMeter : public RLevelMeter
{
public:
    /** Square frames of the strip's width; the meter takes the size of one frame. */
    explicit RVUMeter(const juce::Image& strip);
    ~RVUMeter() override;

    /** n <= 1 is ignored; the meter takes the strip's width and one frame's height. */
    void setNumFrames(int n);
    int getNumFrames() const { return numFrames; }
    int getFrameHeight() const;

    /** The frame shown at a level, counted from the top; always a frame of the strip. */
    int frameIndexForLevel(float decibels) const;

    int pictureForLevel(float decibels) const override;

    void paint(juce::Graphics& g) override;

private:
    int numFrames = 1;

    JUCE_DECLARE_NON_COPYABLE(RVUMeter)
};

/**
    The one timer that lets every level meter of the process fall: 50 ms ticks, running
    exactly while some meter exists. Meters join on construction and leave on destruction.
    Message thread only.
*/
class RLevelMeterDriver : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    /** Creates the driver on first use; JUCE deletes it at shutdown. */
    static RLevelMeterDriver* getInstance();
    static RLevelMeterDriver* getInstanceWithoutCreating() noexcept { return instance; }
    ~RLevelMeterDriver() override;

    void addMeter(RLevelMeter* meter);
    void removeMeter(RLevelMeter* meter);
    int getNumMeters() const;
    bool holdsMeter(const RLevelMeter* meter) const;

    /** One tick: every meter falls by 1 dB unless it is at rest. */
    void timerCallback() override;

    static constexpr int tickMilliseconds = 50;

private:
    RLevelMeterDriver() = default;
    RLevelMeter* meterAt(int index) const;

    static RLevelMeterDriver* instance;
    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;

    JUCE_DECLARE_NON_COPYABLE(RLevelMeterDriver)
};
