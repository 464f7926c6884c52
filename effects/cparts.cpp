// Particle systems: a fixed number of camera-facing quads emitted from a
// point, moved by one of four behaviours, faded over their life, re-emitted
// when they die and drawn with one indexed call.
#include "effects/cparts.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>

#include "gfx/gldriver.h"
#include "material/material.h"

namespace {

// Simulates the particles on the CPU and rebuilds their vertices for every draw. update ages and
// moves the particles, buildQuads packs the visible ones at the front of the vertex arrays, and
// draw submits that front part with indices filled once at construction. Types 0, 1 and 3 re-emit
// each particle separately through emit, while type 2 launches them together through burst once
// resetPending is set. The life field ties these steps together: it decides re-emission, sets the
// fade and, at zero, hides a particle.
constexpr const char* kModule = "cparts";

// Remaining life below which a particle counts as dead.
constexpr float kDead = 0.001f;

// The largest number of particles whose biggest array (16 floats per
// particle) one tracked block can hold.
constexpr int kMaxParticles = 0x7fffffff / (16 * static_cast<int>(sizeof(float)));

// `count` zero-filled elements in one tracked block; the caller has bounded
// the count.
template <typename T>
T* allocate(int count, int line) {
    T* array = trackedArray<T>(count, line, kModule);
    if (!array) fatalError(line, kModule, "Null pointer !");
    return array;
}

void setFour(float* at, float a, float b, float c, float d) {
    at[0] = a;
    at[1] = b;
    at[2] = c;
    at[3] = d;
}

}  // namespace

float particleRandom() {
    // The generator's range is 0..32767, whatever RAND_MAX this C library has.
    int r = std::rand() % 32768;
    // The remainder runs from 0 to 19999, so the result runs from 1.0 down to -0.9999. Values of r
    // from 20000 to 32767 fold onto 0 to 12767, so results from 1.0 to -0.2767 have two sources
    // each and the average lies above zero.
    return static_cast<float>(10000 - r % 20000) * 0.0001f;
}

