/*
 * Zero-latency partitioned FFT convolution. Convolver splits an impulse response into partitions
 * of B taps and keeps a ring of the last P input-block spectra, each of 2B points. Each output
 * sample is produced inside the block it belongs to: the older blocks' products with partitions 1
 * .. P - 1, together with the last block's overlap, form a base. The current block's product with
 * partition 0 is added to that base either by direct sums or by a transform, whichever the cost
 * test picks. ImprovConv runs three Convolvers: a head with small blocks for taps 0 .. t - 1, a
 * first tail with the same blocks for taps t .. 2t - 1 whose output is held back one tail block,
 * and a tail stage with blocks of t whose output is held back two tail blocks. clearHistory and
 * skipSilence keep the block phases, so a resumed stream lines up with silence.
 */
#include "effects/Convolver.h"

#include "core/WideVectors.h"

#include <algorithm>
#include <cmath>

namespace fftconvolver
{
namespace
{

// Trailing taps below this magnitude are inaudible and only cost partitions.
constexpr float silentTap = 1e-6f;

// Drops trailing taps quieter than silentTap, and a null response counts as empty. An all-quiet
// response gives 0, which init() turns into a convolver with no partitions.
std::size_t trimmedLength(const float* ir, std::size_t length)
{
    if (ir == nullptr)
        return 0;
    while (length > 0 && std::fabs(ir[length - 1]) < silentTap)
        --length;
    return length;
}

// Smallest power of two not below n: 100 gives 128, 128 stays 128, and 0 gives 1.
std::size_t nextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// dst = a * b over n bins; dst may be a.
void complexMultiply(float* dstRe, float* dstIm, const float* aRe, const float* aIm,
                     const float* bRe, const float* bIm, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const float re = aRe[i] * bRe[i] - aIm[i] * bIm[i];
        const float im = aRe[i] * bIm[i] + aIm[i] * bRe[i];
        dstRe[i] = re;
        dstIm[i] = im;
    }
}

// dst = a + (-1)^k b: adds b's spectrum shifted by half the transform size, so that the
// first half of dst's inverse is a's first half plus b's second half.
void addHalfShifted(ComplexBuffer& dst, const ComplexBuffer& a, const ComplexBuffer& b)
{
    // Each bin is read before it is written, so dst may be a or b; finishWholeBlock() passes the
    // same buffer as dst and b.
    const std::size_t n = dst.size;
    for (std::size_t k = 0; k < n; k += 2)
    {
        dst.re[k] = a.re[k] + b.re[k];
        dst.im[k] = a.im[k] + b.im[k];
    }
    for (std::size_t k = 1; k < n; k += 2)
    {
        dst.re[k] = a.re[k] - b.re[k];
        dst.im[k] = a.im[k] - b.im[k];
    }
}

} // namespace

