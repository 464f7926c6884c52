// Tests of the metaballs effect: the marching-cubes tables, the ball
// choreography and its smoothed levels, field values, the extracted surface
// (crossings, closure, merging, no surface), the overflow and count errors,
// plain against SSE normals, and drawing on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

#include "app/settings.h"
#include "effects/metaball.h"
#include "gfx/gldriver.h"
#include "math/vector3.h"
#include "support/offscreen_driver.h"
#include "support/scratch_test.h"

using namespace qvtest;

namespace {

struct FieldDeleter {
    void operator()(MetaballField* f) const { delete f; }
};
using FieldPtr = std::unique_ptr<MetaballField, FieldDeleter>;

FieldPtr makeField(int balls) { return FieldPtr(new (__LINE__, "test") MetaballField(balls)); }

float& cell(MetaballField& f, int x, int y, int z) { return f.field[(x * 32 + y) * 32 + z]; }

// The field at grid cell (x, y, z), summed ball by ball as the effect does.
float expectedField(const MetaballField& f, int x, int y, int z) {
    float value = 0;
    for (int b = 0; b < f.ballCount; ++b) {
        const Metaball& ball = f.balls[b];
        float dx = (x - 16) - ball.x, dy = (y - 16) - ball.y, dz = (z - 16) - ball.z;
        float d2 = dx * dx + dy * dy + dz * dz;
        value += d2 > ball.w * ball.w ? ball.w * fastInvSqrt(d2) : ball.w;
    }
    return value;
}

Vector3 vertex(const MetaballField& f, int i) {
    const float* p = f.positions + 4 * i;
    return {p[0], p[1], p[2]};
}

// Vertex positions rounded so that the same grid crossing, reached from two
// cubes, gives one key.
using Key = std::tuple<long, long, long>;
Key keyOf(const Vector3& v) { return {std::lround(v.x * 1e4f), std::lround(v.y * 1e4f), std::lround(v.z * 1e4f)}; }

// Number of separate surface pieces: triangles sharing a vertex position
// belong to one piece.
int pieces(const MetaballField& f) {
    std::vector<int> parent(f.triangleCount);
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&parent](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<Key, int> owner;
    for (int v = 0; v < f.vertexCount; ++v) {
        auto found = owner.emplace(keyOf(vertex(f, v)), v / 3);
        if (!found.second) parent[root(v / 3)] = root(found.first->second);
    }
    int count = 0;
    for (int t = 0; t < f.triangleCount; ++t) count += root(t) == t;
    return count;
}

void setBalls(MetaballField& f, const std::vector<Metaball>& balls) {
    f.ballCount = static_cast<int>(balls.size());
    for (size_t i = 0; i < balls.size(); ++i) f.balls[i] = balls[i];
}

void echoLog() { std::fputs(readFile("program.log").c_str(), stderr); }

#define EXPECT_FATAL(statement, error)                     \
    EXPECT_EXIT(                                           \
        {                                                  \
            registerShutdownHook(echoLog);                 \
            statement;                                     \
        },                                                 \
        ::testing::ExitedWithCode(1), error)

class Metaballs : public ScratchTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ScratchTest::SetUp();
    }
};

}  // namespace

TEST_F(Metaballs, TablesAreTheStandardOnes) {
    EXPECT_EQ(kCubeEdges[1], 0x109);
    EXPECT_EQ(kCubeEdges[2], 0x203);
    EXPECT_EQ(kCubeEdges[3], 0x30A);
    EXPECT_EQ(kCubeEdges[255], 0);
    const int row1[] = {0, 8, 3, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kCubeTriangles[1][i], row1[i]);
    for (int cube = 0; cube < 256; ++cube) {
        // An edge is crossed exactly when its two corners lie on different sides.
        int edges = 0;
        for (int e = 0; e < 12; ++e)
            if (((cube >> kEdgeCorners[e][0]) & 1) != ((cube >> kEdgeCorners[e][1]) & 1)) edges |= 1 << e;
        EXPECT_EQ(kCubeEdges[cube], edges) << cube;
        // Every crossed edge carries a vertex of some triangle, and no other edge does.
        int used = 0, n = 0;
        while (n < 16 && kCubeTriangles[cube][n] != -1) used |= 1 << kCubeTriangles[cube][n++];
        EXPECT_EQ(used, edges) << cube;
        EXPECT_EQ(n % 3, 0) << cube;
        EXPECT_LE(n, 15) << "at most five triangles";
    }
}

