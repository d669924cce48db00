// Cosine tables of the image module's transforms, filled when the library starts.
#pragma once

#include <cstdint>

struct CosineTables {
    static constexpr int kLargestOrder = 11;

    double quarterPi; ///< cos(pi/4)
    double twiceQuarterPi; ///< 2 cos(pi/4)
    /// Table k (1..11) holds 2^k values, entry i = cos((2i + 1) pi / (4 * 2^k)); index 0 is unused.
    float* halfAngle[kLargestOrder + 1];
    float a[4][4]; ///< cos((2u + 1) v pi / 8), the v = 0 column halved
    float b[4][4]; ///< cos((2v + 1) u pi / 8)
};

/// The tables; all zero until FillCosineTables has run.
[[nodiscard]] const CosineTables& GetCosineTables();

/// Computes every value in double precision and stores it rounded to its table's precision.
void FillCosineTables();
