// Lens flares: the program-wide set of fifteen flare sprites (the main glow
// and fourteen reflections) that every flare of a scene draws with, and the
// per-frame pass that projects a flare's point, tests whether the scene hides
// it, fades it and draws it over the finished scene.
#include "effects/flare.h"

#include <GL/gl.h>

#include <cmath>

#include "material/material.h"

namespace {

constexpr const char* kModule = "flare";
constexpr float kPi = 3.14159265358979f;
constexpr int kFeedbackFloats = 1024;
constexpr float kFadePerFrame = 0.1f;
constexpr float kLingerAbove = 0.1f;  // a hidden flare is still drawn above this intensity

struct ElementSource {
    const char* texture;  // null: the main glow given to createFlareSet
    float position;
    float size;
};

const ElementSource kElements[kFlareElements] = {
    {nullptr, 1.0f, 458.0f},          {"flare/FAR1.GIF", 1.3f, 86.0f},
    {"flare/NEAR1.GIF", 0.509f, 41.0f},  {"flare/NEAR2.GIF", 0.461f, 123.0f},
    {"flare/NEAR3.GIF", 0.416f, 61.0f},  {"flare/NEAR4.GIF", 0.2f, 43.0f},
    {"flare/NEAR5.GIF", 0.0f, 11.0f},    {"flare/NEAR6.GIF", -0.271f, 27.0f},
    {"flare/NEAR7.GIF", -0.416f, 80.0f}, {"flare/NEAR8.GIF", -0.447f, 143.0f},
    {"flare/NEAR9.GIF", -0.475f, 41.0f}, {"flare/NEAR10.GIF", -0.643f, 61.0f},
    {"flare/NEAR11.GIF", -0.674f, 60.0f}, {"flare/NEAR12.GIF", -1.0f, 213.0f},
    {"flare/NEAR13.GIF", -1.333f, 410.0f},
};

// Not yet preloaded.
Material* createSprite(const char* texture) {
    auto* material = new (__LINE__, kModule) Material;
    if (!material) fatalError(__LINE__, kModule, "Null pointer !");
    material->setPicture(texture, 0, GL_ONE_MINUS_SRC_ALPHA, TEX_SOLID);
    return material;
}

// The state every sprite draws with, set after its material is bound.
void setSpriteState(const float colour[4], int additive) {
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, additive == 1 ? GL_ONE_MINUS_SRC_COLOR : GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_COLOR_MATERIAL);
    glColor4fv(colour);
}

// A square of half-size `h` centred on (x, y) under the current modelview
// matrix; the picture is turned half a revolution.
void drawSprite(float x, float y, float h) {
    glBegin(GL_QUADS);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(x - h, y - h);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(x + h, y - h);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(x + h, y + h);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(x - h, y + h);
    glEnd();
}

Vector3 unitOrZero(const Vector3& v) {
    float length = std::sqrt(vecDot(v, v));
    return length > 0.0f ? v * (1.0f / length) : Vector3{0.0f, 0.0f, 0.0f};
}

}  // namespace

FlareSet* createFlareSet(const char* mainGlow) {
    auto* set = new (__LINE__, kModule) FlareSet;
    if (!set) fatalError(__LINE__, kModule, "Null pointer !");
    Material* sprites[kFlareElements];
    for (int i = 0; i < kFlareElements; ++i) {
        const ElementSource& source = kElements[i];
        sprites[i] = set->elements[i].material = createSprite(source.texture ? source.texture : mainGlow);
        set->elements[i].position = source.position;
        set->elements[i].size = source.size;
    }
    Material::preloadAll(sprites, kFlareElements);
    return set;
}

void releaseFlareSet(FlareSet* set) {
    if (!set) return;
    for (FlareElement& element : set->elements) {
        element.material->release();
        delete element.material;
    }
    delete set;
}

