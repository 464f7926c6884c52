// Tests of scene mesh objects: the local frame, texture coordinates, normals,
// input checks, morphing and the geometry block, then drawing on the
// offscreen driver (pixels, material binding, custom objects, hidden meshes).
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <lib3ds/mesh.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "math/matrix.h"
#include "scene/globject.h"
#include "scene/view.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

using MeshPtr = std::unique_ptr<MeshObject>;

// 3DS mesh matrices: X axis, Y axis, Z axis, origin.
constexpr float kIdentity3ds[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Packed caller arrays for a triangle mesh.
struct Shape {
    // MeshSource gets a bare pointer to the first x, so the points must lie as three packed floats
    // each.
    std::vector<Vector3> points;
    std::vector<unsigned int> faces;  // three per face
    std::vector<float> uv;            // two per vertex; empty = no texture coordinates
};

// Points a MeshSource into the shape's vectors and derives the counts from their sizes: six uv
// floats make three pairs. An empty vector becomes a null pointer with count 0. The shape may die
// once the mesh is built, as the temporary in quad() does, but the material is kept by pointer and
// must outlive the mesh.
MeshPtr build(const Shape& shape, Material* material, const float* meshMatrix = kIdentity3ds,
              Vector3 pivot = {0, 0, 0}, const char* name = "mesh") {
    MeshSource source;
    source.vertexCount = static_cast<int>(shape.points.size());
    source.points = shape.points.empty() ? nullptr : &shape.points[0].x;
    source.texCoords = shape.uv.empty() ? nullptr : shape.uv.data();
    source.texCoordCount = static_cast<int>(shape.uv.size() / 2);
    source.faceCount = static_cast<int>(shape.faces.size() / 3);
    source.faces32 = shape.faces.empty() ? nullptr : shape.faces.data();
    return MeshPtr(new (__LINE__, "test") MeshObject(name, source, material, meshMatrix, pivot));
}

// Vertices are stored as four floats each with w = 1, hence the step of 4.
Vector3 vertexOf(const MeshObject& mesh, int i) {
    const float* v = mesh.vertices + 4 * i;
    return {v[0], v[1], v[2]};
}
// Normals have the same four-float step, with 0 in the last place.
Vector3 normalOf(const MeshObject& mesh, int i) {
    const float* n = mesh.normals + 4 * i;
    return {n[0], n[1], n[2]};
}

// A tolerance of 0 demands exact equality. A failing component does not stop the test, so all
// three are reported.
void expectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A unit square in the xy plane around `centre`, two faces.
Shape square(Vector3 centre, float half) {
    // The corners lie `half` away from the centre in x and y, so a half of 1 gives a 2 x 2 square.
    // Both faces run counter-clockwise seen from +z and share the diagonal from corner 0 to corner
    // 2.
    Shape s;
    s.points = {centre + Vector3{-half, -half, 0}, centre + Vector3{half, -half, 0}, centre + Vector3{half, half, 0},
                centre + Vector3{-half, half, 0}};
    s.faces = {0, 1, 2, 0, 2, 3};
    return s;
}

// Building and morphing are tested without a GL driver. The material is neither filled in nor
// preloaded; the meshes just need a non-null one that lives longer than they do.
class MeshObjectTest : public ::testing::Test {
protected:
    ScopedTempDir dir_;  // the log goes here
    Material material_;
};

}  // namespace

// ---------------------------------------------------------------- building

