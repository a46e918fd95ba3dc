#pragma once

#include <atomic>
#include <initializer_list>

/*
    Every change a host sends must reach the parameter's field, the same value included; JUCE
    7's clients drop a change equal to the parameter's current value. While its field may no
    longer hold what it last wrote, a parameter therefore reports its value one float step (at
    1) off, so that the host's value differs from it and gets through (the text it gives for
    its value is still that of the host's value: a VST2 host shows it to seven places); a change
   that comes back within a few steps of one of the host's last two values is taken as that value,
   so a host that writes back what it read (JUCE's own VST2 hosting does so when it prepares a
   plug-in without an editor) writes exactly that value.
*/

/** Remembers the host's last two values of a float parameter and recognises them coming back. */
class HostValueMemory
{
public:
    HostValueMemory(float normalised, float plain) { reset(normalised, plain); }

    void reset(float newNormalised, float newPlain);

    /** The value to report: the host's last, or one step off it when the field may differ. */
    float reported(bool fieldMayDiffer) const;
    /** The plain value of the host's last change (or of the last reset). */
    float plain() const { return current.plain.load(); }
    /** The plain value to write for a change: the remembered one if the change is an echo. */
    float accept(float newNormalised, float newPlain);

    /**
        The value moved inwards by the float step at 1, so that no host value equals it. A step
        of the value's own precision would make 0 a denormal, which threads that flush denormals
        (the constructing thread does) compare equal to 0.
    */
    static float offByOneStep(float normalised);

    /**
        The normalised value to report for a field the host did not just set (a restored or
        loaded one). A field's stored form (milliseconds for seconds, a skewed range) cannot
        hold every normalised value, so the value derived back from it may lie a float step or
        two from the one the host set: 0.2 would read back as 0.199999988 after a save and a
        reopen. Of the values within a few steps of the estimate that give the field back
        exactly, the one written with the fewest decimal digits is taken (the host's own
        value, when it was a round one); the estimate when none gives it back.
    */
    template <typename FieldOf>
    static float normalisedGiving(float field, float estimate, const FieldOf& fieldOf)
    {
        float best = estimate;
        int bestDigits = fieldOf(estimate) == field ? decimalDigitsOf(estimate) : noDigits;
        for (float direction : {-1.0f, 2.0f})
        {
            float candidate = estimate;
            for (int step = 0; step < stepsSearched; ++step)
            {
                candidate = nextStepTowards(candidate, direction);
                if (candidate < 0.0f || candidate > 1.0f)
                    break;
                if (fieldOf(candidate) != field)
                    continue;
                const int digits = decimalDigitsOf(candidate);
                if (digits < bestDigits)
                {
                    best = candidate;
                    bestDigits = digits;
                }
            }
        }
        return best;
    }

private:
    static constexpr int stepsSearched = 16;
    static constexpr int noDigits = 1000;
    /** How many significant decimal digits write the value so that it reads back exactly. */
    static int decimalDigitsOf(float value);
    static float nextStepTowards(float value, float direction);

    struct Value
    {
        std::atomic<float> normalised{0.0f};
        std::atomic<float> plain{0.0f};
    };
    Value current;
    Value previous;
};
