#pragma once

#include "effects/R4Fft.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace fftconvolver
{

/** An owned array of samples; empty (null, size 0) until resized. */
template <typename T> class Buffer
{
public:
    Buffer() = default;
    explicit Buffer(std::size_t n) { resize(n); }
    virtual ~Buffer() { clear(); }

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    /** Reallocates when the size changes; in every case all n values are then 0. */
    void resize(std::size_t n)
    {
        if (n != size)
        {
            clear();
            if (n > 0)
                data = new T[n];
            size = n;
        }
        zero();
    }

    void clear()
    {
        delete[] data;
        data = nullptr;
        size = 0;
    }

    void zero()
    {
        for (std::size_t i = 0; i < size; ++i)
            data[i] = T();
    }

    /** Copies the values of a buffer of the same size. */
    void copyFrom(const Buffer& other)
    {
        if (&other == this || other.size != size)
            return;
        for (std::size_t i = 0; i < size; ++i)
            data[i] = other.data[i];
    }

    void swapWith(Buffer& other)
    {
        std::swap(data, other.data);
        std::swap(size, other.size);
    }

    bool isEmpty() const { return size == 0; }
    std::size_t getSize() const { return size; }
    T* getData() { return data; }
    const T* getData() const { return data; }
    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }

private:
    T* data = nullptr;
    std::size_t size = 0;
};

/** A spectrum in split form: `size` bins of real and imaginary parts. */
class ComplexBuffer
{
public:
    explicit ComplexBuffer(std::size_t n = 0) : size(n), re(n), im(n) {}

    ComplexBuffer(const ComplexBuffer&) = delete;
    ComplexBuffer& operator=(const ComplexBuffer&) = delete;

    void resize(std::size_t n)
    {
        size = n;
        re.resize(n);
        im.resize(n);
    }

    void zero()
    {
        re.zero();
        im.zero();
    }

    void clear()
    {
        size = 0;
        re.clear();
        im.clear();
    }

    void copyFrom(const ComplexBuffer& other)
    {
        re.copyFrom(other.re);
        im.copyFrom(other.im);
    }

    void swapWith(ComplexBuffer& other)
    {
        std::swap(size, other.size);
        re.swapWith(other.re);
        im.swapWith(other.im);
    }

    std::size_t size = 0;
    Buffer<float> re;
    Buffer<float> im;
};

/** acc += a * b over n complex bins (single precision). */
void complexMultiplyAccumulate(float* accRe, float* accIm, const float* aRe, const float* aIm,
                               const float* bRe, const float* bIm, std::size_t n);

/** acc += a * b over the accumulator's bins. */
void complexMultiplyAccumulate(ComplexBuffer& acc, const ComplexBuffer& a, const ComplexBuffer& b);

/** acc = the sum of a[p] * b[p] for p = 0 .. count - 1 over n complex bins, added in that
    order: exactly what zeroing acc and accumulating each product in turn gives. */
void sumOfProducts(float* accRe, float* accIm, const float* const* aRe, const float* const* aIm,
                   const float* const* bRe, const float* const* bIm, std::size_t count,
                   std::size_t n);

/** out[i] = a[i] + b[i] for i < n; out may be a or b. */
void sumBuffers(float* out, const float* a, const float* b, std::size_t n);

/**
    A uniformly partitioned convolver without latency: the response is cut into partitions
    of B samples, and every output sample already contains the input of the same call.

    Every output sample is the exact linear convolution of the input with the response (up
    to float rounding), whatever the call sizes. It is computed in two parts: the older
    blocks' contribution to a block (partitions 1 .. P - 1, and partition 0's overlap from the
    previous block) comes from one inverse transform per block, made when the block starts;
    the current block's own contribution with partition 0 is summed directly while the block
    fills, one output at a time, or through a transform pair when a call covers enough of the
    block for that to be cheaper. One forward transform per completed block keeps the input
    spectra for later blocks. A block of B samples thus costs two transforms of 2B points,
    P products of B + 1 bins and at most B (B + 1) / 2 direct multiply-adds, where
    transforming the filling block at every call would cost two transforms per call.
*/
class Convolver
{
public:
    Convolver() = default;
    virtual ~Convolver();

    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    /**
        Takes a response of irLength taps (trailing taps below 1e-6 in magnitude dropped) in
        partitions of blockSize, rounded up to a power of two. Returns false for a block size
        of 0; a response with nothing left is accepted and gives silence.
    */
    bool init(std::size_t blockSize, const float* ir, std::size_t irLength);

    /** Convolves n samples; input and output may be the same array. */
    void process(const float* input, float* output, std::size_t n);

    /**
        A whole block given by its spectrum (the forward transform of its B samples followed by
        B zeros), at the start of a block: the same as process() of those B samples, without
        transforming them again. Does nothing elsewhere.
    */
    void processWholeBlock(const ComplexBuffer& inputSpectrum, float* output);

