// The variants for processors without SSE. On 32-bit x86 they run on the x87 unit.
#include <cfloat>
#include <cmath>

#include "npl/vector/vector_routines.h"

namespace {

// The x87 unit keeps results in extended precision until they are stored; storing each one
// as a float rounds it where the SSE variants round. (Rounding the exact result to extended
// precision first never changes the float it finally rounds to, for +, -, *, / and sqrt.)
inline float R(float value)
{
    // With FLT_EVAL_METHOD 0 float expressions are already evaluated in float; otherwise the store
    // through a volatile float forces the value out of the wider register.
    if constexpr (FLT_EVAL_METHOD == 0) {
        return value;
    } else {
        volatile float stored = value;
        return stored;
    }
}

// Negation only flips the sign, which is exact, so nothing is rounded.
void Negate(Vector3* out, const Vector3* a) { *out = { -a->x, -a->y, -a->z }; }

void Add(Vector3* out, const Vector3* a, const Vector3* b)
{
    *out = { R(a->x + b->x), R(a->y + b->y), R(a->z + b->z) };
}

void Subtract(Vector3* out, const Vector3* a, const Vector3* b)
{
    *out = { R(a->x - b->x), R(a->y - b->y), R(a->z - b->z) };
}

void Scale(Vector3* out, const Vector3* a, float factor)
{
    *out = { R(a->x * factor), R(a->y * factor), R(a->z * factor) };
}

void Multiply(Vector3* out, const Vector3* a, const Vector3* b)
{
    *out = { R(a->x * b->x), R(a->y * b->y), R(a->z * b->z) };
}

// Rounds each product, then adds (x + y) + z, the order of the SSE variant's lane sums.
float Dot(const Vector3* a, const Vector3* b) { return R(R(R(a->x * b->x) + R(a->y * b->y)) + R(a->z * b->z)); }

void Cross(Vector3* out, const Vector3* a, const Vector3* b)
{
    *out = {
        R(R(a->y * b->z) - R(a->z * b->y)),
        R(R(a->z * b->x) - R(a->x * b->z)),
        R(R(a->x * b->y) - R(a->y * b->x)),
    };
}

float LengthSquared(const Vector3* a) { return Dot(a, a); }

// std::sqrt on a float yields a float; R rounds it when evaluation is wider.
float Length(const Vector3* a) { return R(std::sqrt(LengthSquared(a))); }

float Distance(const Vector3* a, const Vector3* b)
{
    Vector3 difference;
    Subtract(&difference, a, b);
    return Length(&difference);
}

// A zero length returns the input unchanged, signed zeros included, instead of dividing. Otherwise
// the reciprocal is rounded and then multiplied in, as the SSE variant does.
void Normalize(Vector3* out, const Vector3* a)
{
    float length = Length(a);
    if (length == 0) {
        *out = *a;
        return;
    }
    Scale(out, a, R(1.0f / length));
}

// Computes b - a first, then times t, then plus a, rounding each step like the SSE variant.
void Lerp(Vector3* out, const Vector3* a, const Vector3* b, float t)
{
    Vector3 step;
    Subtract(&step, b, a);
    *out = { R(a->x + R(step.x * t)), R(a->y + R(step.y * t)), R(a->z + R(step.z * t)) };
}

// The untouched axis is copied rather than passed through arithmetic, so a -0 there stays -0, as
// the SSE variant's mask keeps it.
void RotateX(Vector3* out, const Vector3* a, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    *out = { a->x, R(R(a->y * c) - R(a->z * s)), R(R(a->y * s) + R(a->z * c)) };
}

void RotateY(Vector3* out, const Vector3* a, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    *out = { R(R(a->x * c) + R(a->z * s)), a->y, R(R(a->z * c) - R(a->x * s)) };
}

void RotateZ(Vector3* out, const Vector3* a, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    *out = { R(R(a->x * c) - R(a->y * s)), R(R(a->x * s) + R(a->y * c)), a->z };
}

// With these rows, p * M gives y' = y c - z s and z' = y s + z c, the same as RotateX.
void MatrixRotationX(Matrix4* out, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    *out = { { { 1, 0, 0, 0 }, { 0, c, s, 0 }, { 0, -s, c, 0 }, { 0, 0, 0, 1 } } };
}

void MatrixRotationY(Matrix4* out, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    *out = { { { c, 0, -s, 0 }, { 0, 1, 0, 0 }, { s, 0, c, 0 }, { 0, 0, 0, 1 } } };
}

void MatrixRotationZ(Matrix4* out, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    *out = { { { c, s, 0, 0 }, { -s, c, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } };
}

// Builds into a local first so out may be the same matrix as a.
void MatrixTranspose(Matrix4* out, const Matrix4* a)
{
    Matrix4 result;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            result.m[i][j] = a->m[j][i];
    *out = result;
}

// Each element depends only on the same element of the inputs, so writing out directly works even
// when out is a or b.
void MatrixAdd(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = R(a->m[i][j] + b->m[i][j]);
}

void MatrixSubtract(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = R(a->m[i][j] - b->m[i][j]);
}

void MatrixScale(Matrix4* out, const Matrix4* a, float factor)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = R(a->m[i][j] * factor);
}

// Sums ((a0 b0 + a1 b1) + a2 b2) + a3 b3 in that order, each product rounded, like the SSE
// variant; the local result lets out be a or b.
void MatrixMultiply(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    Matrix4 result;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = R(R(a->m[i][0] * b->m[0][j]) + R(a->m[i][1] * b->m[1][j]));
            sum = R(sum + R(a->m[i][2] * b->m[2][j]));
            result.m[i][j] = R(sum + R(a->m[i][3] * b->m[3][j]));
        }
    }
    *out = result;
}