namespace
{
// The __restrict qualifiers require that acc shares no memory with a or b; the callers here pass
// distinct buffers.
TROV_ALWAYS_INLINE void multiplyAccumulateBins(float* __restrict accRe, float* __restrict accIm,
                                               const float* __restrict aRe,
                                               const float* __restrict aIm,
                                               const float* __restrict bRe,
                                               const float* __restrict bIm, std::size_t n)
{
    // Bin by bin, so that the loop is vectorised: every bin rounds as on its own.
    for (std::size_t i = 0; i < n; ++i)
    {
        accRe[i] += aRe[i] * bRe[i] - aIm[i] * bIm[i];
        accIm[i] += aRe[i] * bIm[i] + aIm[i] * bRe[i];
    }
}

TROV_ALWAYS_INLINE void sumProductsBins(float* __restrict accRe, float* __restrict accIm,
                                        const float* const* aRe, const float* const* aIm,
                                        const float* const* bRe, const float* const* bIm,
                                        std::size_t count, std::size_t n)
{
    // Eight bins at a time, their sums kept in registers through all the products: the same
    // additions in the same order as zeroing the sums and accumulating product after product.
    constexpr std::size_t group = 8;
    std::size_t first = 0;
    // Full groups of eight bins. With B = 128 the 129 bins give 16 groups, and bin 128 is summed
    // alone below. With count 0 every bin is written as zero.
    for (; first + group <= n; first += group)
    {
        float re[group] = {};
        float im[group] = {};
        for (std::size_t p = 0; p < count; ++p)
        {
            const float* __restrict ar = aRe[p] + first;
            const float* __restrict ai = aIm[p] + first;
            const float* __restrict br = bRe[p] + first;
            const float* __restrict bi = bIm[p] + first;
            for (std::size_t i = 0; i < group; ++i)
            {
                re[i] += ar[i] * br[i] - ai[i] * bi[i];
                im[i] += ar[i] * bi[i] + ai[i] * br[i];
            }
        }
        for (std::size_t i = 0; i < group; ++i)
        {
            accRe[first + i] = re[i];
            accIm[first + i] = im[i];
        }
    }
    for (; first < n; ++first)
    {
        float re = 0.0f, im = 0.0f;
        for (std::size_t p = 0; p < count; ++p)
        {
            re += aRe[p][first] * bRe[p][first] - aIm[p][first] * bIm[p][first];
            im += aRe[p][first] * bIm[p][first] + aIm[p][first] * bRe[p][first];
        }
        accRe[first] = re;
        accIm[first] = im;
    }
}

#ifdef TROV_WIDE_TARGET
// The same loops as above, compiled for the wider vector target so that the dispatch below can
// pick them at run time.
TROV_WIDE_TARGET void multiplyAccumulateWide(float* accRe, float* accIm, const float* aRe,
                                             const float* aIm, const float* bRe, const float* bIm,
                                             std::size_t n)
{
    multiplyAccumulateBins(accRe, accIm, aRe, aIm, bRe, bIm, n);
}

TROV_WIDE_TARGET void sumProductsWide(float* accRe, float* accIm, const float* const* aRe,
                                      const float* const* aIm, const float* const* bRe,
                                      const float* const* bIm, std::size_t count, std::size_t n)
{
    sumProductsBins(accRe, accIm, aRe, aIm, bRe, bIm, count, n);
}
#endif
} // namespace

void complexMultiplyAccumulate(float* accRe, float* accIm, const float* aRe, const float* aIm,
                               const float* bRe, const float* bIm, std::size_t n)
{
#ifdef TROV_WIDE_TARGET
    // Takes the wide copy only when widevectors reports it in use; otherwise the portable loops
    // run.
    if (widevectors::inUse())
    {
        multiplyAccumulateWide(accRe, accIm, aRe, aIm, bRe, bIm, n);
        return;
    }
#endif
    multiplyAccumulateBins(accRe, accIm, aRe, aIm, bRe, bIm, n);
}

void sumOfProducts(float* accRe, float* accIm, const float* const* aRe, const float* const* aIm,
                   const float* const* bRe, const float* const* bIm, std::size_t count,
                   std::size_t n)
{
#ifdef TROV_WIDE_TARGET
    if (widevectors::inUse())
    {
        sumProductsWide(accRe, accIm, aRe, aIm, bRe, bIm, count, n);
        return;
    }
#endif
    sumProductsBins(accRe, accIm, aRe, aIm, bRe, bIm, count, n);
}

void complexMultiplyAccumulate(ComplexBuffer& acc, const ComplexBuffer& a, const ComplexBuffer& b)
{
    complexMultiplyAccumulate(acc.re.getData(), acc.im.getData(), a.re.getData(), a.im.getData(),
                              b.re.getData(), b.im.getData(), acc.size);
}

// Each element depends only on its own inputs, so out may be a or b, as processChunk() passes
// output for both.
void sumBuffers(float* out, const float* a, const float* b, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const float s0 = a[i] + b[i];
        const float s1 = a[i + 1] + b[i + 1];
        const float s2 = a[i + 2] + b[i + 2];
        const float s3 = a[i + 3] + b[i + 3];
        out[i] = s0;
        out[i + 1] = s1;
        out[i + 2] = s2;
        out[i + 3] = s3;
    }
    for (; i < n; ++i)
        out[i] = a[i] + b[i];
}

//==============================================================================
Convolver::~Convolver()
{
    reset();
}

