// Cost of the effect chain per stereo sample: every unit at once and the cabinet alone (the
// heaviest unit), one sample per call and in blocks, each unit alone in blocks, and a chain
// with every unit on that rests in silence after its tails have decayed. Run by hand; prints
// ns per stereo sample.

#include "bench/EveryEffect.h"
#include "effects/EffectsBlock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#if TROV_HAVE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

InstrumentSettings cabinetOnly()
{
    InstrumentSettings settings{};
    settings.cabinetEnabled = 1;
    return settings;
}

InstrumentSettings everyUnit()
{
    InstrumentSettings settings{};
    enableEveryEffect(settings);
    return settings;
}

/** Every unit's values of everyUnit(), with only the unit that `enable` switches on. */
InstrumentSettings oneUnit(const std::function<void(InstrumentSettings&)>& enable)
{
    InstrumentSettings settings = everyUnit();
    settings.distortionEnabled = settings.cabinetEnabled = settings.delayEnabled = 0;
    settings.chorusEnabled = settings.reverbEnabled = 0;
    enable(settings);
    return settings;
}

std::vector<float> noiseBlock()
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    std::vector<float> samples(2 * blockSize);
    for (float& sample : samples)
        sample = distribution(random);
    return samples;
}

std::unique_ptr<EffectsBlock> preparedChain(const InstrumentSettings& settings)
{
    auto chain = std::make_unique<EffectsBlock>();
    chain->prepare(sampleRate);
    chain->setParameters(settings);
    return chain;
}

/** One block through the chain a sample per call; returns a sum so the work cannot be dropped. */
float processBySample(EffectsBlock& chain, const std::vector<float>& input)
{
    float sum = 0.0f;
    for (int n = 0; n < blockSize; ++n)
    {
        float left = input[2 * n];
        float right = input[2 * n + 1];
        chain.processSample(left, right);
        sum += left + right;
    }
    return sum;
}

/** One block through the chain in one call. */
struct BlockRunner
{
    explicit BlockRunner(const std::vector<float>& input) : source(input)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            left[n] = input[2 * n];
            right[n] = input[2 * n + 1];
        }
    }

    float operator()(EffectsBlock& chain)
    {
        float l[blockSize], r[blockSize];
        std::copy(left, left + blockSize, l);
        std::copy(right, right + blockSize, r);
        chain.processBlock(l, r, blockSize);
        return l[0] + r[blockSize - 1];
    }

    const std::vector<float>& source;
    float left[blockSize];
    float right[blockSize];
};

/** A chain with every unit on that has heard only silence for long enough to rest. */
std::unique_ptr<EffectsBlock> restingChain()
{
    auto chain = preparedChain(everyUnit());
    float left[blockSize] = {}, right[blockSize] = {};
    for (int b = 0; b < 200; ++b)
        chain->processBlock(left, right, blockSize);
    if (!chain->isIdle())
        std::fprintf(stderr, "the chain does not rest\n");
    return chain;
}

struct Case
{
    const char* name;
    std::function<InstrumentSettings()> settings;
    bool blocks;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"EveryUnitBySample", everyUnit, false},
        {"CabinetOnlyBySample", cabinetOnly, false},
        {"EveryUnit", everyUnit, true},
        {"CabinetOnly", cabinetOnly, true},
        {"DistortionOnly",
         [] { return oneUnit([](InstrumentSettings& s) { s.distortionEnabled = 1; }); }, true},
        {"DelayOnly", [] { return oneUnit([](InstrumentSettings& s) { s.delayEnabled = 1; }); },
         true},
        {"ChorusOnly", [] { return oneUnit([](InstrumentSettings& s) { s.chorusEnabled = 1; }); },
         true},
        {"ReverbOnly", [] { return oneUnit([](InstrumentSettings& s) { s.reverbEnabled = 1; }); },
         true},
    };
    return all;
}
} // namespace

#if TROV_HAVE_BENCHMARK

static void perStereoSample(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * blockSize);
    // An inverted rate: elapsed time per stereo sample, printed with its unit (e.g. "170ns").
    state.counters["per_stereo_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void runCase(benchmark::State& state, const Case& c)
{
    auto chain = preparedChain(c.settings());
    const std::vector<float> input = noiseBlock();
    BlockRunner runBlock(input);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.blocks ? runBlock(*chain) : processBySample(*chain, input));
    perStereoSample(state);
}

static void EveryUnitIdle(benchmark::State& state)
{
    auto chain = restingChain();
    float left[blockSize] = {}, right[blockSize] = {};
    for (auto _ : state)
    {
        chain->processBlock(left, right, blockSize);
        // A copy: DoNotOptimize of the array element itself may store a stale register into it.
        const float first = left[0];
        benchmark::DoNotOptimize(first);
    }
    perStereoSample(state);
}

static void EveryUnitIdleSkipped(benchmark::State& state)
{
    auto chain = restingChain();
    for (auto _ : state)
    {
        if (chain->isIdle())
            chain->skipSilentBlock(blockSize);
        benchmark::ClobberMemory();
    }
    perStereoSample(state);
}

// On a machine shared with other work, the fastest of several repetitions is the figure that
// other processes disturb least (run with --benchmark_repetitions=N).
static double fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

int main(int argc, char** argv)
{
    for (const Case& c : cases())
        benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runCase(state, c); })
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark("EveryUnitIdle", EveryUnitIdle)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark("EveryUnitIdleSkipped", EveryUnitIdleSkipped)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else

template <typename Step> static void timeRuns(const char* name, Step step)
{
    constexpr int blocks = 2000;
    float sink = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
        sink += step();
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%-22s %8.1f ns per stereo sample (%g)\n", name,
                elapsed.count() / (static_cast<double>(blocks) * blockSize), sink);
}

int main()
{
    const std::vector<float> input = noiseBlock();
    for (const Case& c : cases())
    {
        auto chain = preparedChain(c.settings());
        BlockRunner runBlock(input);
        timeRuns(c.name,
                 [&] { return c.blocks ? runBlock(*chain) : processBySample(*chain, input); });
    }
    auto chain = restingChain();
    float left[blockSize] = {}, right[blockSize] = {};
    timeRuns("EveryUnitIdle",
             [&]
             {
                 chain->processBlock(left, right, blockSize);
                 return left[0];
             });
    timeRuns("EveryUnitIdleSkipped",
             [&]
             {
                 if (chain->isIdle())
                     chain->skipSilentBlock(blockSize);
                 return 0.0f;
             });
    return 0;
}

#endif
