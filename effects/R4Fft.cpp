/*
 * Provides a real FFT for power-of-two sizes over float data. init() allocates and fills the
 * integer work area (table sizes and bit-reversal indices), the twiddle and cosine tables, and a
 * double buffer. forward() and inverse() copy the floats into that buffer, run the packed real
 * transform in place, and unpack or pack the spectrum as separate re and im arrays of size/2 + 1
 * values each. The tables and buffer belong to the object, so init() must run before either
 * transform, and two transforms must not run on one object at the same time. forward() negates the
 * packed sine sums, so re and im follow the exp(-i...) convention, and inverse() scales by 2/size
 * so that inverse(forward(x)) returns x.
 */
#include "effects/R4Fft.h"

#include "core/WideVectors.h"

#include <cmath>

namespace audiofft
{
namespace
{

/*
    The routines below keep the packed layout and the sign convention of Ooura's fft4g:
    the real forward transform (rdft, direction +1) leaves a[2k] = sum_j a[j] cos(2 pi jk/n)
    and a[2k+1] = sum_j a[j] sin(2 pi jk/n) for 0 < k < n/2, a[0] = the DC bin and
    a[1] = the Nyquist bin; the inverse (direction -1) undoes it up to a factor n/2.
    `ip` is the integer work area (ip[0], ip[1] table sizes, ip + 2 bit reversal), `w` the
    twiddle table followed by the cosine table.
*/

TROV_ALWAYS_INLINE void bitrv2(int n, int* ip, double* a)
{
    // Builds the bit-reversal table by halving l and doubling m until 8m reaches l. For n = 32
    // this gives ip = {0, 16}, m = 2, l = 16; for n = 64 it gives ip = {0, 32, 16, 48}, m = 4, l =
    // 16.
    ip[0] = 0;
    int l = n;
    int m = 1;
    while ((m << 3) < l)
    {
        l >>= 1;
        for (int j = 0; j < m; j++)
            ip[m + j] = ip[j] + l;
        m <<= 1;
    }

    // Swaps two complex values, each stored as a real part followed by an imaginary part.
    auto swapPair = [a](int x, int y)
    {
        const double xr = a[x];
        const double xi = a[x + 1];
        a[x] = a[y];
        a[x + 1] = a[y + 1];
        a[y] = xr;
        a[y + 1] = xi;
    };

    const int m2 = 2 * m;
    // When 8m equals l, the four swaps per (j, k) pair plus the single swap per k cover the extra
    // index bit. Otherwise two swaps per pair are enough, and k = 0 has no partner. Only pairs
    // with j < k are visited, so each swap happens once; swapping a pair twice would undo it.
    if ((m << 3) == l)
    {
        for (int k = 0; k < m; k++)
        {
            for (int j = 0; j < k; j++)
            {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                swapPair(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swapPair(j1, k1);
                j1 += m2;
                k1 -= m2;
                swapPair(j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                swapPair(j1, k1);
            }
            const int j1 = 2 * k + m2 + ip[k];
            swapPair(j1, j1 + m2);
        }
    }
    else
    {
        for (int k = 1; k < m; k++)
        {
            for (int j = 0; j < k; j++)
            {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                swapPair(j1, k1);
                j1 += m2;
                k1 += m2;
                swapPair(j1, k1);
            }
        }
    }
}

// Fills w with cos and sin of multiples of delta = (pi/4) / nwh. The mirrored writes store the
// same values swapped, giving angles up to pi/2. The bit reversal then moves the pi/4 entry
// written at w[nwh] to w[2], which the stages read as cos(pi/4). ip[1] = 1 is replaced later by
// makect().
void makewt(int nw, int* ip, double* w)
{
    ip[0] = nw;
    ip[1] = 1;
    if (nw > 2)
    {
        const int nwh = nw >> 1;
        const double delta = std::atan(1.0) / nwh;
        w[0] = 1;
        w[1] = 0;
        w[nwh] = std::cos(delta * nwh);
        w[nwh + 1] = w[nwh];
        if (nwh > 2)
        {
            for (int j = 2; j < nwh; j += 2)
            {
                const double x = std::cos(delta * j);
                const double y = std::sin(delta * j);
                w[j] = x;
                w[j + 1] = y;
                w[nw - j] = y;
                w[nw - j + 1] = x;
            }
            bitrv2(nw, ip + 2, w);
        }
    }
}

// Fills the cosine table that rftfsub() and rftbsub() read as wkr = 0.5 - c[nc - kk] and wki =
// c[kk]. It is stored right after the nw twiddles, where rdft() looks for it using ip[0].
void makect(int nc, int* ip, double* c)
{
    ip[1] = nc;
    if (nc > 1)
    {
        const int nch = nc >> 1;
        const double delta = std::atan(1.0) / nch;
        c[0] = std::cos(delta * nch);
        c[nch] = 0.5 * c[0];
        for (int j = 1; j < nch; j++)
        {
            c[j] = 0.5 * std::cos(delta * j);
            c[nc - j] = 0.5 * std::sin(delta * j);
        }
    }
}

// The first radix-4 stage over groups of 16 doubles (8 complex values).
TROV_ALWAYS_INLINE void cft1st(int n, double* a, const double* w)
{
    double x0r = a[0] + a[2];
    double x0i = a[1] + a[3];
    double x1r = a[0] - a[2];
    double x1i = a[1] - a[3];
    double x2r = a[4] + a[6];
    double x2i = a[5] + a[7];
    double x3r = a[4] - a[6];
    double x3i = a[5] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[2] = x1r - x3i;
    a[3] = x1i + x3r;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;

    // The second group of 8 doubles is multiplied by the pi/4 twiddle, so (x0r - x0i) * cos(pi/4)
    // and the like replace a full complex product.
    double wk1r = w[2];
    x0r = a[8] + a[10];
    x0i = a[9] + a[11];
    x1r = a[8] - a[10];
    x1i = a[9] - a[11];
    x2r = a[12] + a[14];
    x2i = a[13] + a[15];
    x3r = a[12] - a[14];
    x3i = a[13] - a[15];
    a[8] = x0r + x2r;
    a[9] = x0i + x2i;
    a[12] = x2i - x0i;
    a[13] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[10] = wk1r * (x0r - x0i);
    a[11] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[14] = wk1r * (x0i - x0r);
    a[15] = wk1r * (x0i + x0r);

    int k1 = 0;
    for (int j = 16; j < n; j += 16)
    {
        k1 += 2;
        const int k2 = 2 * k1;
        const double wk2r = w[k1];
        const double wk2i = w[k1 + 1];
        wk1r = w[k2];
        double wk1i = w[k2 + 1];
        // The third-power twiddle comes from the first and second ones: cos 3t = cos t - 2 sin 2t
        // sin t, and likewise for the sine. This avoids a table entry of its own.
        double wk3r = wk1r - 2 * wk2i * wk1i;
        double wk3i = 2 * wk2i * wk1r - wk1i;
        x0r = a[j] + a[j + 2];
        x0i = a[j + 1] + a[j + 3];
        x1r = a[j] - a[j + 2];
        x1i = a[j + 1] - a[j + 3];
        x2r = a[j + 4] + a[j + 6];
        x2i = a[j + 5] + a[j + 7];
        x3r = a[j + 4] - a[j + 6];
        x3i = a[j + 5] - a[j + 7];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 4] = wk2r * x0r - wk2i * x0i;
        a[j + 5] = wk2r * x0i + wk2i * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 2] = wk1r * x0r - wk1i * x0i;
        a[j + 3] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 6] = wk3r * x0r - wk3i * x0i;
        a[j + 7] = wk3r * x0i + wk3i * x0r;

        // The upper half of each 16-double group uses the second twiddle turned a quarter turn
        // (hence -wk2i and wk2r), with the next first-power twiddle taken from w[k2 + 2].
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        x0r = a[j + 8] + a[j + 10];
        x0i = a[j + 9] + a[j + 11];
        x1r = a[j + 8] - a[j + 10];
        x1i = a[j + 9] - a[j + 11];
        x2r = a[j + 12] + a[j + 14];
        x2i = a[j + 13] + a[j + 15];
        x3r = a[j + 12] - a[j + 14];
        x3i = a[j + 13] - a[j + 15];
        a[j + 8] = x0r + x2r;
        a[j + 9] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 12] = -wk2i * x0r - wk2r * x0i;
        a[j + 13] = -wk2i * x0i + wk2r * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 10] = wk1r * x0r - wk1i * x0i;
        a[j + 11] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 14] = wk3r * x0r - wk3i * x0i;
        a[j + 15] = wk3r * x0i + wk3i * x0r;
    }
}