// Frees the ring and partition buffers allocated with new; irRe and irIm point into irSpectra and
// are cleared with them. This leaves segmentCount 0, so process() outputs zeros until init().
void Convolver::reset()
{
    for (ComplexBuffer* s : inputSpectra)
        delete s;
    inputSpectra.clear();
    for (ComplexBuffer* s : irSpectra)
        delete s;
    irSpectra.clear();
    irRe.clear();
    irIm.clear();
    olderRe.clear();
    olderIm.clear();

    fftBuffer.clear();
    fft.init(0);
    historySum.clear();
    spectrum.clear();
    scratch.clear();
    headReversed.clear();
    blockBase.clear();
    inputBlock.clear();

    blockSize = 0;
    segmentSize = 0;
    segmentCount = 0;
    complexSize = 0;
    transformCost = 0;
    ringPos = 0;
    inputFill = 0;
}

// Partitions and sizes stay. ringPos and inputFill return to 0, so the next sample starts a new
// block.
void Convolver::clearHistory()
{
    for (ComplexBuffer* s : inputSpectra)
        s->zero();
    fftBuffer.zero();
    historySum.zero();
    spectrum.zero();
    scratch.zero();
    blockBase.zero();
    inputBlock.zero();
    ringPos = 0;
    inputFill = 0;
}

void Convolver::skipSilence(std::size_t n)
{
    if (segmentCount == 0)
        return;
    // Every block completed moves the ring on by one, as advanceBlock() does.
    const std::size_t completed = (inputFill + n) / blockSize;
    // Example: with P = 3, ringPos 0, B = 128, inputFill 100 and n = 200, two blocks complete,
    // ringPos becomes 1 and inputFill becomes 44. The spectra are left as they are, so this equals
    // processing silence only when the history is already zero, as after clearHistory().
    ringPos = (ringPos + segmentCount - completed % segmentCount) % segmentCount;
    inputFill = (inputFill + n) % blockSize;
}

bool Convolver::init(std::size_t newBlockSize, const float* ir, std::size_t irLength)
{
    reset();
    // A block size of 0 is refused with everything already reset.
    if (newBlockSize == 0)
        return false;

    irLength = trimmedLength(ir, irLength);
    if (irLength == 0)
        return true;

    // Example: a request of 100 with 300 taps gives B = 128, transforms of 256 points, 3
    // partitions and 129 bins.
    blockSize = nextPowerOfTwo(newBlockSize);
    segmentSize = 2 * blockSize;
    segmentCount = (irLength + blockSize - 1) / blockSize;
    complexSize = blockSize + 1;

    fft.init(segmentSize);
    fftBuffer.resize(segmentSize);

    inputSpectra.reserve(segmentCount);
    irSpectra.reserve(segmentCount);
    irRe.reserve(segmentCount);
    irIm.reserve(segmentCount);
    // One slot per partition, though beginBlock() fills only the first P - 1.
    olderRe.assign(segmentCount, nullptr);
    olderIm.assign(segmentCount, nullptr);
    for (std::size_t p = 0; p < segmentCount; ++p)
        inputSpectra.push_back(new ComplexBuffer(complexSize));

    for (std::size_t p = 0; p < segmentCount; ++p)
    {
        const std::size_t first = p * blockSize;
        const std::size_t count = std::min(blockSize, irLength - first);
        // Each partition is zero-padded to 2B, so its product with a zero-padded block does not
        // wrap; the last partition may hold fewer than B taps.
        fftBuffer.zero();
        std::copy(ir + first, ir + first + count, fftBuffer.getData());
        auto* partition = new ComplexBuffer(complexSize);
        fft.forward(fftBuffer.getData(), partition->re.getData(), partition->im.getData());
        irSpectra.push_back(partition);
        irRe.push_back(partition->re.getData());
        irIm.push_back(partition->im.getData());
    }

    // A forward and an inverse transform of 2B points, in direct multiply-adds (measured:
    // about 4 per point and stage).
    std::size_t log2Size = 0;
    while ((std::size_t(1) << log2Size) < segmentSize)
        ++log2Size;
    // For B = 128 this is 4 * 256 * 8 = 8192, the budget that directIsCheaper() compares against.
    transformCost = 4 * segmentSize * log2Size;

    headReversed.resize(blockSize);
    const std::size_t headTaps = std::min(blockSize, irLength);
    // headReversed[B - 1 - m] holds tap m of partition 0, the only taps the direct path uses.
    for (std::size_t m = 0; m < headTaps; ++m)
        headReversed[blockSize - 1 - m] = ir[m];

    historySum.resize(complexSize);
    spectrum.resize(complexSize);
    scratch.resize(complexSize);
    blockBase.resize(blockSize);
    inputBlock.resize(blockSize);
    fftBuffer.zero();
    inputFill = 0;
    ringPos = 0;
    return true;
}

