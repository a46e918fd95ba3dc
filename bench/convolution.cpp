// Cost of the cabinet convolution, the heaviest part of the effect chain, one sample per call
// as the chain runs it:
//   (a) the 256-point transform pair (forward and inverse) of audiofft::R4Fft, and of FFTW;
//   (b) the straightforward zero-latency scheme (the filling block transformed again at
//       every call) with R4Fft;
//   (c) fftconvolver::ImprovConv alone, with the cabinet response, as the cabinet uses it;
//   (d) the straightforward scheme with FFTW single-precision transforms: the same
//       zero-latency convolution and partitioning (head 128, tail 4096) on a tuned FFT;
// and the whole cabinet and distortion stages of AmpChannel. Ends with ns per sample and
// the ratios. Run by hand: build-*/bench/bench_convolution [benchmark options].

#include "effects/AmpChannel.h"
#include "effects/CabinetImpulseResponse.h"
#include "effects/Convolver.h"
#include "effects/R4Fft.h"
#include "tests/support/StraightConvolver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#if TROV_HAVE_BENCHMARK
#include <benchmark/benchmark.h>
#endif
#if TROV_HAVE_FFTW
#include <fftw3.h>
#endif

namespace
{

// Samples per benchmark iteration: more than one head block and one tail block, so every
// stage's per-block work is included in its share.
constexpr std::size_t samplesPerIteration = 8192;

std::vector<float> noise(std::size_t n)
{
    std::mt19937 generator(42);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> data(n);
    for (float& x : data)
        x = value(generator);
    return data;
}

#if TROV_HAVE_FFTW
// FFTW's real transforms behind the split interface of audiofft::FFTAbstract (same signs and
// scaling), planned once per size on aligned buffers of its own.
class FftwFft
{
public:
    FftwFft() = default;
    FftwFft(const FftwFft&) = delete;
    FftwFft& operator=(const FftwFft&) = delete;
    ~FftwFft() { release(); }

    void init(std::size_t n)
    {
        release();
        size = n;
        time = fftwf_alloc_real(n);
        re = fftwf_alloc_real(n / 2 + 1);
        im = fftwf_alloc_real(n / 2 + 1);
        fftw_iodim dim{static_cast<int>(n), 1, 1};
        forwardPlan =
            fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, re, im, FFTW_MEASURE);
        inversePlan =
            fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time, FFTW_MEASURE);
    }

    void forward(const float* data, float* outRe, float* outIm)
    {
        std::copy(data, data + size, time);
        fftwf_execute(forwardPlan);
        std::copy(re, re + size / 2 + 1, outRe);
        std::copy(im, im + size / 2 + 1, outIm);
    }

    void inverse(float* data, const float* inRe, const float* inIm)
    {
        std::copy(inRe, inRe + size / 2 + 1, re);
        std::copy(inIm, inIm + size / 2 + 1, im);
        im[0] = 0.0f;
        im[size / 2] = 0.0f;
        fftwf_execute(inversePlan);
        const float scale = 1.0f / static_cast<float>(size);
        for (std::size_t j = 0; j < size; ++j)
            data[j] = time[j] * scale;
    }

private:
    void release()
    {
        if (forwardPlan)
            fftwf_destroy_plan(forwardPlan);
        if (inversePlan)
            fftwf_destroy_plan(inversePlan);
        fftwf_free(time);
        fftwf_free(re);
        fftwf_free(im);
        forwardPlan = inversePlan = nullptr;
        time = re = im = nullptr;
    }

    std::size_t size = 0;
    float* time = nullptr;
    float* re = nullptr;
    float* im = nullptr;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;
};
#endif

// Something that processes samplesPerIteration samples per run; `sink` keeps the results
// observable so the work cannot be optimised away.
struct Workload
{
    virtual ~Workload() = default;
    virtual void run() = 0;
    float sink = 0.0f;
};

template <typename Fft> struct TransformPair : Workload
{
    TransformPair() : input(noise(256)), re(129), im(129), output(256) { fft.init(256); }
    void run() override
    {
        for (std::size_t i = 0; i < samplesPerIteration; ++i)
        {
            input[i & 255] += output[(i * 7) & 255] * 1e-9f;
            fft.forward(input.data(), re.data(), im.data());
            fft.inverse(output.data(), re.data(), im.data());
        }
        sink += output[3];
    }
    Fft fft;
    std::vector<float> input, re, im, output;
};

template <typename Conv> struct CabinetConvolution : Workload
{
    CabinetConvolution() : input(noise(samplesPerIteration))
    {
        conv.init(128, 4096, CabinetImpulseResponse, cabinetImpulseResponseLength);
    }
    void run() override
    {
        for (float x : input)
        {
            float y;
            conv.process(&x, &y, 1);
            sink += y;
        }
    }
    Conv conv;
    std::vector<float> input;
};

