// The SSE variants. Only SSE (not SSE2) instructions, and every arithmetic step is an SSE
// instruction on single-precision lanes: on 32-bit x86 this file is compiled with SSE enabled
// while plain float arithmetic would still go to the x87 unit.
#include <xmmintrin.h>

#include "npl/vector/vector_routines.h"

namespace {

__m128 Load(const Vector3* a) { return _mm_set_ps(0.0f, a->z, a->y, a->x); }

void Store(Vector3* out, __m128 value)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, value);
    *out = { lanes[0], lanes[1], lanes[2] };
}

__m128 Row(const Matrix4* m, int i) { return _mm_loadu_ps(m->m[i]); }

__m128 Broadcast(float value) { return _mm_set1_ps(value); }

float Lane0(__m128 value) { return _mm_cvtss_f32(value); }

template <int Lane> __m128 MoveToLane0(__m128 value)
{
    return _mm_shuffle_ps(value, value, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

// Made where it is used, never as a constant at namespace scope: the compiler would set such a
// constant with SSE instructions when the program starts, which ends a program on a processor
// without SSE before detection has chosen the plain routines.
__m128 SignBits() { return _mm_set1_ps(-0.0f); }

// (x0 + x1) + x2 of one vector's lanes, in that order.
__m128 SumOfThreeLanes(__m128 value)
{
    return _mm_add_ss(_mm_add_ss(value, MoveToLane0<1>(value)), MoveToLane0<2>(value));
}

void Negate(Vector3* out, const Vector3* a) { Store(out, _mm_xor_ps(Load(a), SignBits())); }

void Add(Vector3* out, const Vector3* a, const Vector3* b) { Store(out, _mm_add_ps(Load(a), Load(b))); }

void Subtract(Vector3* out, const Vector3* a, const Vector3* b) { Store(out, _mm_sub_ps(Load(a), Load(b))); }

void Scale(Vector3* out, const Vector3* a, float factor) { Store(out, _mm_mul_ps(Load(a), Broadcast(factor))); }

void Multiply(Vector3* out, const Vector3* a, const Vector3* b) { Store(out, _mm_mul_ps(Load(a), Load(b))); }

__m128 DotLane0(__m128 a, __m128 b) { return SumOfThreeLanes(_mm_mul_ps(a, b)); }

float Dot(const Vector3* a, const Vector3* b) { return Lane0(DotLane0(Load(a), Load(b))); }

void Cross(Vector3* out, const Vector3* a, const Vector3* b)
{
    __m128 va = Load(a);
    __m128 vb = Load(b);
    __m128 aYzx = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 0, 2, 1));
    __m128 bZxy = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 aZxy = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 1, 0, 2));
    __m128 bYzx = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 0, 2, 1));
    Store(out, _mm_sub_ps(_mm_mul_ps(aYzx, bZxy), _mm_mul_ps(aZxy, bYzx)));
}

float LengthSquared(const Vector3* a) { return Dot(a, a); }

__m128 LengthLane0(__m128 a) { return _mm_sqrt_ss(DotLane0(a, a)); }

float Length(const Vector3* a) { return Lane0(LengthLane0(Load(a))); }

float Distance(const Vector3* a, const Vector3* b) { return Lane0(LengthLane0(_mm_sub_ps(Load(a), Load(b)))); }

void Normalize(Vector3* out, const Vector3* a)
{
    __m128 va = Load(a);
    __m128 length = LengthLane0(va);
    if (Lane0(length) == 0) {
        *out = *a;
        return;
    }
    __m128 inverse = _mm_div_ss(_mm_set_ss(1.0f), length);
    Store(out, _mm_mul_ps(va, _mm_shuffle_ps(inverse, inverse, 0)));
}

void Lerp(Vector3* out, const Vector3* a, const Vector3* b, float t)
{
    __m128 va = Load(a);
    Store(out, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(Load(b), va), Broadcast(t))));
}

// The two rotated lanes first * c and second * s combined, the third lane kept as it was: a
// sum with a zero lane would turn -0 into +0.
void Rotate(Vector3* out, const Vector3* a, __m128 products, __m128 others, __m128 keepMask)
{
    __m128 rotated = _mm_add_ps(products, others);
    Store(out, _mm_or_ps(_mm_andnot_ps(keepMask, rotated), _mm_and_ps(keepMask, Load(a))));
}

__m128 LaneMask(int lane)
{
    alignas(16) unsigned int bits[4] = {};
    bits[lane] = 0xFFFFFFFF;
    return _mm_load_ps(reinterpret_cast<const float*>(bits));
}

void RotateX(Vector3* out, const Vector3* a, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    // y' = y c - z s, z' = y s + z c
    __m128 products = _mm_mul_ps(_mm_set_ps(0, a->y, a->y, 0), _mm_set_ps(0, s, c, 0));
    __m128 others = _mm_mul_ps(_mm_set_ps(0, a->z, a->z, 0), _mm_set_ps(0, c, -s, 0));
    Rotate(out, a, products, others, LaneMask(0));
}