TEST_F(MeshObjectTest, PointsEnterTheFrameOfTheMeshMatrixAndPivot) {
    struct Case {
        const char* what;
        float meshMatrix[12];
        Vector3 pivot, point, local;
    };
    // In the second case the offset from the origin is (2, 3, 1): along the X axis (0, 1, 0) that
    // is 3, along the Y axis (-1, 0, 0) it is -2. In the third, 4 along an axis of length 2
    // becomes 2, where a plain dot product would give 8. In the last, the axes turn (0, 3, 0) into
    // (3, 0, 0) and the pivot then takes 1 from y; subtracting it first would give (2, 0, 0).
    const Case cases[] = {
        {"origin and pivot subtracted", {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0}, {1, 0, 0}, {12, 0, 0}, {1, 0, 0}},
        {"coordinates along turned axes", {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 5}, {0, 0, 0}, {2, 3, 6}, {3, -2, 1}},
        {"a long axis shortens", {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0}, {4, 1, 0}, {2, 1, 0}},
        {"pivot after the axes", {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0}, {0, 1, 0}, {0, 3, 0}, {3, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two extra points give the triangle some area; just the first is compared.
        Shape shape{{c.point, c.point + Vector3{0, 0, 1}, c.point + Vector3{0, 1, 0}}, {0, 1, 2}, {}};
        MeshPtr mesh = build(shape, &material_, c.meshMatrix, c.pivot);
        expectNear(vertexOf(*mesh, 0), c.local);
        EXPECT_EQ(mesh->vertices[3], 1.0f);
        // The world matrix starts as the mesh matrix: rows are the axes, the
        // w column the origin.
        const Matrix& w = mesh->worldMatrix;
        const float* m = c.meshMatrix;
        EXPECT_EQ((std::vector<float>{w.xx, w.xy, w.xz, w.yx, w.yy, w.yz, w.zx, w.zy, w.zz, w.xw, w.yw, w.zw}),
                  std::vector<float>(m, m + 12));
    }
}

TEST_F(MeshObjectTest, KeepsNameMaterialPivotAndAWidenedLocalBox) {
    Shape shape{{{-1, 2, 3}, {4, -5, 6}, {0, 0, -7}}, {0, 1, 2}, {}};
    std::string longName(200, 'n');
    MeshPtr mesh = build(shape, &material_, kIdentity3ds, {0, 0, 1}, longName.c_str());
    // A name of 200 characters is cut to its first 127 rather than refused.
    EXPECT_EQ(std::string(mesh->name), longName.substr(0, 127));
    EXPECT_EQ(mesh->material, &material_);
    EXPECT_EQ(mesh->isCustom, 0);
    EXPECT_EQ(mesh->renderFlags, 0);
    expectNear(mesh->pivot, {0, 0, 1}, 0);
    // The box is measured after the pivot is subtracted: z values 3, 6 and -7 become 2, 5 and -8.
    // It is then widened by 0.001 on each side.
    expectNear(mesh->boundsMin, {-1.001f, -5.001f, -8.001f});
    expectNear(mesh->boundsMax, {4.001f, 2.001f, 5.001f});
    EXPECT_EQ(std::vector<unsigned int>(mesh->indices, mesh->indices + 3), (std::vector<unsigned int>{0, 1, 2}));
}

TEST_F(MeshObjectTest, FlipsVAndFallsBackToTheNormalWithoutTextureCoordinates) {
    // The triangle lies in the plane x + y + z = 1: every normal is (1, 1, 1) / sqrt(3).
    Shape shape{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2}, {0.25f, 0.75f, 0.0f, 1.0f, -0.5f, 0.0f}};
    MeshPtr mapped = build(shape, &material_);
    // U is kept and V changes sign, so 0.75 becomes -0.75. The sign of zero does not matter, as
    // -0.0f equals 0.0f.
    EXPECT_EQ(std::vector<float>(mapped->texCoords, mapped->texCoords + 6),
              (std::vector<float>{0.25f, -0.75f, 0.0f, -1.0f, -0.5f, -0.0f}));

    shape.uv.clear();
    // Without coordinates, the x and y of each vertex normal stand in for u and v. Here both are
    // about 0.577, and v is not negated on this path.
    MeshPtr unmapped = build(shape, &material_);
    const float n = 1.0f / std::sqrt(3.0f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(unmapped->texCoords[2 * i], n, 1e-6f);
        EXPECT_NEAR(unmapped->texCoords[2 * i + 1], n, 1e-6f);
    }

    // Fewer coordinates than vertices: the rest stay (0, 0) and nothing past
    // the caller's array is read.
    shape.uv = {0.5f, 0.5f};
    MeshPtr partial = build(shape, &material_);
    EXPECT_EQ(std::vector<float>(partial->texCoords, partial->texCoords + 6),
              (std::vector<float>{0.5f, -0.5f, 0, 0, 0, 0}));
}

TEST_F(MeshObjectTest, NormalsWeighFacesByAreaAndDegenerateFacesGiveZero) {
    // Faces 0 and 1 share the edge from vertex 0 to vertex 1: face 0 lies in
    // the xy plane (area 0.5, normal +z), face 1 in the xz plane (area 1.5,
    // normal +y). Face 2 has no area.
    Shape shape{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 3}, {5, 5, 5}, {6, 6, 6}, {7, 7, 7}},
                {0, 1, 2, 1, 0, 3, 4, 5, 6},
                {}};
    MeshPtr mesh = build(shape, &material_);
    const float s = 1.0f / std::sqrt(10.0f);
    // Adding the raw cross products gives the weighting by area: face 0 yields (0, 0, 1) and face
    // 1 (0, 3, 0). Their sum (0, 3, 1) has length sqrt(10). Vertices 2 and 3 belong to one face
    // each and take its direction.
    expectNear(normalOf(*mesh, 0), {0, 3 * s, s});
    expectNear(normalOf(*mesh, 1), {0, 3 * s, s});
    expectNear(normalOf(*mesh, 2), {0, 0, 1});
    expectNear(normalOf(*mesh, 3), {0, 1, 0});
    // Points on one line give a zero cross product. The normal must stay exactly zero instead of
    // becoming NaN from a division by zero length, and the fallback texture coordinate follows it.
    for (int i = 4; i < 7; ++i) {
        expectNear(normalOf(*mesh, i), {0, 0, 0}, 0);
        EXPECT_EQ(mesh->texCoords[2 * i], 0.0f);
    }
    for (int i = 0; i < 7; ++i) EXPECT_EQ(mesh->normals[4 * i + 3], 0.0f);
}