struct CabinetStage : Workload
{
    CabinetStage() : input(noise(samplesPerIteration)) {}
    void run() override
    {
        for (float x : input)
        {
            amp.processCabinet(x);
            sink += x;
        }
    }
    AmpChannel amp;
    std::vector<float> input;
};

struct DistortionStage : Workload
{
    DistortionStage() : input(noise(samplesPerIteration))
    {
        amp.setDrive(0.7f, 44100.0);
        amp.setInputGain(1.0f);
        amp.setMix(0.8f);
    }
    void run() override
    {
        for (float x : input)
        {
            amp.processDistortion(x);
            sink += x;
        }
    }
    AmpChannel amp;
    std::vector<float> input;
};

struct Entry
{
    const char* name;
    std::function<std::unique_ptr<Workload>()> make;
};

std::vector<Entry> entries()
{
    std::vector<Entry> list = {
        {"a_R4Fft_pair_256", [] { return std::make_unique<TransformPair<audiofft::R4Fft>>(); }},
        {"b_straight_R4Fft", []
         { return std::make_unique<CabinetConvolution<straight::ImprovConv<audiofft::R4Fft>>>(); }},
        {"c_ImprovConv",
         [] { return std::make_unique<CabinetConvolution<fftconvolver::ImprovConv>>(); }},
#if TROV_HAVE_FFTW
        {"a_FFTW_pair_256", [] { return std::make_unique<TransformPair<FftwFft>>(); }},
        {"d_straight_FFTW",
         [] { return std::make_unique<CabinetConvolution<straight::ImprovConv<FftwFft>>>(); }},
#endif
        {"AmpChannel_cabinet", [] { return std::make_unique<CabinetStage>(); }},
        {"AmpChannel_distortion", [] { return std::make_unique<DistortionStage>(); }},
    };
    return list;
}

void printSummary(const std::map<std::string, double>& nsPerSample)
{
    std::printf("\nns per sample (one sample per call):\n");
    for (const auto& [name, ns] : nsPerSample)
        std::printf("  %-24s %10.1f\n", name.c_str(), ns);

    auto ratio = [&](const char* a, const char* b)
    {
        const auto x = nsPerSample.find(a), y = nsPerSample.find(b);
        if (x != nsPerSample.end() && y != nsPerSample.end() && y->second > 0.0)
            std::printf("  %s / %s = %.3f\n", a, b, x->second / y->second);
    };
    std::printf("ratios:\n");
    ratio("c_ImprovConv", "d_straight_FFTW");
    ratio("c_ImprovConv", "b_straight_R4Fft");
    ratio("d_straight_FFTW", "b_straight_R4Fft");
    ratio("a_R4Fft_pair_256", "a_FFTW_pair_256");
}

#if TROV_HAVE_BENCHMARK
// Keeps each run's time per sample for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // With repetitions, the mean stands for the family; otherwise the single run.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !mean) ||
                (!mean && means.count(name)))
                continue;
            if (mean)
                means.insert(name);
            nsPerSample[name] = run.GetAdjustedRealTime() * nanosecondsPer(run.time_unit) /
                                double(samplesPerIteration);
        }
    }
    std::map<std::string, double> nsPerSample;

private:
    static double nanosecondsPer(benchmark::TimeUnit unit)
    {
        switch (unit)
        {
        case benchmark::kNanosecond:
            return 1.0;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        default:
            return 1e9;
        }
    }
    std::set<std::string> means;
};
#endif

} // namespace

int main(int argc, char** argv)
{
#if TROV_HAVE_BENCHMARK
    for (const Entry& entry : entries())
    {
        auto make = entry.make;
        benchmark::RegisterBenchmark(entry.name,
                                     [make](benchmark::State& state)
                                     {
                                         auto workload = make();
                                         for (auto _ : state)
                                             workload->run();
                                         benchmark::DoNotOptimize(workload->sink);
                                         state.SetItemsProcessed(state.iterations() *
                                                                 std::int64_t(samplesPerIteration));
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter.nsPerSample);
#else
    (void)argc;
    (void)argv;
    std::map<std::string, double> nsPerSample;
    for (const Entry& entry : entries())
    {
        auto workload = entry.make();
        workload->run(); // warm-up
        const int runs = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < runs; ++r)
            workload->run();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        nsPerSample[entry.name] = elapsed.count() * 1e9 / (runs * double(samplesPerIteration));
        std::printf("%s: sink %g\n", entry.name, double(workload->sink));
    }
    printSummary(nsPerSample);
#endif
    return 0;
}