void Convolver::process(const float* input, float* output, std::size_t n)
{
    // With no partitions the output is silence, whatever the input.
    if (segmentCount == 0)
    {
        std::fill(output, output + n, 0.0f);
        return;
    }

    std::size_t done = 0;
    while (done < n)
    {
        const std::size_t pos = inputFill;
        // Each pass stays inside one block: with B = 128, inputFill 100 and n = 60, the first pass
        // takes 28 samples and completes the block, and the second starts a new block with 32.
        const std::size_t count = std::min(n - done, blockSize - pos);

        // The input is taken before any output is written, so the arrays may be the same.
        std::copy(input + done, input + done + count, inputBlock.getData() + pos);

        // historySum depends only on earlier blocks, so it is formed once at the block's first
        // sample and reused by every later call in that block.
        if (pos == 0)
            beginBlock();

        // A whole block arriving at once skips the base and the partial transform, and uses one
        // forward and one inverse transform.
        if (pos == 0 && count == blockSize)
        {
            processWholeBlock(output + done);
        }
        else
        {
            // blockBase is also made once per block; later partial calls in the same block add to
            // the same base.
            if (pos == 0)
                makeBlockBase();

            const bool fillsBlock = pos + count == blockSize;
            if (directIsCheaper(pos, count))
            {
                addDirectHead(output + done, pos, count);
                inputFill += count;
                // On the direct path the block was never transformed, so finishBlock(false) must
                // transform it.
                if (fillsBlock)
                    finishBlock(false);
            }
            else
            {
                addTransformedHead(output + done, pos, count);
                inputFill += count;
                if (fillsBlock)
                    finishBlock(true);
            }
        }
        done += count;
    }
}

// The older blocks' products with partitions 1 .. P - 1, summed once per block.
void Convolver::beginBlock()
{
    // The ring moves backwards, so index (ringPos + p) % P holds the block p blocks before the
    // current one.
    for (std::size_t p = 1; p < segmentCount; ++p)
    {
        const ComplexBuffer& older = *inputSpectra[(ringPos + p) % segmentCount];
        olderRe[p - 1] = older.re.getData();
        olderIm[p - 1] = older.im.getData();
    }
    sumOfProducts(historySum.re.getData(), historySum.im.getData(), irRe.data() + 1,
                  irIm.data() + 1, olderRe.data(), olderIm.data(), segmentCount - 1, complexSize);
}

// The output over the current block of everything but its own product with partition 0:
// the first half of historySum's inverse plus the second half of the last block's.
void Convolver::makeBlockBase()
{
    addHalfShifted(scratch, historySum, spectrum);
    fft.inverse(fftBuffer.getData(), scratch.re.getData(), scratch.im.getData());
    // Only the first B samples fall in this block.
    std::copy(fftBuffer.getData(), fftBuffer.getData() + blockSize, blockBase.getData());
}

bool Convolver::directIsCheaper(std::size_t pos, std::size_t count) const
{
    // Output q costs q + 1 multiply-adds. With B = 128, pos 0 and count 127 cost 8128, within
    // 8192, so the direct path is used. pos 1 with count 127 costs 127 + 8128 = 8255 and takes the
    // transform.
    const std::size_t direct = count * pos + count * (count + 1) / 2;
    return direct <= transformCost;
}

void Convolver::addDirectHead(float* output, std::size_t pos, std::size_t count) const
{
    const float* x = inputBlock.getData();
    const float* base = blockBase.getData();
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t q = pos + i;
        // Output q of the block: sum over j <= q of x[j] * h[q - j], with h reversed so
        // both arrays are read forwards.
        const float* h = headReversed.getData() + (blockSize - 1 - q);
        float acc0 = 0.0f, acc1 = 0.0f, acc2 = 0.0f, acc3 = 0.0f;
        std::size_t j = 0;
        // Four partial sums break the chain of dependent additions, and up to three remaining taps
        // go to acc0.
        for (; j + 4 <= q + 1; j += 4)
        {
            acc0 += x[j] * h[j];
            acc1 += x[j + 1] * h[j + 1];
            acc2 += x[j + 2] * h[j + 2];
            acc3 += x[j + 3] * h[j + 3];
        }
        for (; j <= q; ++j)
            acc0 += x[j] * h[j];
        // blockBase carries everything but partition 0, so this sum is the full output at q.
        output[i] = base[q] + ((acc0 + acc1) + (acc2 + acc3));
    }
}

