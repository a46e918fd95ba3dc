/*
 * Keeps a meter's level in dB and draws it as a bar, a fade or a filmstrip frame. Levels rise only
 * through setLevel. The shared driver's timer calls decay on each registered meter, stepping it
 * down 1 dB while it is at or above its minimum. Every change of level goes through changeLevel,
 * which repaints only when pictureForLevel reports a different number; RVUMeter overrides that
 * number and paint with a frame index. The driver is a singleton made on first use that holds raw
 * meter pointers, and its timer runs while that list is non-empty.
 */
#include "editor/RLevelMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
float limitLevel(float decibels)
{
    // Callers refuse NaN before this, because jlimit would pass NaN through unchanged.
    return juce::jlimit(-RLevelMeter::levelLimit, RLevelMeter::levelLimit, decibels);
}
} // namespace

RLevelMeter::RLevelMeter(const juce::Image& newImage)
{
    setImage(newImage);
    // A new meter starts full and falls from there.
    setLevel(0.0f);
    setOpaque(false);
    // The driver holds this raw pointer until the destructor removes it.
    RLevelMeterDriver::getInstance()->addMeter(this);
}

RLevelMeter::~RLevelMeter()
{
    // After the framework's shutdown the driver is gone and nothing points here any more.
    if (auto* driver = RLevelMeterDriver::getInstanceWithoutCreating())
        driver->removeMeter(this);
    image = {};
}

void RLevelMeter::setImage(const juce::Image& newImage)
{
    image = newImage;
    const int width = image.isValid() ? image.getWidth() : 0;
    const int height = image.isValid() ? image.getHeight() : 0;
    setBounds(getX(), getY(), width, height);
    // A square or empty image counts as vertical.
    isHorizontal = width > height;
    repaint();
}

void RLevelMeter::setFadeMode(bool shouldFade)
{
    fadeMode = shouldFade;
    repaint();
}

void RLevelMeter::setMinLevel(float decibels)
{
    if (std::isnan(decibels))
        return;
    minLevel = limitLevel(decibels);
    repaint();
}

void RLevelMeter::setMaxLevel(float decibels)
{
    if (std::isnan(decibels))
        return;
    const float limited = limitLevel(decibels);
    // A maximum at or below the minimum is dropped. setMinLevel does not check against the
    // maximum; litFraction handles a scale without span.
    if (limited > minLevel)
    {
        maxLevel = limited;
        repaint();
    }
}

void RLevelMeter::setLevel(float decibels)
{
    if (std::isnan(decibels))
        return;
    const float limited = limitLevel(decibels);
    // The level only rises here; a lower reading is left to decay, so a peak stays visible while
    // it falls.
    if (limited > level)
        changeLevel(limited);
}

void RLevelMeter::setLinearLevel(float gain)
{
    const float decibels =
        gain > 0.0f ? std::max(20.0f * std::log10(gain), silentLevel) : silentLevel;
    setLevel(decibels);
}

void RLevelMeter::decay()
{
    // The step continues while level >= minLevel. With a minimum of -30, a level of -29.5 falls to
    // -30.5 and stops there.
    if (level >= minLevel)
        changeLevel(level - 1.0f);
}

void RLevelMeter::changeLevel(float decibels)
{
    // Hundreds of meters told a new level twenty times a second would keep the message
    // thread painting; most changes move no pixel (a bar a few pixels long, a fade between
    // two alpha steps), and those need no repaint.
    const int before = pictureForLevel(level);
    level = decibels;
    if (pictureForLevel(level) != before)
        repaint();
}

int RLevelMeter::pictureForLevel(float decibels) const
{
    if (!image.isValid())
        return 0;
    if (fadeMode)
        // The alpha that Graphics::setOpacity makes of the fraction when paint draws.
        return juce::Colours::black.withAlpha(litFraction(decibels)).getAlpha();
    return isHorizontal ? litWidthForLevel(decibels) : unlitHeightForLevel(decibels);
}

float RLevelMeter::litFraction(float decibels) const
{
    if (std::isnan(decibels))
        return 0.0f;
    if (!(maxLevel > minLevel))
        return decibels >= minLevel ? 1.0f : 0.0f;
    // On a -30 to 0 dB scale, -15 dB lights 0.5. Levels beyond either end light nothing or
    // everything.
    return juce::jlimit(0.0f, 1.0f, (decibels - minLevel) / (maxLevel - minLevel));
}

int RLevelMeter::litWidthForLevel(float decibels) const
{
    // Truncated to whole pixels: a 100-pixel bar at a fraction of 0.5 lights 50.
    return static_cast<int>(static_cast<float>(image.getWidth()) * litFraction(decibels));
}

int RLevelMeter::unlitHeightForLevel(float decibels) const
{
    // A 200-pixel-tall bar at a fraction of 0.25 leaves 150 rows unlit, and paint lights the
    // bottom 50.
    return static_cast<int>(static_cast<float>(image.getHeight()) * (1.0f - litFraction(decibels)));
}

