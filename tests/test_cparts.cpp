// Tests of particle systems: emission from a known rand sequence, the
// motion of each system type, resets, bursts, the quads built for drawing
// with the type-3 plane cull, the fatal errors, and one draw on the
// offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/settings.h"
#include "effects/cparts.h"
#include "material/material.h"
#include "support/offscreen_driver.h"
#include "support/scratch_test.h"

using namespace qvtest;

namespace {

// The value the system draws from the C library's generator.
float expectedRandom() { return static_cast<float>(10000 - (std::rand() % 32768) % 20000) * 0.0001f; }

// What one emission draws: life, then x, y, z.
struct Draws {
    // The order of the fields is the order in which drawsFrom fills them, so it must stay the same
    // as the order of the draws.
    float life, x, y, z;
};

// Replays the generator for `count` emissions. The braced list evaluates its four calls from left
// to right, which fixes the order life, x, y, z. The calls advance the C library's shared
// generator, so a system that is to match these draws must be created after a fresh srand with the
// same seed, as makeSystem does.
std::vector<Draws> drawsFrom(unsigned seed, int count) {
    std::srand(seed);
    std::vector<Draws> draws(count);
    for (Draws& d : draws) d = {expectedRandom(), expectedRandom(), expectedRandom(), expectedRandom()};
    return draws;
}

// Parameters shared by the tests. The three noise values differ in size, and one is negative, so
// that a swapped axis or a sign carried through shows up in the expected velocities.
ParticleParams baseParams(int type) {
    ParticleParams p{};
    p.origin = {1, 2, 3};
    p.velocity = {0, 0, 1};
    p.noise = {0.5f, -0.25f, 2};
    p.color = {1, 0.5f, 0.25f};
    p.lifetime = 10;
    p.speed = 3;
    p.size = 0.5f;
    p.gravity = {0, 0, -1};
    p.force = 4;
    p.systemType = type;
    return p;
}

// Ends the life of a system with a plain delete expression, although makeSystem allocates it with
// the form of new that takes a line and a name.
struct SystemDeleter {
    void operator()(ParticleSystem* s) const { delete s; }
};
using SystemPtr = std::unique_ptr<ParticleSystem, SystemDeleter>;

// Seeds before constructing, because the constructor already emits particles and so uses up random
// values. The parameters go in by address and some tests pass a temporary, which is gone when the
// creating statement ends.
SystemPtr makeSystem(const ParticleParams& params, int count, unsigned seed = 7) {
    std::srand(seed);
    return SystemPtr(new (__LINE__, "test") ParticleSystem(&params, "particles.mat", count));
}

::testing::AssertionResult near(const Vector3& actual, const Vector3& expected, float tolerance) {
    Vector3 d = actual - expected;
    // The bounds are inclusive, so a tolerance of 0 asks for equal components. A NaN component
    // fails each comparison and so is reported as a mismatch.
    if (std::fabs(d.x) <= tolerance && std::fabs(d.y) <= tolerance && std::fabs(d.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") vs ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// Needs a vector of non-zero length, as it divides by that length.
Vector3 unit(const Vector3& v) {
    float length = std::sqrt(vecDot(v, v));
    return v * (1.0f / length);
}

// Copies "program.log" to standard error when a fatal error ends the
// process, so that a death test sees the module and line of the error.
void echoLog() { std::fputs(readFile("program.log").c_str(), stderr); }

// Runs `statement` in a child that must end with the fatal `error`.
#define EXPECT_FATAL(statement, error)                                                  \
    EXPECT_EXIT(                                                                        \
        {                                                                               \
            registerShutdownHook(echoLog);                                              \
            statement;                                                                  \
        },                                                                              \
        ::testing::ExitedWithCode(1), error)

class Particles : public ScratchTest {
protected:
    void SetUp() override {
        // In this style the child of a death test starts the program anew and runs the test from
        // its beginning up to the fatal statement, so the setup before that statement is repeated
        // in the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ScratchTest::SetUp();
    }
};

}  // namespace

TEST_F(Particles, RandomValuesMapTheGeneratorsRange) {
    std::srand(3);
    for (int i = 0; i < 2000; ++i) {
        float r = particleRandom();
        // The largest remainder is 19999, which gives (10000 - 19999) * 0.0001 = -0.9999. The
        // bound sits half a step below that to allow for float rounding, while remainder 0 gives
        // exactly the upper bound 1.
        EXPECT_GE(r, -0.99995f);
        EXPECT_LE(r, 1.0f);
    }
    // The same seed gives the same values.
    std::vector<float> first, second;
    std::srand(11);
    for (int i = 0; i < 8; ++i) first.push_back(particleRandom());
    std::srand(11);
    for (int i = 0; i < 8; ++i) second.push_back(particleRandom());
    EXPECT_EQ(first, second);
}

TEST_F(Particles, EmissionTakesLifeThenXYZFromTheSequence) {
    // Type 2 is left out because its burst ignores the base velocity and has already moved once
    // when creation ends; it has a test of its own below.
    for (int type : {0, 1, 3}) {
        const ParticleParams params = baseParams(type);
        // These draws come first and makeSystem then seeds with the same 7, so the system sees the
        // same twelve values.
        const std::vector<Draws> draws = drawsFrom(7, 3);
        SystemPtr system = makeSystem(params, 3, 7);
        for (int i = 0; i < 3; ++i) {
            const Particle& p = system->particles[i];
            const Draws& d = draws[i];
            // The 0.001 keeps every life above zero. With a lifetime of 10, a draw of -0.5 gives
            // (0.5 + 0.001) * 10 = 5.01.
            const float life = (std::fabs(d.life) + 0.001f) * params.lifetime;
            // The y draw is scaled by 0.25 although the noise parameter is -0.25: the size of the
            // noise counts, not its sign. The sum is then scaled to the length of `speed`, so
            // noise changes the direction and not the speed.
            Vector3 direction = params.velocity + Vector3{d.x * 0.5f, d.y * 0.25f, d.z * 2.0f};
            Vector3 velocity = unit(direction) * params.speed;
            EXPECT_NEAR(p.life, life, 1e-5f) << type << " " << i;
            EXPECT_TRUE(near(p.position, params.origin, 0)) << "emitted this step: not moved";
            EXPECT_TRUE(near(p.velocity, velocity, 0.01f)) << type << " " << i;
            // Type 0 gets the deceleration that uses up its velocity over its life. Type 1 spreads
            // the force over the life, type 3 over half of it: with force 4 and life 5 that is 0.8
            // against 1.6.
            Vector3 acceleration = type == 0   ? velocity * (-1.0f / life)
                                   : type == 1 ? params.gravity * (params.force / life)
                                               : params.gravity * (params.force / (0.5f * life));
            // The tolerance is one percent of the acceleration's length, because short lives make
            // the acceleration large.
            EXPECT_TRUE(near(p.acceleration, acceleration, 0.01f * std::sqrt(vecDot(acceleration, acceleration))))
                << type << " " << i;
        }
        EXPECT_EQ(system->resetPending, 0);
    }
}

// With no velocity and no noise the direction has length zero. The exact comparison also rejects
// the NaN that a division by that length would leave behind.
TEST_F(Particles, ZeroDirectionGivesZeroVelocity) {
    ParticleParams params = baseParams(1);
    params.velocity = {0, 0, 0};
    params.noise = {0, 0, 0};
    SystemPtr system = makeSystem(params, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(near(system->particles[i].velocity, {0, 0, 0}, 0));
        // Falling along the gravity direction only.
        EXPECT_EQ(system->particles[i].acceleration.x, 0.0f);
        EXPECT_LT(system->particles[i].acceleration.z, 0.0f);
    }
}

TEST_F(Particles, EachTypeMovesByExplicitSteps) {
    for (int type : {0, 1, 3}) {
        ParticleParams params = baseParams(type);
        params.lifetime = 1000;  // no particle dies during the steps
        SystemPtr system = makeSystem(params, 2);
        // Copies the particles, since update changes them in place and the expected path has to
        // start from their first state.
        std::vector<Particle> start(system->particles, system->particles + 2);
        const float dt = 0.5f;
        for (int step = 0; step < 4; ++step) system->update(dt);
        for (int i = 0; i < 2; ++i) {
            Particle expected = start[i];
            for (int step = 0; step < 4; ++step) {
                expected.life -= dt;
                // Position moves by the old velocity before the velocity changes. Swapping these
                // two lines would shift the result after four steps of 0.5 by 4 * 0.5 * 0.5 = 1
                // times the acceleration, far beyond the tolerance.
                expected.position += expected.velocity * dt;
                expected.velocity += expected.acceleration * dt;
            }
            const Particle& p = system->particles[i];
            EXPECT_NEAR(p.life, expected.life, 1e-3f);
            EXPECT_TRUE(near(p.position, expected.position, 1e-4f)) << type;
            EXPECT_TRUE(near(p.velocity, expected.velocity, 1e-4f)) << type;
        }
        if (type == 0) {
            // Slowing down toward rest at the end of its life.
            const Particle& p = system->particles[0];
            // The acceleration stays at -v0 / life for the whole flight, so the velocity shrinks
            // linearly. With a first life of 500, two time units leave 1 - 2 / 500 = 0.996 of it.
            float slowed = 1.0f - 4 * dt / start[0].life;
            EXPECT_TRUE(near(p.velocity, start[0].velocity * slowed, 1e-4f));
        } else {
            // Accelerating along the gravity direction, twice as hard for type 3.
            float gain = system->particles[0].velocity.z - start[0].velocity.z;
            // Gravity points along -z, so the gain is negative: -4 * 0.5 * 4 / life = -8 / life
            // for type 1 and -16 / life for type 3.
            float expectedGain = -4 * dt * params.force / ((type == 3 ? 0.5f : 1.0f) * start[0].life);
            EXPECT_NEAR(gain, expectedGain, 1e-4f) << type;
        }
    }
}

TEST_F(Particles, ADeadParticleIsEmittedAfreshWithoutMoving) {
    ParticleParams params = baseParams(0);
    params.lifetime = 2;
    SystemPtr system = makeSystem(params, 1);
    // Steps until the remaining life drops below 0.001.
    int steps = 0;
    // Stops one step short of death, so that the update after the loop is the one that emits the
    // particle again. The assertion inside keeps a life that fails to fall from looping forever.
    while (system->particles[0].life - 0.25f >= 0.001f) {
        system->update(0.25f);
        ++steps;
        ASSERT_LT(steps, 100);
    }
    // Holds only if the loop ran at least once, which needs a first life of 0.251 or more from the
    // default seed.
    EXPECT_NE(system->particles[0].position.z, params.origin.z) << "moved while alive";
    system->update(0.25f);
    EXPECT_TRUE(near(system->particles[0].position, params.origin, 0)) << "re-emitted at the origin";
    EXPECT_GT(system->particles[0].life, 0.0f);
}

TEST_F(Particles, LifetimeZeroReemitsEveryStepAtTheOrigin) {
    ParticleParams params = baseParams(1);
    // The longest possible life is 1.001 * 0.001, so a step of 1 ends every particle and each
    // update emits all twenty again, without moving them.
    params.lifetime = 0.001f;
    SystemPtr system = makeSystem(params, 20);
    for (int step = 0; step < 3; ++step) {
        system->update(1.0f);
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(near(system->particles[i].position, params.origin, 0));
    }
    system->buildQuads({1, 0, 0}, {0, 1, 0});
    // Even a draw of 0 leaves a life of 0.001 * 0.001, which is above zero and therefore still
    // drawn: 20 particles with 4 vertices each.
    EXPECT_EQ(system->verticesUsed, 80) << "every particle drawn, faded by its random life";
}

TEST_F(Particles, BurstsStartOnlyAfterTheLastParticleDied) {
    ParticleParams params = baseParams(2);
    params.lifetime = 3;
    std::vector<Draws> draws = drawsFrom(21, 5);
    SystemPtr system = makeSystem(params, 5, 21);
    // The burst: pure random directions, moved by the creation's step of 1.
    for (int i = 0; i < 5; ++i) {
        const Draws& d = draws[i];
        float life = (std::fabs(d.life) + 0.001f) * params.lifetime;
        Vector3 v0 = unit({d.x, d.y, d.z}) * params.speed;
        const Particle& p = system->particles[i];
        EXPECT_NEAR(p.life, life - 1.0f, 1e-4f);
        // The creation step moves by the undamped v0; only afterwards does the velocity lose v0 /
        // life, as the next check expects.
        EXPECT_TRUE(near(p.position, params.origin + v0, 0.01f)) << i;
        EXPECT_TRUE(near(p.velocity, v0 + v0 * (-1.0f / life), 0.01f)) << i;
    }
    float longest = 0;
    // Taken after the creation step, so it is the time the last particle still has to live.
    for (int i = 0; i < 5; ++i) longest = std::fmax(longest, system->particles[i].life);
    // No new burst while any particle lives: positions keep moving away from
    // the origin, nothing returns to it.
    int steps = 0;
    while (system->resetPending == 0) {
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(near(system->particles[i].position, params.origin, 0)) << steps;
        system->update(0.1f);
        ASSERT_LT(++steps, 100);
    }
    // The reset can only be noticed at the end of a step, so the count may be off by one step of
    // 0.1; the extra 0.01 allows for rounding.
    EXPECT_NEAR(steps * 0.1f, longest, 0.11f) << "the reset comes when the longest life ends";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(system->particles[i].life, 0.0f);
    system->update(0.1f);
    EXPECT_EQ(system->resetPending, 0);
    // Unlike the other types, a burst is moved in the very update that emits it, so the particles
    // may lie up to 3 * 0.1 = 0.3 from the origin.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(near(system->particles[i].position, params.origin, params.speed * 0.1f + 1e-5f))
            << "a new burst from the origin";
}

TEST_F(Particles, ResetMarksEveryParticleDeadOnce) {
    SystemPtr system = makeSystem(baseParams(0), 6);
    for (int step = 0; step < 3; ++step) system->update(1.0f);
    system->reset();
    EXPECT_EQ(system->resetPending, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(system->particles[i].life, 0.0f);
    // A second reset changes nothing, the next update re-emits everything.
    system->particles[0].life = 5.0f;
    system->reset();
    EXPECT_EQ(system->particles[0].life, 5.0f);
    // Without this the particle would count as alive in the next update, move for one step and
    // fail the check against the origin.
    system->particles[0].life = 0.0f;
    system->update(1.0f);
    EXPECT_EQ(system->resetPending, 0);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(near(system->particles[i].position, {1, 2, 3}, 0));
}

TEST_F(Particles, QuadsFaceTheCameraFadeAndIndexInPairs) {
    ParticleParams params = baseParams(0);
    SystemPtr system = makeSystem(params, 3);
    Particle* p = system->particles;
    p[0].position = {1, 2, 3};
    p[0].life = 5;   // fade 0.5
    p[1].life = 0;   // dead: not drawn
    p[2].position = {-4, 0, 0};
    // 30 / 10 would be a fade of 3; the cap keeps the colour from exceeding the system's own.
    p[2].life = 30;  // fade capped at 1
    system->buildQuads({0, 0, 1}, {0, 1, 0});
    ASSERT_EQ(system->verticesUsed, 8);
    ASSERT_EQ(system->trianglesUsed, 4);
    const float s = params.size;
    // The first argument of buildQuads is the sideways axis and the second the upward one, so the
    // quad lies in the plane of y and z. `size` is half the width: 0.5 gives a quad 1 wide.
    const Vector3 corners[4] = {{1, 2 - s, 3 - s}, {1, 2 + s, 3 - s}, {1, 2 + s, 3 + s}, {1, 2 - s, 3 + s}};
    const float uv[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        const float* v = system->positions + 4 * k;
        EXPECT_TRUE(near({v[0], v[1], v[2]}, corners[k], 1e-6f)) << k;
        EXPECT_EQ(v[3], 1.0f);
        const float* c = system->colors + 4 * k;
        // The fade of 0.5 multiplies red, green and blue, while alpha stays 1.
        EXPECT_FLOAT_EQ(c[0], 0.5f);
        EXPECT_FLOAT_EQ(c[1], 0.25f);
        EXPECT_FLOAT_EQ(c[2], 0.125f);
        EXPECT_FLOAT_EQ(c[3], 1.0f);
        EXPECT_EQ(system->texCoords[2 * k], uv[2 * k]);
        EXPECT_EQ(system->texCoords[2 * k + 1], uv[2 * k + 1]);
        EXPECT_EQ(system->normals[4 * k + 2], 1.0f);
    }
    // Element 16 is the red of vertex 4. The dead particle leaves no gap, so the second quad
    // belongs to the third particle.
    EXPECT_FLOAT_EQ(system->colors[16], 1.0f) << "second quad at full colour";
    EXPECT_FLOAT_EQ(system->positions[16], -4.0f);
    // Each quad is two triangles sharing the diagonal from its first to its third corner; the
    // second quad repeats the pattern with 4 added.
    const unsigned int expected[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(system->indices[i], expected[i]) << i;
}

TEST_F(Particles, TypeThreeDrawsOnlyInFrontOfItsPlane) {
    struct Case {
        Vector3 plane[3];
        int drawn;  // of the particles at z = -1, 0.5 and 2
    };
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 2},  // normal +z through z = 0: z = 0.5 and 2
        {{{0, 0, 1}, {0, 1, 1}, {1, 0, 1}}, 2},  // normal -z through z = 1: z = -1 and 0.5
        {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 3},  // collinear: no plane, all drawn
    };
    for (const Case& c : cases) {
        ParticleParams params = baseParams(3);
        for (int i = 0; i < 3; ++i) params.planePoints[i] = c.plane[i];
        SystemPtr system = makeSystem(params, 3);
        const float z[3] = {-1, 0.5f, 2};
        for (int i = 0; i < 3; ++i) {
            // Positions and lives are overwritten after creation, so that every particle is alive
            // and the plane alone decides what is drawn.
            system->particles[i].position = {0, 0, z[i]};
            system->particles[i].life = 5;
        }
        system->buildQuads({1, 0, 0}, {0, 1, 0});
        EXPECT_EQ(system->verticesUsed, 4 * c.drawn) << (&c - cases);
    }
}

TEST_F(Particles, BadCreationAndUnsupportedTypesAreFatal) {
    ParticleParams params = baseParams(0);
    // The patterns accept any line number, so edits to the module do not break them; only the
    // module name and the message are fixed.
    EXPECT_FATAL(ParticleSystem(nullptr, "p.mat", 1), "at cparts [0-9]+ : Bad value !");
    EXPECT_FATAL(ParticleSystem(&params, nullptr, 1), "at cparts [0-9]+ : Bad value !");
    EXPECT_FATAL(ParticleSystem(&params, "p.mat", 0), "at cparts [0-9]+ : Bad value !");
    EXPECT_FATAL(ParticleSystem(&params, "p.mat", 40000000), "at cparts [0-9]+ : Out Of Memory !");
    params.systemType = 4;
    EXPECT_FATAL(ParticleSystem(&params, "p.mat", 1), "at cparts [0-9]+ : Unsupported particle system !");
    SystemPtr system = makeSystem(baseParams(1), 1);
    // Creation refuses a bad type, so a valid system is altered afterwards to reach the separate
    // check in update.
    system->params.systemType = -1;
    EXPECT_FATAL(system->update(1.0f), "at cparts [0-9]+ : Unsupported particle system !");
}

TEST_F(Particles, TheMaterialComesFromItsScript) {
    // The script has to exist before the system is created, since creation is what reads it. Most
    // tests here create their system without writing one.
    writeFile("particles.mat",
              "{ \"MatName\" \"<any>\" \"SourceAlpha\" \"<GL_SRC_ALPHA>\" \"DestAlpha\" \"<GL_ONE>\" "
              "\"AlphaCalc\" \"<TEX_SOLID>\" \"Alpha\" \"<0.5>\" }\n");
    SystemPtr system = makeSystem(baseParams(0), 1);
    EXPECT_EQ(system->material->destBlend, static_cast<GLenum>(GL_ONE));
    EXPECT_FLOAT_EQ(system->material->alpha, 0.5f);
    EXPECT_EQ(system->material->opaque, 0) << "preloaded";
}

TEST_F(Particles, DrawsCameraFacingQuadsWithTheirColours) {
    settings = Settings();
    // Declared before the system and therefore destroyed after it, so the GL context is still
    // there when the system goes.
    OffscreenDriver driver(64, 64);
    ParticleParams params = baseParams(0);
    params.color = {0, 1, 0};
    params.size = 0.4f;
    SystemPtr system = makeSystem(params, 1);
    system->particles[0].position = {0, 0, 0};
    // A life equal to the lifetime gives a fade of 1, so the green arrives at full strength.
    system->particles[0].life = params.lifetime;

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    // With identity matrices the view runs from -1 to 1 over 64 pixels, so one unit is 32 pixels
    // and the origin falls on pixel 32.
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A camera turned about y: the quad must still face it.
    glRotatef(60, 0, 1, 0);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    system->draw(0, 1);
    EXPECT_EQ(system->trianglesUsed, 2);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)) << "keep depth test 0 switches it off";
    EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    unsigned char centre[4], corner[4];
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(centre[0], 0);
    EXPECT_GT(centre[1], 200) << "the full-width quad covers the centre";
    EXPECT_EQ(corner[1], 0);
    // A half-width quad seen at 60 degrees would miss x = 0.35 of the view;
    // the camera-facing one reaches it.
    unsigned char edge[4];
    // The quad reaches 0.4 * 32 = 12.8 pixels from the centre, so 11 lies inside it. Seen at 60
    // degrees it would reach only 6.4.
    glReadPixels(32 + 11, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, edge);
    EXPECT_GT(edge[1], 200);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
