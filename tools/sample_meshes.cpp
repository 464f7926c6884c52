// Sample meshes: boxes, spheres, tori, grids, quads and cylinders built into
// a scene builder, each centred on its own origin and mapped for texturing.
#include "tools/sample_meshes.h"

#include <cmath>

namespace samplemesh {

namespace {

// Builds each mesh in three steps: take it from the scene by name, fill in points, texture
// coordinates and faces, then put the faces into one material. Except for the arrow, a shape is
// just a function from (u, v) to a position, which surface() samples and turns into triangles.
// assignAll comes last because it covers only the faces present when it runs. Point and face
// indices are unsigned short, so each mesh must stay within that range.
constexpr float kPi = 3.14159265358979f;

using scenebuild::Face;
using scenebuild::Mesh;

// Puts every face of `mesh` into `material`.
void assignAll(Mesh& mesh, const std::string& material) {
    scenebuild::MaterialGroup group;
    group.material = material;
    for (size_t i = 0; i < mesh.faces.size(); ++i) group.faces.push_back(static_cast<unsigned short>(i));
    // Replaces any groups the mesh already had, so no face ends up listed in two materials.
    mesh.materialGroups = {group};
}

// A grid of (columns + 1) x (rows + 1) points from `point(u, v)`, u and v
// in 0..1, faces wound so that the u direction then v turns counter-clockwise.
void surface(Mesh& mesh, int columns, int rows, const std::function<Vec3(float, float)>& point, float uRepeat,
             float vRepeat, unsigned smoothing) {
    // New faces index from here, which lets box() append six patches to one mesh; its second side
    // starts at point 4.
    unsigned short base = static_cast<unsigned short>(mesh.points.size());
    // Both bounds are inclusive, so a closed shape repeats its first column at u = 1. The repeated
    // points carry their own texture coordinates, without which the last column would run the
    // texture backwards.
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            // columns and rows must be at least 1, as both are divisors.
            float u = static_cast<float>(c) / columns, v = static_cast<float>(r) / rows;
            mesh.points.push_back(point(u, v));
            mesh.uvs.push_back({u * uRepeat, v * vRepeat});
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto at = [&](int cc, int rr) { return static_cast<unsigned short>(base + rr * (columns + 1) + cc); };
            // The two triangles share the diagonal from (c, r) to (c + 1, r + 1). A 1 x 1 patch
            // gives (0, 1, 3) and (0, 3, 2), facing along u direction x v direction.
            mesh.faces.push_back(Face(at(c, r), at(c + 1, r), at(c + 1, r + 1), smoothing));
            mesh.faces.push_back(Face(at(c, r), at(c + 1, r + 1), at(c, r + 1), smoothing));
        }
}

}  // namespace

void box(SceneBuilder& scene, const std::string& name, const std::string& material, Vec3 size) {
    Mesh& mesh = scene.mesh(name);
    const float x = size.x / 2, y = size.y / 2, z = size.z / 2;
    // Each side: its corner and the two edge directions, counter-clockwise
    // from outside.
    struct Side {
        // u x v must point outward: for the front, +x crossed with +z gives -y.
        Vec3 corner, u, v;
    };
    const Side sides[6] = {
        {{-x, -y, -z}, {2 * x, 0, 0}, {0, 0, 2 * z}},   // front (-y)
        {{x, y, -z}, {-2 * x, 0, 0}, {0, 0, 2 * z}},    // back (+y)
        {{x, -y, -z}, {0, 2 * y, 0}, {0, 0, 2 * z}},    // right (+x)
        {{-x, y, -z}, {0, -2 * y, 0}, {0, 0, 2 * z}},   // left (-x)
        {{-x, -y, z}, {2 * x, 0, 0}, {0, 2 * y, 0}},    // top (+z)
        {{-x, y, -z}, {2 * x, 0, 0}, {0, -2 * y, 0}},   // bottom (-z)
    };
    for (const Side& s : sides)
        surface(mesh, 1, 1,
                [&](float u, float v) {
                    return Vec3{s.corner.x + s.u.x * u + s.v.x * v, s.corner.y + s.u.y * u + s.v.y * v,
                                s.corner.z + s.u.z * u + s.v.z * v};
                },
                1, 1, 0);
    assignAll(mesh, material);
}