void RLevelMeter::paint(juce::Graphics& g)
{
    if (!image.isValid())
        return;
    if (fadeMode)
    {
        g.setOpacity(litFraction(level));
        g.drawImageAt(image, 0, 0);
        return;
    }

    g.setOpacity(1.0f);
    const int width = image.getWidth();
    const int height = image.getHeight();
    if (isHorizontal)
    {
        const int litWidth = litWidthForLevel(level);
        if (litWidth > 0)
            g.drawImage(image, 0, 0, litWidth, height, 0, 0, litWidth, height);
        return;
    }
    // The lit part rises from the bottom.
    const int unlitHeight = unlitHeightForLevel(level);
    const int litHeight = height - unlitHeight;
    if (litHeight > 0)
        g.drawImage(image, 0, unlitHeight, width, litHeight, 0, unlitHeight, width, litHeight);
}

RVUMeter::RVUMeter(const juce::Image& strip) : RLevelMeter(strip)
{
    setMinLevel(-20.0f);
    // For example, a 64-by-640 strip gives 10 square frames of 64 by 64.
    const int width = image.isValid() ? image.getWidth() : 0;
    const int height = image.isValid() ? image.getHeight() : 0;
    // A strip less tall than wide, or none, is a single frame.
    numFrames = width > 0 ? std::max(1, height / width) : 1;
    setBounds(getX(), getY(), width, width);
}

RVUMeter::~RVUMeter() = default;

void RVUMeter::setNumFrames(int n)
{
    if (n <= 1)
        return;
    numFrames = n;
    // Rows left over by height / n fall below the last frame and are never shown.
    setBounds(getX(), getY(), image.getWidth(), getFrameHeight());
    repaint();
}

int RVUMeter::getFrameHeight() const
{
    return image.isValid() ? image.getHeight() / numFrames : 0;
}

int RVUMeter::frameIndexForLevel(float decibels) const
{
    const int frameHeight = getFrameHeight();
    // More frames than the strip has rows leaves frames of no height.
    if (frameHeight <= 0)
        return 0;
    const double travel = static_cast<double>(image.getHeight() - frameHeight);
    // The fraction is spread over the strip's travel and truncated. Ten frames of 64 rows give 576
    // rows of travel, so a fraction of 0.5 maps to 288 / 64 = 4.5, which is frame 4, and a
    // fraction of 1 maps to frame 9.
    const int k = static_cast<int>(travel * litFraction(decibels) / frameHeight);
    // When frames are short, leftover rows can push k past the last frame; the limit holds it
    // there.
    return juce::jlimit(0, numFrames - 1, k);
}

int RVUMeter::pictureForLevel(float decibels) const
{
    return frameIndexForLevel(decibels);
}

void RVUMeter::paint(juce::Graphics& g)
{
    const int frameHeight = getFrameHeight();
    if (!image.isValid() || frameHeight <= 0)
        return;
    // Copies the chosen frame's rows from the strip into the meter's top.
    const int top = frameIndexForLevel(getLevel()) * frameHeight;
    g.setOpacity(1.0f);
    g.drawImage(image, 0, 0, image.getWidth(), frameHeight, 0, top, image.getWidth(), frameHeight);
}

RLevelMeterDriver* RLevelMeterDriver::instance = nullptr;

RLevelMeterDriver* RLevelMeterDriver::getInstance()
{
    // Created on first request. JUCE's DeletedAtShutdown deletes it, and its destructor resets
    // this pointer.
    if (instance == nullptr)
        instance = new RLevelMeterDriver();
    return instance;
}

RLevelMeterDriver::~RLevelMeterDriver()
{
    {
        const juce::ScopedLock scope(lock);
        meters.clear();
        meters.minimiseStorageOverheads();
    }
    // Clearing the pointer makes meters destroyed after shutdown skip removal instead of reaching
    // a deleted driver.
    instance = nullptr;
    stopTimer();
}

void RLevelMeterDriver::addMeter(RLevelMeter* meter)
{
    // The timer starts when the first meter joins, and removeMeter stops it when the last one
    // leaves.
    if (getNumMeters() == 0)
        startTimer(tickMilliseconds);
    const juce::ScopedLock scope(lock);
    meters.add(meter);
}

void RLevelMeterDriver::removeMeter(RLevelMeter* meter)
{
    {
        const juce::ScopedLock scope(lock);
        // Every copy of the pointer is removed, so a meter added twice still leaves completely.
        meters.removeAllInstancesOf(meter);
    }
    if (getNumMeters() == 0)
        stopTimer();
}

int RLevelMeterDriver::getNumMeters() const
{
    const juce::ScopedLock scope(lock);
    return meters.size();
}

bool RLevelMeterDriver::holdsMeter(const RLevelMeter* meter) const
{
    const juce::ScopedLock scope(lock);
    return std::find(meters.begin(), meters.end(), meter) != meters.end();
}

RLevelMeter* RLevelMeterDriver::meterAt(int index) const
{
    const juce::ScopedLock scope(lock);
    // juce::Array's operator[] gives null for an index out of range, and timerCallback skips null
    // entries.
    return meters[index];
}

void RLevelMeterDriver::timerCallback()
{
    // The count is read again, under the lock, on each step rather than cached.
    for (int i = 0; i < getNumMeters(); ++i)
        if (auto* meter = meterAt(i))
            meter->decay();
}
