/*
 * Keeps a peak level for each channel that reaches the host, plus slots 32 and 33 for the loudest
 * even and odd channel. raiseMeterPeaks is called with a block of channel buffers and only ever
 * raises stored peaks; clearMeterPeaks sets every slot back to zero, and getMeterPeak reads one.
 * Every slot is a relaxed atomic, so a reader sees each slot's latest value, with no ordering
 * between slots.
 */
#include "processor/CTrov.h"

namespace
{
float magnitude(const float* samples, int numSamples)
{
    // The peak is the larger of the most negative and most positive sample. For example, a minimum
    // of -0.8 and a maximum of 0.5 give 0.8.
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, numSamples);
    return juce::jmax(-range.getStart(), range.getEnd());
}
} // namespace

float CTrov::getMeterPeak(int index) const
{
    // An index outside the slots reads as silence rather than failing.
    if (index < 0 || index >= numMeterPeaks)
        return 0.0f;
    return meterPeaks[index].load(std::memory_order_relaxed);
}

void CTrov::clearMeterPeaks()
{
    for (auto& peak : meterPeaks)
        peak.store(0.0f, std::memory_order_relaxed);
}

void CTrov::raiseMeterPeaks(float* const* channels, const bool* reachesHost, int numSamples)
{
    float evenMaximum = 0.0f;
    float oddMaximum = 0.0f;
    for (int channel = 0; channel < maximumChannels; ++channel)
    {
        // A channel that does not reach the host adds nothing, either to its own slot or to the
        // even and odd totals.
        if (!reachesHost[channel])
            continue;
        const float peak = magnitude(channels[channel], numSamples);
        // A slot only grows here; it falls only through clearMeterPeaks.
        if (peak > meterPeaks[channel].load(std::memory_order_relaxed))
            meterPeaks[channel].store(peak, std::memory_order_relaxed);
        // Channels 0, 2, 4 and so on feed evenMaximum, and channels 1, 3, 5 feed oddMaximum.
        float& sideMaximum = (channel % 2 == 0) ? evenMaximum : oddMaximum;
        sideMaximum = juce::jmax(sideMaximum, peak);
    }
    if (evenMaximum > meterPeaks[32].load(std::memory_order_relaxed))
        meterPeaks[32].store(evenMaximum, std::memory_order_relaxed);
    if (oddMaximum > meterPeaks[33].load(std::memory_order_relaxed))
        meterPeaks[33].store(oddMaximum, std::memory_order_relaxed);
}