TEST_F(MeshObjectTest, ReadsTheRecordsOfThe3dsReaderInPlace) {
    Lib3dsPoint points[4] = {{{9, -1, 0}}, {{11, -1, 0}}, {{11, 1, 0}}, {{9, 1, 0}}};
    Lib3dsTexel texels[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Lib3dsFace faces[2] = {};
    const Lib3dsWord indices[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; ++f) {
        for (int k = 0; k < 3; ++k) faces[f].points[k] = indices[f][k];
        // Non-zero values in the fields between the index triples would show up as wrong indices
        // if the stride were ignored.
        faces[f].flags = 0xffff;
        faces[f].smoothing = 1;
    }
    MeshSource source;
    source.vertexCount = 4;
    // Each pointer addresses a field of the first record and each stride is the size of the whole
    // record, so the constructor steps from record to record without a packed copy.
    source.points = points[0].pos;
    source.pointStride = sizeof(Lib3dsPoint);
    source.texCoords = texels[0];
    source.texCoordCount = 4;
    source.texCoordStride = sizeof(Lib3dsTexel);
    source.faceCount = 2;
    source.faces16 = faces[0].points;
    source.faceStride = sizeof(Lib3dsFace);
    source.smoothingGroups = &faces[0].smoothing;
    source.smoothingStride = sizeof(Lib3dsFace);
    const float meshMatrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0};

    MeshObject mesh("quad", source, &material_, meshMatrix, {0, 0, 0});
    EXPECT_EQ(std::vector<unsigned int>(mesh.indices, mesh.indices + 6),
              (std::vector<unsigned int>{0, 1, 2, 0, 2, 3}));
    // The mesh origin at x = 10 turns point (11, 1, 0) into (1, 1, 0).
    expectNear(vertexOf(mesh, 2), {1, 1, 0});
    EXPECT_EQ(std::vector<float>(mesh.texCoords, mesh.texCoords + 8),
              (std::vector<float>{0, -0.0f, 1, -0.0f, 1, -1, 0, -1}));
}

TEST_F(MeshObjectTest, EmptyMeshesAndBadIndicesAreFatal) {
    Shape triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {}};
    Shape badIndex = triangle;
    // Index 3 is the first one past a mesh of three vertices.
    badIndex.faces = {0, 1, 3};
    EXPECT_EXIT(build(badIndex, &material_), ::testing::ExitedWithCode(1), "ERROR: Bad value !");
    // Read as a signed number this index is -1 and would pass a check against the upper bound
    // alone. It also sits in the second face, so checking the first is not enough.
    badIndex.faces = {0, 1, 2, 0xffffffffu, 0, 1};
    EXPECT_EXIT(build(badIndex, &material_), ::testing::ExitedWithCode(1), "ERROR: Bad value !");

    Shape noFaces = triangle;
    noFaces.faces.clear();
    // EXPECT_EXIT runs the statement in a child process, so the fatal error does not end the test.
    // The log line written there is read back afterwards and shows that the counts are logged
    // before the mesh is refused.
    EXPECT_EXIT(build(noFaces, &material_, kIdentity3ds, {}, "lonely"), ::testing::ExitedWithCode(1),
                "ERROR: Bad value !");
    EXPECT_NE(readFile("program.log").find("\n DEBUG: Object lonely has 3 vertexes and 0 faces "), std::string::npos);
    Shape noPoints;
    noPoints.faces = {0, 0, 0};
    EXPECT_EXIT(build(noPoints, &material_, kIdentity3ds, {}, "hollow"), ::testing::ExitedWithCode(1),
                "ERROR: Bad value !");
    EXPECT_NE(readFile("program.log").find("\n DEBUG: Object hollow has 0 vertexes and 1 faces "), std::string::npos);
}