// One middle radix-4 stage with butterflies of span l.
TROV_ALWAYS_INLINE void cftmdl(int n, int l, double* a, const double* w)
{
    const int m = l << 2;
    // The first block of each stage needs no twiddle; the block at offset m uses only the pi/4
    // rotation.
    for (int j = 0; j < l; j += 2)
    {
        const int j1 = j + l;
        const int j2 = j1 + l;
        const int j3 = j2 + l;
        const double x0r = a[j] + a[j1];
        const double x0i = a[j + 1] + a[j1 + 1];
        const double x1r = a[j] - a[j1];
        const double x1i = a[j + 1] - a[j1 + 1];
        const double x2r = a[j2] + a[j3];
        const double x2i = a[j2 + 1] + a[j3 + 1];
        const double x3r = a[j2] - a[j3];
        const double x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x0r - x2r;
        a[j2 + 1] = x0i - x2i;
        a[j1] = x1r - x3i;
        a[j1 + 1] = x1i + x3r;
        a[j3] = x1r + x3i;
        a[j3 + 1] = x1i - x3r;
    }

    double wk1r = w[2];
    for (int j = m; j < l + m; j += 2)
    {
        const int j1 = j + l;
        const int j2 = j1 + l;
        const int j3 = j2 + l;
        double x0r = a[j] + a[j1];
        double x0i = a[j + 1] + a[j1 + 1];
        const double x1r = a[j] - a[j1];
        const double x1i = a[j + 1] - a[j1 + 1];
        const double x2r = a[j2] + a[j3];
        const double x2i = a[j2 + 1] + a[j3 + 1];
        const double x3r = a[j2] - a[j3];
        const double x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x2i - x0i;
        a[j2 + 1] = x0r - x2r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j1] = wk1r * (x0r - x0i);
        a[j1 + 1] = wk1r * (x0r + x0i);
        x0r = x3i + x1r;
        x0i = x3r - x1i;
        a[j3] = wk1r * (x0i - x0r);
        a[j3 + 1] = wk1r * (x0i + x0r);
    }

    int k1 = 0;
    const int m2 = 2 * m;
    // Each further block of 2m doubles takes its twiddles from the table in bit-reversed order,
    // which is why k1 simply steps by 2.
    for (int k = m2; k < n; k += m2)
    {
        k1 += 2;
        const int k2 = 2 * k1;
        const double wk2r = w[k1];
        const double wk2i = w[k1 + 1];
        wk1r = w[k2];
        double wk1i = w[k2 + 1];
        double wk3r = wk1r - 2 * wk2i * wk1i;
        double wk3i = 2 * wk2i * wk1r - wk1i;
        for (int j = k; j < l + k; j += 2)
        {
            const int j1 = j + l;
            const int j2 = j1 + l;
            const int j3 = j2 + l;
            double x0r = a[j] + a[j1];
            double x0i = a[j + 1] + a[j1 + 1];
            const double x1r = a[j] - a[j1];
            const double x1i = a[j + 1] - a[j1 + 1];
            const double x2r = a[j2] + a[j3];
            const double x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3];
            const double x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = wk2r * x0r - wk2i * x0i;
            a[j2 + 1] = wk2r * x0i + wk2i * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }

        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        for (int j = k + m; j < l + (k + m); j += 2)
        {
            const int j1 = j + l;
            const int j2 = j1 + l;
            const int j3 = j2 + l;
            double x0r = a[j] + a[j1];
            double x0i = a[j + 1] + a[j1 + 1];
            const double x1r = a[j] - a[j1];
            const double x1i = a[j + 1] - a[j1 + 1];
            const double x2r = a[j2] + a[j3];
            const double x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3];
            const double x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = -wk2i * x0r - wk2r * x0i;
            a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
    }
}

