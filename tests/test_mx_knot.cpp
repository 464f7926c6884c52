// Tests of the torus knot: vertex and triangle counts of closed and open
// tubes, the join of the last ring, section shape, texture coordinates,
// normals and their repeatability, array reuse, the music-driven
// animation, the fatal errors and drawing on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "app/settings.h"
#include "effects/mx_knot.h"
#include "math/vector3.h"
#include "support/offscreen_driver.h"
#include "support/scratch_test.h"

using namespace qvtest;

namespace {

struct KnotDeleter {
    void operator()(KnotMesh* k) const { delete k; }
};
using KnotPtr = std::unique_ptr<KnotMesh, KnotDeleter>;

KnotPtr makeKnot(int segments, int sides, float p, float q, int kind = kKnotTorusKnot) {
    KnotPtr knot(new (__LINE__, "test") KnotMesh());
    knot->segments = segments;
    knot->sides = sides;
    knot->p = p;
    knot->q = q;
    knot->curveKind = kind;
    return knot;
}

// A plain round tube around the circle of radius 20 in the z = 0 plane.
KnotPtr plainTorus(int segments, int sides) {
    KnotPtr knot = makeKnot(segments, sides, 0, 0, kKnotCircle);
    knot->twist = 0;
    knot->lumpAmount = 0;
    return knot;
}

Vector3 vertex(const KnotMesh& k, int i) {
    return {k.positions[4 * i], k.positions[4 * i + 1], k.positions[4 * i + 2]};
}
Vector3 normal(const KnotMesh& k, int i) { return {k.normals[4 * i], k.normals[4 * i + 1], k.normals[4 * i + 2]}; }

float length(const Vector3& v) { return std::sqrt(vecDot(v, v)); }

// Distance of `p` from the circle of radius `r` about the z axis in z = 0,
// and the direction away from it.
Vector3 fromCircle(const Vector3& p, float r) {
    float radial = std::sqrt(p.x * p.x + p.y * p.y);
    Vector3 nearest{p.x * r / radial, p.y * r / radial, 0};
    return p - nearest;
}

void echoLog() { std::fputs(readFile("program.log").c_str(), stderr); }

#define EXPECT_FATAL(statement, error)                     \
    EXPECT_EXIT(                                           \
        {                                                  \
            registerShutdownHook(echoLog);                 \
            statement;                                     \
        },                                                 \
        ::testing::ExitedWithCode(1), error)

class TorusKnot : public ScratchTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ScratchTest::SetUp();
    }
};

}  // namespace

TEST_F(TorusKnot, CountsOfClosedAndOpenTubes) {
    struct Case {
        int segments, sides;
        float p, q;
        int kind;
        bool closed;
    };
    const Case cases[] = {
        {120, 16, 2, 3, kKnotTorusKnot, true},   {120, 16, 2, 3.5f, kKnotTorusKnot, false},
        {4, 3, 1, 4, kKnotTorusKnot, true},      {1000, 200, 2, 5, kKnotTorusKnot, true},
        {64, 8, 0, 0, kKnotCircle, true},        {64, 8, 0.5f, 0, kKnotCircle, false},
        {10, 5, 2.000001f, 3, kKnotTorusKnot, true},
    };
    for (const Case& c : cases) {
        KnotPtr knot = makeKnot(c.segments, c.sides, c.p, c.q, c.kind);
        knot->generate();
        const int rings = c.closed ? c.segments : c.segments + 1;
        EXPECT_EQ(knot->closed(), c.closed) << c.p << " " << c.q;
        EXPECT_EQ(knot->vertexCount, c.sides * rings) << c.segments << "x" << c.sides;
        EXPECT_EQ(knot->triangleCount, 2 * c.sides * c.segments) << c.segments << "x" << c.sides;
        // Every vertex belongs to a triangle and no index leaves the arrays.
        std::set<unsigned int> used(knot->indices, knot->indices + 3 * knot->triangleCount);
        EXPECT_EQ(static_cast<int>(used.size()), knot->vertexCount);
        EXPECT_LT(*used.rbegin(), static_cast<unsigned int>(knot->vertexCount));
    }
}

