// Materials: how a surface is drawn (textures, colours, blending, alpha mode,
// switches) and its binding to OpenGL state, with animated textures.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "diag/misc.h"
#include "math/vector3.h"

// Alpha modes (`alphaCalc`), passed to the texture manager as its alphaMode.
constexpr int TEX_SOLID = 0;      // constant alpha
constexpr int TEX_STENCIL = 1;    // black texels transparent; alpha test when bound
constexpr int TEX_CLRBLEND1 = 2;  // alpha from texel brightness

// Animation types (`animType`).
constexpr int TEX_ANIM_LINEAR = 1;  // t = time * frameFactor
constexpr int TEX_ANIM_SINE = 2;    // t = sin(time * frameFactor)

// The part of a material that a material script describes; the script reader
// fills a copy and the copy goes back into the material in one assignment.
// A plain record: all zero is "nothing set".
struct MaterialSettings {
    char name[128];      // "MatName"; scenes find materials by it (exact)
    char baseName[256];  // "BaseName": base texture file, or an ".ANI" frame list
    char envName[256];   // "EnviName": environment texture file; empty = baseName
    int textured;        // draw with the base texture
    int envMapped;       // add the sphere-mapped environment texture on unit 1
    int repeat;          // base texture wraps
    int mipMap;          // build mipmaps
    int wireFrame;       // polygons drawn as lines
    int animated;        // texture-matrix animation on
    int envAdd;          // unit 0 adds instead of modulating (environment-mapped only)
    Vector3 ambient;     // colours 0..1, used by untextured materials only
    Vector3 diffuse;
    Vector3 specular;
    float alpha;         // opacity (0..1]; also the texture's constant alpha
    GLenum sourceBlend;  // glBlendFunc factors
    GLenum destBlend;
    int alphaCalc;       // TEX_SOLID, TEX_STENCIL or TEX_CLRBLEND1
    int textureWidth;    // size of the loaded base texture (first frame when animated)
    int textureHeight;
    int animType;        // TEX_ANIM_LINEAR or TEX_ANIM_SINE; others freeze t at 0
    // Texture matrix at animation parameter t: scale baseScale + t*deltaScale,
    // rotation by baseRotAngle + t*deltaRotAngle (radians) about
    // baseRotAxis + t*deltaRotAxis (not normalised), translation
    // baseTrans + t*deltaTrans.
    float baseRotAngle;
    Vector3 baseRotAxis;
    float deltaRotAngle;
    Vector3 deltaRotAxis;
    Vector3 baseScale;
    Vector3 deltaScale;
    Vector3 baseTrans;
    Vector3 deltaTrans;
    float frameFactor;   // animation speed
};

// One material. The settings are inherited, so they read as material fields
// (material->alpha) and copy as one unit (MaterialSettings& of the material).
// Owned by whoever created it (with new (__LINE__, module)); release() gives
// its textures back before it is deleted. Not copyable: it owns its frame
// arrays and texture references; copy the MaterialSettings instead.
// All failures are fatal (module "material").
class Material : public Tracked, public MaterialSettings {
public:
    // Modes of applyScript.
    static constexpr int kAppendIfMissing = 1;
    static constexpr int kApply = 2;

    Material() { reset(); }
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Run-time texture state, filled by preload.
    int baseAnimated;      // 1 when the base texture is an ".ANI" frame list
    int envAnimated;       // 1 when the environment texture is one
    GLuint* baseFrames;    // frames of the animated base texture, owned
    int baseFrameCount;
    GLuint* envFrames;     // frames of the animated environment texture, owned
    int envFrameCount;
    GLuint baseTexture;    // texture bound on unit 0; 0 = none
    GLuint envTexture;     // texture bound on unit 1; 0 = none

    // Derived by preload.
    int opaque;       // writes depth, may be culled, sorts before translucent materials
    int alphaTested;  // opaque but drawn with the alpha test (TEX_STENCIL)

    // Every field 0, except repeat 1, mipMap 1 and the blend pair
    // GL_SRC_ALPHA / GL_ONE_MINUS_SRC_ALPHA. Does not release textures.
    void reset();
    // The scene's default material: reset, then "__DUMMY_DUMMY__" with grey
    // colours and alpha 1.
    void makeDefault();

    // Computes opaque and alphaTested and loads the textures of a textured
    // material through the driver's texture manager. Run once, after the
    // settings are final and before the first bind. A texture name shorter
    // than four characters is the fatal "Internal error !", a texture that
    // cannot be loaded the fatal "Texture (file)(material) preload error
    // ![base]" (or "![env]").
    void preload();
    // Asks the texture manager to decode ahead the pictures preload will
    // load with the current settings (frame lists excepted).
    void decodeAhead() const;
    // Preloads `count` materials in order, with the pictures of all of them
    // asked for ahead first, so that workers decode the later ones while the
    // earlier ones load.
    static void preloadAll(Material* const* materials, int count);
    // Gives every texture reference back to the texture manager and frees the
    // frame arrays; the material is left without textures.
    void release();

    // Sets baseTexture and envTexture to the frames of animated textures for
    // `time` (in frames); nothing for materials without frame lists.
    void updateFrames(float time);
    // Sets the GL state for drawing with this material at `time` (scene time
    // in frames; 0 for 2D passes). Leaves GL_BLEND alone and the matrix mode
    // at GL_TEXTURE: callers select the modelview matrix before drawing.
    void bind(float time);
    // Draw-order key: the class (opaque 0x1000000, alpha-tested 0x2000000,
    // translucent 0x3000000), environment texture << 12, base texture, the
    // texture names cut to 12 bits.
    std::uint32_t sortKey(float time);
    // 1 when binding `other` at `otherTime` sets the same GL state as binding
    // this material at `time`, so the bind can be skipped; 0 for no other.
    int sameState(Material* other, float time, float otherTime);

    // Loads the textures of the ".ANI" frame list `aniFile` with this
    // material's alpha mode, mipmap switch and alpha, and `wrap`. Returns the
    // new array of `frameCount` texture names (owned by the caller, a tracked
    // allocation) and the size of frame 0. A missing list or one without a
    // block is the fatal "Internal error !", a frame that cannot be loaded
    // the fatal "Texture (file)(material) preload error ![base/envi]".
    GLuint* loadFrames(const char* aniFile, int wrap, int& frameCount, int& firstWidth, int& firstHeight);

    // Settings of a material that shows one picture as it is: `texture` as
    // the base texture, textured, no mipmaps, wire frame or animation,
    // alpha 1, source factor GL_SRC_ALPHA, with the given wrap, destination
    // factor and alpha mode.
    void setPicture(const char* texture, int repeat, GLenum destBlend, int alphaCalc);

    // Material script `fileName`, read for this material's name (every block
    // applies to a material without name). kApply: the settings of the
    // deciding block replace this material's. kAppendIfMissing: when no block
    // applies, a block with this material's settings is appended to the file
    // (created when missing). Both modes together (kApply | kAppendIfMissing)
    // do what the two calls one after the other do, with one reading of the
    // file. Returns 1 when a block applied, else 0.
    int applyScript(const char* fileName, int mode);

    // An effect's material script `fileName` (kApply for a material without
    // name). A script that cannot be read or holds no block leaves the
    // material as it is, with one warning naming the script, since the effect
    // then draws untextured.
    void applyEffectScript(const char* fileName);
};