// Runs the stages before the last one; returns the span l of the last stage.
TROV_ALWAYS_INLINE int cftStages(int n, double* a, const double* w)
{
    // Example: n = 32 runs cft1st() only and returns 8, so the last stage is radix 4 (8 * 4 ==
    // 32). n = 64 also runs cftmdl() with l = 8 and returns 32, so the last stage is radix 2 (128
    // != 64). Sizes up to 8 skip straight to l = 2.
    int l = 2;
    if (n > 8)
    {
        cft1st(n, a, w);
        l = 8;
        while ((l << 2) < n)
        {
            cftmdl(n, l, a, w);
            l <<= 2;
        }
    }
    return l;
}

// Complex forward transform (exp(+i...)) of n/2 values, input in bit-reversed order.
TROV_ALWAYS_INLINE void cftfsub(int n, double* a, const double* w)
{
    const int l = cftStages(n, a, w);
    // A radix-4 last stage when 4l equals n; otherwise one radix-2 stage of span l finishes the
    // transform.
    if ((l << 2) == n)
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const int j2 = j1 + l;
            const int j3 = j2 + l;
            const double x0r = a[j] + a[j1];
            const double x0i = a[j + 1] + a[j1 + 1];
            const double x1r = a[j] - a[j1];
            const double x1i = a[j + 1] - a[j1 + 1];
            const double x2r = a[j2] + a[j3];
            const double x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3];
            const double x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i - x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i + x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i - x3r;
        }
    }
    else
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const double x0r = a[j] - a[j1];
            const double x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// The same stages, with a last stage that conjugates its results: applied to conjugated,