ParticleSystem::ParticleSystem(const ParticleParams* source, const char* materialScript, int particleCount) {
    if (!source || !materialScript || particleCount < 1) fatalError(__LINE__, kModule, "Bad value !");
    // This must precede the allocations: it keeps products such as 16 * count within int and the
    // largest array's byte size below 2^31.
    if (particleCount > kMaxParticles) fatalOutOfMemory(__LINE__, kModule);
    params = *source;
    count = particleCount;

    {
        // The count sizes the arrays below, not the material and its pictures.
        AllocationSubject notSizedByCount;
        material = new (__LINE__, kModule) Material();
        if (!material) fatalError(__LINE__, kModule, "Null pointer !");
        material->applyEffectScript(materialScript);
        material->preload();
    }
    keepDepthTest = 1;
    applyMaterial = 1;

    particles = allocate<Particle>(count, __LINE__);
    positions = allocate<float>(16 * count, __LINE__);
    colors = allocate<float>(16 * count, __LINE__);
    normals = allocate<float>(16 * count, __LINE__);
    texCoords = allocate<float>(8 * count, __LINE__);
    indices = allocate<unsigned int>(6 * count, __LINE__);
    static const float kCorners[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    for (int q = 0; q < count; ++q) {
        for (int k = 0; k < 4; ++k) {
            setFour(normals + 16 * q + 4 * k, 0.0f, 0.0f, 1.0f, 0.0f);
            texCoords[8 * q + 2 * k] = kCorners[2 * k];
            texCoords[8 * q + 2 * k + 1] = kCorners[2 * k + 1];
        }
        // Quad q owns vertices 4q to 4q+3, so quad 1 gets indices 4, 5, 6 and 4, 6, 7. The corner
        // order here must match the one in buildQuads, or the picture would be twisted on the
        // quad.
        unsigned int v = 4u * static_cast<unsigned int>(q);
        const unsigned int quad[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
        for (int k = 0; k < 6; ++k) indices[6 * q + k] = quad[k];
    }

    // Every particle starts dead (zero-filled) with a reset pending.
    resetPending = 1;
    // Comes last because it needs the copied parameters and the particle array.
    update(1.0f);
}

ParticleSystem::~ParticleSystem() {
    material->release();
    delete material;
    trackedFree(particles, __LINE__, kModule);
    trackedFree(positions, __LINE__, kModule);
    trackedFree(colors, __LINE__, kModule);
    trackedFree(normals, __LINE__, kModule);
    trackedFree(texCoords, __LINE__, kModule);
    trackedFree(indices, __LINE__, kModule);
}

void ParticleSystem::emit(Particle& p) const {
    float r = particleRandom();
    // The added 0.001 keeps life above zero, since the accelerations below divide by it. A
    // lifetime of 100 gives lives from 0.1 to 100.1 frames.
    float life = (std::fabs(r) + 0.001f) * params.lifetime;
    p.life = life;
    p.position = params.origin;
    float rx = particleRandom();
    float ry = particleRandom();
    float rz = particleRandom();
    Vector3 d = params.velocity + Vector3{rx * std::fabs(params.noise.x), ry * std::fabs(params.noise.y),
                                          rz * std::fabs(params.noise.z)};
    // Noise changes only the direction, because the sum is normalised before speed sets its
    // length.
    p.velocity = vecFastNormalize(d) * params.speed;
    // Dividing by life fixes the total velocity change, not the rate. Type 0 loses exactly its
    // starting velocity. For type 1, force 3 and life 10 add 0.3 per frame, 3 in all; type 3 gains
    // twice that.
    if (params.systemType == 0)
        p.acceleration = p.velocity * (-1.0f / life);
    else if (params.systemType == 1)
        p.acceleration = params.gravity * (params.force / life);
    else
        p.acceleration = params.gravity * (params.force / (0.5f * life));
}

// Unlike emit, this ignores the base velocity and noise; each particle brakes to rest over its own
// life, as in type 0.
void ParticleSystem::burst() {
    for (int i = 0; i < count; ++i) {
        Particle& p = particles[i];
        float r = particleRandom();
        p.life = (std::fabs(r) + 0.001f) * params.lifetime;
        p.position = params.origin;
        float rx = particleRandom();
        float ry = particleRandom();
        float rz = particleRandom();
        p.velocity = vecFastNormalize({rx, ry, rz}) * params.speed;
        p.acceleration = p.velocity * (-1.0f / p.life);
    }
}

void ParticleSystem::update(float dt) {
    if (params.systemType < 0 || params.systemType > 3) fatalError(__LINE__, kModule, "Unsupported particle system !");
    if (params.systemType == 2) {
        if (resetPending == 1) {
            resetPending = 0;
            burst();
        }
        int alive = 0;
        for (int i = 0; i < count; ++i) {
            Particle& p = particles[i];
            p.life -= dt;
            p.position += p.velocity * dt;
            p.velocity += p.acceleration * dt;
            if (p.life > kDead) ++alive;
        }
        // The flag was cleared above, so reset takes effect here, and the new burst starts on the
        // next update. Until then nothing is visible.
        if (alive == 0) reset();
        return;
    }
    // These types need no burst: lives zeroed by reset already fail the test below. Clearing the
    // flag lets a later reset act again.
    resetPending = 0;
    for (int i = 0; i < count; ++i) {
        Particle& p = particles[i];
        p.life -= dt;
        if (p.life < kDead) {
            emit(p);
            continue;
        }
        p.position += p.velocity * dt;
        p.velocity += p.acceleration * dt;
    }
}

void ParticleSystem::reset() {
    // The registry calls reset on every frame an entry is inactive; this avoids clearing the lives
    // again each time.
    if (resetPending == 1) return;
    resetPending = 1;
    for (int i = 0; i < count; ++i) particles[i].life = 0.0f;
}

void ParticleSystem::buildQuads(const Vector3& right, const Vector3& up) {
    verticesUsed = 0;
    trianglesUsed = 0;
    Vector3 planeNormal{0.0f, 0.0f, 0.0f};
    float planeOffset = 0.0f;
    const bool culled = params.systemType == 3;
    if (culled) {
        const Vector3* p = params.planePoints;
        // The order of the three points decides the front side. Points (0,0,0), (1,0,0), (0,1,0)
        // give normal (0,0,1), so a particle at z = -1 is hidden and one on the plane is shown.
        planeNormal = vecFastNormalize(vecCross(p[1] - p[0], p[2] - p[0]));
        planeOffset = vecDot(planeNormal, p[0]);
    }
    const Vector3 r = right * params.size;
    const Vector3 u = up * params.size;
    const float inverseLifetime = 1.0f / params.lifetime;
    for (int i = 0; i < count; ++i) {
        const Particle& p = particles[i];
        // Life can reach 1.001 times lifetime, hence the cap at 1.
        float fade = std::fmin(p.life * inverseLifetime, 1.0f);
        if (culled && vecDot(planeNormal, p.position) < planeOffset) fade = -1.0f;
        // Here the threshold applies to a fraction of lifetime, not to frames: with lifetime 100 a
        // quad vanishes once life falls to 0.1.
        if (!(fade > kDead)) continue;
        const Vector3 corners[4] = {p.position - r - u, p.position - r + u, p.position + r + u, p.position + r - u};
        // Skipped particles leave no gaps, so the fixed indices fit whichever particles are
        // visible.
        float* position = positions + 4 * verticesUsed;
        float* color = colors + 4 * verticesUsed;
        for (int k = 0; k < 4; ++k) {
            setFour(position + 4 * k, corners[k].x, corners[k].y, corners[k].z, 1.0f);
            setFour(color + 4 * k, fade * params.color.x, fade * params.color.y, fade * params.color.z, 1.0f);
        }
        verticesUsed += 4;
        trianglesUsed += 2;
    }
}

void ParticleSystem::draw(int keepDepth, int bindMaterial) {
    keepDepthTest = keepDepth;
    applyMaterial = bindMaterial;
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // OpenGL stores matrices by column, so these elements are the first two rows of the rotation,
    // the camera's right and up axes. They are unit vectors only while the modelview matrix has no
    // scale.
    buildQuads({m[0], m[4], m[8]}, {m[1], m[5], m[9]});
    if (trianglesUsed == 0) return;

    // The registry's drawEffect passes 0 because the scene has already bound the material.
    if (applyMaterial == 1) {
        material->bind(materialTime);
        glMatrixMode(GL_MODELVIEW);
    }
    if (keepDepthTest == 0) glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_COLOR_MATERIAL);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, positions);
    glNormalPointer(GL_FLOAT, 4 * sizeof(float), normals);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glColorPointer(4, GL_FLOAT, 0, colors);
    // Both entry points are tested together so that a lock is always paired with an unlock. The
    // range covers just the vertices built for this draw.
    if (ext::glLockArraysEXT && ext::glUnlockArraysEXT) ext::glLockArraysEXT(0, verticesUsed);
    glDrawElements(GL_TRIANGLES, 3 * trianglesUsed, GL_UNSIGNED_INT, indices);
    if (ext::glLockArraysEXT && ext::glUnlockArraysEXT) ext::glUnlockArraysEXT();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    // Drawing with a colour array leaves the current colour undefined, so it is set to white again
    // for later draws.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_COLOR_MATERIAL);
}
