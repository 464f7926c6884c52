// Sample meshes: boxes, spheres, tori, grids, quads and cylinders built into
// a scene builder, each centred on its own origin and mapped for texturing.
#pragma once

#include <functional>
#include <string>

#include "tools/scene_builder.h"

namespace samplemesh {

using scenebuild::SceneBuilder;
using scenebuild::Vec3;

// Radius factor of a sphere in a unit direction.
using Shape = std::function<float(const Vec3& direction)>;

// The mesh `name` with every face in `material`; faces wind counter-clockwise
// seen from outside.
void box(SceneBuilder& scene, const std::string& name, const std::string& material, Vec3 size);
void sphere(SceneBuilder& scene, const std::string& name, const std::string& material, float radius, int segments,
            int rings, const Shape& shape = nullptr);
void torus(SceneBuilder& scene, const std::string& name, const std::string& material, float radius, float tube,
           int segments, int sides);
// A plane in z = 0 facing up, `divisions` squares a side, the texture
// repeated `repeat` times.
void grid(SceneBuilder& scene, const std::string& name, const std::string& material, float width, float depth,
          int divisions, float repeat);
// An upright quad in y = 0 facing -y (toward a camera on the -y side).
void quad(SceneBuilder& scene, const std::string& name, const std::string& material, float width, float height);
// A tube around the z axis; `inward` turns its faces to the inside.
void cylinder(SceneBuilder& scene, const std::string& name, const std::string& material, float radius, float height,
              int segments, bool inward, float repeat);
// A flat arrow in y = 0 facing -y, pointing left or right, `size` high.
void arrow(SceneBuilder& scene, const std::string& name, const std::string& material, float size, bool pointsLeft);

}  // namespace samplemesh
