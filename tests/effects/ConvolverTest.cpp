/*
 * Tests fftconvolver::Convolver and fftconvolver::ImprovConv. They are compared with a direct
 * double-precision convolution and with the straight reference schemes, over block sizes, response
 * lengths, call-size patterns and in-place use. The helpers build a decaying random response,
 * split an input into calls with callSizes, and feed it through run, a template for any type with
 * process(in, out, n). Further tests cover block-size rounding and trimming, silence from refused,
 * empty or reset convolvers, zero latency and allocation-free processing. Finally, they check that
 * clearHistory and skipSilence continue exactly as a fresh or silence-fed convolver.
 */
#include "effects/Convolver.h"
#include "AllocationCounter.h"
#include "tests/support/Signals.h"
#include "tests/support/StraightConvolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

std::vector<float> randomSignal(std::size_t n, unsigned seed, float amplitude = 1.0f)
{
    return uniformNoise(n, seed, amplitude);
}

// A decaying random response: large early taps, a long quiet end, like a cabinet's.
std::vector<float> decayingResponse(std::size_t n, unsigned seed)
{
    auto ir = randomSignal(n, seed);
    for (std::size_t i = 0; i < n; ++i)
        ir[i] *= static_cast<float>(std::exp(-3.0 * double(i) / double(n)));
    if (n > 0)
        ir[n - 1] = 0.25f; // a last tap that survives the trim
    return ir;
}

std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
    // The output is only as long as the input; k ≤ n keeps x[n - k] from reaching before the
    // start.
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += double(h[k]) * double(x[n - k]);
    return y;
}

// The rounding of a sum of products with float transforms grows with the response's size;
// this bounds it relative to the sum of the taps' magnitudes (inputs are within +-1).
double toleranceFor(const std::vector<float>& h)
{
    double l1 = 0.0;
    for (float v : h)
        l1 += std::fabs(v);
    // For example, taps with a total magnitude of 10 allow an error of 2.01e-5.
    return 2e-6 * l1 + 1e-7;
}

// Splits n samples into calls of the given sizes, repeated.
std::vector<std::size_t> callSizes(std::size_t n, const std::vector<std::size_t>& pattern)
{
    std::vector<std::size_t> sizes;
    std::size_t total = 0, i = 0;
    while (total < n)
    {
        // The last call is cut to what is left: n = 10 with the pattern {3, 4} gives 3, 4, 3.
        const std::size_t size = std::min(pattern[i++ % pattern.size()], n - total);
        sizes.push_back(size);
        total += size;
    }
    return sizes;
}

template <typename Conv>
std::vector<float> run(Conv& conv, const std::vector<float>& x,
                       const std::vector<std::size_t>& calls, bool inPlace)
{
    // Prefilling with 1234 exposes any sample that process fails to write.
    std::vector<float> y(x.size(), 1234.0f);
    std::size_t pos = 0;
    for (std::size_t size : calls)
    {
        if (inPlace)
        {
            // In place, the input is first copied into y, so process reads and writes the same
            // buffer.
            std::copy(x.begin() + pos, x.begin() + pos + size, y.begin() + pos);
            conv.process(y.data() + pos, y.data() + pos, size);
        }
        else
        {
            conv.process(x.data() + pos, y.data() + pos, size);
        }
        pos += size;
    }
    return y;
}

struct CallPattern
{
    const char* name;
    std::vector<std::size_t> sizes;
};

// One sample, odd sizes, exact blocks, sizes that straddle block boundaries, and one long
// call; with B the block size in question.
std::vector<CallPattern> callPatterns(std::size_t b)
{
    // For B = 1, "around the boundary" uses 1 instead of B - 1, avoiding a call of size zero. The
    // 100000 call is cut to the input's length.
    return {
        {"single samples", {1}},
        {"odd sizes", {3, 7, 1, 5, 11}},
        {"whole blocks", {b}},
        {"around the boundary", {b > 1 ? b - 1 : 1, 1, b + 1, 2 * b + 3}},
        {"one long call", {100000}},
    };
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected,
                double tolerance, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size());
    std::size_t failures = 0;
    // Stops reporting after five bad samples so a broken case does not flood the output.
    for (std::size_t i = 0; i < actual.size() && failures < 5; ++i)
    {
        // Written as !(… <= …) so that a NaN counts as a failure.
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
        {
            ADD_FAILURE() << what << ": sample " << i << " is " << actual[i] << ", expected "
                          << expected[i] << " (tolerance " << tolerance << ")";
            ++failures;
        }
    }
}