void sphere(SceneBuilder& scene, const std::string& name, const std::string& material, float radius, int segments,
            int rings, const Shape& shape) {
    Mesh& mesh = scene.mesh(name);
    surface(mesh, segments, rings,
            [&](float u, float v) {
                // a is the longitude and b the latitude, from -pi/2 at v = 0 to pi/2 at v = 1. The
                // first and last rows shrink to the poles, where one triangle of each cell has
                // practically no area.
                float a = 2 * kPi * u, b = kPi * (v - 0.5f);
                Vec3 d{std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b)};
                // An empty shape leaves a plain sphere; otherwise the factor moves the point along
                // its own direction.
                float r = radius * (shape ? shape(d) : 1.0f);
                return Vec3{d.x * r, d.y * r, d.z * r};
            },
            2, 1, 1);
    assignAll(mesh, material);
}

void torus(SceneBuilder& scene, const std::string& name, const std::string& material, float radius, float tube,
           int segments, int sides) {
    Mesh& mesh = scene.mesh(name);
    surface(mesh, segments, sides,
            [&](float u, float v) {
                float a = 2 * kPi * u, b = 2 * kPi * v;
                // radius reaches to the middle of the tube, so the outer rim lies at radius + tube
                // (v = 0) and the inner one at radius - tube (v = 0.5).
                float r = radius + tube * std::cos(b);
                return Vec3{r * std::cos(a), r * std::sin(a), tube * std::sin(b)};
            },
            4, 1, 1);
    assignAll(mesh, material);
}

void grid(SceneBuilder& scene, const std::string& name, const std::string& material, float width, float depth,
          int divisions, float repeat) {
    Mesh& mesh = scene.mesh(name);
    surface(mesh, divisions, divisions,
            [&](float u, float v) { return Vec3{(u - 0.5f) * width, (v - 0.5f) * depth, 0}; }, repeat, repeat, 1);
    assignAll(mesh, material);
}

void quad(SceneBuilder& scene, const std::string& name, const std::string& material, float width, float height) {
    Mesh& mesh = scene.mesh(name);
    // u runs along +x and v along +z, which makes the face look toward -y.
    surface(mesh, 1, 1, [&](float u, float v) { return Vec3{(u - 0.5f) * width, 0, (v - 0.5f) * height}; }, 1, 1, 0);
    assignAll(mesh, material);
}

void cylinder(SceneBuilder& scene, const std::string& name, const std::string& material, float radius, float height,
              int segments, bool inward, float repeat) {
    Mesh& mesh = scene.mesh(name);
    surface(mesh, segments, 4,
            [&](float u, float v) {
                // Running the angle backwards reverses the u direction and with it the winding, so
                // the faces look at the axis.
                float a = 2 * kPi * (inward ? -u : u);
                return Vec3{radius * std::cos(a), radius * std::sin(a), (v - 0.5f) * height};
            },
            repeat, 1, 1);
    assignAll(mesh, material);
}

void arrow(SceneBuilder& scene, const std::string& name, const std::string& material, float size, bool pointsLeft) {
    Mesh& mesh = scene.mesh(name);
    // s mirrors every x coordinate, while h is half the height.
    const float s = pointsLeft ? -1.0f : 1.0f, h = size / 2;
    // Two triangles pointing the same way, one behind the other, and a bar.
    const Vec3 points[] = {{-s * h * 0.2f, 0, h},   {-s * h * 0.2f, 0, -h}, {s * h * 0.8f, 0, 0},
                           {-s * h * 1.1f, 0, h},   {-s * h * 1.1f, 0, -h}, {-s * h * 0.1f, 0, 0},
                           {s * h * 0.85f, 0, h},   {s * h * 1.05f, 0, h},  {s * h * 1.05f, 0, -h},
                           {s * h * 0.85f, 0, -h}};
    mesh.points.assign(std::begin(points), std::end(points));
    for (const Vec3& p : points) mesh.uvs.push_back({p.x / size + 0.5f, p.z / size + 0.5f});
    // Counter-clockwise from -y: x to the right, z up.
    auto facing = [&](unsigned short a, unsigned short b, unsigned short c) {
        const Vec3 &pa = points[a], &pb = points[b], &pc = points[c];
        float cross = (pb.x - pa.x) * (pc.z - pa.z) - (pb.z - pa.z) * (pc.x - pa.x);
        return cross > 0 ? Face(a, b, c) : Face(a, c, b);
    };
    // The last two faces split the bar, points 6 to 9, along its diagonal 6-8.
    mesh.faces = {facing(0, 1, 2), facing(3, 4, 5), facing(6, 7, 8), facing(6, 8, 9)};
    assignAll(mesh, material);
}

}  // namespace samplemesh