TEST_F(MeshObjectTest, MissingInputsAreFatal) {
    Shape triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {}};
    MeshSource source;
    source.vertexCount = 3;
    source.points = &triangle.points[0].x;
    source.faceCount = 1;
    source.faces32 = triangle.faces.data();
    // Each copy lacks a single pointer while its count stays above zero, so the null check is what
    // stops it and not the check for empty meshes.
    MeshSource noPoints = source;
    noPoints.points = nullptr;
    MeshSource noFaces = source;
    noFaces.faces32 = nullptr;
    Matrix place;
    matIdentity(place);
    auto callback = [](MeshObject*) {};

    EXPECT_EXIT(MeshObject(nullptr, source, &material_, kIdentity3ds, {}), ::testing::ExitedWithCode(1),
                "ERROR: Null pointer !");
    EXPECT_EXIT(MeshObject("m", noPoints, &material_, kIdentity3ds, {}), ::testing::ExitedWithCode(1),
                "ERROR: Null pointer !");
    EXPECT_EXIT(MeshObject("m", noFaces, &material_, kIdentity3ds, {}), ::testing::ExitedWithCode(1),
                "ERROR: Null pointer !");
    EXPECT_EXIT(MeshObject("m", source, nullptr, kIdentity3ds, {}), ::testing::ExitedWithCode(1),
                "ERROR: Null pointer !");
    // The remaining cases use the constructor for custom objects, which takes a callback in place
    // of geometry and refuses a null material, name or callback.
    EXPECT_EXIT(MeshObject(nullptr, "fx", place, {}, {}, callback), ::testing::ExitedWithCode(1),
                "ERROR: Null pointer !");
    EXPECT_EXIT(MeshObject(&material_, nullptr, place, {}, {}, callback), ::testing::ExitedWithCode(1),
                "ERROR: Null pointer !");
    EXPECT_EXIT(MeshObject(&material_, "fx", place, {}, {}, nullptr), ::testing::ExitedWithCode(1),
                "ERROR: Null pointer !");
}

TEST_F(MeshObjectTest, ArraysStartOn16ByteBoundariesInsideTheirBlock) {
    const int before = allocLiveCount();
    // Texture coordinates take 8 bytes per vertex, so an odd count needs padding before the
    // indices: 7 vertices fill 56 bytes and the next boundary is at 64.
    for (int n : {1, 2, 3, 5, 7, 13, 64, 1001}) {
        SCOPED_TRACE(n);
        Shape shape;
        for (int i = 0; i < n; ++i) shape.points.push_back({float(i), float(i % 3), float(i % 5)});
        // The remainder keeps the second index in range. With n = 1 the face is 0, 0, 0, which has
        // no area but is valid.
        for (int f = 0; f < n; ++f) shape.faces.insert(shape.faces.end(), {unsigned(f), unsigned((f + 1) % n), 0u});
        for (int i = 0; i < n; ++i) shape.uv.insert(shape.uv.end(), {0.5f, 0.5f});
        MeshPtr mesh = build(shape, &material_);
        for (const void* array : {static_cast<const void*>(mesh->vertices), static_cast<const void*>(mesh->normals),
                                  static_cast<const void*>(mesh->texCoords), static_cast<const void*>(mesh->indices)})
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array) % 16, 0u);
        // The arrays do not overlap.
        auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
        EXPECT_LE(at(mesh->vertices + 4 * n), at(mesh->normals));
        EXPECT_LE(at(mesh->normals + 4 * n), at(mesh->texCoords));
        EXPECT_LE(at(mesh->texCoords + 2 * n), at(mesh->indices));
        // Adds the saved copies, so that the count after the loop covers them too. The mesh itself
        // is released at the end of each pass.
        mesh->prepareMorph();
    }
    // Every block (geometry and the morph copies) went back without damage
    // to its guard bytes.
    EXPECT_EQ(allocLiveCount(), before);
    // The log need not exist when nothing was reported, and that counts as no damage.
    std::string log = fileExists("program.log") ? readFile("program.log") : "";
    EXPECT_EQ(log.find("TabOVERLOAD"), std::string::npos);
}

