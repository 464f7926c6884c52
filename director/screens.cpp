// Full-screen pictures of the director: the 2D pass over the whole screen,
// the loader picture with its fade, the exit fade and the director's
// materials (loader, exit, scroller).
#include "director/screens.h"

#include "gfx/gldriver.h"
#include "material/material.h"

namespace {
constexpr const char* kModule = "demo";
constexpr int kLoaderSwaps = 8;
}  // namespace

Material* newDirectorMaterial(const char* texture, GLenum destBlend) {
    auto* material = new (__LINE__, kModule) Material;
    if (!material) fatalError(__LINE__, kModule, "Null pointer !");
    material->setPicture(texture, 1, destBlend, TEX_SOLID);
    return material;
}

Material* createDirectorMaterial(const char* texture, GLenum destBlend) {
    Material* material = newDirectorMaterial(texture, destBlend);
    material->preload();
    return material;
}

// Null is accepted and does nothing; otherwise release() has to come first, while the object still
// exists.
void releaseDirectorMaterial(Material* material) {
    if (!material) return;
    material->release();
    delete material;
}

void begin2DPass(Material* material) {
    glDriver->applyDefaultState();
    glNormal3f(0.0f, 0.0f, 1.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, 1.0, 0.0, 1.0, -1.0, 1.0);
    // Vertices are translated first and then scaled, so y becomes 1 - y: y = 0 lands at 1, the top
    // edge, and y = 1 at the bottom.
    glScalef(1.0f, -1.0f, 1.0f);
    glTranslatef(0.0f, -1.0f, 0.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    material->bind(0.0f);
    glMatrixMode(GL_MODELVIEW);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // The flip above makes the quad's corners run clockwise on screen, which default back-face
    // culling would drop.
    glDisable(GL_CULL_FACE);
}

void drawFullScreenQuad() {
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(0.0f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(0.0f, 1.0f);
    glEnd();
}

void showLoaderScreen(Material* loader) {
    begin2DPass(loader);
    for (int i = 0; i < kLoaderSwaps; ++i) {
        // A swap leaves the back buffer's contents undefined, so the quad is drawn again before
        // each one; the 2D set-up carries over.
        drawFullScreenQuad();
        glDriver->swapBuffers();
    }
}

void drawFadedPicture(Material* picture, float opacity) {
    begin2DPass(picture);
    // With lighting on, glColor reaches the result only through colour material. The colour must
    // follow begin2DPass, which resets it to opaque white.
    glEnable(GL_COLOR_MATERIAL);
    glColor4f(1.0f, 1.0f, 1.0f, opacity);
    drawFullScreenQuad();
    glDisable(GL_COLOR_MATERIAL);
}
