#pragma once

// The per-bin loops of the analyzer and the detector, four lanes at a time where the machine has
// SSE2 (logarithms eight at a time with AVX2), with SLEEF's vector logarithm. Element-wise results
// equal the plain scalar expressions but for the logarithm's last bit; sums are taken in double,
// except where noted.

#include <cmath>
#include <cstddef>

namespace sorbel::detection::kernels {

// Float logarithms and exponentials. glibc's float functions give the correctly rounded value
// nearly always; mingw-w64's are off in the last bit often enough to move the detector's
// results, so there they come from the double functions, rounded once: the same values.
#ifdef _WIN32
inline float logOf(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
inline float log10Of(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }
inline float expOf(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
#else
inline float logOf(float x) { return std::log(x); }
inline float log10Of(float x) { return std::log10(x); }
inline float expOf(float x) { return std::exp(x); }
#endif

// Sum of the squares, each square exact in double.
double sumOfSquares(const float* x, std::size_t n);

// out[k] = x[k] * w[k].
void multiply(const float* x, const float* w, std::size_t n, float* out);

// m[j] = sqrt(re * re + im * im) * scale for `bins` interleaved (re, im) pairs.
void magnitudes(const float* complexPairs, std::size_t bins, float scale, float* m);

struct PositiveSums {
    std::size_t count = 0;
    double sum = 0.0;
    double logSum = 0.0;
};
// logs[i] = ln(x[i] + offset), with x[i] + offset rounded to float first; and over the entries
// above `floor` (at least offset): how many, their sum and the sum of their own logarithms,
// taken from the same logarithms.
PositiveSums logsAndSumsAbove(const float* x, std::size_t n, float floor, float offset, float* logs);

// Sum of the entries added in index order in float, for a mean that must round as it always has.
float sumInOrder(const float* x, std::size_t n);

// Added in index order in float: a block unlike the profile has a small covariance out of large
// terms and a large distance whose exponential is tiny, so any other rounding would show.
struct SimilaritySums {
    float covariance = 0.0f;
    float variance = 0.0f;
    float distance = 0.0f;
};
// With d = a - mean and e = (logA - logMean) - logB: sum of d * b, of d * d and of e * e.
// scratch holds 3 n floats.
SimilaritySums similaritySums(const float* a, float mean, const float* b, const float* logA, float logMean,
                              const float* logB, std::size_t n, float* scratch);

}  // namespace sorbel::detection::kernels
