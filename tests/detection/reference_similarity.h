#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace sorbel::testing {

// The two similarity measures, worked out here in double precision over the shorter length,
// to check the detector's own single-precision figures against.
struct ReferenceSimilarity {
    double correlation = 0;  // Pearson's r, negative counted as none
    double spectral = 0;     // exp(-0.5 x mean squared difference of the mean-removed log spectra)
    double combined() const { return std::sqrt(correlation * spectral); }
};

inline ReferenceSimilarity referenceSimilarity(const std::vector<float>& block, const std::vector<float>& profile) {
    const std::size_t n = std::min(block.size(), profile.size());
    double ma = 0, mb = 0, mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += block[i];
        mb += profile[i];
        mx += std::log(block[i] + 1e-10);
        my += std::log(profile[i] + 1e-10);
    }
    ma /= double(n);
    mb /= double(n);
    mx /= double(n);
    my /= double(n);
    double cov = 0, va = 0, vb = 0, distance = 0;
    for (std::size_t i = 0; i < n; ++i) {
        cov += (block[i] - ma) * (profile[i] - mb);
        va += (block[i] - ma) * (block[i] - ma);
        vb += (profile[i] - mb) * (profile[i] - mb);
        const double d = (std::log(block[i] + 1e-10) - mx) - (std::log(profile[i] + 1e-10) - my);
        distance += d * d;
    }
    ReferenceSimilarity out;
    out.correlation = std::max(0.0, cov / std::sqrt(va * vb));
    out.spectral = std::exp(-0.5 * distance / double(n));
    return out;
}

}  // namespace sorbel::testing