void drawFlare(const FlareSet& set, const float colour[4], float windowX, float windowY, int additive, int chain,
               float angle) {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    float halfWidth = 0.5f * static_cast<float>(viewport[2]);
    float halfHeight = 0.5f * static_cast<float>(viewport[3]);
    float x = (windowX - halfWidth) / halfWidth;
    float y = (windowY - halfHeight) / halfHeight;

    // Sprites are placed in normalised device coordinates.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);

    const FlareElement& glow = set.elements[0];
    glow.material->bind(0.0f);
    setSpriteState(colour, additive);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(x, y, 0.0f);
    glRotatef(angle * 180.0f / kPi, 0.0f, 0.0f, 1.0f);
    drawSprite(0.0f, 0.0f, glow.size / 1024.0f);

    if (chain == 1) {
        glLoadIdentity();
        for (int i = 1; i < kFlareElements; ++i) {
            const FlareElement& element = set.elements[i];
            element.material->bind(0.0f);
            setSpriteState(colour, additive);
            drawSprite(element.position * x, element.position * y, element.size / 1024.0f);
        }
    }

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    checkGlError(__LINE__, kModule);
}

bool testAndDrawFlare(const FlareSet& set, const float colour[4], const Vector3& position, int additive, int chain,
                      float angle, int testOcclusion, float& windowX, float& windowY) {
    GLfloat feedback[kFeedbackFloats] = {};
    glFeedbackBuffer(kFeedbackFloats, GL_3D, feedback);
    glRenderMode(GL_FEEDBACK);
    // The point comes from a client-side array, not from glBegin/glEnd: Mesa
    // (llvmpipe) never frees an immediate-mode vertex buffer that a feedback
    // draw has read from, so with one such draw a frame every buffer the
    // immediate-mode drawing (sky box, clouds, sprites) fills stays
    // allocated for good, about 15 KB a frame of the sky stage.
    const GLfloat point[3] = {position.x, position.y, position.z};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, point);
    glDrawArrays(GL_POINTS, 0, 1);
    glDisableClientState(GL_VERTEX_ARRAY);
    GLint values = glRenderMode(GL_RENDER);
    checkGlError(__LINE__, kModule);
    // A clipped point returns nothing; a point returns its token, x, y, z.
    if (values < 4 || feedback[0] != static_cast<GLfloat>(GL_POINT_TOKEN)) return false;
    float x = feedback[1];
    float y = feedback[2];
    float z = feedback[3];

    if (testOcclusion == 1) {
        // A point on the right or top clip plane projects onto the edge
        // just outside the last pixel: read that last pixel instead.
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        GLint pixelX = static_cast<GLint>(x);
        GLint pixelY = static_cast<GLint>(y);
        if (pixelX > viewport[0] + viewport[2] - 1) pixelX = viewport[0] + viewport[2] - 1;
        if (pixelY > viewport[1] + viewport[3] - 1) pixelY = viewport[1] + viewport[3] - 1;
        GLfloat stored = 0.0f;
        glReadPixels(pixelX, pixelY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &stored);
        checkGlError(__LINE__, kModule);
        if (stored < z) return false;
    }

    windowX = x;
    windowY = y;
    drawFlare(set, colour, x, y, additive, chain, angle);
    return true;
}

void updateFlare(FlareFade& fade, const FlareSet& set, const Vector3& position, const Vector3& colour, int additive,
                 int chain, const Vector3& viewDirection, float dt) {
    // Rounding can take the cosine of two unit vectors just past 1.
    float cosine = vecDot(unitOrZero(position), unitOrZero(viewDirection));
    float angle = std::acos(cosine > 1.0f ? 1.0f : cosine < -1.0f ? -1.0f : cosine);
    const float faded[4] = {fade.intensity * colour.x, fade.intensity * colour.y, fade.intensity * colour.z, 1.0f};
    float x = 0.0f;
    float y = 0.0f;
    if (testAndDrawFlare(set, faded, position, additive, chain, angle, 1, x, y)) {
        fade.lastX = x;
        fade.lastY = y;
        fade.intensity += kFadePerFrame * dt;
    } else {
        if (fade.intensity > kLingerAbove) drawFlare(set, faded, fade.lastX, fade.lastY, additive, chain, angle);
        fade.intensity -= kFadePerFrame * dt;
    }
    if (fade.intensity < 0.0f) fade.intensity = 0.0f;
    if (fade.intensity > 1.0f) fade.intensity = 1.0f;
}