void Convolver::addTransformedHead(float* output, std::size_t pos, std::size_t count)
{
    const bool fillsBlock = pos + count == blockSize;
    std::fill(fftBuffer.getData() + blockSize, fftBuffer.getData() + segmentSize, 0.0f);
    // The whole block so far is transformed. advanceBlock() leaves inputBlock zero, so the samples
    // not yet received add nothing.
    std::copy(inputBlock.getData(), inputBlock.getData() + blockSize, fftBuffer.getData());

    // A completed block's spectrum goes straight into the ring, where finishBlock wants it.
    ComplexBuffer& x = fillsBlock ? *inputSpectra[ringPos] : scratch;
    // When the block is not full, scratch holds its spectrum and is then overwritten by the
    // product, which complexMultiply allows.
    fft.forward(fftBuffer.getData(), x.re.getData(), x.im.getData());
    const ComplexBuffer& head = *irSpectra[0];
    complexMultiply(scratch.re.getData(), scratch.im.getData(), x.re.getData(), x.im.getData(),
                    head.re.getData(), head.im.getData(), complexSize);
    fft.inverse(fftBuffer.getData(), scratch.re.getData(), scratch.im.getData());
    // Outputs before pos were written by earlier calls in this block.
    sumBuffers(output, blockBase.getData() + pos, fftBuffer.getData() + pos, count);
}

// One whole block in one call: a forward transform of it, and a single inverse transform
// that also carries the last block's overlap.
void Convolver::processWholeBlock(float* output)
{
    // The upper half stays zero so that the product with a partition is linear, not circular.
    std::fill(fftBuffer.getData() + blockSize, fftBuffer.getData() + segmentSize, 0.0f);
    std::copy(inputBlock.getData(), inputBlock.getData() + blockSize, fftBuffer.getData());
    ComplexBuffer& x = *inputSpectra[ringPos];
    fft.forward(fftBuffer.getData(), x.re.getData(), x.im.getData());
    finishWholeBlock(output);
}

void Convolver::processWholeBlock(const ComplexBuffer& inputSpectrum, float* output)
{
    // Refused unless the convolver is at a block boundary and its transforms have the same size;
    // nothing is written then.
    if (segmentCount == 0 || inputFill != 0 || inputSpectrum.size != complexSize)
        return;
    beginBlock();
    // The given spectrum stands for this block's input; inputBlock is not read.
    inputSpectra[ringPos]->copyFrom(inputSpectrum);
    finishWholeBlock(output);
}

// The block's spectrum is in the ring: its output, and the overlap it leaves.
void Convolver::finishWholeBlock(float* output)
{
    const ComplexBuffer& x = *inputSpectra[ringPos];
    // scratch becomes this block's full product: historySum plus the input times partition 0.
    scratch.copyFrom(historySum);
    complexMultiplyAccumulate(scratch, x, *irSpectra[0]);
    // Adds the last block's product shifted by half, so the first half of the inverse is this
    // block's output including the overlap.
    addHalfShifted(spectrum, scratch, spectrum);
    fft.inverse(fftBuffer.getData(), spectrum.re.getData(), spectrum.im.getData());
    std::copy(fftBuffer.getData(), fftBuffer.getData() + blockSize, output);
    // The unshifted full product moves into spectrum as the next block's overlap.
    spectrum.swapWith(scratch);
    advanceBlock();
}

const ComplexBuffer& Convolver::getLastBlockSpectrum() const
{
    // After advanceBlock() the block just completed sits one step above ringPos. Call this only on
    // a convolver with partitions.
    return *inputSpectra[(ringPos + 1) % segmentCount];
}

