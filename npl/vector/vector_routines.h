// Single-precision 3-D vector and matrix routines of the image and vector module, reached
// through a table that follows the enabled processor types. The SSE and the plain variants
// give bit-identical results for every input without NaNs: both perform the same single-
// precision operations in the same order and round each result to single precision (no fused
// multiply-add, no extended precision kept between operations).
#pragma once

#include <cstdint>

struct Vector3 {
    float x, y, z;
};

/// Row-vector convention: a point p maps to p * M, the translation sits in row 3.
struct Matrix4 {
    float m[4][4];
};

/// Every output may be the same object as one of the inputs.
struct VectorRoutines {
    void (*negate)(Vector3* out, const Vector3* a);
    void (*add)(Vector3* out, const Vector3* a, const Vector3* b);
    void (*subtract)(Vector3* out, const Vector3* a, const Vector3* b);
    void (*scale)(Vector3* out, const Vector3* a, float factor);
    void (*multiply)(Vector3* out, const Vector3* a, const Vector3* b); ///< component by component
    float (*dot)(const Vector3* a, const Vector3* b); ///< (ax bx + ay by) + az bz
    void (*cross)(Vector3* out, const Vector3* a, const Vector3* b);
    float (*lengthSquared)(const Vector3* a);
    float (*length)(const Vector3* a);
    float (*distance)(const Vector3* a, const Vector3* b);
    void (*normalize)(Vector3* out, const Vector3* a); ///< a * (1 / length); a zero vector stays zero
    void (*lerp)(Vector3* out, const Vector3* a, const Vector3* b, float t); ///< a + (b - a) t
    void (*rotateX)(Vector3* out, const Vector3* a, float radians);
    void (*rotateY)(Vector3* out, const Vector3* a, float radians);
    void (*rotateZ)(Vector3* out, const Vector3* a, float radians);
    void (*matrixIdentity)(Matrix4* out); ///< one version only
    void (*matrixTranslation)(Matrix4* out, const Vector3* offset); ///< one version only
    void (*matrixRotationX)(Matrix4* out, float radians);
    void (*matrixRotationY)(Matrix4* out, float radians);
    void (*matrixRotationZ)(Matrix4* out, float radians);
    void (*matrixTranspose)(Matrix4* out, const Matrix4* a);
    void (*matrixAdd)(Matrix4* out, const Matrix4* a, const Matrix4* b);
    void (*matrixSubtract)(Matrix4* out, const Matrix4* a, const Matrix4* b);
    void (*matrixScale)(Matrix4* out, const Matrix4* a, float factor);
    void (*matrixMultiply)(Matrix4* out, const Matrix4* a, const Matrix4* b); ///< a * b
    void (*transformPoint)(Vector3* out, const Vector3* p, const Matrix4* m); ///< (p, 1) * m
    void (*transformNormal)(Vector3* out, const Vector3* n, const Matrix4* m); ///< (n, 0) * m
};

inline constexpr int kVectorRoutineCount = sizeof(VectorRoutines) / sizeof(void (*)());

/// The table as last selected; the plain variants until the first selection.
[[nodiscard]] const VectorRoutines& GetVectorRoutines();

/// Takes the SSE variants when `enabledTypes` holds ProcessorSSE, the plain ones otherwise.
void SelectVectorRoutines(std::uint32_t enabledTypes);

/// The two variant sets themselves (for comparison).
[[nodiscard]] const VectorRoutines& PlainVectorRoutines();
[[nodiscard]] const VectorRoutines& SseVectorRoutines();

/// The two routines without arithmetic, one version in both tables.
void MatrixIdentity(Matrix4* out);
void MatrixTranslation(Matrix4* out, const Vector3* offset);

/// Sine and cosine of an angle, shared by both variants so that both start from the same values.
void SineCosine(float radians, float* sine, float* cosine);