std::vector<double> widen(const std::vector<float>& v)
{
    return {v.begin(), v.end()};
}

//==============================================================================
TEST(Convolver, MatchesDirectConvolutionForEveryLengthBlockAndCallPattern)
{
    // From 256 on, a call that covers most of a block is computed through a transform pair
    // instead of direct sums: 512 exercises that route.
    const std::size_t blockSizes[] = {1, 4, 16, 128, 512};
    // Lengths sit just below, at and just above the block sizes 16 and 128, to hit segment
    // boundaries.
    const std::size_t lengths[] = {1, 2, 3, 15, 16, 17, 127, 128, 129, 300, 1000};
    const auto x = randomSignal(1500, 1);

    for (std::size_t block : blockSizes)
    {
        for (std::size_t length : lengths)
        {
            const auto h = decayingResponse(length, static_cast<unsigned>(length));
            const auto expected = directConvolution(x, h);
            for (const CallPattern& pattern : callPatterns(block))
            {
                for (bool inPlace : {false, true})
                {
                    // A fresh convolver for each pattern and buffering mode, so no state carries
                    // over between runs.
                    fftconvolver::Convolver conv;
                    ASSERT_TRUE(conv.init(block, h.data(), h.size()));
                    const auto y = run(conv, x, callSizes(x.size(), pattern.sizes), inPlace);
                    expectNear(y, expected, toleranceFor(h),
                               "block " + std::to_string(block) + ", length " +
                                   std::to_string(length) + ", " + pattern.name +
                                   (inPlace ? ", in place" : ""));
                }
            }
        }
    }
}

TEST(Convolver, EqualsTheStraightforwardSchemeUpToRounding)
{
    const auto x = randomSignal(5000, 2);
    const auto h = decayingResponse(4274, 3);
    for (const CallPattern& pattern : callPatterns(128))
    {
        fftconvolver::Convolver fast;
        // The reference scheme on R4Fft, fed the identical calls. Only rounding may differ.
        straight::Convolver<audiofft::R4Fft> reference;
        ASSERT_TRUE(fast.init(128, h.data(), h.size()));
        ASSERT_TRUE(reference.init(128, h.data(), h.size()));
        const auto calls = callSizes(x.size(), pattern.sizes);
        const auto expected = run(reference, x, calls, false);
        const auto actual = run(fast, x, calls, false);
        expectNear(actual, widen(expected), toleranceFor(h), pattern.name);
    }
}

TEST(Convolver, RoundsBlockSizeUpAndTrimsQuietTail)
{
    // Block 3 rounds up to 4. The taps 5e-7, -9e-7 and 0 fall below the trim, leaving 3 taps in
    // one segment.
    std::vector<float> h = {0.5f, -0.25f, 0.125f, 5e-7f, -9e-7f, 0.0f};
    fftconvolver::Convolver conv;
    ASSERT_TRUE(conv.init(3, h.data(), h.size()));
    EXPECT_EQ(conv.getBlockSize(), 4u);
    EXPECT_EQ(conv.getSegmentCount(), 1u); // 3 taps left after the trim

    // Nine taps at block 4 need ceil(9/4) = 3 segments.
    h.assign(9, 0.1f);
    ASSERT_TRUE(conv.init(4, h.data(), h.size()));
    EXPECT_EQ(conv.getSegmentCount(), 3u);
}