// Closes the current block: its spectrum (made now unless already in the ring) and its full
// product, whose second half is the next block's overlap.
void Convolver::finishBlock(bool inputSpectrumReady)
{
    ComplexBuffer& x = *inputSpectra[ringPos];
    // The direct path left the block untransformed, so its spectrum is made here before
    // advanceBlock() zeros inputBlock.
    if (!inputSpectrumReady)
    {
        std::fill(fftBuffer.getData() + blockSize, fftBuffer.getData() + segmentSize, 0.0f);
        std::copy(inputBlock.getData(), inputBlock.getData() + blockSize, fftBuffer.getData());
        fft.forward(fftBuffer.getData(), x.re.getData(), x.im.getData());
    }
    // spectrum keeps the full product unshifted, and the next block takes its second half as
    // overlap.
    spectrum.copyFrom(historySum);
    complexMultiplyAccumulate(spectrum, x, *irSpectra[0]);
    advanceBlock();
}

void Convolver::advanceBlock()
{
    inputBlock.zero();
    inputFill = 0;
    // The slot reached held the oldest block, which partition P - 1 has now used for the last
    // time.
    ringPos = (ringPos == 0) ? segmentCount - 1 : ringPos - 1;
}

//==============================================================================
ImprovConv::~ImprovConv()
{
    reset();
}

void ImprovConv::reset()
{
    headBlockSize = 0;
    tailBlockSize = 0;
    headConvolver.reset();
    firstTailConvolver.reset();
    tailConvolver.reset();
    firstTailOutput.clear();
    firstTailReady.clear();
    tailOutput.clear();
    tailReady.clear();
    tailInput.clear();
    tailStageInput.clear();
    tailInputFill = 0;
    readyPos = 0;
}

void ImprovConv::clearHistory()
{
    // The tail stage must not be working while its buffers are zeroed.
    waitTailConvolution();
    headConvolver.clearHistory();
    firstTailConvolver.clearHistory();
    tailConvolver.clearHistory();
    firstTailOutput.zero();
    firstTailReady.zero();
    tailOutput.zero();
    tailReady.zero();
    tailInput.zero();
    tailStageInput.zero();
    tailInputFill = 0;
    readyPos = 0;
}

std::size_t ImprovConv::getPosition() const
{
    // With tails the shared fill counts within the tail block; without them the head's own fill is
    // the position.
    return tailInput.isEmpty() ? headConvolver.getFill() : tailInputFill;
}

void ImprovConv::clearHistoryInPlace()
{
    // Example: position 300 with blocks of 128 and 4096 is restored as head fill 44, the first
    // tail two blocks on and tailInputFill 300. All history is zero, so the ring's rotation does
    // not matter.
    const std::size_t position = getPosition();
    clearHistory();
    skipSilence(position);
}

void ImprovConv::skipSilence(std::size_t n)
{
    headConvolver.skipSilence(n);
    if (tailInput.isEmpty())
        return;
    // The first tail convolves one head block at each head-block boundary crossed, the tail
    // stage one tail block at each tail-block boundary; what they hold and give is all zeros.
    const std::size_t h = headBlockSize;
    const std::size_t t = tailBlockSize;
    // Only whole head blocks are skipped. From tailInputFill 300 with h = 128, n = 100 crosses one
    // boundary (44 + 100 = 144), so the first tail skips 128.
    if (!firstTailReady.isEmpty())
        firstTailConvolver.skipSilence((tailInputFill % h + n) / h * h);
    if (!tailReady.isEmpty())
        tailConvolver.skipSilence((tailInputFill + n) / t * t);
    tailInputFill = (tailInputFill + n) % t;
    // The ready buffers are not touched, so this equals silence only when they are zero.
    readyPos = tailInputFill;
}