void RotateY(Vector3* out, const Vector3* a, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    // x' = x c + z s, z' = z c - x s
    __m128 products = _mm_mul_ps(_mm_set_ps(0, a->z, 0, a->x), _mm_set_ps(0, c, 0, c));
    __m128 others = _mm_mul_ps(_mm_set_ps(0, a->x, 0, a->z), _mm_set_ps(0, -s, 0, s));
    Rotate(out, a, products, others, LaneMask(1));
}

void RotateZ(Vector3* out, const Vector3* a, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    // x' = x c - y s, y' = x s + y c
    __m128 products = _mm_mul_ps(_mm_set_ps(0, 0, a->x, a->x), _mm_set_ps(0, 0, s, c));
    __m128 others = _mm_mul_ps(_mm_set_ps(0, 0, a->y, a->y), _mm_set_ps(0, 0, c, -s));
    Rotate(out, a, products, others, LaneMask(2));
}

void StoreRows(Matrix4* out, __m128 r0, __m128 r1, __m128 r2, __m128 r3)
{
    _mm_storeu_ps(out->m[0], r0);
    _mm_storeu_ps(out->m[1], r1);
    _mm_storeu_ps(out->m[2], r2);
    _mm_storeu_ps(out->m[3], r3);
}

float Negated(float value) { return Lane0(_mm_xor_ps(_mm_set_ss(value), SignBits())); }

void MatrixRotationX(Matrix4* out, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    StoreRows(
        out, _mm_set_ps(0, 0, 0, 1), _mm_set_ps(0, s, c, 0), _mm_set_ps(0, c, Negated(s), 0), _mm_set_ps(1, 0, 0, 0));
}

void MatrixRotationY(Matrix4* out, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    StoreRows(
        out, _mm_set_ps(0, Negated(s), 0, c), _mm_set_ps(0, 0, 1, 0), _mm_set_ps(0, c, 0, s), _mm_set_ps(1, 0, 0, 0));
}

void MatrixRotationZ(Matrix4* out, float radians)
{
    float s, c;
    SineCosine(radians, &s, &c);
    StoreRows(
        out, _mm_set_ps(0, 0, s, c), _mm_set_ps(0, 0, c, Negated(s)), _mm_set_ps(0, 1, 0, 0), _mm_set_ps(1, 0, 0, 0));
}

void MatrixTranspose(Matrix4* out, const Matrix4* a)
{
    __m128 r0 = Row(a, 0), r1 = Row(a, 1), r2 = Row(a, 2), r3 = Row(a, 3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    StoreRows(out, r0, r1, r2, r3);
}

void MatrixAdd(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    for (int i = 0; i < 4; ++i)
        _mm_storeu_ps(out->m[i], _mm_add_ps(Row(a, i), Row(b, i)));
}

void MatrixSubtract(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    for (int i = 0; i < 4; ++i)
        _mm_storeu_ps(out->m[i], _mm_sub_ps(Row(a, i), Row(b, i)));
}

void MatrixScale(Matrix4* out, const Matrix4* a, float factor)
{
    __m128 f = Broadcast(factor);
    for (int i = 0; i < 4; ++i)
        _mm_storeu_ps(out->m[i], _mm_mul_ps(Row(a, i), f));
}

// ((x b0 + y b1) + z b2), lane by lane over the rows of b.
__m128 CombineRows(float x, float y, float z, const Matrix4* b)
{
    __m128 sum = _mm_add_ps(_mm_mul_ps(Broadcast(x), Row(b, 0)), _mm_mul_ps(Broadcast(y), Row(b, 1)));
    return _mm_add_ps(sum, _mm_mul_ps(Broadcast(z), Row(b, 2)));
}

void MatrixMultiply(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    __m128 rows[4];
    for (int i = 0; i < 4; ++i) {
        __m128 sum = CombineRows(a->m[i][0], a->m[i][1], a->m[i][2], b);
        rows[i] = _mm_add_ps(sum, _mm_mul_ps(Broadcast(a->m[i][3]), Row(b, 3)));
    }
    StoreRows(out, rows[0], rows[1], rows[2], rows[3]);
}

void TransformPoint(Vector3* out, const Vector3* p, const Matrix4* m)
{
    Store(out, _mm_add_ps(CombineRows(p->x, p->y, p->z, m), Row(m, 3)));
}

void TransformNormal(Vector3* out, const Vector3* n, const Matrix4* m) { Store(out, CombineRows(n->x, n->y, n->z, m)); }

// Constant data, like the plain table: a table filled in by code compiled here would be filled
// with SSE moves, and the table must be readable (and selectable) on any processor.
constexpr VectorRoutines kSse {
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

const VectorRoutines& SseVectorRoutines() { return kSse; }
