// Cost of the effect chain per stereo sample: the cabinet alone (the usual heavy case) and
// every unit at once. Run by hand; prints ns per stereo sample.

#include "effects/EffectsBlock.h"

#include <chrono>
#include <cstdio>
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
    settings.distortionEnabled = 1;
    settings.distortionDrive = 1.0f;
    settings.distortionGain = 0.7f;
    settings.distortionMix = 0.5f;
    settings.cabinetEnabled = 1;
    settings.delayEnabled = 1;
    settings.delayTime = 0.25f;
    settings.delayFeedback = 0.3f;
    settings.delayMix = 0.5f;
    settings.chorusEnabled = 1;
    settings.chorusFrequency = 0.5f;
    settings.chorusMod = 0.5f;
    settings.chorusMix = 0.5f;
    settings.reverbEnabled = 1;
    settings.reverbSize = 0.6f;
    settings.reverbDamping = 1.0f;
    settings.reverbWidth = 0.7f;
    settings.reverbMix = 0.5f;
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

/** Runs one block through the chain; returns a sum so the work cannot be dropped. */
float processBlock(EffectsBlock& chain, const std::vector<float>& input)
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
} // namespace

#if TROV_HAVE_BENCHMARK

static void runChain(benchmark::State& state, const InstrumentSettings& settings)
{
    auto chain = preparedChain(settings);
    const std::vector<float> input = noiseBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(processBlock(*chain, input));
    state.SetItemsProcessed(state.iterations() * blockSize);
    // An inverted rate: elapsed time per stereo sample, printed with its unit (e.g. "170ns").
    state.counters["per_stereo_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void CabinetOnly(benchmark::State& state)
{
    runChain(state, cabinetOnly());
}
static void EveryUnit(benchmark::State& state)
{
    runChain(state, everyUnit());
}

BENCHMARK(CabinetOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(EveryUnit)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

#else

static void timeChain(const char* name, const InstrumentSettings& settings)
{
    auto chain = preparedChain(settings);
    const std::vector<float> input = noiseBlock();
    constexpr int blocks = 2000;
    float sink = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
        sink += processBlock(*chain, input);
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%-12s %8.1f ns per stereo sample (%g)\n", name,
                elapsed.count() / (static_cast<double>(blocks) * blockSize), sink);
}

int main()
{
    timeChain("CabinetOnly", cabinetOnly());
    timeChain("EveryUnit", everyUnit());
    return 0;
}

#endif