// bit-reversed data this is the backward complex transform.
TROV_ALWAYS_INLINE void cftbsub(int n, double* a, const double* w)
{
    const int l = cftStages(n, a, w);
    if ((l << 2) == n)
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const int j2 = j1 + l;
            const int j3 = j2 + l;
            const double x0r = a[j] + a[j1];
            // The imaginary inputs are negated and the outputs recombined with the signs flipped,
            // which conjugates the results of this last stage.
            const double x0i = -a[j + 1] - a[j1 + 1];
            const double x1r = a[j] - a[j1];
            const double x1i = -a[j + 1] + a[j1 + 1];
            const double x2r = a[j2] + a[j3];
            const double x2i = a[j2 + 1] + a[j3 + 1];
            const double x3r = a[j2] - a[j3];
            const double x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i - x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i + x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i - x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i + x3r;
        }
    }
    else
    {
        for (int j = 0; j < l; j += 2)
        {
            const int j1 = j + l;
            const double x0r = a[j] - a[j1];
            const double x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// Turns the complex transform of the even/odd pairs into the real transform's bins.
TROV_ALWAYS_INLINE void rftfsub(int n, double* a, int nc, const double* c)
{
    // m = n/2 and nc = n/4, so ks is 1 and kk walks the cosine table one entry per bin. Bin j is
    // combined with its mirror k = n - j, so each pass settles two bins. The DC/Nyquist pair and
    // bin m/2 are handled outside this loop.
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2)
    {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr - wki * xi;
        const double yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// The inverse of rftfsub, leaving the conjugated half-size spectrum for cftbsub.
TROV_ALWAYS_INLINE void rftbsub(int n, double* a, int nc, const double* c)
{
    // a[1] and the middle bin a[m + 1] are conjugated outside the loop, because the loop stops
    // before j = m and never reaches them.
    a[1] = -a[1];
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;
    for (int j = 2; j < m; j += 2)
    {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        const double yr = wkr * xr + wki * xi;
        const double yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

// The real transform in place; the tables must have been made for this n.
TROV_ALWAYS_INLINE void rdft(int n, int isgn, double* a, int* ip, const double* w)
{
    const int nw = ip[0];
    const int nc = ip[1];
    const double* c = w + nw;
    // Forward order: bit reversal, complex stages, then the real split. The last three lines fold
    // the two real sums into DC = a[0] + a[1] and Nyquist = a[0] - a[1]. For n = 2 only that fold
    // runs.
    if (isgn >= 0)
    {
        if (n > 4)
        {
            bitrv2(n, ip + 2, a);
            cftfsub(n, a, w);
            rftfsub(n, a, nc, c);
        }
        else if (n == 4)
        {
            cftfsub(n, a, w);
        }
        const double xi = a[0] - a[1];
        a[0] += a[1];
        a[1] = xi;
    }
    else
    {
        // The inverse first undoes the DC/Nyquist fold (for n = 2: a[0] becomes (a0 + a1)/2), then
        // reverses the forward steps in the opposite order. For n = 4, the two-point butterfly of
        // cftfsub() serves in both directions.
        a[1] = 0.5 * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4)
        {
            rftbsub(n, a, nc, c);
            bitrv2(n, ip + 2, a);
            cftbsub(n, a, w);
        }
        else if (n == 4)
        {
            cftfsub(n, a, w);
        }
    }
}

bool isPowerOfTwo(std::size_t n)
{
    // n & (n - 1) clears the lowest set bit, so the result is zero only for a single set bit: 8 &
    // 7 == 0, but 12 & 11 == 8.
    return n != 0 && (n & (n - 1)) == 0;
}

} // namespace

void R4Fft::init(std::size_t n)
{
    // Re-initialising to the current size keeps the existing tables and allocates nothing.
    if (n == size)
        return;

    // Sizes the transform cannot take (not a power of two, or below 2) leave it released.
    if (n < 2 || !isPowerOfTwo(n))
        n = 0;

    if (n == 0)
    {
        size = 0;
        workArea.clear();
        trigTables.clear();
        buffer.clear();
        return;
    }

    // Two table sizes plus room for the bit-reversal indices: 34 ints for n = 1024. The n/2
    // doubles of trigTables hold n/4 twiddles followed by n/4 cosines.
    workArea.assign(2 + static_cast<std::size_t>(std::floor(std::sqrt(static_cast<double>(n)))), 0);
    trigTables.assign(n / 2, 0.0);
    buffer.assign(n, 0.0);
    size = n;

    // makect() must follow makewt(), because makewt() writes ip[1] = 1 and makect() replaces it
    // with the cosine table's size.
    const int quarter = static_cast<int>(n / 4);
    makewt(quarter, workArea.data(), trigTables.data());
    makect(quarter, workArea.data(), trigTables.data() + quarter);
}

namespace
{
// The transforms with their conversions, compiled for any x86-64 and, where the processor
// has it, for AVX2; the same double-precision steps either way.
TROV_ALWAYS_INLINE void forwardTransform(std::size_t size, double* buffer, int* ip, const double* w,
                                         const float* data, float* re, float* im)
{
    // The transform runs in double precision on the object's buffer. The caller's data is only
    // read, and re and im must each hold size/2 + 1 values.
    for (std::size_t j = 0; j < size; ++j)
        buffer[j] = data[j];

    rdft(static_cast<int>(size), 1, buffer, ip, w);

    const std::size_t half = size / 2;
    for (std::size_t k = 0; k < half; ++k)
    {
        re[k] = static_cast<float>(buffer[2 * k]);
        // Negating the packed sine sums gives the imaginary parts of the exp(-i...) transform.
        im[k] = static_cast<float>(-buffer[2 * k + 1]);
    }
    // The packed layout keeps the Nyquist bin where the DC bin's imaginary part would be.
    re[half] = static_cast<float>(buffer[1]);
    // im[0] is cleared after the loop because the loop wrote the Nyquist bin into it from
    // buffer[1]. The DC and Nyquist bins of a real signal have no imaginary part.
    im[0] = 0.0f;
    im[half] = 0.0f;
}

TROV_ALWAYS_INLINE void inverseTransform(std::size_t size, double* buffer, int* ip, const double* w,
                                         float* data, const float* re, const float* im)
{
    const std::size_t half = size / 2;
    for (std::size_t k = 0; k < half; ++k)
    {
        buffer[2 * k] = re[k];
        // The loop also writes -im[0] into buffer[1], which the next line overwrites with the
        // Nyquist bin; so im[0] and im[half] are never read.
        buffer[2 * k + 1] = -static_cast<double>(im[k]);
    }
    buffer[1] = re[half];

    rdft(static_cast<int>(size), -1, buffer, ip, w);

    // The inverse rdft() returns the signal times n/2. For size 8 the scale is 0.25, so forward
    // then inverse returns the input.
    const double scale = 2.0 / static_cast<double>(size);
    for (std::size_t j = 0; j < size; ++j)
        data[j] = static_cast<float>(buffer[j] * scale);
}

#ifdef TROV_WIDE_TARGET
// Only wrappers: the always-inline body is compiled again here under the wide target attribute.
TROV_WIDE_TARGET void forwardWide(std::size_t size, double* buffer, int* ip, const double* w,
                                  const float* data, float* re, float* im)
{
    forwardTransform(size, buffer, ip, w, data, re, im);
}

TROV_WIDE_TARGET void inverseWide(std::size_t size, double* buffer, int* ip, const double* w,
                                  float* data, const float* re, const float* im)
{
    inverseTransform(size, buffer, ip, w, data, re, im);
}
#endif
} // namespace

void R4Fft::forward(const float* data, float* re, float* im)
{
    // With no usable size (init() never called, or given an unusable n) the outputs are left
    // untouched.
    if (size == 0)
        return;
#ifdef TROV_WIDE_TARGET
    // The wide build is chosen per call from widevectors::inUse(); both paths use the same buffer
    // and tables.
    if (widevectors::inUse())
    {
        forwardWide(size, buffer.data(), workArea.data(), trigTables.data(), data, re, im);
        return;
    }
#endif
    forwardTransform(size, buffer.data(), workArea.data(), trigTables.data(), data, re, im);
}

void R4Fft::inverse(float* data, const float* re, const float* im)
{
    // As in forward(), a released transform leaves data untouched.
    if (size == 0)
        return;
#ifdef TROV_WIDE_TARGET
    if (widevectors::inUse())
    {
        inverseWide(size, buffer.data(), workArea.data(), trigTables.data(), data, re, im);
        return;
    }
#endif
    inverseTransform(size, buffer.data(), workArea.data(), trigTables.data(), data, re, im);
}

} // namespace audiofft
