// Tests of the tackle effect: shapes, morphs and the warm-up against a fixed
// rand sequence, the special cases of the shape keys, the rings of the tube,
// and drawing a tentacle on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "effects/tackle.h"
#include "support/offscreen_driver.h"
#include "support/scratch_test.h"

using namespace qvtest;

namespace {

using TacklePtr = std::unique_ptr<Tackle>;

TacklePtr makeTackle(const TackleParams& params) { return TacklePtr(new (__LINE__, "test") Tackle(params)); }

void expectNear(const Vector3& actual, const Vector3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// ---------------------------------------------------------------- reference

// The integers rand will deliver after srand(seed), reduced to 0..32767,
// and the draws a reference takes from them.
class Draws {
public:
    Draws(unsigned seed, int count) {
        std::srand(seed);
        for (int i = 0; i < count; ++i) values_.push_back(std::rand() % 32768);
        std::srand(seed);
    }
    // (5000 - (R mod 10000)) x 0.0002.
    float next() { return static_cast<float>(5000 - values_.at(used_++) % 10000) * 0.0002f; }
    int used() const { return used_; }
    // The integer the effect's next draw would see.
    int upcoming() const { return values_.at(used_); }

private:
    std::vector<int> values_;
    int used_ = 0;
};

// The random shape written out from its description: the direction, then
// start and step of the x, y and z waves.
std::vector<Vector3> referenceShape(const TackleParams& p, Draws& draws) {
    const float twoPi = 6.28318530717958647692f;
    Vector3 d;
    d.x = draws.next();
    d.y = draws.next();
    d.z = draws.next();
    const Vector3 s = vecFastNormalize(d) * (p.scale / p.segments);
    float wave[6];
    for (int i = 0; i < 6; ++i) wave[i] = draws.next() * twoPi * (i % 2 ? p.angleWidth : 1.0f);
    std::vector<Vector3> shape(p.segments, Vector3{0, 0, 0});
    for (int i = 1; i < p.segments; ++i) {
        const float k = static_cast<float>(i - 1);
        shape[i] = s * static_cast<float>(i) +
                   Vector3{std::sin(wave[0] + k * wave[1]), std::sin(wave[2] + k * wave[3]),
                           std::sin(wave[4] + k * wave[5])} *
                       p.wildness;
    }
    return shape;
}

struct ReferenceTentacle {
    float remaining;
    std::vector<Vector3> points, velocity;

    void aim(const std::vector<Vector3>& target) {
        velocity.resize(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const Vector3 way = target[i] - points[i];
            velocity[i] = {way.x / remaining, way.y / remaining, way.z / remaining};
        }
    }
};

float referenceDuration(const TackleParams& p, Draws& draws) {
    return draws.next() * (p.steps * 0.5f) + static_cast<float>(p.steps);
}

void referenceUpdate(const TackleParams& p, std::vector<ReferenceTentacle>& tentacles, float dt, Draws& draws) {
    for (ReferenceTentacle& t : tentacles) {
        if (t.remaining <= 0 || t.remaining - dt <= 0) {
            t.remaining = referenceDuration(p, draws);
            t.aim(referenceShape(p, draws));
            continue;
        }
        t.remaining -= dt;
        for (size_t i = 0; i < t.points.size(); ++i) t.points[i] += t.velocity[i] * dt;
    }
}

// Creation: per tentacle a duration, a shape and a first target; then the
// 4 x steps warm-up updates.
std::vector<ReferenceTentacle> referenceCreate(const TackleParams& p, Draws& draws) {
    std::vector<ReferenceTentacle> tentacles(p.tackles);
    for (ReferenceTentacle& t : tentacles) {
        t.remaining = referenceDuration(p, draws);
        t.points = referenceShape(p, draws);
        t.aim(referenceShape(p, draws));
    }
    for (int i = 0; i < 4 * p.steps; ++i) referenceUpdate(p, tentacles, 1.0f, draws);
    return tentacles;
}

void expectMatches(const Tackle& tackle, const std::vector<ReferenceTentacle>& reference) {
    for (int t = 0; t < tackle.params.tackles; ++t) {
        SCOPED_TRACE("tentacle " + std::to_string(t));
        const Tentacle& actual = tackle.tentacles[t];
        ASSERT_EQ(actual.pointCount, tackle.params.segments);
        EXPECT_NEAR(actual.remaining, reference[t].remaining, 1e-4f);
        for (int i = 0; i < actual.pointCount; ++i) {
            expectNear(actual.points[i], reference[t].points[i], 1e-3f);
            expectNear(actual.velocity[i], reference[t].velocity[i], 1e-4f);
        }
    }
}

TackleParams params(int segments, int tackles, int steps, float wildness = 2, float angleWidth = 0.3f,
                    float scale = 10) {
    return TackleParams{segments, tackles, scale, wildness, steps, angleWidth, 1.0f};
}

class TackleMotion : public ScratchTest {};

}  // namespace

// ---------------------------------------------------------------- motion

TEST_F(TackleMotion, CreationAndWarmUpFollowTheRandSequence) {
    const TackleParams cases[] = {
        params(6, 2, 3),                    // retargets during the warm-up
        params(3, 3, 1, 5, 2),              // short morphs, the fewest points
        params(12, 1, 10, 0.5f, 0.1f, 40),  // the default morph length: 40 warm-up updates
    };
    unsigned seed = 11;
    for (const TackleParams& p : cases) {
        SCOPED_TRACE("segments " + std::to_string(p.segments) + ", steps " + std::to_string(p.steps));
        Draws draws(++seed, 4000);
        TacklePtr tackle = makeTackle(p);
        std::vector<ReferenceTentacle> reference = referenceCreate(p, draws);
        expectMatches(*tackle, reference);

        // Onwards with uneven steps, retargets included.
        for (float dt : {0.5f, 1.0f, 2.5f, 0.25f, 3.0f, 1.0f, 1.0f}) {
            tackle->update(dt);
            referenceUpdate(p, reference, dt, draws);
        }
        expectMatches(*tackle, reference);
        EXPECT_EQ(std::rand() % 32768, draws.upcoming()) << "the effect took " << draws.used() << " draws";
    }
}

TEST_F(TackleMotion, DefaultMorphsLastFiveToFifteenFrameUnitsAndMoveLinearly) {
    TacklePtr tackle = makeTackle(params(8, 50, 10));
    int retargets = 0;
    for (int step = 0; step < 60; ++step) {
        std::vector<float> before(50);
        for (int t = 0; t < 50; ++t) before[t] = tackle->tentacles[t].remaining;
        std::vector<Vector3> tips(50), velocities(50);
        for (int t = 0; t < 50; ++t) {
            tips[t] = tackle->tentacles[t].points[7];
            velocities[t] = tackle->tentacles[t].velocity[7];
        }
        tackle->update(1.0f);
        for (int t = 0; t < 50; ++t) {
            const Tentacle& tentacle = tackle->tentacles[t];
            if (before[t] - 1.0f <= 0.0f) {
                ++retargets;
                EXPECT_GE(tentacle.remaining, 5.0f);
                EXPECT_LE(tentacle.remaining, 15.0f);
                expectNear(tentacle.points[7], tips[t], 0);
            } else {
                EXPECT_EQ(tentacle.remaining, before[t] - 1.0f);
                expectNear(tentacle.points[7], tips[t] + velocities[t], 1e-5f);
                expectNear(tentacle.velocity[7], velocities[t], 0);
            }
        }
    }
    // 50 tentacles over 60 frame units with morphs of 5 to 15 units each.
    EXPECT_GE(retargets, 50 * 60 / 15);
    EXPECT_LE(retargets, 50 * 60 / 5 + 50);
}

TEST_F(TackleMotion, WithoutWildnessTentaclesStayStraight) {
    TacklePtr tackle = makeTackle(params(10, 6, 4, 0.0f));
    for (int step = 0; step < 30; ++step) {
        tackle->update(0.7f);
        for (int t = 0; t < 6; ++t) {
            const Tentacle& tentacle = tackle->tentacles[t];
            const Vector3 tip = tentacle.points[9];
            expectNear(tentacle.points[0], {0, 0, 0}, 0);
            for (int i = 1; i < 9; ++i) expectNear(tentacle.points[i], tip * (i / 9.0f), 1e-4f);
        }
    }
}

TEST_F(TackleMotion, WithoutAngleWidthEveryPointButTheRootIsShiftedAlike) {
    // Shape points are i x step + one shared offset, so from point 1 on the
    // spacing is even, while point 1 itself is off the line.
    TacklePtr tackle = makeTackle(params(7, 4, 5, 3.0f, 0.0f));
    for (int step = 0; step < 12; ++step) {
        tackle->update(1.3f);
        for (int t = 0; t < 4; ++t) {
            const Vector3* p = tackle->tentacles[t].points;
            const Vector3 spacing = p[2] - p[1];
            for (int i = 2; i < 6; ++i) expectNear(p[i + 1] - p[i], spacing, 1e-4f);
            const Vector3 offset = p[1] - spacing;
            EXPECT_GT(vecDot(offset, offset), 1e-6f) << "the shared sideways offset";
        }
    }
}

TEST_F(TackleMotion, AStepLongerThanTheMorphRetargetsWithoutMoving) {
    TacklePtr tackle = makeTackle(params(5, 3, 4));
    std::vector<std::vector<Vector3>> before;
    for (int t = 0; t < 3; ++t)
        before.emplace_back(tackle->tentacles[t].points, tackle->tentacles[t].points + 5);

    Draws draws(5, 100);
    tackle->update(100.0f);
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i < 5; ++i) expectNear(tackle->tentacles[t].points[i], before[t][i], 0);
        EXPECT_GT(tackle->tentacles[t].remaining, 1.9f);
        EXPECT_LE(tackle->tentacles[t].remaining, 6.0f);
    }
    for (int i = 0; i < 30; ++i) draws.next();
    EXPECT_EQ(std::rand() % 32768, draws.upcoming()) << "ten draws per tentacle";

    // A step of exactly the remaining time also ends the morph.
    std::vector<Vector3> held(tackle->tentacles[0].points, tackle->tentacles[0].points + 5);
    tackle->update(tackle->tentacles[0].remaining);
    for (int i = 0; i < 5; ++i) expectNear(tackle->tentacles[0].points[i], held[i], 0);
}