bool ImprovConv::init(std::size_t head, std::size_t tail, const float* ir, std::size_t irLength)
{
    reset();
    irLength = trimmedLength(ir, irLength);
    if (irLength == 0)
        return true;

    // Sizes of 0 become 1, and the smaller size is the head: a head of 4096 with a tail of 128
    // acts as 128 and 4096.
    head = std::max<std::size_t>(head, 1);
    tail = std::max<std::size_t>(tail, 1);
    if (head > tail)
        std::swap(head, tail);
    headBlockSize = nextPowerOfTwo(head);
    tailBlockSize = nextPowerOfTwo(tail);
    const std::size_t h = headBlockSize;
    const std::size_t t = tailBlockSize;

    // Example: head 128, tail 4096, 10000 taps. The head takes taps 0 .. 4095 in up to 32
    // partitions, and the first tail takes 4096 .. 8191 in up to 32 partitions of 128. The tail
    // stage takes the last 1808 taps in one partition of 4096.
    headConvolver.init(h, ir, std::min(irLength, t));
    if (irLength > t)
    {
        firstTailConvolver.init(h, ir + t, std::min(irLength - t, t));
        firstTailOutput.resize(t);
        firstTailReady.resize(t);
    }
    if (irLength > 2 * t)
    {
        tailConvolver.init(t, ir + 2 * t, irLength - 2 * t);
        tailOutput.resize(t);
        tailReady.resize(t);
        tailStageInput.resize(t);
    }
    // tailInput exists only when some tail does; process() tests it to choose the head-only path.
    if (!firstTailReady.isEmpty() || !tailReady.isEmpty())
        tailInput.resize(t);

    tailInputFill = 0;
    readyPos = 0;
    return true;
}

void ImprovConv::process(const float* input, float* output, std::size_t n)
{
    if (tailInput.isEmpty())
    {
        headConvolver.process(input, output, n);
        return;
    }

    std::size_t done = 0;
    while (done < n)
    {
        // Chunks end at head-block boundaries. Both sizes are powers of two with h <= t, so every
        // tail-block boundary is also a head-block boundary.
        const std::size_t count =
            std::min(n - done, headBlockSize - (tailInputFill % headBlockSize));
        processChunk(input + done, output + done, count);
        done += count;
    }
}

// A chunk that never crosses a head block boundary.
void ImprovConv::processChunk(const float* input, float* output, std::size_t count)
{
    // The tails must see the input as passed in: keep it before the head may overwrite it.
    std::copy(input, input + count, tailInput.getData() + tailInputFill);
    // Output may be input, which is why the copy into tailInput comes first.
    headConvolver.process(input, output, count);

    // The tails' outputs for earlier tail blocks are added at the same offset in the current tail
    // block.
    if (!firstTailReady.isEmpty())
        sumBuffers(output, output, firstTailReady.getData() + readyPos, count);
    if (!tailReady.isEmpty())
        sumBuffers(output, output, tailReady.getData() + readyPos, count);
    readyPos += count;
    tailInputFill += count;

    const std::size_t t = tailBlockSize;
    const std::size_t h = headBlockSize;
    if (!firstTailReady.isEmpty() && tailInputFill % h == 0)
    {
        // start is the head block just completed, and its first-tail output goes to the same
        // offset in firstTailOutput.
        const std::size_t start = tailInputFill - h;
        // The head has just completed the same block of the same input: its spectrum is the
        // one the first tail would transform again.
        if (firstTailConvolver.getSegmentCount() > 0)
            firstTailConvolver.processWholeBlock(headConvolver.getLastBlockSpectrum(),
                                                 firstTailOutput.getData() + start);
        else
            firstTailConvolver.process(tailInput.getData() + start,
                                       firstTailOutput.getData() + start, h);
        // After the last head block of a tail block, the filled buffer becomes firstTailReady.
        // This delays the first tail by exactly t samples, the offset of its taps.
        if (tailInputFill == t)
            firstTailReady.swapWith(firstTailOutput);
    }

    if (!tailReady.isEmpty() && tailInputFill == t && tailStageInput.getSize() == t &&
        tailOutput.getSize() == t)
    {
        // tailOutput holds the previous tail block's result, and it is played during the next t
        // samples. The tail stage therefore sounds two tail blocks after its input, matching taps
        // from 2t.
        waitTailConvolution();
        tailReady.swapWith(tailOutput);
        tailStageInput.copyFrom(tailInput);
        // The stage works on its own copy, so tailInput can refill meanwhile.
        startTailConvolution();
    }

    if (tailInputFill == t)
    {
        // Both counters restart together, which keeps readyPos equal to tailInputFill.
        tailInputFill = 0;
        readyPos = 0;
    }
}

void ImprovConv::startTailConvolution()
{
    // The tail block is convolved on the calling thread, so waitTailConvolution() has nothing to
    // wait for.
    doTailConvolution();
}

void ImprovConv::waitTailConvolution() {}

void ImprovConv::doTailConvolution()
{
    tailConvolver.process(tailStageInput.getData(), tailOutput.getData(), tailBlockSize);
}

} // namespace fftconvolver
