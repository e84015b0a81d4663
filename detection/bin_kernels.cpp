/*
 * Spectral helper kernels for the detector: squared sums, element-wise products, bin magnitudes
 * from interleaved complex output, logarithms with sums over entries above a floor, and the sums
 * behind a similarity score. With SSE2 each kernel has a vector version, using SLEEF logarithms
 * when available and AVX2 when the processor reports it. Without SSE2 plain loops take over. Sums
 * use double accumulators where noted, and similarity sums run in index order like the scalar
 * loops.
 */
#include "detection/bin_kernels.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#if defined(SORBEL_HAVE_SLEEF)
#include <sleef.h>
#endif
#endif

namespace sorbel::detection::kernels {

// Unrolled by eight but still adds strictly left to right in float, so the result rounds exactly
// like a plain sequential loop.
float sumInOrder(const float* x, std::size_t n) {
    float s = 0.0f;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s += x[i];
        s += x[i + 1];
        s += x[i + 2];
        s += x[i + 3];
        s += x[i + 4];
        s += x[i + 5];
        s += x[i + 6];
        s += x[i + 7];
    }
    for (; i < n; ++i) s += x[i];
    return s;
}

#if defined(__SSE2__)

namespace {

inline __m128d low(__m128 v) { return _mm_cvtps_pd(v); }
inline __m128d high(__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
// Adds both double pairs and then the two lanes of the result, giving the four-lane total as one
// double.
inline double total(__m128d a, __m128d b) {
    const __m128d s = _mm_add_pd(a, b);
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

}  // namespace

#if defined(SORBEL_HAVE_SLEEF)

inline __m128 logLanes(__m128 v) { return Sleef_logf4_u10(v); }

// The logarithms are most of the work around the transform: eight lanes where the processor has
// them. sleef.h declares its AVX2 entry points only for builds that assume AVX; the target
// attribute (unlike a target pragma) is honoured by both GCC and clang.
#define SORBEL_AVX2 __attribute__((target("avx2,fma")))
extern "C" SORBEL_AVX2 __m256 Sleef_logf8_u10avx2(__m256);

namespace {

// Processes eight lanes per step, and any remaining entries use std::log one at a time.
SORBEL_AVX2 void logsOfSumAvx2(const float* x, std::size_t n, float offset, float* out) {
    const __m256 o = _mm256_set1_ps(offset);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, Sleef_logf8_u10avx2(_mm256_add_ps(_mm256_loadu_ps(x + i), o)));
    for (; i < n; ++i) out[i] = std::log(x[i] + offset);
}

}  // namespace
#undef SORBEL_AVX2

#else

// Without SLEEF each lane takes the C library's logarithm.
inline __m128 logLanes(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    for (float& lane : lanes) lane = logOf(lane);
    return _mm_load_ps(lanes);
}

#endif

namespace {

void logsOfSumSse(const float* x, std::size_t n, float offset, float* out) {
    const __m128 o = _mm_set1_ps(offset);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, logLanes(_mm_add_ps(_mm_loadu_ps(x + i), o)));
    for (; i < n; ++i) out[i] = logOf(x[i] + offset);
}

void logsOfSum(const float* x, std::size_t n, float offset, float* out) {
#if defined(SORBEL_HAVE_SLEEF)
    // The processor check runs once on the first call; later calls reuse the cached answer.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) {
        logsOfSumAvx2(x, n, offset, out);
        return;
    }
#endif
    logsOfSumSse(x, n, offset, out);
}

}  // namespace

// Each float is widened to double before squaring, lanes 0-1 into a and 2-3 into b. Example: x =
// {1, 2, 3, 4} gives a = {1, 4}, b = {9, 16} and a total of 30.
double sumOfSquares(const float* x, std::size_t n) {
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128d l = low(v), h = high(v);
        a = _mm_add_pd(a, _mm_mul_pd(l, l));
        b = _mm_add_pd(b, _mm_mul_pd(h, h));
    }
    double s = total(a, b);
    for (; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s;
}

void multiply(const float* x, const float* w, std::size_t n, float* out) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(w + i)));
    for (; i < n; ++i) out[i] = x[i] * w[i];
}