// Component j of the top three rows weighted by p, in the same order as Dot.
float TransformedComponent(const Vector3* p, const Matrix4* m, int j)
{
    return R(R(R(p->x * m->m[0][j]) + R(p->y * m->m[1][j])) + R(p->z * m->m[2][j]));
}

// The translation row is added last, after the three products, as the SSE variant does.
void TransformPoint(Vector3* out, const Vector3* p, const Matrix4* m)
{
    Vector3 result;
    result.x = R(TransformedComponent(p, m, 0) + m->m[3][0]);
    result.y = R(TransformedComponent(p, m, 1) + m->m[3][1]);
    result.z = R(TransformedComponent(p, m, 2) + m->m[3][2]);
    *out = result;
}

// Row 3 is left out, so a normal ignores the translation.
void TransformNormal(Vector3* out, const Vector3* n, const Matrix4* m)
{
    Vector3 result { TransformedComponent(n, m, 0), TransformedComponent(n, m, 1), TransformedComponent(n, m, 2) };
    *out = result;
}

// Positional initialization: entries must follow the member order of VectorRoutines.
constexpr VectorRoutines kPlain {
    Negate,
    Add,
    Subtract,
    Scale,
    Multiply,
    Dot,
    Cross,
    LengthSquared,
    Length,
    Distance,
    Normalize,
    Lerp,
    RotateX,
    RotateY,
    RotateZ,
    MatrixIdentity,
    MatrixTranslation,
    MatrixRotationX,
    MatrixRotationY,
    MatrixRotationZ,
    MatrixTranspose,
    MatrixAdd,
    MatrixSubtract,
    MatrixScale,
    MatrixMultiply,
    TransformPoint,
    TransformNormal,
};

} // namespace

// Only constants are stored, so one version serves both tables.
void MatrixIdentity(Matrix4* out) { *out = { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } }; }

void MatrixTranslation(Matrix4* out, const Vector3* offset)
{
    *out = { { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { offset->x, offset->y, offset->z, 1 } } };
}

// Both variants take their sine and cosine here, so their rotations start from the same rounded
// values.
void SineCosine(float radians, float* sine, float* cosine)
{
    *sine = R(std::sin(radians));
    *cosine = R(std::cos(radians));
}

const VectorRoutines& PlainVectorRoutines() { return kPlain; }
