// Scene lights: the Light record with its OpenGL set-up, and the keyframer
// light nodes that animate a light's position, target, colour and hot spot.
#pragma once

#include <GL/gl.h>

#include "diag/misc.h"
#include "math/vector3.h"

struct Lib3dsNode;
struct Track;
class PLAYER_3DS;

constexpr int kLightOmni = 0;
constexpr int kLightSpot = 1;

// One light of a scene; the defaults are those of a light not set up yet.
struct Light {
    char name[128] = {};
    int disabled = 0;  // not set up, no GL light number this frame
    int kind = kLightSpot;
    Vector3 position{0.0f, 0.0f, 1.0f};
    Vector3 target{0.0f, 0.0f, -1.0f};
    float cutoff = 180.0f;  // spot cut-off, degrees
    float exponent = 0.0f;
    float attenuation[3] = {1.0f, 0.0f, 0.0f};  // constant, linear, quadratic
    Vector3 ambient{0.0f, 0.0f, 0.0f};
    Vector3 diffuse{1.0f, 1.0f, 1.0f};
    Vector3 specular{1.0f, 1.0f, 1.0f};
};

// Sets the light colours from one colour: ambient a tenth of it, diffuse the
// colour, specular each component to the fourth power.
void setLightColour(Light& light, const Vector3& colour);

// Sets up GL light `glLight` (GL_LIGHT0 + n) from `light` under the current
// modelview matrix; nothing for a disabled light or a number beyond the
// driver's maxLights. Omni lights are directional, along their position
// toward the origin.
void setupLight(const Light& light, GLenum glLight);

// A keyframer light node: an omni node or a spot node (with its target
// node), bound to the scene light of the same name. The records stay owned
// by the scene's 3DS data; the node owns its tracks.
class LightNode : public Tracked {
public:
    // Fatal "Null pointer !" without a record or lights, or when no light has
    // the record's name; "Bad value !" when both an omni and a spot record
    // are given. `spotTarget` is the spot's target node (may be null).
    LightNode(Light* lights, int lightCount, const Lib3dsNode* omni, const Lib3dsNode* spot,
              const Lib3dsNode* spotTarget);
    ~LightNode();
    LightNode(const LightNode&) = delete;
    LightNode& operator=(const LightNode&) = delete;

    // Evaluates the tracks at `frame`.
    void update(float frame);
    // Writes the evaluated values into the light, placed by the parents.
    void apply(PLAYER_3DS& scene);

    Light* light;
    const Lib3dsNode* record;      // the omni or spot node
    const Lib3dsNode* targetRecord;  // spot target node, or null
    Track* positionTrack = nullptr;
    Track* colorTrack = nullptr;
    Track* targetTrack = nullptr;
    Track* hotspotTrack = nullptr;
    Track* falloffTrack = nullptr;
    Track* rollTrack = nullptr;
    Vector3 position{};
    Vector3 colour{};
    Vector3 target{};
    float hotspot = 0.0f;
    float falloff = 0.0f;
    float roll = 0.0f;
};