TEST_F(TorusKnot, TheLastBandJoinsRingZeroOnlyWhenClosed) {
    const int segments = 6, sides = 4;
    KnotPtr closed = makeKnot(segments, sides, 2, 3);
    closed->generate();
    // The last quad row: from ring 5 to ring 0, in the order (a, a', b'), (a, b', b).
    const unsigned int* last = closed->indices + 3 * 2 * sides * (segments - 1);
    const unsigned int expected[6] = {20, 0, 1, 20, 1, 21};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(last[i], expected[i]) << i;
    // The last side of a ring wraps to its first vertex.
    const unsigned int* wrap = closed->indices + 3 * 2 * (sides - 1);
    const unsigned int wrapped[6] = {3, 7, 4, 3, 4, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(wrap[i], wrapped[i]) << i;

    KnotPtr open = makeKnot(segments, sides, 2, 3.5f);
    open->generate();
    const unsigned int* openLast = open->indices + 3 * 2 * sides * (segments - 1);
    const unsigned int toLastRing[6] = {20, 24, 25, 20, 25, 21};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(openLast[i], toLastRing[i]) << i;
    // Its two ends do not meet.
    Vector3 first = vertex(*open, 0), end = vertex(*open, segments * sides);
    EXPECT_GT(length(end - first), 1.0f);
}

TEST_F(TorusKnot, ARoundTubeAroundTheCircle) {
    KnotPtr knot = plainTorus(48, 12);
    knot->generate();
    for (int i = 0; i < knot->vertexCount; ++i) {
        Vector3 p = vertex(*knot, i);
        Vector3 away = fromCircle(p, 20);
        EXPECT_NEAR(length(away), 7.0f, 1e-3f) << i;
        EXPECT_EQ(knot->positions[4 * i + 3], 1.0f);
        // Smooth normals point away from the curve.
        Vector3 n = normal(*knot, i);
        EXPECT_NEAR(length(n), 1.0f, 4e-3f);
        EXPECT_GT(vecDot(n, away) / 7.0f, 0.97f) << i;
    }
    // Texture coordinates repeat four times along and twice around.
    const int sides = 12, segments = 48;
    for (int i : {0, 5, 47})
        for (int j : {0, 3, 11}) {
            const float* uv = knot->texCoords + 2 * (i * sides + j);
            EXPECT_FLOAT_EQ(uv[0], 4.0f * i / segments);
            EXPECT_FLOAT_EQ(uv[1], 2.0f * j / sides);
        }
}

TEST_F(TorusKnot, EllipseTwistAndLumpsShapeTheSection) {
    // Ellipse factor 2: twice as wide in the curve's plane direction, half as
    // high; with no twist the ring at u = 0 lies in the x-z plane.
    KnotPtr ellipse = plainTorus(8, 4);
    ellipse->e = 2;
    ellipse->generate();
    float extentX = 0, extentZ = 0;
    for (int j = 0; j < 4; ++j) {
        Vector3 away = fromCircle(vertex(*ellipse, j), 20);
        extentX = std::fmax(extentX, std::fabs(away.x));
        extentZ = std::fmax(extentZ, std::fabs(away.z));
    }
    EXPECT_NEAR(extentX, 14.0f, 1e-3f);
    EXPECT_NEAR(extentZ, 3.5f, 1e-3f);

    // Lumps: the section's radius runs between R2 and R2 * (1 + amount).
    KnotPtr lumpy = plainTorus(90, 8);
    lumpy->lumps = 9;
    lumpy->lumpAmount = 0.5f;
    lumpy->generate();
    float smallest = 1e9f, largest = 0;
    for (int i = 0; i < lumpy->vertexCount; ++i) {
        float r = length(fromCircle(vertex(*lumpy, i), 20));
        smallest = std::fmin(smallest, r);
        largest = std::fmax(largest, r);
    }
    EXPECT_NEAR(smallest, 7.0f, 1e-3f);
    EXPECT_NEAR(largest, 10.5f, 1e-3f);
    // No lumps: constant section.
    lumpy->lumps = 0;
    lumpy->generate();
    for (int i = 0; i < lumpy->vertexCount; ++i) EXPECT_NEAR(length(fromCircle(vertex(*lumpy, i), 20)), 7.0f, 1e-3f);
}

TEST_F(TorusKnot, RegeneratingGivesIdenticalNormalsInTheSameArrays) {
    KnotPtr knot = makeKnot(120, 16, 2, 3);
    knot->generate();
    const float* positions = knot->positions;
    const unsigned int* indices = knot->indices;
    std::vector<float> normals(knot->normals, knot->normals + 4 * knot->vertexCount);
    std::vector<float> vertices(knot->positions, knot->positions + 4 * knot->vertexCount);
    knot->generate();
    EXPECT_EQ(knot->positions, positions) << "arrays kept when the counts are unchanged";
    EXPECT_EQ(knot->indices, indices);
    EXPECT_EQ(std::memcmp(knot->normals, normals.data(), normals.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(knot->positions, vertices.data(), vertices.size() * sizeof(float)), 0);

    // Other counts: new arrays of the new sizes.
    knot->sides = 8;
    knot->generate();
    EXPECT_EQ(knot->vertexCount, 120 * 8);
    std::set<unsigned int> used(knot->indices, knot->indices + 3 * knot->triangleCount);
    EXPECT_EQ(static_cast<int>(used.size()), knot->vertexCount);
    // The same counts from another shape (segments 8 x sides 120 against 120 x 8)
    // still index their own rings.
    knot->segments = 8;
    knot->sides = 120;
    knot->generate();
    EXPECT_EQ(knot->vertexCount, 960);
    EXPECT_EQ(knot->indices[3 * 2 * 120 * 7 + 1], 0u) << "the last band joins ring 0";
}

TEST_F(TorusKnot, MusicDrivesRadiiTwistAndLumps) {
    KnotPtr knot = makeKnot(16, 6, 1, 4);
    const KnotAnimation a{20, 4, 7, -2, 25, 0.1f, 3, 0.6f, 0.5f, 0.02f};
    knot->animate(a, 10, 1.5f);
    EXPECT_FLOAT_EQ(knot->radius1, 1.5f * 4 + 20);
    EXPECT_FLOAT_EQ(knot->radius2, 1.5f * -2 + 7);
    EXPECT_FLOAT_EQ(knot->lumpPhase, 10 * 0.02f);
    EXPECT_FLOAT_EQ(knot->twist, std::sin(10 * 0.1f) * 3 + 25);
    EXPECT_FLOAT_EQ(knot->lumpAmount, 1.5f * 0.5f + 0.6f);
    knot->generate();
    // Louder music, a bigger knot.
    float quiet = 0;
    for (int i = 0; i < knot->vertexCount; ++i) quiet = std::fmax(quiet, length(vertex(*knot, i)));
    knot->animate(a, 10, 2.0f);
    knot->generate();
    float loud = 0;
    for (int i = 0; i < knot->vertexCount; ++i) loud = std::fmax(loud, length(vertex(*knot, i)));
    EXPECT_GT(loud, quiet);
}

TEST_F(TorusKnot, BadParametersAndDrawingFirstAreFatal) {
    struct Case {
        int segments, sides;
        float radius1, radius2;
    };
    const Case cases[] = {{3, 16, 20, 7},  {1001, 16, 20, 7}, {120, 2, 20, 7},      {120, 201, 20, 7},
                          {120, 16, -0.1f, 7}, {120, 16, 20, -1}, {120, 16, NAN, 7}};
    for (const Case& c : cases) {
        KnotPtr knot = makeKnot(c.segments, c.sides, 2, 3);
        knot->radius1 = c.radius1;
        knot->radius2 = c.radius2;
        EXPECT_FATAL(knot->generate(), "at mx_knot [0-9]+ : Bad value !") << c.segments << " " << c.sides;
    }
    // The edges of the accepted ranges.
    for (const Case& c : {Case{4, 3, 0, 0}, Case{1000, 200, 20, 7}}) {
        KnotPtr knot = makeKnot(c.segments, c.sides, 2, 3);
        knot->radius1 = c.radius1;
        knot->radius2 = c.radius2;
        knot->generate();
        EXPECT_EQ(knot->vertexCount, c.segments * c.sides);
    }
    KnotPtr fresh = makeKnot(16, 6, 1, 4);
    EXPECT_FATAL(fresh->draw(), "at mx_knot [0-9]+ : Generate first !");
}

TEST_F(TorusKnot, DrawsItsTubeAndLeavesTheArraysOff) {
    settings = Settings();
    OffscreenDriver driver(64, 64);
    KnotPtr knot = plainTorus(32, 8);
    knot->generate();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-32, 32, -32, 32, -50, 50);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glColor3f(1, 1, 1);
    knot->draw();
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    unsigned char ring[4], hole[4];
    glReadPixels(32 + 20, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, ring);
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, hole);
    EXPECT_GT(ring[0], 200);
    EXPECT_EQ(hole[0], 0) << "the middle of the torus is open";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