TEST_F(TackleMotion, AHugeMorphLengthCannotStallTheWarmUp) {
    // 4 x 100000 updates of 256 x 1024 points would take minutes; the
    // warm-up stops at its budget of point moves, here 4 updates, which the
    // first morph (50000 to 150000 units) outlasts.
    Draws draws(3, 1);
    TacklePtr tackle = makeTackle(params(1024, 256, 100000));
    const float firstMorph = draws.next() * 50000.0f + 100000.0f;
    EXPECT_EQ(Tackle::kMaxWarmUpMoves / (1024 * 256), 4);
    EXPECT_EQ(tackle->tentacles[0].remaining, firstMorph - 4.0f);

    // Far more updates than the budget allows would not even show.
    TacklePtr slow = makeTackle(params(3, 1, INT_MAX));
    EXPECT_GT(slow->tentacles[0].remaining, 1e9f);
}

// ---------------------------------------------------------------- rings

namespace {

// Points of a straight tentacle from the origin along `direction`.
std::vector<Vector3> straight(const Vector3& direction, int count) {
    std::vector<Vector3> points;
    for (int i = 0; i < count; ++i) points.push_back(direction * static_cast<float>(i));
    return points;
}

}  // namespace

TEST(TackleRing, FramesFollowTheDirectionFromTheNextPointBack) {
    // Ring 0 of a tentacle growing along g has d = -g.
    struct Case {
        const char* what;
        Vector3 growth;
        Vector3 u;  // expected U; V = d x U
    };
    const Case cases[] = {
        {"growing along -x: d along +x", {-1, 0, 0}, {0, 0, -1}},
        {"growing along +x: d along -x", {1, 0, 0}, {0, 0, 1}},
        {"along y either way", {0, -1, 0}, {0, 0, -1}},
        {"along -y", {0, 1, 0}, {0, 0, -1}},
        {"d along +z: U = (d.z, 0, 0)", {0, 0, -1}, {1, 0, 0}},
        {"d along -z", {0, 0, 1}, {-1, 0, 0}},
        {"y dominates: U = y x d", {-0.6f, -0.8f, 0}, {0, 0, -0.6f}},
        {"x and y tie within 0.001: x is taken", {-0.7066f, -0.7071f, -0.02f}, {0, -0.02f, 0.7071f}},
        {"z dominates", {-0.3f, 0.4f, -0.866f}, {0.4f, 0.3f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Vector3> points = straight(c.growth, 4);
        const TackleRing ring = tackleRing(points.data(), 4, 0, 2.0f);
        const Vector3 d = vecFastNormalize(-c.growth);
        const Vector3 v = vecCross(d, c.u);
        expectNear(ring.normals[0], v, 2e-3f);
        expectNear(ring.normals[1], c.u, 2e-3f);
        expectNear(ring.normals[2], -v, 2e-3f);
        expectNear(ring.normals[3], -c.u, 2e-3f);
        expectNear(ring.corners[0], v * 2.0f, 4e-3f);
        expectNear(ring.corners[1], c.u * 2.0f, 4e-3f);
        expectNear(ring.corners[2], v * -2.0f, 4e-3f);
        expectNear(ring.corners[3], c.u * -2.0f, 4e-3f);
    }
}

TEST(TackleRing, TheTubeNarrowsByTwoThirdsAndClosesAtTheTip) {
    // Corners lie at the ring's size along the (unnormalised) frame axes.
    const std::vector<Vector3> points = straight({1, 0, 0}, 6);
    for (int k = 0; k < 5; ++k) {
        const TackleRing ring = tackleRing(points.data(), 6, k, 3.0f);
        const float size = 3.0f * (1.0f - 2.0f * k / 18.0f);
        expectNear(ring.normals[0], {0, 1, 0}, 2e-3f);
        expectNear(ring.normals[1], {0, 0, 1}, 0);
        for (int c = 0; c < 4; ++c) expectNear(ring.corners[c], points[k] + ring.normals[c] * size, 1e-5f);
    }
    const TackleRing tip = tackleRing(points.data(), 6, 5, 3.0f);
    for (int c = 0; c < 4; ++c) {
        expectNear(tip.corners[c], points[5], 0);
        expectNear(tip.normals[c], {0, 0, 0}, 0);
    }

    // Three points: the one ring between root and tip has 7/9 of the size.
    const std::vector<Vector3> three = straight({0, 0, 2}, 3);
    const TackleRing middle = tackleRing(three.data(), 3, 1, 9.0f);
    EXPECT_LT(middle.normals[1].x, -0.99f) << "U = (d.z, 0, 0) with d = -z";
    EXPECT_NEAR(middle.corners[1].x / middle.normals[1].x, 7.0f, 1e-4f);
}

TEST(TackleRing, InnerRingsBisectTheirTwoSegments) {
    // A bend of 90 degrees at point 1: from +x to +y.
    const Vector3 points[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const TackleRing ring = tackleRing(points, 3, 1, 1.0f);
    const Vector3 d = vecFastNormalize(Vector3{-1, -1, 0});  // (P0 - P1) + (P1 - P2)
    Vector3 u = vecCross({1, 0, 0}, d);  // x and y tie: x is the dominant axis
    expectNear(ring.normals[1], u, 2e-3f);
    expectNear(ring.normals[0], vecCross(d, u), 2e-3f);
}

// ---------------------------------------------------------------- drawing

namespace {

class TackleDraw : public ::testing::Test {
protected:
    void SetUp() override {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glColor3f(1, 0, 0);
        // x -1..9 and y -5..5 over the 64 x 64 pixels, seen from +z.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 9, -5, 5, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // One tentacle straight along +x from the origin to (8, 0, 0), five
    // points, a tube of half-width 1.5 at the root.
    TacklePtr straightTentacle() {
        TacklePtr tackle = makeTackle(TackleParams{5, 1, 10, 0, 1, 0, 1.5f});
        for (int i = 0; i < 5; ++i) tackle->tentacles[0].points[i] = {2.0f * i, 0, 0};
        return tackle;
    }
    static int column(float x) { return static_cast<int>((x + 1) * 6.4f); }
    static int row(float y) { return static_cast<int>((y + 5) * 6.4f); }
    static bool covered(float x, float y) {
        unsigned char rgba[4];
        glReadPixels(column(x), row(y), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return rgba[0] > 128;
    }
    static float depth(float x, float y) {
        float value = 0;
        glReadPixels(column(x), row(y), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
        return value;
    }

    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 64};
};

}  // namespace

TEST_F(TackleDraw, ATentacleIsATubeThatTapersToItsTip) {
    TacklePtr tackle = straightTentacle();
    tackle->draw();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Half-widths: 1.5 at x = 0, 1.3 at 2, 1.1 at 4, 0.9 at 6, 0 at the tip.
    struct Probe {
        float x, y;
        bool inside;
    };
    const Probe probes[] = {
        {0.3f, 0, true},    {0.3f, 1.2f, true},  {0.3f, -1.2f, true}, {0.3f, 1.8f, false}, {0.3f, -1.8f, false},
        {4.0f, 0.9f, true}, {4.0f, 1.4f, false}, {6.9f, 0.2f, true},  {6.9f, 0.7f, false}, {7.7f, 0.5f, false},
        {-0.5f, 0, false},  {8.6f, 0, false},
    };
    for (const Probe& p : probes) EXPECT_EQ(covered(p.x, p.y), p.inside) << p.x << ", " << p.y;
    GLfloat modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    EXPECT_EQ(modelview[0], 1.0f);
    EXPECT_EQ(modelview[12], 0.0f);
}

TEST_F(TackleDraw, FrontFacesLookOutOfTheTube) {
    // With back faces culled, the side nearer to the viewer is what is drawn.
    TacklePtr tackle = straightTentacle();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    tackle->draw();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    ASSERT_TRUE(covered(1, 0));
    // The top ridge (z = +1.4 at x = 1) lies at depth (1 - z / 10) / 2.
    EXPECT_NEAR(depth(1, 0), 0.43f, 0.01f);
}