TEST(Convolver, EmptyOrRefusedConvolverOutputsSilence)
{
    const std::vector<float> quiet = {1e-7f, -5e-7f, 0.0f};
    const std::vector<float> h = {1.0f, 0.5f};
    auto x = randomSignal(64, 4);

    struct Case
    {
        const char* name;
        std::size_t block;
        const std::vector<float>* ir;
        bool accepted;
    };
    // Block size 0 is refused. An all-quiet response or no taps at all is accepted, but yields
    // zero segments.
    const Case cases[] = {
        {"block size 0", 0, &h, false},
        {"response below 1e-6", 16, &quiet, true},
        {"no taps", 16, nullptr, true},
    };
    for (const Case& c : cases)
    {
        fftconvolver::Convolver conv;
        const float* taps = c.ir ? c.ir->data() : nullptr;
        const std::size_t count = c.ir ? c.ir->size() : 0;
        EXPECT_EQ(conv.init(c.block, taps, count), c.accepted) << c.name;
        EXPECT_EQ(conv.getSegmentCount(), 0u) << c.name;
        // y is filled with ones, so the checks prove that process wrote zeros.
        std::vector<float> y(x.size(), 1.0f);
        conv.process(x.data(), y.data(), y.size());
        for (float v : y)
            ASSERT_EQ(v, 0.0f) << c.name;
    }

    fftconvolver::Convolver conv;
    ASSERT_TRUE(conv.init(4, h.data(), h.size()));
    std::vector<float> y(x.size());
    conv.process(x.data(), y.data(), y.size());
    // After reset, the same nonzero input gives all zeros, so the convolver is left without any
    // response, not just with cleared history.
    conv.reset();
    conv.process(x.data(), y.data(), y.size());
    for (float v : y)
        ASSERT_EQ(v, 0.0f) << "after reset";
}

TEST(Convolver, ImpulseGivesTheResponseFromTheSameCall)
{
    const auto h = decayingResponse(300, 5);
    fftconvolver::Convolver conv;
    ASSERT_TRUE(conv.init(64, h.data(), h.size()));
    for (std::size_t i = 0; i < 400; ++i)
    {
        const float in = i == 0 ? 1.0f : 0.0f;
        float out = 0.0f;
        // Fed one sample per call with block size 64, each output already equals h[i]: no latency.
        conv.process(&in, &out, 1);
        const float expected = i < h.size() ? h[i] : 0.0f;
        ASSERT_NEAR(out, expected, 1e-6) << "sample " << i;
    }
}

//==============================================================================
struct ImprovCase
{
    std::size_t head, tail, length;
    bool firstTail, tailStage;
};

TEST(ImprovConv, MatchesDirectConvolutionForEveryStageLayoutAndCallPattern)
{
    // With head H and tail T, the head covers the first T taps, the first tail covers up to 2T,
    // and the tail stage covers the rest. The cases sit on each side of those limits.
    const ImprovCase cases[] = {
        {4, 16, 10, false, false}, // head alone
        {4, 16, 16, false, false}, // exactly T taps
        {4, 16, 17, true, false},  // one tap into the first tail
        {4, 16, 32, true, false},  // exactly 2T
        {4, 16, 33, true, true},   // one tap into the tail stage
        {4, 16, 200, true, true},  // a long tail stage
        {16, 4, 50, true, true},   // sizes given the wrong way round
        {1, 1, 7, true, true},     // blocks of one sample
        {3, 12, 70, true, true},   // sizes rounded up to 4 and 16
        {128, 1024, 4274, true, true}, {128, 4096, 4274, true, false}, // the cabinet's layout
    };
    const auto x = randomSignal(9000, 6);

    for (const ImprovCase& c : cases)
    {
        const auto h = decayingResponse(c.length, static_cast<unsigned>(c.length + c.head));
        const auto expected = directConvolution(x, h);
        const std::string name = "head " + std::to_string(c.head) + ", tail " +
                                 std::to_string(c.tail) + ", length " + std::to_string(c.length);
        // The call patterns are sized around the head block, the size each call is buffered
        // against.
        for (const CallPattern& pattern : callPatterns(c.head))
        {
            for (bool inPlace : {false, true})
            {
                fftconvolver::ImprovConv conv;
                ASSERT_TRUE(conv.init(c.head, c.tail, h.data(), h.size()));
                EXPECT_EQ(conv.hasFirstTail(), c.firstTail) << name;
                EXPECT_EQ(conv.hasTailStage(), c.tailStage) << name;
                const auto y = run(conv, x, callSizes(x.size(), pattern.sizes), inPlace);
                expectNear(y, expected, toleranceFor(h),
                           name + ", " + pattern.name + (inPlace ? ", in place" : ""));
            }
        }
    }
}

