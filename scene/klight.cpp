// Scene lights: the Light record with its OpenGL set-up, and the keyframer
// light nodes that animate a light's position, target, colour and hot spot.
#include "scene/klight.h"

#include <lib3ds/node.h>

#include <cmath>
#include <cstring>

#include "gfx/gldriver.h"
#include "scene/engine.h"
#include "scene/splines.h"

namespace {
// Passes light records to OpenGL and animates them from keyframer tracks. A LightNode finds its
// Light by name, starts from that record's values, evaluates its tracks in update and writes the
// outcome back in apply. setupLight then reads the same record, so a frame needs update, apply and
// setupLight in that order.
constexpr const char* kModule = "klight";
// OpenGL accepts a spot cutoff from 0 to 90 degrees, or the special value 180 for no cone.
constexpr float kMaxSpotCutoff = 90.0f;
}  // namespace

void setLightColour(Light& light, const Vector3& colour) {
    // One colour drives all three terms. A component of 0.5 gives ambient 0.05, diffuse 0.5 and
    // specular 0.0625, so dim lights lose their highlights quickly while 1 stays 1.
    light.ambient = colour * 0.1f;
    light.diffuse = colour;
    light.specular = {colour.x * colour.x * colour.x * colour.x, colour.y * colour.y * colour.y * colour.y,
                      colour.z * colour.z * colour.z * colour.z};
}

void setupLight(const Light& light, GLenum glLight) {
    // With maxLights 8 the last usable light is GL_LIGHT0 + 7. A skipped light is not switched off
    // here, so whatever state it had in OpenGL remains.
    if (light.disabled || static_cast<int>(glLight - GL_LIGHT0) >= glDriver->maxLights) return;
    glEnable(glLight);
    glLightf(glLight, GL_CONSTANT_ATTENUATION, light.attenuation[0]);
    glLightf(glLight, GL_LINEAR_ATTENUATION, light.attenuation[1]);
    glLightf(glLight, GL_QUADRATIC_ATTENUATION, light.attenuation[2]);
    const GLfloat ambient[] = {light.ambient.x, light.ambient.y, light.ambient.z, 1.0f};
    const GLfloat diffuse[] = {light.diffuse.x, light.diffuse.y, light.diffuse.z, 1.0f};
    const GLfloat specular[] = {light.specular.x, light.specular.y, light.specular.z, 1.0f};
    glLightfv(glLight, GL_AMBIENT, ambient);
    glLightfv(glLight, GL_DIFFUSE, diffuse);
    glLightfv(glLight, GL_SPECULAR, specular);
    if (light.kind == kLightSpot) {
        // The w of 1 makes this a point in space. OpenGL transforms position and spot direction by
        // the modelview matrix current at the call, so the viewing matrix must be loaded first.
        const GLfloat position[] = {light.position.x, light.position.y, light.position.z, 1.0f};
        Vector3 direction = light.target - light.position;
        float length = std::sqrt(vecDot(direction, direction));
        // A target equal to the position has no direction, and the test avoids dividing by its
        // zero length.
        if (length > 0.0f) direction = direction * (1.0f / length);
        const GLfloat spotDirection[] = {direction.x, direction.y, direction.z};
        glLightfv(glLight, GL_POSITION, position);
        glLightf(glLight, GL_SPOT_EXPONENT, light.exponent);
        glLightf(glLight, GL_SPOT_CUTOFF, light.cutoff);
        glLightfv(glLight, GL_SPOT_DIRECTION, spotDirection);
    } else {
        // With w at 0 OpenGL treats the light as directional: the vector points towards it and
        // attenuation has no effect. The spot values are reset as well, because an earlier spot on
        // the same light would otherwise leave its cone behind.
        const GLfloat position[] = {light.position.x, light.position.y, light.position.z, 0.0f};
        const GLfloat spotDirection[] = {0.0f, 0.0f, -1.0f};
        glLightfv(glLight, GL_POSITION, position);
        glLightf(glLight, GL_SPOT_EXPONENT, 0.0f);
        glLightf(glLight, GL_SPOT_CUTOFF, 180.0f);
        glLightfv(glLight, GL_SPOT_DIRECTION, spotDirection);
    }
}

LightNode::LightNode(Light* lights, int lightCount, const Lib3dsNode* omni, const Lib3dsNode* spot,
                     const Lib3dsNode* spotTarget) {
    if ((!omni && !spot) || !lights || lightCount < 1) fatalError(__LINE__, kModule, "Null pointer !");
    // Exactly one of the two records is allowed, since it decides which node data is read below.
    if (omni && spot) fatalError(__LINE__, kModule, "Bad value !");
    record = omni ? omni : spot;
    targetRecord = spot ? spotTarget : nullptr;
    light = nullptr;
    for (int i = 0; i < lightCount && !light; ++i)
        if (std::strcmp(lights[i].name, record->name) == 0) light = &lights[i];
    if (!light) fatalError(__LINE__, kModule, "Null pointer !");

    // Without a track a value keeps what the light record gave.
    position = light->position;
    // The diffuse term is the one setLightColour stores unscaled, so it gives back the plain
    // colour.
    colour = light->diffuse;
    target = light->target;
    hotspot = light->cutoff;
    const Lib3dsLightData& data = record->data.light;
    if (data.pos_track.keyL) positionTrack = trackCreateVector(&data.pos_track);
    if (data.col_track.keyL) colorTrack = trackCreateVector(&data.col_track);
    // For an omni record these pointers stay null, and update then leaves the matching values
    // alone.
    if (spot) {
        if (targetRecord && targetRecord->data.spot.pos_track.keyL)
            targetTrack = trackCreateVector(&targetRecord->data.spot.pos_track);
        if (data.hotspot_track.keyL) hotspotTrack = trackCreateScalar(&data.hotspot_track);
        if (data.falloff_track.keyL) falloffTrack = trackCreateScalar(&data.falloff_track);
        if (data.roll_track.keyL) rollTrack = trackCreateScalar(&data.roll_track);
    }
}

LightNode::~LightNode() {
    trackFree(positionTrack);
    trackFree(colorTrack);
    trackFree(targetTrack);
    trackFree(hotspotTrack);
    trackFree(falloffTrack);
    trackFree(rollTrack);
}

void LightNode::update(float frame) {
    if (positionTrack) position = trackEvalVector(frame, positionTrack);
    if (colorTrack) colour = trackEvalColor(frame, colorTrack);
    if (targetTrack) target = trackEvalVector(frame, targetTrack);
    if (hotspotTrack) hotspot = trackEvalScalar(frame, hotspotTrack);
    if (falloffTrack) falloff = trackEvalScalar(frame, falloffTrack);
    if (rollTrack) roll = trackEvalScalar(frame, rollTrack);
}

void LightNode::apply(PLAYER_3DS& scene) {
    char parent[128];
    // This value stands for a node without a parent; with one, the line below replaces it by the
    // point moved through the parent's matrix.
    light->position = position;
    if (nodeParentName(record, parent)) matTransformPoint(scene.parentMatrix(parent), position, light->position);
    setLightColour(*light, colour);
    // The kind comes from the light record, not from the node; other kinds keep their target and
    // cutoff untouched.
    if (light->kind != kLightSpot) return;
    light->target = target;
    if (targetRecord && nodeParentName(targetRecord, parent))
        matTransformPoint(scene.parentMatrix(parent), target, light->target);
    // A hot spot of 120 is stored as 90, while 45 passes unchanged.
    light->cutoff = hotspot > kMaxSpotCutoff ? kMaxSpotCutoff : hotspot;
}
