// Effect benchmarks: a metaballs frame (field and surface of eight balls)
// against a plain reference of the same grid and tables, the two normal
// paths, torus-knot regeneration with its heap allocations per frame, and
// the update and quads of 10 000 particles.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/cparts.h"
#include "effects/metaball.h"
#include "effects/mx_knot.h"
#include "math/vector3.h"

// ---------------------------------------------------------------- allocation count

// Every heap allocation of the process passes here (the program's tracked
// allocator included), so a benchmark can count the ones its frames make.
std::atomic<long> heapAllocations{0};
// The C library's own entry to its allocator, needed because the definition below takes over the
// name malloc.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
    // Relaxed order is enough: the number is only a count and no other data is published through
    // it.
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    // Calling malloc here would call this function again without end.
    return __libc_malloc(size);
}

namespace {

// Given both to the MetaballField constructor and to the reference, so the two sum the same balls.
constexpr int kBalls = 8;

// ---------------------------------------------------------------- reference

// The metaball frame written plainly: every cell sums every ball from the
// full squared distance, every cube gathers its corners from the grid, with
// no SIMD and no early exits.
struct ReferenceMesh {
    // All arrays get their full size once, so a mesh kept across frames allocates nothing more. A
    // vertex takes four floats in positions and two in each texture coordinate array.
    std::vector<float> field = std::vector<float>(kFieldCells);
    std::vector<float> positions = std::vector<float>(4 * kMaxMetaVertices);
    std::vector<float> texCoords0 = std::vector<float>(2 * kMaxMetaVertices);
    std::vector<float> texCoords1 = std::vector<float>(2 * kMaxMetaVertices);
    int vertexCount = 0;
    int triangleCount = 0;
};

// z is the fastest axis: (1, 2, 3) gives (1 * 32 + 2) * 32 + 3 = 1091. The field is written and
// read through this function, and the last cell, (31, 31, 31), is 32767.
int cellIndex(int x, int y, int z) { return (x * 32 + y) * 32 + z; }

void referenceField(const Metaball* balls, int count, ReferenceMesh& mesh) {
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                float value = 0;
                for (int b = 0; b < count; ++b) {
                    const Metaball& ball = balls[b];
                    // Cell 16 is the origin of the balls' space, so cells 0 to 31 stand for -16 to
                    // 15.
                    float dx = static_cast<float>(x - 16) - ball.x;
                    float dy = static_cast<float>(y - 16) - ball.y;
                    float dz = static_cast<float>(z - 16) - ball.z;
                    float d2 = dx * dx + dy * dy + dz * dz;
                    // Outside the distance w a ball adds about w divided by the distance, inside
                    // it adds w. For w = 2 that is about 0.5 at distance 4 and 2 at distance 1.
                    // Comparing squares needs no root, and a cell at the ball's centre never
                    // reaches the inverse square root of zero.
                    value += d2 > ball.w * ball.w ? ball.w * fastInvSqrt(d2) : ball.w;
                }
                mesh.field[cellIndex(x, y, z)] = value;
            }
}

void referenceAppend(ReferenceMesh& mesh, const Vector3& p) {
    // The arrays never grow, so a mesh beyond their capacity ends the process instead of writing
    // past them.
    if (mesh.vertexCount >= kMaxMetaVertices) std::abort();
    float* at = &mesh.positions[4 * mesh.vertexCount];
    at[0] = p.x;
    at[1] = p.y;
    at[2] = p.z;
    // The fourth component matters to the check in BM_Metaballs, which compares all 16 bytes of
    // each position.
    at[3] = 1.0f;
    // Texture coordinates come from the direction of the point seen from the origin: (3, 4, 0)
    // gives about (0.6, 0.8) in the first set, from x and y, and (0.6, 0) in the second, from x
    // and z.
    float inverse = fastInvSqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    mesh.texCoords0[2 * mesh.vertexCount] = p.x * inverse;
    mesh.texCoords0[2 * mesh.vertexCount + 1] = p.y * inverse;
    mesh.texCoords1[2 * mesh.vertexCount] = p.x * inverse;
    mesh.texCoords1[2 * mesh.vertexCount + 1] = p.z * inverse;
    ++mesh.vertexCount;
}