// ---------------------------------------------------------------- morphing

namespace {

// Three meshes of one vertex count with different geometry and coordinates.
struct MorphSet {
    // The source lies in the plane z = 0 with normal +z, the target in the plane y = 0 with normal
    // -y, so blended normals differ visibly from both. All three have three vertices, because
    // morphBlend refuses partners with another count. The morphing mesh has no texture coordinates
    // of its own and starts with the fallback.
    explicit MorphSet(Material* material) {
        Shape a{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0, 0, 1, 0, 0, 1}};
        Shape b{{{0, 0, 2}, {4, 0, 2}, {0, 0, 6}}, {0, 1, 2}, {1, 1, 0, 1, 1, 0}};
        Shape m{{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {0, 1, 2}, {}};
        source = build(a, material, kIdentity3ds, {0, 0, 0}, "source");
        target = build(b, material, kIdentity3ds, {0, 0, 0}, "target");
        morphing = build(m, material, kIdentity3ds, {0, 0, 0}, "morphing");
    }
    MeshPtr source, target, morphing;
};

// Copies the values out, so that a later blend does not change what they are compared with.
std::vector<float> floats(const float* p, int count) { return std::vector<float>(p, p + count); }

}  // namespace

TEST_F(MeshObjectTest, MorphEndsReproduceSourceAndTarget) {
    MorphSet set(&material_);
    MeshObject& m = *set.morphing;
    const std::vector<float> ownVertices = floats(m.vertices, 12);

    // Blending before prepareMorph is ignored rather than fatal, and leaves the arrays as they
    // were.
    m.morphBlend(set.source.get(), set.target.get(), 0.5f);
    EXPECT_EQ(floats(m.vertices, 12), ownVertices) << "not prepared: no blending";

    m.prepareMorph();
    // The arrays at both ends are compared exactly, so a factor of 0 or 1 must leave no trace of
    // the other partner. The bounds get a small tolerance, but they must follow the blended shape.
    for (float f : {0.0f, 1.0f}) {
        const MeshObject& end = f == 0.0f ? *set.source : *set.target;
        m.morphBlend(set.source.get(), set.target.get(), f);
        EXPECT_EQ(floats(m.vertices, 12), floats(end.vertices, 12)) << f;
        EXPECT_EQ(floats(m.normals, 12), floats(end.normals, 12)) << f;
        EXPECT_EQ(floats(m.texCoords, 6), floats(end.texCoords, 6)) << f;
        expectNear(m.boundsMin, end.boundsMin);
        expectNear(m.boundsMax, end.boundsMax);
    }
}

TEST_F(MeshObjectTest, MorphBlendsEveryComponentAndReadsPreparedPartnersFromTheirSavedArrays) {
    MorphSet set(&material_);
    MeshObject& m = *set.morphing;
    const std::vector<float> ownVertices = floats(m.vertices, 12);
    m.prepareMorph();

    m.morphBlend(set.source.get(), set.target.get(), 0.25f);
    // Vertex 1 goes from (1, 0, 0) towards (4, 0, 2): a quarter of the way is x = 1 + 0.25 * 3 =
    // 1.75 and z = 0.5. The w component blends 1 with 1 and stays 1.
    expectNear(vertexOf(m, 1), {1.75f, 0, 0.5f});
    EXPECT_EQ(m.vertices[3], 1.0f);
    // Normals +z and -y blend to (0, -0.25, 0.75), not renormalised.
    expectNear(normalOf(m, 0), {0, -0.25f, 0.75f});
    EXPECT_NEAR(m.texCoords[0], 0.25f, 1e-6f);
    EXPECT_NEAR(m.texCoords[1], -0.25f, 1e-6f);
    // The box is measured again from the blended vertices (0, 0, 0.5), (1.75, 0, 0.5) and (0,
    // 0.75, 1.5), with the same margin of 0.001.
    expectNear(m.boundsMin, {-0.001f, -0.001f, 0.499f});
    expectNear(m.boundsMax, {1.751f, 0.751f, 1.501f});

    // The blended mesh itself as a partner: its saved arrays, not the blend.
    m.morphBlend(&m, set.target.get(), 0.0f);
    EXPECT_EQ(floats(m.vertices, 12), ownVertices);

    // A prepared partner that has been blended since counts with its own shape.
    set.source->prepareMorph();
    // The source's current arrays now hold the target's shape, with vertex 1 at (4, 0, 2). The
    // blend below must still find (1, 0, 0), which is left in its saved copy alone.
    set.source->morphBlend(set.target.get(), set.target.get(), 1.0f);
    m.morphBlend(set.source.get(), set.target.get(), 0.0f);
    expectNear(vertexOf(m, 1), {1, 0, 0});
}

