// Torus knots: a tube swept along a (P, Q) torus knot or a circle, with an
// elliptical, twisting, lumpy cross-section whose radii and lumps follow the
// music, regenerated every active frame and drawn from vertex arrays.
#include "effects/mx_knot.h"

#include <GL/gl.h>

#include <cmath>

#include "gfx/gldriver.h"
#include "math/vector3.h"

namespace {

constexpr const char* kModule = "mx_knot";

constexpr float kTwoPi = 6.28318531f;

// The fraction left after truncating toward zero is compared by magnitude, so -3.0 passes like
// 3.0, while 2.5 leaves 0.5 and fails.
bool whole(float x) { return std::fabs(x - std::trunc(x)) < 0.00001f; }

// `v` scaled to unit length; a zero vector stays as it is.
Vector3 unitOrSame(const Vector3& v) {
    float length = std::sqrt(vecDot(v, v));
    return length > 0.0f ? v * (1.0f / length) : v;
}

// Callers pass their own __LINE__, so the fatal error names the allocation that failed.
template <typename T>
T* allocate(int count, int line) {
    T* array = trackedArray<T>(count, line, kModule);
    if (!array) fatalError(line, kModule, "Null pointer !");
    return array;
}

// Takes the pointer by reference and nulls it, so a second release does nothing and generate() and
// draw() can test positions for a mesh.
template <typename T>
void freeArray(T*& array, int line) {
    if (array) trackedFree(array, line, kModule);
    array = nullptr;
}

Vector3 vertexAt(const float* positions, unsigned int i) {
    const float* p = positions + 4 * i;
    return {p[0], p[1], p[2]};
}

}  // namespace

KnotMesh::~KnotMesh() { release(); }

// Zeroing the filled counts matters as much as freeing: it makes the next generate() refill the
// indices and texture coordinates of the new arrays.
void KnotMesh::release() {
    freeArray(positions, __LINE__);
    freeArray(texCoords, __LINE__);
    freeArray(normals, __LINE__);
    freeArray(indices, __LINE__);
    vertexCount = triangleCount = 0;
    filledSides_ = filledSegments_ = filledRings_ = 0;
}

bool KnotMesh::closed() const { return whole(p) && whole(q); }

// Changes parameters only; the mesh keeps its old shape until generate() runs. With radius1 20,
// radius1Scale 10 and level 0.5 the curve radius becomes 25. The twist swings by twistScale to
// either side of its base value.
void KnotMesh::animate(const KnotAnimation& a, float t, float level) {
    radius1 = level * a.radius1Scale + a.radius1;
    radius2 = level * a.radius2Scale + a.radius2;
    lumpPhase = t * a.rotDelta;
    twist = std::sin(t * a.twistFactor) * a.twistScale + a.twist;
    lumpAmount = level * a.lumpScale + a.lumpFactor;
}

void KnotMesh::generate() {
    // The radius tests are negated comparisons so that a NaN radius is rejected too.
    if (!(radius1 >= 0.0f) || !(radius2 >= 0.0f) || segments < kKnotMinSegments || segments > kKnotMaxSegments ||
        sides < kKnotMinSides || sides > kKnotMaxSides)
        fatalError(__LINE__, kModule, "Bad value !");
    // A closed tube reuses ring 0 as its end, an open one needs an extra ring at u = 2 pi. With
    // 120 segments and 16 sides that is 1920 or 1936 vertices, and 3840 triangles either way.
    const int rings = closed() ? segments : segments + 1;
    const int newVertexCount = sides * rings;
    const int newTriangleCount = 2 * sides * segments;
    if (newVertexCount != vertexCount || newTriangleCount != triangleCount || !positions) {
        release();
        positions = allocate<float>(4 * newVertexCount, __LINE__);
        texCoords = allocate<float>(2 * newVertexCount, __LINE__);
        normals = allocate<float>(4 * newVertexCount, __LINE__);
        indices = allocate<unsigned int>(3 * newTriangleCount, __LINE__);
        vertexCount = newVertexCount;
        triangleCount = newTriangleCount;
    }
    // Equal totals do not mean equal topology: closed tubes of 16 sides by 120 segments and 20 by
    // 96 both have 1920 vertices and 3840 triangles, so the arrays stay but must be refilled.
    if (sides != filledSides_ || segments != filledSegments_ || rings != filledRings_) fillTopology(rings);

    // The section's shape around the ring, the same on every ring.
    float sinV[kKnotMaxSides], cosV[kKnotMaxSides];
    for (int j = 0; j < sides; ++j) {
        float v = j * kTwoPi / sides;
        sinV[j] = std::sin(v);
        cosV[j] = std::cos(v);
    }
    auto curve = [this](float u) -> Vector3 {
        if (curveKind == kKnotCircle) return {radius1 * std::cos(u), radius1 * std::sin(u), 0.0f};
        // The divisor stays between 1.2 and 3.2, so it cannot reach zero.
        float b = 4.0f / (2.2f - std::sin(q * u));
        float scale = 0.5f * radius1 * b;
        return {scale * std::cos(p * u), scale * std::sin(p * u), scale * std::cos(q * u)};
    };
    // Step in u for the finite difference that stands in for the curve's tangent.
    const float delta = kTwoPi / 10000.0f;
    for (int i = 0; i < rings; ++i) {
        const float u = i * kTwoPi / segments;
        const Vector3 p0 = curve(u);
        const Vector3 p1 = curve(u + delta);
        const Vector3 tangent = p1 - p0;
        // p1 + p0 points from the origin toward the curve, so this is perpendicular to both
        // tangent and radius, and the normal below leans away from the origin. With radius1 0 all
        // these vectors are zero and the ring collapses to a point instead of dividing by zero.
        const Vector3 side = vecCross(tangent, p1 + p0);
        const Vector3 binormal = unitOrSame(side);
        const Vector3 normal = unitOrSame(vecCross(side, tangent));
        // The cosine term runs from 0 to 1, so r lies between radius2 and radius2 * (1 +
        // lumpAmount), for example 7 to about 11.66 with the defaults. As lumps is an integer, the
        // swelling matches where a closed tube meets itself.
        const float r = radius2 * (1.0f + lumpAmount * (0.5f - 0.5f * std::cos(lumps * (u + lumpPhase))));
        const float angle = twist * u;
        const float ca = std::cos(angle), sa = std::sin(angle);
        float* out = positions + 4 * i * sides;
        for (int j = 0; j < sides; ++j, out += 4) {
            // One half-axis is multiplied by e and the other divided by it, which keeps the
            // section's area: r = 7 and e = 2 give 14 and 3.5.
            float x0 = e * r * sinV[j];
            float y0 = (r / e) * cosV[j];
            float x = x0 * ca - y0 * sa;
            float y = x0 * sa + y0 * ca;
            Vector3 at = p0 + normal * x + binormal * y;
            out[0] = at.x;
            out[1] = at.y;
            out[2] = at.z;
            out[3] = 1.0f;
        }
    }
    // Must come last, since it reads the finished positions and the indices.
    fillNormals();
}

