/*
 * Convolver cuts the trimmed impulse response into partitions of B samples, B being a power of
 * two, and keeps a ring of input-block spectra. Each process call transforms the partly filled
 * input block, adds a sum of older blocks' products computed once per block, and emits the
 * matching span of the inverse plus the previous block's overlap. ImprovConv sends the whole input
 * to a head Convolver over ir[0, T). It collects the input T samples at a time for a first-tail
 * Convolver over ir[T, 2T), run at the head's block size, and a tail Convolver over ir[2T, …), and
 * it plays their outputs T and 2T samples late. init resets all state and must precede process.
 */
#pragma once

#include "effects/Convolver.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

/*
    The straightforward form of the zero-latency partitioned convolution, kept as the
    reference that fftconvolver::Convolver and fftconvolver::ImprovConv must equal (up to
    float rounding) and as the baseline of the benchmark: the block being filled is
    transformed again at every call, so each call costs a forward and an inverse transform
    of 2B points. `Fft` is any real FFT with the audiofft::FFTAbstract split interface and
    conventions (init, forward, inverse).
*/
namespace straight
{

// Drops trailing samples below 1e-6 in magnitude, so {1, 0.5, 0, 1e-7} gives 2; an all-quiet
// response gives 0.
inline std::size_t trimmedLength(const float* ir, std::size_t length)
{
    while (length > 0 && std::fabs(ir[length - 1]) < 1e-6f)
        --length;
    return length;
}

// Smallest power of two not below n: 100 gives 128, and 0 or 1 give 1.
inline std::size_t nextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

template <typename Fft> class Convolver
{
public:
    bool init(std::size_t requestedBlockSize, const float* ir, std::size_t irLength)
    {
        *this = Convolver();
        if (requestedBlockSize == 0)
            return false;
        irLength = trimmedLength(ir, irLength);
        if (irLength == 0)
            return true;

        blockSize = nextPowerOfTwo(requestedBlockSize);
        // Ceiling division: 1000 samples at B = 256 give 4 partitions, the last holding 232.
        segmentCount = (irLength + blockSize - 1) / blockSize;
        const std::size_t bins = blockSize + 1;
        fft = std::make_unique<Fft>();
        // Transforms of 2B points hold the full product of B input and B response samples without
        // wrapping around.
        fft->init(2 * blockSize);
        fftBuffer.assign(2 * blockSize, 0.0f);
        for (std::size_t p = 0; p < segmentCount; ++p)
        {
            inputSpectra.push_back(std::make_unique<fftconvolver::ComplexBuffer>(bins));
            std::fill(fftBuffer.begin(), fftBuffer.end(), 0.0f);
            const std::size_t count = std::min(blockSize, irLength - p * blockSize);
            std::copy(ir + p * blockSize, ir + p * blockSize + count, fftBuffer.begin());
            auto partition = std::make_unique<fftconvolver::ComplexBuffer>(bins);
            fft->forward(fftBuffer.data(), partition->re.getData(), partition->im.getData());
            irSpectra.push_back(std::move(partition));
        }
        historySum = std::make_unique<fftconvolver::ComplexBuffer>(bins);
        spectrum = std::make_unique<fftconvolver::ComplexBuffer>(bins);
        overlap.assign(blockSize, 0.0f);
        inputBlock.assign(blockSize, 0.0f);
        return true;
    }

    void process(const float* input, float* output, std::size_t n)
    {
        if (segmentCount == 0)
        {
            std::fill(output, output + n, 0.0f);
            return;
        }
        std::size_t done = 0;
        while (done < n)
        {
            // Older blocks change only when a new block begins, so their summed products are built
            // on a block's first call and reused by the calls that fill the rest of it.
            const bool wasEmpty = inputFill == 0;
            const std::size_t count = std::min(n - done, blockSize - inputFill);
            const std::size_t pos = inputFill;
            std::copy(input + done, input + done + count, inputBlock.begin() + pos);

            // The not-yet-filled part of inputBlock is zero (cleared at 830), so the partial block
            // transforms as if padded.
            std::fill(fftBuffer.begin(), fftBuffer.end(), 0.0f);
            std::copy(inputBlock.begin(), inputBlock.end(), fftBuffer.begin());
            fftconvolver::ComplexBuffer& current = *inputSpectra[ringPos];
            fft->forward(fftBuffer.data(), current.re.getData(), current.im.getData());

            if (wasEmpty)
            {
                historySum->zero();
                // ringPos marks the current block and moves down one per completed block, so
                // (ringPos + p) % segmentCount is the block p blocks older, paired with response
                // partition p.
                for (std::size_t p = 1; p < segmentCount; ++p)
                    fftconvolver::complexMultiplyAccumulate(
                        *historySum, *irSpectra[p], *inputSpectra[(ringPos + p) % segmentCount]);
            }
            spectrum->copyFrom(*historySum);
            fftconvolver::complexMultiplyAccumulate(*spectrum, current, *irSpectra[0]);
            fft->inverse(fftBuffer.data(), spectrum->re.getData(), spectrum->im.getData());
            // Only positions pos to pos + count of this transform are new output; earlier
            // positions were emitted by earlier calls on the same block. With B = 4 and two calls
            // of 3 samples, the second fills position 3, then starts the next block with 2.
            fftconvolver::sumBuffers(output + done, fftBuffer.data() + pos, overlap.data() + pos,
                                     count);

            inputFill += count;
            if (inputFill == blockSize)
            {
                std::fill(inputBlock.begin(), inputBlock.end(), 0.0f);
                inputFill = 0;
                // The completed block's second half is the part of its product that spills into
                // the next block, kept as overlap.
                std::copy(fftBuffer.begin() + blockSize, fftBuffer.end(), overlap.begin());
                // Steps the ring backward with wrap-around: 0 becomes segmentCount - 1.
                ringPos = ringPos == 0 ? segmentCount - 1 : ringPos - 1;
            }
            done += count;
        }
    }

    Convolver() = default;
    Convolver(Convolver&&) = default;
    Convolver& operator=(Convolver&&) = default;

private:
    std::size_t blockSize = 0;
    std::size_t segmentCount = 0;
    std::vector<std::unique_ptr<fftconvolver::ComplexBuffer>> inputSpectra;
    std::vector<std::unique_ptr<fftconvolver::ComplexBuffer>> irSpectra;
    std::vector<float> fftBuffer;
    std::unique_ptr<Fft> fft;
    std::unique_ptr<fftconvolver::ComplexBuffer> historySum;
    std::unique_ptr<fftconvolver::ComplexBuffer> spectrum;
    std::vector<float> overlap;
    std::size_t ringPos = 0;
    std::vector<float> inputBlock;
    std::size_t inputFill = 0;
};

/** The head, first-tail and tail stages, in the same straightforward form. */
template <typename Fft> class ImprovConv
{
public:
    bool init(std::size_t head, std::size_t tail, const float* ir, std::size_t irLength)
    {
        *this = ImprovConv();
        irLength = trimmedLength(ir, irLength);
        if (irLength == 0)
            return true;
        // Zero sizes become 1 and the pair is ordered so the head is not larger: head 100 and tail
        // 1000 give h = 128 and t = 1024.
        head = std::max<std::size_t>(head, 1);
        tail = std::max<std::size_t>(tail, 1);
        if (head > tail)
            std::swap(head, tail);
        h = nextPowerOfTwo(head);
        t = nextPowerOfTwo(tail);
        headConvolver.init(h, ir, std::min(irLength, t));
        if (irLength > t)
        {
            firstTailConvolver.init(h, ir + t, std::min(irLength - t, t));
            firstTailOutput.assign(t, 0.0f);
            firstTailReady.assign(t, 0.0f);
        }
        if (irLength > 2 * t)
        {
            tailConvolver.init(t, ir + 2 * t, irLength - 2 * t);
            tailOutput.assign(t, 0.0f);
            tailReady.assign(t, 0.0f);
            tailStageInput.assign(t, 0.0f);
        }
        // With no tail stage, tailInput stays empty and process returns after the head.
        if (!firstTailReady.empty() || !tailReady.empty())
            tailInput.assign(t, 0.0f);
        return true;
    }

    /** Input and output must be different arrays. */
    void process(const float* input, float* output, std::size_t n)
    {
        headConvolver.process(input, output, n);
        if (tailInput.empty())
            return;
        std::size_t done = 0;
        while (done < n)
        {
            // Stops at the next multiple of h in tailInputFill, so the first tail is fed whole
            // h-sample pieces.
            const std::size_t count = std::min(n - done, h - (tailInputFill % h));
            for (std::size_t i = 0; i < count; ++i)
            {
                // The ready buffers hold results from the previous T input samples, so reading
                // them at readyPos delays each sample by T.
                if (!firstTailReady.empty())
                    output[done + i] += firstTailReady[readyPos + i];
                if (!tailReady.empty())
                    output[done + i] += tailReady[readyPos + i];
            }
            readyPos += count;
            std::copy(input + done, input + done + count, tailInput.begin() + tailInputFill);
            tailInputFill += count;
            // The first tail runs piece by piece into firstTailOutput, which becomes ready only
            // once T samples are in, matching the t offset of its response.
            if (!firstTailReady.empty() && tailInputFill % h == 0)
            {
                firstTailConvolver.process(tailInput.data() + tailInputFill - h,
                                           firstTailOutput.data() + tailInputFill - h, h);
                if (tailInputFill == t)
                    std::swap(firstTailReady, firstTailOutput);
            }
            // The swap comes before processing, so this result plays a full T later, a 2T delay
            // that matches the tail's response starting at 2t.
            if (!tailReady.empty() && tailInputFill == t)
            {
                std::swap(tailReady, tailOutput);
                tailStageInput = tailInput;
                tailConvolver.process(tailStageInput.data(), tailOutput.data(), t);
            }
            // After T samples the collection and playback positions restart together.
            if (tailInputFill == t)
            {
                tailInputFill = 0;
                readyPos = 0;
            }
            done += count;
        }
    }

private:
    std::size_t h = 0, t = 0;
    Convolver<Fft> headConvolver, firstTailConvolver, tailConvolver;
    std::vector<float> firstTailOutput, firstTailReady, tailOutput, tailReady, tailInput,
        tailStageInput;
    std::size_t tailInputFill = 0, readyPos = 0;
};

} // namespace straight