// c holds bins complex values as interleaved real and imaginary pairs (2 x bins floats). The
// shuffles split four pairs into a real vector and an imaginary vector, and m[j] is the scaled
// modulus.
void magnitudes(const float* c, std::size_t bins, float scale, float* m) {
    const __m128 s = _mm_set1_ps(scale);
    std::size_t j = 0;
    for (; j + 4 <= bins; j += 4) {
        const __m128 a = _mm_loadu_ps(c + 2 * j), b = _mm_loadu_ps(c + 2 * j + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        _mm_storeu_ps(m + j, _mm_mul_ps(_mm_sqrt_ps(power), s));
    }
    for (; j < bins; ++j) m[j] = std::sqrt(c[2 * j] * c[2 * j] + c[2 * j + 1] * c[2 * j + 1]) * scale;
}

// logs receives ln(x + offset) for all n entries. count, sum and logSum cover only entries
// strictly above floor, with each sum accumulated in double.
PositiveSums logsAndSumsAbove(const float* x, std::size_t n, float floor, float offset, float* logs) {
    // ln(x) = ln(x + offset) - offset / x to well below float resolution once x is 1e4 times the
    // offset; smaller entries get a logarithm of their own.
    const __m128 f = _mm_set1_ps(floor), o = _mm_set1_ps(offset), exactBelow = _mm_set1_ps(offset * 1e4f);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), l0 = _mm_setzero_pd(), l1 = _mm_setzero_pd();
    // Indexed by the four-bit lane mask, it gives the number of kept lanes to add to count.
    static constexpr std::uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    logsOfSum(x, n, offset, logs);
    PositiveSums out;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128 lg = _mm_loadu_ps(logs + i);
        const __m128 keep = _mm_cmpgt_ps(v, f);
        const int bits = _mm_movemask_ps(keep);
        // A group with no entry above the floor adds nothing, but its logs were already written.
        if (bits == 0) continue;
        out.count += kBits[bits];
        __m128 own;
        // If any kept lane is under 1e4 x offset, the whole group takes exact logarithms.
        // Otherwise the shifted logarithms are corrected by offset / x, which saves a second
        // logarithm pass.
        if (_mm_movemask_ps(_mm_and_ps(keep, _mm_cmplt_ps(v, exactBelow))) != 0)
            own = logLanes(v);
        else
            own = _mm_sub_ps(lg, _mm_div_ps(o, v));
        // Masking zeroes the lanes at or below the floor so they add nothing to the sums.
        const __m128 kept = _mm_and_ps(v, keep);
        own = _mm_and_ps(own, keep);
        s0 = _mm_add_pd(s0, low(kept));
        s1 = _mm_add_pd(s1, high(kept));
        l0 = _mm_add_pd(l0, low(own));
        l1 = _mm_add_pd(l1, high(own));
    }
    out.sum = total(s0, s1);
    out.logSum = total(l0, l1);
    // Up to three trailing entries take the scalar path after the vector totals are formed.
    for (; i < n; ++i) {
        if (x[i] > floor) {
            ++out.count;
            out.sum += x[i];
            out.logSum += static_cast<double>(logOf(x[i]));
        }
    }
    return out;
}

// scratch must hold 3 x n floats for products, squares and squared log distances. Each sum is the
// centred a against b, the centred a squared, and the squared gap between centred logA and logB.
SimilaritySums similaritySums(const float* a, float mean, const float* b, const float* logA, float logMean,
                              const float* logB, std::size_t n, float* scratch) {
    const __m128 m = _mm_set1_ps(mean), lm = _mm_set1_ps(logMean);
    float* products = scratch;
    float* squares = scratch + n;
    float* distances = scratch + 2 * n;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + i), m);
        _mm_storeu_ps(products + i, _mm_mul_ps(d, _mm_loadu_ps(b + i)));
        _mm_storeu_ps(squares + i, _mm_mul_ps(d, d));
        const __m128 e = _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(logA + i), lm), _mm_loadu_ps(logB + i));
        _mm_storeu_ps(distances + i, _mm_mul_ps(e, e));
    }
    for (; i < n; ++i) {
        const float d = a[i] - mean;
        products[i] = d * b[i];
        squares[i] = d * d;
        const float e = (logA[i] - logMean) - logB[i];
        distances[i] = e * e;
    }
    // Summing the stored terms in index order keeps the float rounding of the scalar loop below,
    // so vector and plain builds agree.
    return {sumInOrder(products, n), sumInOrder(squares, n), sumInOrder(distances, n)};
}

#else

double sumOfSquares(const float* x, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s;
}

void multiply(const float* x, const float* w, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = x[i] * w[i];
}

void magnitudes(const float* c, std::size_t bins, float scale, float* m) {
    for (std::size_t j = 0; j < bins; ++j) m[j] = std::sqrt(c[2 * j] * c[2 * j] + c[2 * j + 1] * c[2 * j + 1]) * scale;
}

// Here logSum takes double-precision logarithms of each kept entry.
PositiveSums logsAndSumsAbove(const float* x, std::size_t n, float floor, float offset, float* logs) {
    PositiveSums out;
    for (std::size_t i = 0; i < n; ++i) {
        logs[i] = logOf(x[i] + offset);
        if (x[i] > floor) {
            ++out.count;
            out.sum += x[i];
            out.logSum += std::log(static_cast<double>(x[i]));
        }
    }
    return out;
}

SimilaritySums similaritySums(const float* a, float mean, const float* b, const float* logA, float logMean,
                              const float* logB, std::size_t n, float*) {
    SimilaritySums out;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = a[i] - mean;
        out.covariance += d * b[i];
        out.variance += d * d;
        const float e = (logA[i] - logMean) - logB[i];
        out.distance += e * e;
    }
    return out;
}

#endif

}  // namespace sorbel::detection::kernels
