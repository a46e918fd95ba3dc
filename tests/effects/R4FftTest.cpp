/*
 * Checks the radix-4 real transform against a plain DFT computed here in long double. The forward
 * output is n/2 + 1 bins in separate real and imaginary arrays. The inverse is checked against its
 * definition, including the 1/n scale, and as a round trip. Known spectra pin down the sign and
 * scale, and a last test covers re-initialising with the same size, with zero and with a size that
 * is not a power of two.
 */
#include "effects/R4Fft.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

constexpr double pi = 3.14159265358979323846;

struct Spectrum
{
    std::vector<double> re;
    std::vector<double> im;
};

// cos and sin of 2 pi m / n for m < n, in extended precision.
struct Twiddles
{
    std::vector<long double> cosine, sine;
    explicit Twiddles(std::size_t n) : cosine(n), sine(n)
    {
        for (std::size_t m = 0; m < n; ++m)
        {
            // The angle only ever uses m < n. Callers look up (j * k) % n, so one table of n
            // entries serves every product j * k without the angle growing large.
            const long double angle = 2.0L * pi * static_cast<long double>(m) / n;
            cosine[m] = std::cos(angle);
            sine[m] = std::sin(angle);
        }
    }
};

// The reference: a plain DFT in extended precision with the negative-exponent convention.
Spectrum referenceDft(const std::vector<float>& data)
{
    const std::size_t n = data.size();
    const Twiddles twiddles(n);
    // A real signal needs only bins 0 .. n/2, because the rest are complex conjugates of these;
    // the transform under test returns the same count.
    Spectrum s{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j)
        {
            re += data[j] * twiddles.cosine[(j * k) % n];
            // The subtraction gives the negative exponent e^(-2 pi i j k / n), so a sine at bin 1
            // has a negative imaginary part.
            im -= data[j] * twiddles.sine[(j * k) % n];
        }
        s.re[k] = static_cast<double>(re);
        s.im[k] = static_cast<double>(im);
    }
    return s;
}

std::vector<float> randomSignal(std::size_t n, unsigned seed)
{
    return uniformNoise(n, seed, 1.0f);
}

struct Transformed
{
    std::vector<float> re;
    std::vector<float> im;
};

Transformed forward(audiofft::R4Fft& fft, const std::vector<float>& data)
{
    // Filled with 99 so that a bin the transform never writes fails the comparison instead of
    // passing as a leftover zero.
    Transformed t{std::vector<float>(data.size() / 2 + 1, 99.0f),
                  std::vector<float>(data.size() / 2 + 1, 99.0f)};
    fft.forward(data.data(), t.re.data(), t.im.data());
    return t;
}

class R4FftSizes : public ::testing::TestWithParam<std::size_t>
{
};

// Every size the convolvers can ask for: 2B for block sizes 1 .. 4096.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, R4FftSizes,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                           8192),
                         ::testing::PrintToStringParamName());

TEST_P(R4FftSizes, ForwardMatchesDoublePrecisionDft)
{
    const std::size_t n = GetParam();
    audiofft::R4Fft fft;
    fft.init(n);
    ASSERT_EQ(fft.getSize(), n);

    // Seeded by n, so each size gets its own signal and every run of a size sees the same one.
    const auto data = randomSignal(n, static_cast<unsigned>(n));
    const auto result = forward(fft, data);
    const auto expected = referenceDft(data);

    // Single-precision output of double-precision arithmetic: the error is the rounding of
    // the result, relative to the spectrum's overall scale sqrt(n).
    const double tolerance = 4e-7 * std::sqrt(static_cast<double>(n)) + 1e-6;
    // Compares every returned bin, DC and Nyquist included.
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        EXPECT_NEAR(result.re[k], expected.re[k], tolerance) << "bin " << k;
        EXPECT_NEAR(result.im[k], expected.im[k], tolerance) << "bin " << k;
    }
    // For real input the imaginary parts at DC and at Nyquist must be exactly zero, not merely
    // within the tolerance.
    EXPECT_EQ(result.im[0], 0.0f);
    EXPECT_EQ(result.im[n / 2], 0.0f);
}

