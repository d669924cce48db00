/*
 * Tests the two tables of vector and matrix routines, a plain one and an SSE one, each a struct of
 * function pointers. The first test draws 3000 input sets from a fixed generator and requires both
 * tables to give byte-identical results for every routine, in-place calls included. The second
 * counts the entries that differ between the tables and checks which table the library hands out
 * as processor types are enabled and disabled. The third checks known results on simple inputs.
 * SSE variants are called only when the compiler's processor query reports SSE.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "npl/base/processor.h"
#include "npl/runtime/library.h"
#include "npl/vector/vector_routines.h"

namespace {

// Floats of every magnitude, sign and class but NaN: a fixed generator, so that a failure is
// reproducible, and a few values of their own (zeros, the largest and smallest ones).
class FloatSource {
public:
    // The special values come first, in order. After them each call steps a 64-bit linear
    // congruential state and takes its top 32 bits as a float's bit pattern.
    float Next()
    {
        if (special_ < sizeof kSpecial / sizeof kSpecial[0])
            return kSpecial[special_++];
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The mask keeps sign and mantissa and sets the biased exponent to 100 + 0..55, so three
        // draws in four lie between 2^-27 and just under 2^29. The fourth keeps its raw bits,
        // denormals and infinities included.
        auto bits = static_cast<std::uint32_t>(state_ >> 32);
        // Mostly moderate exponents, where sums and products stay finite and rounding shows.
        if ((bits & 3) != 0)
            bits = (bits & 0x807FFFFF) | ((100 + (bits >> 24) % 56) << 23);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // A pattern that decodes as NaN is replaced by 1.5, so no NaN is ever drawn.
        return std::isnan(value) ? 1.5f : value;
    }
    // A braced list evaluates its draws left to right, so equal sources fill x, y and z alike.
    Vector3 NextVector() { return { Next(), Next(), Next() }; }
    Matrix4 NextMatrix()
    {
        Matrix4 m;
        for (auto& row : m.m)
            for (float& value : row)
                value = Next();
        return m;
    }

private:
    static constexpr float kSpecial[]
        = { 0.0f, -0.0f, 1.0f, -1.0f, 3.4028235e38f, 1.17549435e-38f, 1.4e-45f, INFINITY, 0.1f, 1e-20f };
    // The starting state is fixed, so every run draws the same sequence.
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
    unsigned special_ = 0;
};

// Read by the compiler's own processor query, not by the library's detection under test. The
// 32-bit build also runs on an emulated processor without SSE, where only the plain variants
// can run.
bool ProcessorHasSse() { return __builtin_cpu_supports("sse"); }

// Compares bytes rather than values, so -0 and +0 count as different, and a NaN result can still
// equal itself.
template <typename T> bool SameBits(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// Runs one routine of both variants on the same inputs and compares the bytes of the results.
template <typename Call> void ExpectIdentical(const char* name, Call call)
{
    FloatSource source;
    for (int i = 0; i < 3000; ++i) {
        // The plain call reads a copy of the source and the SSE call the source itself, so both
        // see the same inputs and the source advances by one set per iteration.
        FloatSource inputs = source;
        auto plain = call(PlainVectorRoutines(), inputs);
        auto sse = call(SseVectorRoutines(), source);
        // ASSERT stops at the first differing set, and its index tells which one it was.
        ASSERT_TRUE(SameBits(plain, sse)) << name << ", input set " << i;
    }
}

TEST(VectorRoutines, BothVariantsGiveTheSameBits)
{
    if (!ProcessorHasSse())
        GTEST_SKIP() << "the processor has no SSE: the SSE variants cannot run on it (the run on an SSE processor "
                        "compares them)";
    using R = const VectorRoutines&;
    using S = FloatSource&;
    // Each adapter takes a pointer to one of the table's function-pointer fields and returns a
    // call that draws its inputs from the source and returns a bytewise-comparable result.
    auto vectorOfVector = [](void (*VectorRoutines::*routine)(Vector3*, const Vector3*)) {
        return [routine](R r, S s) {
            Vector3 a = s.NextVector(), out;
            (r.*routine)(&out, &a);
            return out;
        };
    };
    auto vectorOfTwo = [](void (*VectorRoutines::*routine)(Vector3*, const Vector3*, const Vector3*)) {
        return [routine](R r, S s) {
            Vector3 a = s.NextVector(), b = s.NextVector(), out;
            (r.*routine)(&out, &a, &b);
            (r.*routine)(&a, &a, &b); // in place
            // The pair carries both results, so the in-place result is compared between the
            // variants too.
            return std::make_pair(out, a);
        };
    };
    auto numberOfTwo = [](float (*VectorRoutines::*routine)(const Vector3*, const Vector3*)) {
        return [routine](R r, S s) {
            Vector3 a = s.NextVector(), b = s.NextVector();
            return (r.*routine)(&a, &b);
        };
    };
    auto vectorOfAngle = [](void (*VectorRoutines::*routine)(Vector3*, const Vector3*, float)) {
        return [routine](R r, S s) {
            Vector3 a = s.NextVector(), out;
            // fmod keeps the angle within (-10, 10). An infinite draw makes it NaN, hence the 0.5
            // in its place.
            float angle = std::fmod(s.Next(), 10.0f);
            (r.*routine)(&out, &a, std::isfinite(angle) ? angle : 0.5f);
            return out;
        };
    };
    auto matrixOfAngle = [](void (*VectorRoutines::*routine)(Matrix4*, float)) {
        return [routine](R r, S s) {
            Matrix4 out;
            (r.*routine)(&out, std::fmod(s.Next(), 10.0f));
            return out;
        };
    };
    auto matrixOfTwo = [](void (*VectorRoutines::*routine)(Matrix4*, const Matrix4*, const Matrix4*)) {
        return [routine](R r, S s) {
            Matrix4 a = s.NextMatrix(), b = s.NextMatrix(), out;
            (r.*routine)(&out, &a, &b);
            (r.*routine)(&b, &a, &b); // in place
            return std::make_pair(out, b);
        };
    };
    auto vectorByMatrix = [](void (*VectorRoutines::*routine)(Vector3*, const Vector3*, const Matrix4*)) {
        return [routine](R r, S s) {
            Vector3 p = s.NextVector(), out;
            Matrix4 m = s.NextMatrix();
            (r.*routine)(&out, &p, &m);
            return out;
        };
    };

    ExpectIdentical("negate", vectorOfVector(&VectorRoutines::negate));
    ExpectIdentical("add", vectorOfTwo(&VectorRoutines::add));
    ExpectIdentical("subtract", vectorOfTwo(&VectorRoutines::subtract));
    ExpectIdentical("scale", vectorOfAngle(&VectorRoutines::scale));
    ExpectIdentical("multiply", vectorOfTwo(&VectorRoutines::multiply));
    ExpectIdentical("dot", numberOfTwo(&VectorRoutines::dot));
    ExpectIdentical("cross", vectorOfTwo(&VectorRoutines::cross));
    ExpectIdentical("lengthSquared", [](R r, S s) {
        Vector3 a = s.NextVector();
        return r.lengthSquared(&a);
    });
    ExpectIdentical("length", [](R r, S s) {
        Vector3 a = s.NextVector();
        return r.length(&a);
    });
    ExpectIdentical("distance", numberOfTwo(&VectorRoutines::distance));
    ExpectIdentical("normalize", vectorOfVector(&VectorRoutines::normalize));
    // The factor is a raw draw, so it may lie far outside 0..1 or be infinite.
    ExpectIdentical("lerp", [](R r, S s) {
        Vector3 a = s.NextVector(), b = s.NextVector(), out;
        r.lerp(&out, &a, &b, s.Next());
        return out;
    });
    ExpectIdentical("rotateX", vectorOfAngle(&VectorRoutines::rotateX));
    ExpectIdentical("rotateY", vectorOfAngle(&VectorRoutines::rotateY));
    ExpectIdentical("rotateZ", vectorOfAngle(&VectorRoutines::rotateZ));
    ExpectIdentical("matrixRotationX", matrixOfAngle(&VectorRoutines::matrixRotationX));
    ExpectIdentical("matrixRotationY", matrixOfAngle(&VectorRoutines::matrixRotationY));
    ExpectIdentical("matrixRotationZ", matrixOfAngle(&VectorRoutines::matrixRotationZ));
    ExpectIdentical("matrixTranspose", [](R r, S s) {
        Matrix4 a = s.NextMatrix(), out;
        r.matrixTranspose(&out, &a);
        return out;
    });
    ExpectIdentical("matrixAdd", matrixOfTwo(&VectorRoutines::matrixAdd));
    ExpectIdentical("matrixSubtract", matrixOfTwo(&VectorRoutines::matrixSubtract));
    ExpectIdentical("matrixScale", [](R r, S s) {
        Matrix4 a = s.NextMatrix(), out;
        r.matrixScale(&out, &a, s.Next());
        return out;
    });
    ExpectIdentical("matrixMultiply", matrixOfTwo(&VectorRoutines::matrixMultiply));
    ExpectIdentical("transformPoint", vectorByMatrix(&VectorRoutines::transformPoint));
    ExpectIdentical("transformNormal", vectorByMatrix(&VectorRoutines::transformNormal));
}

TEST(VectorRoutines, EnabledTypesChooseTheVariants)
{
    static_assert(kVectorRoutineCount == 27);
    // Reads a table as an array of function pointers, which relies on the table holding nothing
    // else.
    auto entries = [](const VectorRoutines& table) { return reinterpret_cast<void (*const*)()>(&table); };
    int ownSseVersions = 0;
    for (int i = 0; i < kVectorRoutineCount; ++i)
        ownSseVersions += entries(PlainVectorRoutines())[i] != entries(SseVectorRoutines())[i];
    // Only 25 of the 27 entries differ, so two entries point at the same function in both tables.
    EXPECT_EQ(ownSseVersions, 25);

    // The library is initialised before, and closed after, the calls that pick a table.
    vexInitializeLibrary();
    vexEnableProcessorType(ProcessorMMX | ProcessorSSE);
    EXPECT_EQ(&GetVectorRoutines(), &SseVectorRoutines());
    vexDisableProcessorType(ProcessorSSE);
    EXPECT_EQ(&GetVectorRoutines(), &PlainVectorRoutines());
    vexEnableProcessorType(ProcessorSSE2); // SSE2 alone does not choose the SSE variants
    EXPECT_EQ(&GetVectorRoutines(), &PlainVectorRoutines());
    vexEnableProcessorType(0);
    // The expected table comes from the compiler's SSE query, independently of the library's own
    // detection.
    const VectorRoutines& detected = ProcessorHasSse() ? SseVectorRoutines() : PlainVectorRoutines();
    EXPECT_EQ(&GetVectorRoutines(), &detected) << "detected again";
    vexCloseLibrary();
}

TEST(VectorRoutines, ComputeWhatTheirNamesSay)
{
    // The plain table always runs, and the SSE table is added only when the processor has SSE.
    std::vector<const VectorRoutines*> variants { &PlainVectorRoutines() };
    if (ProcessorHasSse())
        variants.push_back(&SseVectorRoutines());
    for (const VectorRoutines* r : variants) {
        Vector3 x { 1, 0, 0 }, y { 0, 1, 0 }, out;
        // x × y is exactly z, so the bytes are compared.
        r->cross(&out, &x, &y);
        EXPECT_TRUE(SameBits(out, Vector3 { 0, 0, 1 }));
        Vector3 v { 3, 4, 12 };
        // 9 + 16 + 144 = 169, whose square root 13 is exact in float.
        EXPECT_EQ(r->length(&v), 13.0f);
        EXPECT_EQ(r->dot(&v, &x), 3.0f);
        // Rotating x by pi/2 about z gives (cos, sin). The cosine of the float nearest pi/2 is
        // tiny but nonzero, hence the tolerance on x, while the sine rounds to exactly 1.
        r->rotateZ(&out, &x, std::numbers::pi_v<float> / 2);
        EXPECT_NEAR(out.x, 0.0f, 1e-7f);
        EXPECT_EQ(out.y, 1.0f);
        Matrix4 rotation, translation, both;
        r->matrixRotationZ(&rotation, std::numbers::pi_v<float> / 2);
        Vector3 offset { 10, 20, 30 };
        r->matrixTranslation(&translation, &offset);
        // The product applies the rotation first: x becomes (0, 1, 0), then (10, 21, 30).
        r->matrixMultiply(&both, &rotation, &translation);
        r->transformPoint(&out, &x, &both); // rotated, then moved
        EXPECT_NEAR(out.x, 10.0f, 1e-6f);
        EXPECT_EQ(out.y, 21.0f);
        EXPECT_EQ(out.z, 30.0f);
        r->transformNormal(&out, &x, &both); // a direction is not moved
        // Translation is ignored, leaving the rotated direction (0, 1, 0).
        EXPECT_NEAR(out.x, 0.0f, 1e-7f);
        EXPECT_EQ(out.y, 1.0f);
        Vector3 zero { 0, 0, 0 };
        // A zero vector must come back as exact zeros, with no NaN from dividing by its length.
        r->normalize(&out, &zero);
        EXPECT_TRUE(SameBits(out, zero));
    }
}

} // namespace