TEST_F(MeshObjectTest, IncompatibleMorphPartnersAreFatal) {
    MorphSet set(&material_);
    // An unprepared mesh does no blending, so the mesh is prepared before its partners are put to
    // the test.
    set.morphing->prepareMorph();
    Shape four{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2}, {}};
    MeshPtr other = build(four, &material_);
    Matrix place;
    matIdentity(place);
    MeshObject custom(&material_, "fx", place, {}, {}, [](MeshObject*) {});

    MeshObject* m = set.morphing.get();
    // The misfit is passed once as target and once as source, as both partners have to be checked.
    // A custom object has no vertex arrays to blend and is refused in the same way.
    EXPECT_EXIT(m->morphBlend(set.source.get(), other.get(), 0.5f), ::testing::ExitedWithCode(1),
                "ERROR: Morpher error !");
    EXPECT_EXIT(m->morphBlend(other.get(), set.target.get(), 0.5f), ::testing::ExitedWithCode(1),
                "ERROR: Morpher error !");
    EXPECT_EXIT(m->morphBlend(set.source.get(), &custom, 0.5f), ::testing::ExitedWithCode(1),
                "ERROR: Morpher error !");
    EXPECT_EXIT(m->morphBlend(nullptr, set.target.get(), 0.5f), ::testing::ExitedWithCode(1),
                "ERROR: Morpher error !");
}

// ---------------------------------------------------------------- drawing

namespace {

// The modelview and texture matrices are compared with this after a draw to show that it left them
// as they were.
const std::vector<float> kIdentity16 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class MeshDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Brightness works as a constant emission, and settings are global, so a value left by
        // another test would tint the lit colours.
        settings.brightness = 0.0f;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        // With texturing, lighting, blending and the depth test off, a mesh drawn without its
        // material shows exactly this red.
        glColor3f(1, 0, 0);
    }
    // Loads an orthographic camera showing -2..2 in x and y.
    static void orthographic() {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Four units over 64 pixels make 16 pixels per unit, so x lands at pixel (x + 2) * 16:
        // -0.5 gives 24 and 1.5 gives 56, the first pixel outside.
        glOrtho(-2, 2, -2, 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        // Modelview stays the current matrix mode, so callers can add a transform straight away.
        glLoadIdentity();
    }
    // Red and green of the pixel at (x, y) from the bottom-left corner.
    static std::pair<int, int> pixel(int x, int y) {
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1]};
    }
    static bool anyRed() {
        std::vector<unsigned char> rgba(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // The step of four bytes looks at the red component alone.
        for (size_t i = 0; i < rgba.size(); i += 4)
            if (rgba[i]) return true;
        return false;
    }
    static Matrix translation(float x, float y, float z) {
        Matrix m;
        matIdentity(m);
        // The w column holds the translation, as in the world matrix of a mesh.
        m.xw = x;
        m.yw = y;
        m.zw = z;
        return m;
    }
    static std::vector<float> matrixState(GLenum which) {
        // GL returns the matrix column by column: element 4 * column + row.
        std::vector<float> m(16);
        glGetFloatv(which, m.data());
        return m;
    }
    // A 2 x 2 square stored around x = 10 with the mesh origin there, so its
    // local vertices run from -1 to 1.
    MeshPtr quad() {
        // The origin at 10 is subtracted when the mesh is built. setWorldMatrix then replaces the
        // placement, so a translation of 0.5 puts the square around 0.5 and not around 10.5.
        const float atTen[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0};
        return build(square({10, 0, 0}, 1), &material_, atTen);
    }

    // Members are destroyed in reverse order: the material goes while the GL driver still exists,
    // and the directory goes last.
    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 64};
    Material material_;
};

}  // namespace

