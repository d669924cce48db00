/*
 * Provides one static store for all half-angle tables and points each table into it during static
 * initialization, so the pointers are usable before FillCosineTables writes the values.
 */
#include "npl/vector/cosine_tables.h"

#include <cmath>
#include <numbers>

namespace {

// 2 + 4 + ... + 2048 values.
constexpr int kHalfAngleValues = (2 << CosineTables::kLargestOrder) - 2;

float halfAngleValues[kHalfAngleValues];

CosineTables MakeEmptyTables()
{
    CosineTables tables {};
    float* next = halfAngleValues;
    for (int order = 1; order <= CosineTables::kLargestOrder; ++order) {
        tables.halfAngle[order] = next;
        // Table k starts after 2 + ... + 2^(k-1) values: table 1 at 0, table 2 at 2, table 3 at 6.
        next += 1 << order;
    }
    return tables;
}

CosineTables tables = MakeEmptyTables();

} // namespace

const CosineTables& GetCosineTables() { return tables; }

void FillCosineTables()
{
    constexpr double pi = std::numbers::pi;
    tables.quarterPi = std::cos(pi / 4);
    tables.twiceQuarterPi = 2 * tables.quarterPi;
    for (int order = 1; order <= CosineTables::kLargestOrder; ++order) {
        int count = 1 << order;
        for (int i = 0; i < count; ++i)
            tables.halfAngle[order][i] = static_cast<float>(std::cos((2 * i + 1) * pi / (4.0 * count)));
    }
    for (int u = 0; u < 4; ++u) {
        for (int v = 0; v < 4; ++v) {
            double a = std::cos((2 * u + 1) * v * pi / 8);
            tables.a[u][v] = static_cast<float>(v == 0 ? a * 0.5 : a);
            tables.b[u][v] = static_cast<float>(std::cos((2 * v + 1) * u * pi / 8));
        }
    }
}