TEST_F(Metaballs, FieldValuesSumEveryBall) {
    FieldPtr f = makeField(3);
    setBalls(*f, {{-3.5f, 0.25f, 1, 2}, {4, -2, 0, 1.5f}, {0, 6, -5, 0.8f}});
    f->meshDirty = 0;
    f->evaluateField();
    EXPECT_EQ(f->meshDirty, 1);
    struct Probe {
        int x, y, z;
    };
    // Inside ball 0 (its strength counts whole), beside ball 1, far corners.
    const Probe probes[] = {{13, 16, 17}, {20, 14, 16}, {16, 22, 11}, {0, 0, 0},
                            {31, 31, 31}, {5, 27, 2},   {16, 16, 16}};
    for (const Probe& p : probes)
        EXPECT_EQ(cell(*f, p.x, p.y, p.z), expectedField(*f, p.x, p.y, p.z)) << p.x << " " << p.y << " " << p.z;
    // Whole grid.
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y)
            for (int z = 0; z < 32; ++z) ASSERT_EQ(cell(*f, x, y, z), expectedField(*f, x, y, z));
    // At the centre of ball 0 (coordinate -3.5 lies between cells) the field
    // of a cell within its radius holds its full strength plus the others.
    float others = expectedField(*f, 13, 16, 17) - 2.0f;
    EXPECT_GT(others, 0.0f);
    EXPECT_LT(others, 1.0f);
}

TEST_F(Metaballs, ChoreographyByCountAndSmoothedLevels) {
    MetaballLevels levels;
    FieldPtr one = makeField(1);
    one->placeBalls(0, 1.0f, 0.07f, levels);
    EXPECT_FLOAT_EQ(levels.left, 0.665f);
    EXPECT_FLOAT_EQ(levels.right, 0.2f);
    EXPECT_FLOAT_EQ(one->balls[0].w, 0.7f * (1 + 4 * 0.2f));
    EXPECT_EQ(one->balls[0].x, 0.0f);
    // Loud music: the levels are capped at 0.7.
    for (int i = 0; i < 10; ++i) one->placeBalls(0, 2.0f, 2.0f, levels);
    EXPECT_FLOAT_EQ(one->balls[0].w, 0.7f * (1 + 4 * 0.7f));

    // At t = 0 the rotation phase is 0: the start centres.
    FieldPtr four = makeField(4);
    four->placeBalls(0, 0.5f, 0.5f, levels);
    const Vector3 starts[4] = {{-6, 0, -6}, {-6, 0, 6}, {6, 0, 6}, {8, 0, -8}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(four->balls[i].x, starts[i].x, 1e-5f) << i;
        EXPECT_NEAR(four->balls[i].z, starts[i].z, 1e-5f) << i;
    }
    // Later the balls turn about the origin, keeping their distance.
    four->placeBalls(50, 0.5f, 0.5f, levels);
    for (int i = 0; i < 4; ++i) {
        const Metaball& b = four->balls[i];
        EXPECT_NEAR(std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z),
                    std::sqrt(vecDot(starts[i], starts[i])), 1e-4f) << i;
    }
    EXPECT_GT(std::fabs(four->balls[0].y), 0.1f) << "turned";

    // Five to eight: a centre ball and a ring at distance 8 in the z = 0 plane.
    for (int count = 5; count <= 8; ++count) {
        FieldPtr ring = makeField(count);
        const float t = 33;
        ring->placeBalls(t, 0.5f, 0.5f, levels);
        EXPECT_EQ(ring->balls[0].x, 0.0f);
        for (int i = 1; i < count; ++i) {
            const Metaball& b = ring->balls[i];
            float angle = t / 66 + (i - 1) * 6.28318531f / (count - 1);
            EXPECT_NEAR(b.x, 8 * std::cos(angle), 1e-4f) << count << " " << i;
            EXPECT_NEAR(b.y, -8 * std::sin(angle), 1e-4f) << count << " " << i;
            EXPECT_EQ(b.z, 0.0f);
            EXPECT_FLOAT_EQ(b.w, 0.49f * (1 + 3 * std::fmin(levels.left, 0.7f)));
        }
    }
}