TEST(ImprovConv, EqualsTheStraightforwardSchemeUpToRounding)
{
    const auto x = randomSignal(20000, 7);
    const auto h = decayingResponse(4352, 8);
    for (const CallPattern& pattern : callPatterns(128))
    {
        fftconvolver::ImprovConv fast;
        straight::ImprovConv<audiofft::R4Fft> reference;
        ASSERT_TRUE(fast.init(128, 4096, h.data(), h.size()));
        ASSERT_TRUE(reference.init(128, 4096, h.data(), h.size()));
        const auto calls = callSizes(x.size(), pattern.sizes);
        expectNear(run(fast, x, calls, false), widen(run(reference, x, calls, false)),
                   toleranceFor(h), pattern.name);
    }
}

TEST(ImprovConv, InPlaceEqualsSeparateBuffersWithoutAllocating)
{
    const auto x = randomSignal(10000, 9);
    const auto h = decayingResponse(3000, 10);
    fftconvolver::ImprovConv separate, inPlace;
    ASSERT_TRUE(separate.init(8, 256, h.data(), h.size()));
    ASSERT_TRUE(inPlace.init(8, 256, h.data(), h.size()));
    // 3000 taps exceed twice the 256 tail, so this layout includes the tail stage.
    ASSERT_TRUE(inPlace.hasTailStage());

    std::vector<float> ySeparate(x.size()), yInPlace(x);
    const auto calls = callSizes(x.size(), {1, 5, 300, 8, 17});
    const AllocationCounter counter;
    std::size_t pos = 0;
    for (std::size_t size : calls)
    {
        separate.process(x.data() + pos, ySeparate.data() + pos, size);
        inPlace.process(yInPlace.data() + pos, yInPlace.data() + pos, size);
        pos += size;
    }
    EXPECT_EQ(counter.count(), 0u);
    // In place must equal separate buffers bit for bit, not just within tolerance.
    EXPECT_EQ(yInPlace, ySeparate);
}

TEST(ImprovConv, ResetAndEmptyResponsesGiveSilence)
{
    const auto x = randomSignal(600, 11);
    const auto h = decayingResponse(100, 12);
    fftconvolver::ImprovConv conv;
    ASSERT_TRUE(conv.init(4, 16, h.data(), h.size()));
    std::vector<float> y(x.size());
    conv.process(x.data(), y.data(), y.size());
    conv.reset();
    // reset empties the convolver, reporting a head block size of 0.
    EXPECT_EQ(conv.getHeadBlockSize(), 0u);
    conv.process(x.data(), y.data(), y.size());
    for (float v : y)
        ASSERT_EQ(v, 0.0f) << "after reset";

    // A response entirely below the trim is accepted but outputs only silence.
    const std::vector<float> quiet(50, 1e-7f);
    ASSERT_TRUE(conv.init(4, 16, quiet.data(), quiet.size()));
    std::fill(y.begin(), y.end(), 1.0f);
    conv.process(x.data(), y.data(), y.size());
    for (float v : y)
        ASSERT_EQ(v, 0.0f) << "quiet response";
}