void KnotMesh::fillTopology(int rings) {
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            float* uv = texCoords + 2 * (i * sides + j);
            // Dividing by segments rather than rings makes the extra ring of an open tube land
            // exactly on 4.
            uv[0] = 4.0f * i / segments;
            uv[1] = 2.0f * j / sides;
        }
    unsigned int* out = indices;
    for (int i = 0; i < segments; ++i) {
        const int next = (i + 1) % rings;  // ring 0 after the last one of a closed tube
        for (int k = 0; k < sides; ++k) {
            const int k1 = (k + 1) % sides;
            const unsigned int a = i * sides + k, a1 = next * sides + k;
            const unsigned int b = i * sides + k1, b1 = next * sides + k1;
            // Both triangles share the diagonal a to b1 and wind the same way, so their face
            // normals point to the same side of the tube.
            const unsigned int quad[6] = {a, a1, b1, a, b1, b};
            for (unsigned int index : quad) *out++ = index;
        }
    }
    filledSides_ = sides;
    filledSegments_ = segments;
    filledRings_ = rings;
}

void KnotMesh::fillNormals() {
    // The loop below accumulates into this array, which is reused between frames, so old sums must
    // go first. The unused fourth float stays 0.
    for (int i = 0; i < 4 * vertexCount; ++i) normals[i] = 0.0f;
    // Unnormalised face normals: larger faces weigh more.
    for (int t = 0; t < triangleCount; ++t) {
        const unsigned int* face = indices + 3 * t;
        Vector3 s = vertexAt(positions, face[2]);
        // The cross product's length is twice the triangle's area, which gives the weighting.
        Vector3 n = vecCross(vertexAt(positions, face[0]) - s, vertexAt(positions, face[1]) - s);
        for (int k = 0; k < 3; ++k) {
            // Triangles sharing a vertex add into the same slot, which smooths the shading across
            // them.
            float* normal = normals + 4 * face[k];
            normal[0] += n.x;
            normal[1] += n.y;
            normal[2] += n.z;
        }
    }
    for (int i = 0; i < vertexCount; ++i) {
        float* normal = normals + 4 * i;
        Vector3 n = vecFastNormalize({normal[0], normal[1], normal[2]});
        normal[0] = n.x;
        normal[1] = n.y;
        normal[2] = n.z;
    }
}

void KnotMesh::draw() const {
    if (!positions) fatalError(__LINE__, kModule, "Generate first !");
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, positions);
    // The stride of 16 bytes skips the unused fourth float.
    glNormalPointer(GL_FLOAT, 4 * sizeof(float), normals);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    // Compiled vertex arrays are an optional extension, so both entry points must be present
    // before either is used. The arrays must not change between lock and unlock.
    const bool lock = ext::glLockArraysEXT && ext::glUnlockArraysEXT;
    if (lock) ext::glLockArraysEXT(0, vertexCount);
    glDrawElements(GL_TRIANGLES, 3 * triangleCount, GL_UNSIGNED_INT, indices);
    if (lock) ext::glUnlockArraysEXT();
    // Client array state outlives the call; left enabled, later array draws would still read this
    // mesh's pointers.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