TEST_F(Metaballs, CountsOutsideTheirRangesAreFatal) {
    EXPECT_FATAL(MetaballField(17), "at metaball [0-9]+ : Too many balls !");
    MetaballLevels levels;
    for (int count : {0, 9, 16}) {
        FieldPtr f = makeField(count);
        EXPECT_FATAL(f->placeBalls(0, 0.5f, 0.5f, levels), "at metaball [0-9]+ : Bad value !") << count;
    }
}

TEST_F(Metaballs, ASingleWeakBallGivesNoSurface) {
    MetaballLevels levels;
    FieldPtr f = makeField(1);
    for (int i = 0; i < 8; ++i) f->placeBalls(i, 0.0f, 0.0f, levels);
    ASSERT_LT(f->balls[0].w, 1.0f);
    f->evaluateField();
    f->polygonise();
    EXPECT_EQ(f->triangleCount, 0);
    EXPECT_EQ(f->vertexCount, 0);
    // Loud enough, the same ball shows.
    for (int i = 0; i < 8; ++i) f->placeBalls(i, 1.0f, 1.0f, levels);
    f->evaluateField();
    f->polygonise();
    EXPECT_GT(f->triangleCount, 0);
}

TEST_F(Metaballs, CrossingsAreInterpolatedAlongCubeEdges) {
    FieldPtr f = makeField(1);
    for (int i = 0; i < kFieldCells; ++i) f->field[i] = 2.0f;
    cell(*f, 10, 12, 14) = 0.5f;
    f->polygonise();
    // The eight cubes around the cell each cut off its corner.
    EXPECT_EQ(f->triangleCount, 8);
    for (int v = 0; v < f->vertexCount; ++v) {
        Vector3 d = vertex(*f, v) - Vector3{-6, -4, -2};
        float offsets[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
        std::sort(offsets, offsets + 3);
        EXPECT_EQ(offsets[0], 0.0f);
        EXPECT_EQ(offsets[1], 0.0f);
        EXPECT_NEAR(offsets[2], 1.0f / 3.0f, 1e-6f) << "(1 - 0.5) / (2 - 0.5) of the way";
        EXPECT_EQ(f->positions[4 * v + 3], 1.0f);
    }
    // A corner exactly at the iso level is taken as it is.
    cell(*f, 10, 12, 14) = 2.0f;
    cell(*f, 20, 20, 20) = 0.5f;
    cell(*f, 21, 20, 20) = 1.00005f;
    f->polygonise();
    bool atCorner = false;
    for (int v = 0; v < f->vertexCount; ++v) atCorner |= keyOf(vertex(*f, v)) == keyOf({5, 4, 4});
    EXPECT_TRUE(atCorner);
}

TEST_F(Metaballs, SurfacesAreClosedAndTwoNearBallsMerge) {
    struct Case {
        float gap;   // half the distance between the centres
        int pieces;
    };
    for (const Case& c : {Case{3.0f, 1}, Case{8.0f, 2}}) {
        FieldPtr f = makeField(2);
        setBalls(*f, {{-c.gap, 0.3f, 0.2f, 2.5f}, {c.gap, -0.1f, 0.4f, 2.5f}});
        f->evaluateField();
        f->polygonise();
        ASSERT_GT(f->triangleCount, 0);
        EXPECT_EQ(pieces(*f), c.pieces) << c.gap;
        if (c.pieces == 1) {
            EXPECT_GT(cell(*f, 16, 16, 16), 1.0f) << "the summed field bridges the gap";
            EXPECT_LT(2.5f / 3.0f, 1.0f) << "where each ball alone is below the level";
        }
    }
    // Every edge of these surfaces (no face of theirs is ambiguous, no
    // crossing falls on a corner) is shared by exactly two triangles, run in
    // opposite directions: closed and consistently wound.
    for (int count : {4, 8}) {
        MetaballLevels levels;
        FieldPtr f = makeField(count);
        f->placeBalls(0, 1.0f, 1.0f, levels);
        f->evaluateField();
        f->polygonise();
        ASSERT_GT(f->triangleCount, 1000);
        std::map<std::pair<Key, Key>, int> directed;
        for (int t = 0; t < f->triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                ++directed[{keyOf(vertex(*f, 3 * t + k)), keyOf(vertex(*f, 3 * t + (k + 1) % 3))}];
        int open = 0;
        for (const auto& edge : directed)
            if (edge.second != 1 || !directed.count({edge.first.second, edge.first.first})) ++open;
        EXPECT_EQ(open, 0) << count;
    }
}

TEST_F(Metaballs, TextureCoordinatesAreTheDirectionFromTheCentre) {
    FieldPtr f = makeField(1);
    setBalls(*f, {{0, 0, 0, 6}});
    f->evaluateField();
    f->polygonise();
    ASSERT_GT(f->vertexCount, 0);
    for (int v = 0; v < f->vertexCount; v += 7) {
        Vector3 p = vertex(*f, v);
        float length = std::sqrt(vecDot(p, p));
        EXPECT_NEAR(f->texCoords0[2 * v], p.x / length, 2e-3f);
        EXPECT_NEAR(f->texCoords0[2 * v + 1], p.y / length, 2e-3f);
        EXPECT_NEAR(f->texCoords1[2 * v], p.x / length, 2e-3f);
        EXPECT_NEAR(f->texCoords1[2 * v + 1], p.z / length, 2e-3f);
    }
}

TEST_F(Metaballs, TooManyVerticesAreFatal) {
    FieldPtr f = makeField(1);
    // A checkerboard cuts every cube.
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y)
            for (int z = 0; z < 32; ++z) cell(*f, x, y, z) = (x + y + z) % 2 ? 2.0f : 0.0f;
    EXPECT_FATAL(f->polygonise(), "at metaball [0-9]+ : Internal error !");
}

TEST_F(Metaballs, PlainAndSseNormalsAgreeWithinTheReciprocalSquareRoot) {
    MetaballLevels levels;
    FieldPtr f = makeField(6);
    f->placeBalls(77, 0.8f, 0.6f, levels);
    f->evaluateField();
    f->polygonise();
    ASSERT_GT(f->triangleCount, 50);
    f->computeNormals(false);
    std::vector<float> plain(f->normals, f->normals + 4 * f->vertexCount);
    f->computeNormals(true);
    for (int t = 0; t < f->triangleCount; ++t) {
        Vector3 p0 = vertex(*f, 3 * t), p1 = vertex(*f, 3 * t + 1), p2 = vertex(*f, 3 * t + 2);
        Vector3 cross = vecCross(p1 - p0, p2 - p0);
        float length = std::sqrt(vecDot(cross, cross));
        for (int k = 0; k < 3; ++k) {
            const float* sse = f->normals + 12 * t + 4 * k;
            const float* fpu = plain.data() + 12 * t + 4 * k;
            for (int c = 0; c < 3; ++c) {
                // rsqrtps: relative error 1.5 * 2^-12; one Newton step: below 0.2%.
                EXPECT_NEAR(sse[c], fpu[c], 2.5e-3f) << t;
            }
            EXPECT_EQ(sse[3], 0.0f);
            if (length == 0.0f) {
                EXPECT_EQ(sse[0] * sse[0] + sse[1] * sse[1] + sse[2] * sse[2], 0.0f) << "degenerate stays zero";
            } else {
                EXPECT_NEAR(sse[0] * cross.x + sse[1] * cross.y + sse[2] * cross.z, length, 1e-3f * length);
            }
        }
    }
}

TEST_F(Metaballs, DrawsOncePolygonisedPerFieldAndLeavesTheArraysOff) {
    settings = Settings();
    OffscreenDriver driver(64, 64);
    FieldPtr f = makeField(2);
    setBalls(*f, {{-3, 0, 0, 2.5f}, {3, 0, 0, 2.5f}});
    f->evaluateField();

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-16, 16, -16, 16, -50, 50);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glEnable(GL_CULL_FACE);
    f->draw(1, true);
    EXPECT_EQ(f->meshDirty, 0);
    const int triangles = f->triangleCount;
    ASSERT_GT(triangles, 0);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
    GLint client = 0;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE_ARB, &client);
    EXPECT_EQ(client, GL_TEXTURE0_ARB);
    ext::glClientActiveTextureARB(GL_TEXTURE1_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    ext::glClientActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    unsigned char centre[4], corner[4];
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_GT(centre[0], 200) << "the merged blob covers the middle";
    EXPECT_EQ(corner[0], 0);

    // A second draw in the same frame reuses the mesh.
    for (int i = 0; i < kFieldCells; ++i) f->field[i] = 0.0f;
    f->draw(0, false);
    EXPECT_EQ(f->triangleCount, triangles);
    // The next evaluated field is polygonised at its first draw.
    f->evaluateField();
    setBalls(*f, {});
    f->evaluateField();
    f->draw(0, false);
    EXPECT_EQ(f->triangleCount, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