void referencePolygonise(ReferenceMesh& mesh) {
    // The corner numbering has to agree with kEdgeCorners and the cube tables: corner 2 is (1, 1,
    // 0) and corner 6 is (1, 1, 1).
    static const int cornerX[8] = {0, 1, 1, 0, 0, 1, 1, 0};
    static const int cornerY[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    static const int cornerZ[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    mesh.vertexCount = 0;
    mesh.triangleCount = 0;
    // A cube reaches one cell further on each axis, so 30 is the last start that stays below 32;
    // the cells at index 0 are left out.
    for (int i = 1; i <= 30; ++i)
        for (int j = 1; j <= 30; ++j)
            for (int k = 1; k <= 30; ++k) {
                Vector3 corner[8];
                float value[8];
                int cube = 0;
                for (int n = 0; n < 8; ++n) {
                    corner[n] = {static_cast<float>(i + cornerX[n] - 16), static_cast<float>(j + cornerY[n] - 16),
                                 static_cast<float>(k + cornerZ[n] - 16)};
                    value[n] = mesh.field[cellIndex(i + cornerX[n], j + cornerY[n], k + cornerZ[n])];
                    // A bit marks a corner below the surface value 1; exactly 1 counts as inside.
                    // Corner 0 alone below gives case 1, all eight give 255.
                    if (value[n] < 1.0f) cube |= 1 << n;
                }
                // Only the edges marked in kCubeEdges are filled, so the triangle list of a case
                // may name no others.
                Vector3 crossing[12];
                for (int e = 0; e < 12; ++e) {
                    if (!(kCubeEdges[cube] & (1 << e))) continue;
                    const Vector3& p = corner[kEdgeCorners[e][0]];
                    const Vector3& q = corner[kEdgeCorners[e][1]];
                    float f = value[kEdgeCorners[e][0]], g = value[kEdgeCorners[e][1]];
                    // A corner almost on the surface is taken as it is, and two nearly equal
                    // values never reach the division. The order of these tests decides which
                    // point results, and the mesh has to match bit for bit.
                    if (std::fabs(1.0f - f) < 0.0001f) {
                        crossing[e] = p;
                    } else if (std::fabs(1.0f - g) < 0.0001f) {
                        crossing[e] = q;
                    } else if (std::fabs(f - g) < 0.0001f) {
                        crossing[e] = p;
                    } else {
                        // With f = 0.8 and g = 1.6, mu is 0.2 / 0.8 = 0.25, so an edge from x = 3
                        // to x = 4 is cut at 3.25.
                        float mu = (1.0f - f) / (g - f);
                        crossing[e] = {p.x + mu * (q.x - p.x), p.y + mu * (q.y - p.y), p.z + mu * (q.z - p.z)};
                    }
                }
                // The list holds three edges per triangle and ends with -1. Vertices are not
                // shared, so vertexCount is three times triangleCount.
                for (int t = 0; kCubeTriangles[cube][t] != -1; t += 3) {
                    for (int v = 0; v < 3; ++v) referenceAppend(mesh, crossing[kCubeTriangles[cube][t + v]]);
                    ++mesh.triangleCount;
                }
            }
}

// The frame every metaball benchmark renders: eight balls at frame `t`
// with lively music.
float frameTime(int frame) { return 10.0f + 0.7f * static_cast<float>(frame % 400); }

// Both levels swing between 0.2 and 1.0 and always add up to 1.2, so one falls as the other rises.
// They depend on the frame number alone, which gives both metaball benchmarks the same sequence.
void placeFrame(MetaballField& field, MetaballLevels& levels, int frame) {
    float level = 0.6f + 0.4f * std::sin(0.3f * static_cast<float>(frame));
    field.placeBalls(frameTime(frame), level, 1.2f - level, levels);
}

// ---------------------------------------------------------------- metaballs

void BM_Metaballs(benchmark::State& state) {
    MetaballField* field = new (__LINE__, "bench") MetaballField(kBalls);
    MetaballLevels levels;
    // The reference must build the same mesh, vertex for vertex.
    for (int frame = 0; frame < 400; frame += 37) {
        // Eleven frames are compared, 0, 37 and so on up to 370, all before the timed loop.
        placeFrame(*field, levels, frame);
        field->evaluateField();
        field->polygonise();
        ReferenceMesh reference;
        referenceField(field->balls, kBalls, reference);
        referencePolygonise(reference);
        // The counts are compared first, so memcmp never covers a different number of vertices.
        // The bytes must be equal: even 0.0 against -0.0 is a difference.
        if (reference.vertexCount != field->vertexCount ||
            std::memcmp(reference.positions.data(), field->positions, 16u * field->vertexCount) != 0 ||
            std::memcmp(reference.texCoords1.data(), field->texCoords1, 8u * field->vertexCount) != 0) {
            state.SkipWithError("the mesh differs from the reference");
            delete field;
            return;
        }
    }
    int frame = 0;
    long triangles = 0;
    for (auto _ : state) {
        placeFrame(*field, levels, frame++);
        field->evaluateField();
        field->polygonise();
        triangles += field->triangleCount;
        // Marks the result as used, so the compiler cannot drop the work being timed.
        benchmark::DoNotOptimize(field->positions);
    }
    state.counters["triangles"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kAvgIterations);
    delete field;
}
BENCHMARK(BM_Metaballs)->Unit(benchmark::kMicrosecond);

void BM_MetaballsReference(benchmark::State& state) {
    // Used only to place the balls; field and mesh come from the reference functions. The mesh is
    // built outside the loop, so its allocation is not timed.
    MetaballField* balls = new (__LINE__, "bench") MetaballField(kBalls);
    MetaballLevels levels;
    ReferenceMesh mesh;
    int frame = 0;
    long triangles = 0;
    for (auto _ : state) {
        placeFrame(*balls, levels, frame++);
        referenceField(balls->balls, kBalls, mesh);
        referencePolygonise(mesh);
        triangles += mesh.triangleCount;
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.counters["triangles"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kAvgIterations);
    delete balls;
}
BENCHMARK(BM_MetaballsReference)->Unit(benchmark::kMicrosecond);

// Flat normals of one eight-ball surface: 0 the fast inverse square root,
// 1 the SSE reciprocal square root.
void BM_MetaballNormals(benchmark::State& state) {
    MetaballField* field = new (__LINE__, "bench") MetaballField(kBalls);
    MetaballLevels levels;
    // One surface is built ahead of the loop, so the timing covers the normals alone.
    placeFrame(*field, levels, 100);
    field->evaluateField();
    field->polygonise();
    const bool useSSE = state.range(0) == 1;
    for (auto _ : state) {
        field->computeNormals(useSSE);
        benchmark::DoNotOptimize(field->normals);
    }
    // A plain value without averaging, since the mesh stays the same in every iteration.
    state.counters["triangles"] = field->triangleCount;
    delete field;
}
BENCHMARK(BM_MetaballNormals)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- torus knot

// One frame of an active knot: the music-driven animation, then the mesh.
void BM_TorusKnot(benchmark::State& state) {
    KnotMesh* knot = new (__LINE__, "bench") KnotMesh();
    knot->segments = static_cast<int>(state.range(0));
    knot->sides = static_cast<int>(state.range(1));
    knot->p = 2;
    knot->q = 3;
    const KnotAnimation animation{20, 4, 5, 3, 2, 0.05f, 1.5f, 0.3f, 0.4f, 0.02f};
    knot->animate(animation, 0, 0.5f);
    // The counter sees the allocations of a first generate.
    const long first = heapAllocations.load();
    knot->generate();
    // Proves that the replaced malloc really sees the mesh arrays. Without this check, a zero in
    // allocs_per_frame could simply mean that nothing was counted.
    if (heapAllocations.load() - first < 4) {
        state.SkipWithError("the allocation counter misses the mesh arrays");
        delete knot;
        return;
    }
    int frame = 0;
    // Read after the first generate, so the allocations that set up the mesh stay out of the
    // per-frame figure.
    const long before = heapAllocations.load();
    for (auto _ : state) {
        // The level moves between 0 and 1, so the mesh is regenerated from changing input.
        float level = 0.5f + 0.5f * std::sin(0.2f * static_cast<float>(frame));
        knot->animate(animation, static_cast<float>(frame++), level);
        knot->generate();
        benchmark::DoNotOptimize(knot->normals);
    }
    // The counter belongs to the whole process, so any other malloc between the two readings is
    // included.
    const long allocations = heapAllocations.load() - before;
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["vertices"] = knot->vertexCount;
    delete knot;
}
BENCHMARK(BM_TorusKnot)->Args({120, 16})->Args({1000, 200})->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- particles

// One frame of 10 000 particles of a type: the update and the quads.
void BM_Particles(benchmark::State& state) {
    ParticleParams params{};
    params.velocity = {0, 0, 1};
    params.noise = {0.4f, 0.4f, 0.2f};
    params.color = {1, 0.8f, 0.4f};
    params.lifetime = 60;
    params.speed = 1.5f;
    params.size = 0.5f;
    params.gravity = {0, 0, -1};
    params.force = 2;
    params.systemType = static_cast<int>(state.range(0));
    params.planePoints[1] = {1, 0, 0};
    params.planePoints[2] = {0, 1, 0};
    // The same system lives through all iterations, so every update continues from the state the
    // last one left.
    ParticleSystem* system = new (__LINE__, "bench") ParticleSystem(&params, "none.mat", 10000);
    long quads = 0;
    for (auto _ : state) {
        system->update(1.0f);
        system->buildQuads({1, 0, 0}, {0, 0, 1});
        // Two triangles make a quad, so 10 000 visible particles would use 20 000 triangles.
        quads += system->trianglesUsed / 2;
        benchmark::DoNotOptimize(system->positions);
    }
    state.counters["quads"] = benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kAvgIterations);
    delete system;
}
// The range includes both ends: system types 0, 1, 2 and 3 are each timed.
BENCHMARK(BM_Particles)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