TEST_F(MeshDrawTest, OrthographicQuadCoversItsPixelsWithOrWithoutTheArrayLock) {
    // Shifted by 0.5 in x: it covers x -0.5..1.5 and y -1..1, pixels 24..55 by 16..47.
    MeshPtr mesh = quad();
    mesh->setWorldMatrix(translation(0.5f, 0, 0));
    // The entry points are global, so they are kept here and put back after the loop for later
    // draws. Null pointers stand for a driver without the extension; where it really is absent,
    // both passes run unlocked.
    const auto lock = ext::glLockArraysEXT;
    const auto unlock = ext::glUnlockArraysEXT;
    for (bool withLock : {true, false}) {
        SCOPED_TRACE(withLock ? "locked" : "unlocked");
        ext::glLockArraysEXT = withLock ? lock : nullptr;
        ext::glUnlockArraysEXT = withLock ? unlock : nullptr;
        glClear(GL_COLOR_BUFFER_BIT);
        orthographic();
        // With false the mesh does not bind its material, so the red set in SetUp shows.
        mesh->drawMesh(false, 0);
        // The probes lie one pixel inside two opposite corners and two pixels outside each edge,
        // which pins the size without depending on how the edge itself is rasterised.
        EXPECT_EQ(pixel(25, 17), std::make_pair(255, 0));
        EXPECT_EQ(pixel(54, 46), std::make_pair(255, 0));
        EXPECT_EQ(pixel(40, 32), std::make_pair(255, 0));
        EXPECT_EQ(pixel(22, 32), std::make_pair(0, 0));
        EXPECT_EQ(pixel(57, 32), std::make_pair(0, 0));
        EXPECT_EQ(pixel(40, 14), std::make_pair(0, 0));
        EXPECT_EQ(pixel(40, 49), std::make_pair(0, 0));
        // Client arrays left enabled would feed stale pointers to later draws, and a changed
        // modelview would move them.
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
        EXPECT_EQ(matrixState(GL_MODELVIEW_MATRIX), kIdentity16);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    ext::glLockArraysEXT = lock;
    ext::glUnlockArraysEXT = unlock;
}

TEST_F(MeshDrawTest, PerspectiveCameraSeesTheQuadSmallerInTheMiddle) {
    // Seen from 5 units away with a 90 degree field of view, the square spans
    // a fifth of the half-screen: pixels 26..37.
    View camera;
    camera.eye = {0, 0, 5};
    camera.up = {0, 1, 0};
    camera.fov = 90;
    camera.nearPlane = 1;
    camera.farPlane = 20;
    // Loads the camera's matrices; the mesh then multiplies its placement onto them.
    camera.applyView();
    MeshPtr mesh = quad();
    mesh->setWorldMatrix(translation(0, 0, 0));
    mesh->drawMesh(false, 0);
    // The edges fall at 25.6 and 38.4, as a fifth of 32 pixels is 6.4. The probes at 27 and 36 are
    // inside, those at 23 and 41 outside.
    EXPECT_EQ(pixel(32, 32), std::make_pair(255, 0));
    EXPECT_EQ(pixel(27, 27), std::make_pair(255, 0));
    EXPECT_EQ(pixel(36, 36), std::make_pair(255, 0));
    EXPECT_EQ(pixel(23, 32), std::make_pair(0, 0));
    EXPECT_EQ(pixel(32, 41), std::make_pair(0, 0));
}

TEST_F(MeshDrawTest, BindsItsMaterialAndStillPlacesTheMeshOnTheModelview) {
    // Lit without lights, an untextured material shows its ambient colour
    // times the scene ambient of 0.6.
    material_.ambient = {1, 0, 0};
    material_.diffuse = {1, 0, 0};
    material_.alpha = 1;
    // The colours are filled in before preload, and preload comes before the first draw that binds
    // the material.
    material_.preload();
    MeshPtr mesh = quad();
    mesh->setWorldMatrix(translation(0.5f, 0, 0));
    orthographic();
    // Green would show if the mesh were drawn in the current colour instead of the lit material.
    glColor3f(0, 1, 0);
    glEnable(GL_LIGHTING);
    mesh->drawMesh(true, 0);
    glDisable(GL_LIGHTING);

    // Full red times 0.6 is 153 of 255; the margin of 2 allows for rounding.
    EXPECT_NEAR(pixel(40, 32).first, 153, 2);
    EXPECT_EQ(pixel(40, 32).second, 0);
    EXPECT_EQ(pixel(22, 32), std::make_pair(0, 0)) << "the placement went to the texture matrix";
    GLint mode = 0;
    // Binding a material may work on the texture matrix, so both the matrix mode and that matrix
    // must be back in their usual state after the draw.
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(matrixState(GL_TEXTURE_MATRIX), kIdentity16);
}

namespace {

// The callback is handed just the object, so what it sees is left in a global record. Tests that
// use it clear it first, or calls from an earlier test would be counted.
struct CallbackRecord {
    int calls = 0;
    MeshObject* object = nullptr;
    std::vector<float> modelview;
};
CallbackRecord callbackRecord;

// Reads the modelview during the draw, because drawMesh restores it before returning. The vector
// is sized to 16 first, as glGetFloatv writes straight into it.
void recordCall(MeshObject* object) {
    ++callbackRecord.calls;
    callbackRecord.object = object;
    callbackRecord.modelview.assign(16, 0);
    glGetFloatv(GL_MODELVIEW_MATRIX, callbackRecord.modelview.data());
}

}  // namespace

TEST_F(MeshDrawTest, CustomObjectsDrawThroughTheirCallbackOnTheWorldMatrix) {
    callbackRecord = {};
    Matrix place;
    matFromTRS(1, 2, 3, 0.5f, 0, 0, 1, 2, 2, 2, place);
    MeshObject custom(&material_, "$__TKnot0", place, {-1, -1, -1}, {1, 1, 1}, recordCall);
    EXPECT_EQ(custom.isCustom, 1);
    EXPECT_EQ(custom.material, &material_);
    EXPECT_EQ(custom.renderFlags, 0);
    EXPECT_EQ(custom.vertices, nullptr);
    expectNear(custom.boundsMax, {1, 1, 1}, 0);

    orthographic();
    // A camera other than the identity makes the order of multiplication visible: the scale in the
    // placement would also double this shift if the two were swapped.
    glTranslatef(0, 0, -1);
    const std::vector<float> camera = matrixState(GL_MODELVIEW_MATRIX);
    custom.drawMesh(false, 0);
    ASSERT_EQ(callbackRecord.calls, 1);
    EXPECT_EQ(callbackRecord.object, &custom);
    Matrix4x4 g;
    matToMatrix4x4(place, g);
    std::vector<float> expected(16);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            // Both matrices are stored by columns, so this is camera times placement. Element 14,
            // for example, is row 2 of column 3 and comes to the placement's z shift minus 1.
            for (int k = 0; k < 4; ++k) sum += camera[4 * k + row] * g[4 * column + k];
            expected[4 * column + row] = sum;
        }
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(callbackRecord.modelview[i], expected[i], 1e-5f) << i;
    // Compared exactly: the camera matrix has to be restored, not undone by an inverse that leaves
    // rounding.
    EXPECT_EQ(matrixState(GL_MODELVIEW_MATRIX), camera);

    custom.prepareMorph();
    EXPECT_EQ(custom.morphReady, 0) << "nothing to save";
}

TEST_F(MeshDrawTest, HiddenObjectsDrawNothing) {
    callbackRecord = {};
    MeshPtr mesh = quad();
    mesh->setWorldMatrix(translation(0, 0, 0));
    Matrix place;
    matIdentity(place);
    MeshObject custom(&material_, "fx", place, {}, {}, recordCall);
    // A second flag beside the hidden one shows that the flag is tested as a bit and not by
    // comparing the whole value.
    mesh->renderFlags = kMeshHidden | kMeshUnlit;
    custom.renderFlags = kMeshHidden;
    orthographic();
    mesh->drawMesh(true, 0);
    custom.drawMesh(true, 0);
    EXPECT_FALSE(anyRed());
    // The callback draws no pixels, so the custom object is checked by its call count.
    EXPECT_EQ(callbackRecord.calls, 0);

    mesh->renderFlags = kMeshUnlit | kMeshNoShadow;  // the other bits do not hide
    mesh->drawMesh(false, 0);
    // The same mesh now appears, so the blank picture before came from the hidden flag and not
    // from a mesh out of view.
    EXPECT_TRUE(anyRed());
}