    /** The spectrum of the block completed last. */
    const ComplexBuffer& getLastBlockSpectrum() const;

    /** Frees everything: the convolver outputs silence until the next init. */
    void reset();

    /** Forgets every earlier input, as if just initialised; the response stays. Allocates
        nothing, so the processing thread may call it. */
    void clearHistory();

    /**
        For a convolver that has heard only zeros since its history was cleared: moves its
        place in the blocks on as n more zeros would, without the work.
    */
    void skipSilence(std::size_t n);

    std::size_t getBlockSize() const { return blockSize; }
    std::size_t getSegmentCount() const { return segmentCount; }
    /** Samples of the current block so far. */
    std::size_t getFill() const { return inputFill; }

private:
    void beginBlock();
    void makeBlockBase();
    void addDirectHead(float* output, std::size_t pos, std::size_t count) const;
    void addTransformedHead(float* output, std::size_t pos, std::size_t count);
    void processWholeBlock(float* output);
    void finishWholeBlock(float* output);
    void finishBlock(bool inputSpectrumReady);
    void advanceBlock();
    bool directIsCheaper(std::size_t pos, std::size_t count) const;

    std::size_t blockSize = 0;
    std::size_t segmentSize = 0;
    std::size_t segmentCount = 0;
    std::size_t complexSize = 0;
    std::vector<ComplexBuffer*> inputSpectra;   // ring: the current and the P - 1 older blocks
    std::vector<ComplexBuffer*> irSpectra;      // partition 0 first
    std::vector<const float*> irRe, irIm;       // the partitions' parts, for beginBlock
    std::vector<const float*> olderRe, olderIm; // the ring's older blocks, for beginBlock
    Buffer<float> fftBuffer;                    // 2B: transform input and output
    audiofft::R4Fft fft;
    ComplexBuffer historySum;      // partitions 1 .. P - 1 times the older blocks
    ComplexBuffer spectrum;        // the last completed block's full product (its overlap)
    ComplexBuffer scratch;         // products formed during one call
    Buffer<float> headReversed;    // partition 0 in time, last tap first, for direct sums
    Buffer<float> blockBase;       // the older blocks' output over the current block
    std::size_t transformCost = 0; // above this many direct multiply-adds, transform instead
    std::size_t ringPos = 0;
    Buffer<float> inputBlock; // the current block so far, zeros after it
    std::size_t inputFill = 0;
};

/**
    A two-stage convolver without latency: a head convolver with short blocks H for taps
    0 .. T - 1, a first tail with blocks H for taps T .. 2T - 1 whose results are added one
    tail block (T samples) later, and a tail stage with blocks T for the taps from 2T on whose
    results are added two tail blocks later.
*/
class ImprovConv
{
public:
    ImprovConv() = default;
    virtual ~ImprovConv();

    ImprovConv(const ImprovConv&) = delete;
    ImprovConv& operator=(const ImprovConv&) = delete;

    bool init(std::size_t headBlockSize, std::size_t tailBlockSize, const float* ir,
              std::size_t irLength);

    /** Convolves n samples; input and output may be the same array. */
    void process(const float* input, float* output, std::size_t n);

    void reset();

    /** Forgets every earlier input, as if just initialised; the response stays. Allocates
        nothing, so the processing thread may call it. */
    void clearHistory();

    /**
        Forgets every earlier input as clearHistory() does, but keeps the place in the blocks,
        as if the input had been zeros all along. Where the blocks start decides how the sums
        round, so a convolver that keeps its place goes on exactly as one that heard silence.
    */
    void clearHistoryInPlace();

    /** For a convolver that has heard only zeros since its history was cleared: moves its
        place in the blocks on as n more zeros would, without the work. */
    void skipSilence(std::size_t n);

    std::size_t getHeadBlockSize() const { return headBlockSize; }
    std::size_t getTailBlockSize() const { return tailBlockSize; }
    bool hasFirstTail() const { return !firstTailReady.isEmpty(); }
    bool hasTailStage() const { return !tailReady.isEmpty(); }

protected:
    /** Convolves the last complete tail block into tailOutput; runs synchronously here. */
    virtual void startTailConvolution();
    /** Nothing runs in the background, so there is never anything to wait for. */
    virtual void waitTailConvolution();

    void doTailConvolution();

private:
    void processChunk(const float* input, float* output, std::size_t count);
    std::size_t getPosition() const;

    std::size_t headBlockSize = 0;
    std::size_t tailBlockSize = 0;
    Convolver headConvolver;
    Convolver firstTailConvolver;
    Buffer<float> firstTailOutput;
    Buffer<float> firstTailReady;
    Convolver tailConvolver;
    Buffer<float> tailOutput;
    Buffer<float> tailReady;
    Buffer<float> tailInput;
    std::size_t tailInputFill = 0;
    std::size_t readyPos = 0;
    Buffer<float> tailStageInput;
};

} // namespace fftconvolver