TEST_P(R4FftSizes, InverseMatchesDefinitionAndUndoesForward)
{
    const std::size_t n = GetParam();
    audiofft::R4Fft fft;
    fft.init(n);

    // A spectrum with arbitrary values everywhere, including im[0] and im[n/2], which the
    // inverse must ignore.
    const auto re = randomSignal(n / 2 + 1, 7u + static_cast<unsigned>(n));
    const auto im = randomSignal(n / 2 + 1, 8u + static_cast<unsigned>(n));
    std::vector<float> data(n);
    fft.inverse(data.data(), re.data(), im.data());
    const Twiddles twiddles(n);
    for (std::size_t j = 0; j < n; ++j)
    {
        // DC and Nyquist count once, and the Nyquist term is cos(pi j), i.e. +1 or -1. Every
        // middle bin counts twice for its conjugate pair. For n = 4 and j = 1 the sum is re[0] -
        // re[2] + 2 (re[1] cos(pi/2) - im[1] sin(pi/2)).
        long double sum = re[0] + re[n / 2] * ((j % 2) ? -1.0L : 1.0L);
        for (std::size_t k = 1; k < n / 2; ++k)
            sum +=
                2.0L * (re[k] * twiddles.cosine[(j * k) % n] - im[k] * twiddles.sine[(j * k) % n]);
        // Dividing by n means the inverse carries the whole 1/n scale, which is what makes the
        // round trip below give back the signal.
        EXPECT_NEAR(data[j], static_cast<double>(sum / n), 2e-6) << "sample " << j;
    }

    const auto signal = randomSignal(n, 3u + static_cast<unsigned>(n));
    const auto spectrum = forward(fft, signal);
    std::vector<float> roundTrip(n);
    fft.inverse(roundTrip.data(), spectrum.re.data(), spectrum.im.data());
    for (std::size_t j = 0; j < n; ++j)
        EXPECT_NEAR(roundTrip[j], signal[j], 2e-6) << "sample " << j;
}

TEST(R4Fft, KnownSpectraFixSignAndScaling)
{
    constexpr std::size_t n = 256;
    audiofft::R4Fft fft;
    fft.init(n);

    struct Case
    {
        const char* name;
        float (*sample)(std::size_t j);
        std::size_t bin; // the one bin that is not zero
        float re, im;
    };
    // At n = 256 the constant gives 256 at bin 0, the alternating signal gives 256 at Nyquist, the
    // cosine gives 128 real at bin 1 and the sine gives -128 imaginary at bin 1. The last case
    // fixes the sign convention.
    const Case cases[] = {
        {"impulse", [](std::size_t j) { return j == 0 ? 1.0f : 0.0f; }, n + 1, 1.0f, 0.0f},
        {"constant", [](std::size_t) { return 1.0f; }, 0, float(n), 0.0f},
        {"alternating", [](std::size_t j) { return (j % 2) ? -1.0f : 1.0f; }, n / 2, float(n),
         0.0f},
        {"cosine", [](std::size_t j) { return float(std::cos(2 * pi * double(j) / n)); }, 1,
         float(n / 2), 0.0f},
        {"sine", [](std::size_t j) { return float(std::sin(2 * pi * double(j) / n)); }, 1, 0.0f,
         -float(n / 2)},
    };
    for (const Case& c : cases)
    {
        std::vector<float> data(n);
        for (std::size_t j = 0; j < n; ++j)
            data[j] = c.sample(j);
        const auto t = forward(fft, data);
        for (std::size_t k = 0; k <= n / 2; ++k)
        {
            // The impulse (bin n + 1 stands for "every bin") is flat: 1 + 0i everywhere.
            const bool hit = c.bin == n + 1 || k == c.bin;
            const float expectedRe = hit ? c.re : 0.0f;
            const float expectedIm = hit ? c.im : 0.0f;
            EXPECT_NEAR(t.re[k], expectedRe, 1e-4) << c.name << " bin " << k;
            EXPECT_NEAR(t.im[k], expectedIm, 1e-4) << c.name << " bin " << k;
        }
    }
}

TEST(R4Fft, InitWithTheSameSizeKeepsTablesAndZeroReleases)
{
    audiofft::R4Fft fft;
    fft.init(256);
    const auto data = randomSignal(256, 11);
    const auto first = forward(fft, data);

    fft.init(256); // nothing happens
    const auto second = forward(fft, data);
    // Bitwise equality shows the second init(256) changed nothing the forward transform uses.
    EXPECT_EQ(first.re, second.re);
    EXPECT_EQ(first.im, second.im);

    fft.init(0);
    EXPECT_EQ(fft.getSize(), 0u);
    // Starting from size 0, a refused size leaves the object at size 0.
    fft.init(100); // not a power of two: refused
    EXPECT_EQ(fft.getSize(), 0u);
    // After release and a refusal, a valid size still initialises normally.
    fft.init(64);
    EXPECT_EQ(fft.getSize(), 64u);
}

} // namespace