TEST(ImprovConv, KeepsItsHistoryAcrossCallsUntilInitAgain)
{
    // A second init starts from silence: the earlier input must not ring on.
    const auto h = decayingResponse(500, 13);
    const auto x = randomSignal(300, 14);
    fftconvolver::ImprovConv conv;
    ASSERT_TRUE(conv.init(16, 64, h.data(), h.size()));
    std::vector<float> y(x.size());
    conv.process(x.data(), y.data(), y.size());

    // A second init on the same object must drop the first input's history.
    ASSERT_TRUE(conv.init(16, 64, h.data(), h.size()));
    std::vector<float> silence(1000, 0.0f), out(1000, 1.0f);
    conv.process(silence.data(), out.data(), out.size());
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

// What the audio thread does when a convolver's history is no longer finite: forget it
// without allocating, and continue exactly as a freshly initialised convolver would.
TEST(ImprovConv, ClearHistoryContinuesAsIfJustInitialised)
{
    const struct
    {
        const char* layout;
        std::size_t head, tail, taps, spoiltSamples;
    } layouts[] = {
        {"head only", 8, 64, 50, 37},
        {"head and first tail", 4, 16, 30, 45},
        {"all three stages", 4, 16, 100, 203},
    };
    for (const auto& l : layouts)
    {
        const auto h = decayingResponse(l.taps, 21);
        fftconvolver::ImprovConv cleared, fresh;
        ASSERT_TRUE(cleared.init(l.head, l.tail, h.data(), h.size()));
        ASSERT_TRUE(fresh.init(l.head, l.tail, h.data(), h.size()));

        // Samples up to 1e38 overflow the sums, and a NaN in the middle spoils them further.
        auto spoilt = randomSignal(l.spoiltSamples, 22, 1e38f);
        // The sample counts 37, 45 and 203 stop partway through a block, so the exact match below
        // also covers the block position.
        spoilt[l.spoiltSamples / 2] = NAN;
        std::vector<float> ignored(spoilt.size());
        cleared.process(spoilt.data(), ignored.data(), spoilt.size());

        AllocationCounter counter;
        cleared.clearHistory();
        EXPECT_EQ(counter.count(), 0u) << l.layout;

        const auto x = randomSignal(700, 23);
        const auto calls = callSizes(x.size(), {5, 3, 17});
        // After clearHistory, the output must equal a fresh convolver's bit for bit.
        EXPECT_EQ(run(cleared, x, calls, false), run(fresh, x, calls, false)) << l.layout;
    }
}

// A resting cabinet forgets its history but keeps its place in the blocks, and moves that
// place on over the silence it skips: where the blocks start decides how its sums round, so
// it must then continue exactly as one that processed the silence.
TEST(ImprovConv, SkippedSilenceContinuesExactlyAsProcessedSilence)
{
    const struct
    {
        const char* layout;
        std::size_t head, tail, taps;
    } layouts[] = {
        {"head only", 8, 64, 50},
        {"head and first tail", 4, 16, 30},
        {"all three stages", 4, 16, 100},
    };
    for (const auto& l : layouts)
        for (std::size_t silence : {1u, 3u, 16u, 61u, 500u})
        {
            const auto h = decayingResponse(l.taps, 31);
            fftconvolver::ImprovConv skipping, processing;
            ASSERT_TRUE(skipping.init(l.head, l.tail, h.data(), h.size()));
            ASSERT_TRUE(processing.init(l.head, l.tail, h.data(), h.size()));

            // Both hear the same sound and then enough zeros for it to have passed.
            const auto before = randomSignal(l.taps + 37, 32);
            // Four times the taps plus a tail block of zeros lets the earlier sound pass through
            // every stage.
            std::vector<float> zeros(4 * (l.taps + l.tail), 0.0f);
            for (auto* conv : {&skipping, &processing})
            {
                run(*conv, before, callSizes(before.size(), {5, 3}), false);
                run(*conv, zeros, callSizes(zeros.size(), {7}), false);
            }

            AllocationCounter counter;
            // Forget the history in place, then move the block position on by the skipped silence,
            // all without allocating.
            skipping.clearHistoryInPlace();
            skipping.skipSilence(silence);
            EXPECT_EQ(counter.count(), 0u) << l.layout;
            std::vector<float> more(silence, 0.0f);
            // The other convolver actually processes the same number of zeros, in calls of 4.
            run(processing, more, callSizes(more.size(), {4}), false);

            const auto x = randomSignal(300, 33);
            const auto calls = callSizes(x.size(), {5, 3, 17});
            // Exact equality, since where the blocks start decides how the sums round.
            EXPECT_EQ(run(skipping, x, calls, false), run(processing, x, calls, false))
                << l.layout << " after " << silence << " silent samples";
        }
}

} // namespace
