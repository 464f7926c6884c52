// Full-screen pictures of the director: the 2D pass over the whole screen,
// the loader picture with its fade, the exit fade and the director's
// materials (loader, exit, scroller).
#pragma once

#include <GL/gl.h>

class Material;

// A new preloaded director material for `texture`: textured, repeating, no
// mipmaps, alpha 1, source factor GL_SRC_ALPHA, destination `destBlend`,
// constant alpha. A picture that cannot be loaded is the material's fatal
// "Texture (name)() preload error ![base]". Release with
// releaseDirectorMaterial.
Material* createDirectorMaterial(const char* texture, GLenum destBlend);
// The same material with its settings only, for a caller that asks for its
// picture ahead and preloads it later.
Material* newDirectorMaterial(const char* texture, GLenum destBlend);
void releaseDirectorMaterial(Material* material);

// 2D set-up over the whole screen: (0, 0) is the top-left and (1, 1) the
// bottom-right corner; `material` bound at time 0; no depth test or writes,
// no culling.
void begin2DPass(Material* material);
// One quad over the whole screen with the texture's full extent.
void drawFullScreenQuad();

// The start-up screen: the loader picture drawn and swapped eight times.
void showLoaderScreen(Material* loader);
// A picture over the whole frame at the given opacity (0..1): the loader
// fade and the exit fade.
void drawFadedPicture(Material* picture, float opacity);
