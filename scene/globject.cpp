// Scene mesh objects: triangle meshes turned into OpenGL vertex arrays in
// their local frame, custom objects drawn by a callback, morphing and drawing.
#include "scene/globject.h"

#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gfx/gldriver.h"
#include "material/material.h"

namespace {

// Turns caller-supplied triangles into arrays that OpenGL can draw, and places, blends and draws
// them. The mesh constructor copies the source into one block in a fixed order: indices and local
// vertices come first because the normals are built from them, and the normals can then stand in
// for absent texture coordinates. Drawing reads the live arrays under worldMatrix. Morphing
// overwrites those same arrays and the box, so prepareMorph has to save the originals before
// morphBlend does anything. Custom objects carry isCustom and no geometry, and their drawing goes
// to the callback.
constexpr const char* kModule = "globject";

// Slack of the geometry block beyond the arrays themselves, enough to move
// each of the four arrays up to a 16-byte boundary.
constexpr int kGeometrySlack = 2048;

// Widening of every bounding box on each side.
constexpr float kBoundsMargin = 0.001f;

// Element i of a caller's array whose elements are `stride` bytes apart, or
// `packedSize` bytes apart when stride is 0.
template <typename T>
const T* element(const T* first, int stride, int packedSize, int i) {
    // The stride counts bytes, so the step is taken on a byte pointer; with packedSize 12, element
    // 5 lies at byte 60, or at byte 100 when the stride is 20. Widening i first keeps the product
    // out of int range trouble on 64-bit builds.
    const auto* bytes = reinterpret_cast<const unsigned char*>(first);
    return reinterpret_cast<const T*>(bytes + static_cast<std::ptrdiff_t>(i) * (stride ? stride : packedSize));
}

// The outer remainder leaves an aligned pointer where it is: a remainder of 8 moves it by 8, while
// a remainder of 0 gives 16 % 16, hence no move.
unsigned char* alignTo16(unsigned char* p) {
    auto address = reinterpret_cast<std::uintptr_t>(p);
    return p + ((16 - address % 16) % 16);
}

void copyName(char (&dst)[128], const char* src) {
    // strncpy writes no terminator when the name fills the 127 bytes, so the last byte is set
    // separately.
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

Vector3 vertexAt(const float* vertices, int i) { return {vertices[4 * i], vertices[4 * i + 1], vertices[4 * i + 2]}; }

// The box of `count` vertices (four floats each), widened by the margin.
void boundsOf(const float* vertices, int count, Vector3& boundsMin, Vector3& boundsMax) {
    // Vertex 0 seeds both corners, so count must be at least 1; the mesh constructor guarantees
    // that by rejecting empty meshes.
    boundsMin = boundsMax = vertexAt(vertices, 0);
    for (int i = 1; i < count; ++i) {
        Vector3 v = vertexAt(vertices, i);
        boundsMin = {std::fmin(boundsMin.x, v.x), std::fmin(boundsMin.y, v.y), std::fmin(boundsMin.z, v.z)};
        boundsMax = {std::fmax(boundsMax.x, v.x), std::fmax(boundsMax.y, v.y), std::fmax(boundsMax.z, v.z)};
    }
    // A flat mesh still gets a box with some thickness: all z equal to 5 gives 4.999 to 5.001.
    const Vector3 margin{kBoundsMargin, kBoundsMargin, kBoundsMargin};
    boundsMin -= margin;
    boundsMax += margin;
}

// The count is in floats, not vertices or bytes, and the caller owns the returned array.
float* copyFloats(const float* src, int count) {
    auto* dst = trackedArray<float>(count, __LINE__, kModule);
    std::memcpy(dst, src, sizeof(float) * count);
    return dst;
}

// out[i] := (1 - f) * a[i] + f * b[i] for `count` floats.
void blend(const float* a, const float* b, float f, int count, float* out) {
    // The fraction is not clamped, so values outside 0 to 1 extrapolate. With a = 2, b = 6 and f =
    // 0.25 the result is 1.5 + 1.5 = 3.
    for (int i = 0; i < count; ++i) out[i] = (1.0f - f) * a[i] + f * b[i];
}

// The arrays a morph partner is read from: its saved ones once it has them.
struct MorphArrays {
    const float* vertices;
    const float* normals;
    const float* texCoords;
};

// A partner that is itself being morphed has changing live arrays, so its saved ones give a stable
// shape. The pointers are borrowed from the mesh.
MorphArrays morphArraysOf(const MeshObject* mesh) {
    if (mesh->morphReady) return {mesh->baseVertices, mesh->baseNormals, mesh->baseTexCoords};
    return {mesh->vertices, mesh->normals, mesh->texCoords};
}

bool complete(const MorphArrays& a) { return a.vertices && a.normals && a.texCoords; }

}  // namespace

MeshObject::MeshObject(const char* meshName, const MeshSource& source, Material* meshMaterial,
                       const float matrix[12], const Vector3& meshPivot) {
    // The name is tested before the counts because the message below prints it.
    if (!meshName) fatalError(__LINE__, kModule, "Null pointer !");
    if (source.vertexCount <= 0 || source.faceCount <= 0) {
        logMessage("\n DEBUG: Object %s has %i vertexes and %i faces ", meshName, source.vertexCount,
                   source.faceCount);
        fatalError(__LINE__, kModule, "Bad value !");
    }
    if (!source.points || (!source.faces16 && !source.faces32) || !meshMaterial || !matrix)
        fatalError(__LINE__, kModule, "Null pointer !");

    vertexCount = source.vertexCount;
    faceCount = source.faceCount;
    copyName(name, meshName);
    material = meshMaterial;
    // The twelve source floats hold the origin last, while each row here ends with one origin
    // component, so matrix[9] to matrix[11] are spread over the three rows.
    meshMatrix = {matrix[0], matrix[1], matrix[2], matrix[9],
                  matrix[3], matrix[4], matrix[5], matrix[10],
                  matrix[6], matrix[7], matrix[8], matrix[11]};
    pivot = meshPivot;
    worldMatrix = meshMatrix;

    // A face takes three 4-byte indices, a vertex 16 bytes of position, 16 of normal and 8 of
    // texture coordinates. For 100 vertices and 50 faces that is 600 + 4000 + 2048 = 6648 bytes.
    // The sum is formed in long long so the limit test sees the true size, and passing it also
    // keeps the int products below in range.
    long long blockSize = 12LL * faceCount + 40LL * vertexCount + kGeometrySlack;
    if (blockSize > INT_MAX) fatalError(__LINE__, kModule, "Out Of Memory !");
    geometryBlock_ = trackedAlloc(static_cast<int>(blockSize), __LINE__, kModule);
    // geometryBlock_ keeps the address as allocated, since that is what must be freed; the four
    // arrays only point inside the block. With 3 vertices they start 0, 48, 96 and 128 bytes after
    // the first aligned address, the last one rounded up from 120.
    unsigned char* next = alignTo16(static_cast<unsigned char*>(geometryBlock_));
    vertices = reinterpret_cast<float*>(next);
    next = alignTo16(next + 16 * vertexCount);
    normals = reinterpret_cast<float*>(next);
    next = alignTo16(next + 16 * vertexCount);
    texCoords = reinterpret_cast<float*>(next);
    next = alignTo16(next + 8 * vertexCount);
    indices = reinterpret_cast<unsigned int*>(next);

    for (int f = 0; f < faceCount; ++f) {
        for (int k = 0; k < 3; ++k) {
            unsigned int index = source.faces16
                                     ? element(source.faces16, source.faceStride, 3 * sizeof(unsigned short), f)[k]
                                     : element(source.faces32, source.faceStride, 3 * sizeof(unsigned int), f)[k];
            // The normal pass and the draw call use the stored indices without another check, so
            // an index outside the vertices has to be stopped here.
            if (index >= static_cast<unsigned int>(vertexCount)) fatalError(__LINE__, kModule, "Bad value !");
            indices[3 * f + k] = index;
        }
    }

    // 3DS stores v upwards; OpenGL textures run downwards from the first row.
    // The block is zero-filled, so vertices without a coordinate keep (0, 0).
    const bool hasTexCoords = source.texCoords && source.texCoordCount > 0;
    if (hasTexCoords) {
        // Surplus coordinates are ignored, because the array has room for only vertexCount pairs.
        int count = source.texCoordCount < vertexCount ? source.texCoordCount : vertexCount;
        for (int i = 0; i < count; ++i) {
            const float* uv = element(source.texCoords, source.texCoordStride, 2 * sizeof(float), i);
            texCoords[2 * i] = uv[0];
            texCoords[2 * i + 1] = -uv[1];
        }
    }

    // Into the mesh's own frame: coordinates along its axes, then the pivot.
    Matrix axes = meshMatrix;
    // Clearing the origin leaves only the axes to invert; the origin is subtracted from each point
    // instead.
    axes.xw = axes.yw = axes.zw = 0.0f;
    matAxesInverse(axes, axes);
    const Vector3 origin{meshMatrix.xw, meshMatrix.yw, meshMatrix.zw};
    for (int i = 0; i < vertexCount; ++i) {
        const float* p = element(source.points, source.pointStride, 3 * sizeof(float), i);
        Vector3 local;
        // The pivot is expressed in local coordinates, so it comes off after the transform. With
        // identity axes, origin (10, 0, 0) and pivot (1, 0, 0), the point (13, 0, 0) becomes (3,
        // 0, 0) and is stored as (2, 0, 0).
        matTransformVector(axes, Vector3{p[0], p[1], p[2]} - origin, local);
        local -= pivot;
        vertices[4 * i] = local.x;
        vertices[4 * i + 1] = local.y;
        vertices[4 * i + 2] = local.z;
        vertices[4 * i + 3] = 1.0f;
    }
    boundsOf(vertices, vertexCount, boundsMin, boundsMax);

    // Each face adds its unnormalised cross product, so larger faces weigh
    // more in the normal of a vertex they share.
    for (int f = 0; f < faceCount; ++f) {
        const unsigned int* face = indices + 3 * f;
        Vector3 a = vertexAt(vertices, face[0]);
        // The order of the corners decides which way the normal points. The corners (0,0,0),
        // (2,0,0), (0,1,0) add (0, 0, 2), twice the area of 1, and a degenerate face adds nothing.
        // The sums rely on the block starting as zeros.
        Vector3 n = vecCross(vertexAt(vertices, face[1]) - a, vertexAt(vertices, face[2]) - a);
        for (int k = 0; k < 3; ++k) {
            float* normal = normals + 4 * face[k];
            normal[0] += n.x;
            normal[1] += n.y;
            normal[2] += n.z;
        }
    }
    for (int i = 0; i < vertexCount; ++i) {
        float* normal = normals + 4 * i;
        float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        // A vertex that no face uses, or whose faces cancel out, has length 0 and keeps a zero
        // normal instead of being divided by zero.
        float scale = length > 0.0f ? 1.0f / length : 0.0f;
        normal[0] *= scale;
        normal[1] *= scale;
        normal[2] *= scale;
        normal[3] = 0.0f;
    }

    // This has to follow the normalisation, so that the borrowed coordinates lie between -1 and 1.
    if (!hasTexCoords) {
        for (int i = 0; i < vertexCount; ++i) {
            texCoords[2 * i] = normals[4 * i];
            texCoords[2 * i + 1] = normals[4 * i + 1];
        }
    }
}

MeshObject::MeshObject(Material* data, const char* objectName, const Matrix& matrix, const Vector3& min,
                       const Vector3& max, DrawCallback callback) {
    if (!data || !objectName || !callback) fatalError(__LINE__, kModule, "Null pointer !");
    // Marks the object for the destructor, prepareMorph and drawMesh, which all branch on it. The
    // box is stored as given, without the margin that meshes get.
    isCustom = 1;
    material = data;
    copyName(name, objectName);
    worldMatrix = matrix;
    boundsMin = min;
    boundsMax = max;
    drawCallback = callback;
}

MeshObject::~MeshObject() {
    // The material is left alone in both cases, as it belongs to someone else.
    if (isCustom) return;
    trackedFree(geometryBlock_, __LINE__, kModule);
    if (morphReady) {
        trackedFree(baseVertices, __LINE__, kModule);
        trackedFree(baseTexCoords, __LINE__, kModule);
        trackedFree(baseNormals, __LINE__, kModule);
    }
}

void MeshObject::setWorldMatrix(const Matrix& m) { worldMatrix = m; }

void MeshObject::prepareMorph() {
    // Repeating the copy after a blend would save a blended shape as the original and lose the
    // first arrays. The first call still finds unblended data, because morphBlend does nothing
    // until morphReady is set.
    if (morphReady || isCustom) return;
    baseVertices = copyFloats(vertices, 4 * vertexCount);
    baseTexCoords = copyFloats(texCoords, 2 * vertexCount);
    baseNormals = copyFloats(normals, 4 * vertexCount);
    morphReady = 1;
}

void MeshObject::morphBlend(const MeshObject* source, const MeshObject* target, float fraction) {
    if (!morphReady) return;
    if (!source || !target) fatalError(__LINE__, kModule, "Morpher error !");
    // Since this mesh is prepared, naming it as its own source or target reads the saved arrays,
    // never the live ones being written.
    MorphArrays from = morphArraysOf(source);
    MorphArrays to = morphArraysOf(target);
    // Equal counts keep the blends inside all the arrays. The indices are not blended, so partners
    // need their vertices in the same order as this mesh.
    if (!complete(from) || !complete(to) || source->vertexCount != vertexCount ||
        target->vertexCount != vertexCount)
        fatalError(__LINE__, kModule, "Morpher error !");

    blend(from.vertices, to.vertices, fraction, 4 * vertexCount, vertices);
    blend(from.normals, to.normals, fraction, 4 * vertexCount, normals);
    blend(from.texCoords, to.texCoords, fraction, 2 * vertexCount, texCoords);
    boundsOf(vertices, vertexCount, boundsMin, boundsMax);
}

void MeshObject::drawMesh(bool bindMaterial, float frame) {
    // Leaving here comes before any OpenGL call, so a hidden mesh does not change the bound
    // material or the matrix mode either.
    if (renderFlags & kMeshHidden) return;
    if (bindMaterial) material->bind(frame);

    // Binding a material leaves the texture matrix selected.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    Matrix4x4 placement;
    matToMatrix4x4(worldMatrix, placement);

    if (isCustom) {
        glMultMatrixf(placement.m);
        // The callback must return with the modelview mode selected and its stack balanced, or the
        // pop below would restore the wrong matrix.
        if (drawCallback) drawCallback(this);
        glPopMatrix();
        return;
    }

    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glMultMatrixf(placement.m);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    // Normals always have three components in OpenGL, so the 16-byte stride steps over the fourth
    // float; vertices pass all four and can use stride 0.
    glNormalPointer(GL_FLOAT, 4 * sizeof(float), normals);
    glVertexPointer(4, GL_FLOAT, 0, vertices);
    // The lock covers the arrays just set, so it follows the pointer calls. It is an optional
    // extension, and drawing works the same without it.
    if (ext::glLockArraysEXT) ext::glLockArraysEXT(0, vertexCount);
    glDrawElements(GL_TRIANGLES, 3 * faceCount, GL_UNSIGNED_INT, indices);
    if (ext::glUnlockArraysEXT) ext::glUnlockArraysEXT();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glPopMatrix();
}
