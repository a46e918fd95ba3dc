#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiofft
{

/**
    A real FFT of power-of-two size n in split form: n real samples on one side, n/2 + 1
    complex bins (separate real and imaginary arrays) on the other.

    forward:  X[k] = sum_j data[j] * exp(-2 pi i j k / n), unscaled; im[0] = im[n/2] = 0.
    inverse:  the exact inverse of forward (scaled by 1/n); im[0] and im[n/2] are not read.
*/
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;

    /** Prepares the transform for size n (a power of two, at least 2); 0 releases it. */
    virtual void init(std::size_t n) = 0;

    /** data: n samples in; re, im: n/2 + 1 values out each. */
    virtual void forward(const float* data, float* re, float* im) = 0;

    /** re, im: n/2 + 1 values in each; data: n samples out. */
    virtual void inverse(float* data, const float* re, const float* im) = 0;
};

/**
    The real FFT computed in double precision by a split-radix/radix-4 complex transform of
    n/2 points followed by the real-data post-processing step (the structure of Takuya
    Ooura's general-purpose FFT package, fft4g). Only the interface is single precision.

    The tables are made by init alone, so forward and inverse never allocate; they share
    `buffer`, so one object serves one thread at a time.
*/
class R4Fft : public FFTAbstract
{
public:
    R4Fft() = default;
    ~R4Fft() override = default;

    R4Fft(const R4Fft&) = delete;
    R4Fft& operator=(const R4Fft&) = delete;

    void init(std::size_t n) override;
    void forward(const float* data, float* re, float* im) override;
    void inverse(float* data, const float* re, const float* im) override;

    std::size_t getSize() const { return size; }

private:
    std::size_t size = 0;
    std::vector<std::int32_t> workArea; // [0] twiddle count, [1] cosine count, bit reversal
    std::vector<double> trigTables;     // n/4 twiddles, then n/4 real-step cosines
    std::vector<double> buffer;         // the packed data during a transform
};

} // namespace audiofft
