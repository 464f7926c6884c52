// Materials: how a surface is drawn (textures, colours, blending, alpha mode,
// switches) and its binding to OpenGL state, with animated textures.
#include "material/material.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "math/matrix.h"
#include "platform/datapath.h"
#include "script/material_script.h"
#include "script/parse.h"

namespace {

// Describes how a surface is drawn and puts that description into OpenGL state. Preloading settles
// the draw class from blending and alpha and fetches the base and environment textures, each a
// single picture or a list of frames. At draw time the animation parameter picks the current frame
// before a material is bound, compared or given its sort key, so these calls change the material's
// current textures. Texture references are counted by the driver, and what a preload takes has to
// be given back by release. Scripts and effects change the settings alone.
constexpr const char* kModule = "material";

// Texture names above this do not fit the sort key's 12 bits.
constexpr GLuint kSortKeyTextureLimit = 4095;

// Draw classes of the sort key.
constexpr std::uint32_t kClassOpaque = 0x1000000;
// The class sits above the 24 bits of texture names, so ordering by key puts opaque surfaces
// first, alpha-tested ones next and translucent ones last.
constexpr std::uint32_t kClassAlphaTested = 0x2000000;
constexpr std::uint32_t kClassTranslucent = 0x3000000;

// A texture that could not be loaded: the fatal "Texture (file)(material)
// preload error !" followed by `which` ("[base]", "[env]", "[base/envi]").
// Its place is the picture, with the reason its reader noted.
[[noreturn]] void textureFailure(const char* fileName, const char* materialName, const char* which) {
    // The place has to be noted first, because the fatal error does not return.
    noteFaultPlace(fileName, 0, -1, "the picture cannot be loaded");
    char message[640];
    std::snprintf(message, sizeof message, "Texture (%s)(%s) preload error !%s", fileName, materialName, which);
    fatalError(__LINE__, kModule, message);
}

// True for names ending in ".ANI", in any letter case. Names shorter than
// four characters are the fatal "Internal error !".
bool isFrameList(const char* fileName) {
    std::size_t length = std::strlen(fileName);
    // Without this check the pointer below would lie before the start of a short name.
    if (length < 4) fatalError(__LINE__, kModule, "Internal error !");
    return strcasecmp(fileName + length - 4, ".ANI") == 0;
}

// The animation parameter at `time`.
float animationParameter(int animType, float frameFactor, float time) {
    // Linear grows without limit: a factor of 2 at time 1.5 gives 3. Sine swings between -1 and 1,
    // and any other type stays at 0.
    if (animType == TEX_ANIM_LINEAR) return time * frameFactor;
    if (animType == TEX_ANIM_SINE) return std::sin(time * frameFactor);
    return 0.0f;
}

// The frame shown at parameter t: t * count truncated, taken modulo the
// count and mirrored when negative. Computed in floating point so that
// parameters beyond the integer range, infinities and NaN (frame 0) stay
// defined.
int frameIndex(float t, int frameCount) {
    // With 4 frames, t = 1.3 gives 5.2, cut to 5, and frame 1. A negative t = -0.3 gives -1.2, cut
    // to -1, and the absolute value below makes it frame 1 as well.
    double index = std::fmod(std::trunc(static_cast<double>(t * static_cast<float>(frameCount))), frameCount);
    // Only NaN differs from itself; fmod also returns it for an infinite parameter.
    if (!(index == index)) return 0;
    return static_cast<int>(std::fabs(index));
}

// Front-and-back material colours, each with alpha `alpha`, emission the
// brightness setting and shininess 2.
void setMaterialColours(const Vector3& ambient, const Vector3& diffuse, const Vector3& specular, float alpha) {
    const float b = settings.brightness;
    const GLfloat ambientRgba[] = {ambient.x, ambient.y, ambient.z, alpha};
    const GLfloat diffuseRgba[] = {diffuse.x, diffuse.y, diffuse.z, alpha};
    const GLfloat specularRgba[] = {specular.x, specular.y, specular.z, alpha};
    const GLfloat emission[] = {b, b, b, alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambientRgba);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuseRgba);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specularRgba);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 2.0f);
}

// Makes `unit` active, resets its combiner to "replace with the texture",
// leaves it in modulate mode and loads the identity texture matrix.
void resetUnit(GLenum unit) {
    // The unit stays active afterwards, so the last call decides which unit the following GL calls
    // reach.
    ext::glActiveTextureARB(unit);
    if (glDriver->hasTexEnvCombine) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
        // Going back to modulate leaves the combiner's sources stored but out of use until
        // setCombine switches the mode on again.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    // The matrix mode also stays on the texture matrix, which bind relies on when it loads the
    // animated transform.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
}

// Combine mode with `function` for RGB, when the driver has the combiner.
void setCombine(GLenum function) {
    // Without the combiner the unit keeps plain modulate, so an additive environment material is
    // then multiplied like the others.
    if (!glDriver->hasTexEnvCombine) return;
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_COMBINE_EXT));
    glTexEnvf(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, static_cast<GLfloat>(function));
}

void freeText(char* text) {
    if (text) trackedFree(text, __LINE__, kModule);
}

// One texture slot of a material, base or environment.
struct TextureSlot {
    const char* fileName;
    int wrap;
    const char* failure;  // "[base]" or "[env]"
    // References into the material, so loadSlot fills the material's own fields through them.
    GLuint& texture;
    int& animated;
    GLuint*& frames;
    int& frameCount;
};

// Loads the slot's texture file, or its frame list with the first frame
// current; returns the size of the (first) texture.
void loadSlot(Material& material, const TextureSlot& slot, int& width, int& height) {
    // One path for both kinds of file: a frame list makes the slot animated and owner of an array,
    // any other name loads a single shared texture.
    if (isFrameList(slot.fileName)) {
        slot.animated = 1;
        slot.frames = material.loadFrames(slot.fileName, slot.wrap, slot.frameCount, width, height);
        slot.texture = slot.frames[0];
        return;
    }
    slot.texture = glDriver->loadTexture(slot.fileName, material.alphaCalc, material.mipMap, slot.wrap,
                                         material.alpha);
    // A failure ends in a fatal error, so the code below runs only with a valid texture.
    if (!slot.texture) textureFailure(slot.fileName, material.name, slot.failure);
    // The driver keeps only the size of its latest load, so read it before anything else is
    // loaded.
    width = glDriver->lastTextureWidth;
    height = glDriver->lastTextureHeight;
}

// Gives back a slot's references: the texture, or every frame and the
// frame array; the slot is left empty.
void releaseSlot(GLuint& texture, int& animated, GLuint*& frames, int& frameCount) {
    // An animated slot's current texture is just one of its frames. Releasing it along with the
    // array would give back one reference too many.
    if (!animated) {
        if (texture) glDriver->releaseTexture(texture);
    } else if (frames) {
        // A picture listed twice took two references when it was loaded, and this loop gives back
        // both.
        for (int i = 0; i < frameCount; ++i) glDriver->releaseTexture(frames[i]);
        trackedFree(frames, __LINE__, kModule);
    }
    texture = 0;
    animated = 0;
    frames = nullptr;
    frameCount = 0;
}

// Exact comparison with no tolerance.
bool sameVector(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// Overwrites the texture names and frame arrays without giving anything back, so a material that
// holds textures must be released first.
void Material::reset() {
    static_cast<MaterialSettings&>(*this) = MaterialSettings();
    repeat = 1;
    mipMap = 1;
    sourceBlend = GL_SRC_ALPHA;
    destBlend = GL_ONE_MINUS_SRC_ALPHA;
    alphaCalc = TEX_SOLID;
    baseAnimated = 0;
    envAnimated = 0;
    baseFrames = nullptr;
    baseFrameCount = 0;
    envFrames = nullptr;
    envFrameCount = 0;
    baseTexture = 0;
    envTexture = 0;
    opaque = 0;
    alphaTested = 0;
}

void Material::makeDefault() {
    reset();
    std::snprintf(name, sizeof name, "%s", "__DUMMY_DUMMY__");
    ambient = {0.1f, 0.1f, 0.1f};
    diffuse = {0.5f, 0.5f, 0.5f};
    specular = {0.7f, 0.7f, 0.7f};
    alpha = 1.0f;
}

// Settles the draw class first and then loads the textures. Untextured materials leave early but
// need the class as well, for sortKey and for depth writing and culling in bind.
void Material::preload() {
    opaque = 1;
    alphaTested = 0;
    if (sourceBlend != GL_SRC_ALPHA || destBlend != GL_ONE_MINUS_SRC_ALPHA) opaque = 0;
    if (alpha < 1.0f) opaque = 0;
    if (alphaCalc != TEX_SOLID) {
        // Stencil alpha counts as alpha-tested only if nothing before made the material
        // translucent: with alpha 1 and standard blending it stays opaque, with alpha 0.5 it does
        // not. Any other mode except solid is translucent.
        if (opaque == 1 && alphaCalc == TEX_STENCIL)
            alphaTested = 1;
        else
            opaque = 0;
    }
    if (!textured) return;

    loadSlot(*this, {baseName, repeat, "[base]", baseTexture, baseAnimated, baseFrames, baseFrameCount},
             textureWidth, textureHeight);
    if (!envMapped) return;

    // Without an environment picture the base picture is used. It becomes the same texture object
    // when the base slot also has wrap 1, as the other parameters agree.
    if (envName[0] == '\0') std::snprintf(envName, sizeof envName, "%s", baseName);
    // The environment's size is discarded; textureWidth and textureHeight describe the base
    // picture.
    int envWidth, envHeight;
    loadSlot(*this, {envName, 1, "[env]", envTexture, envAnimated, envFrames, envFrameCount}, envWidth,
             envHeight);
}

// Requests must carry the same parameters as the loads in preload, or the finished decode will not
// be recognised as theirs.
void Material::decodeAhead() const {
    if (!glDriver || !textured) return;
    auto picture = [](const char* fileName) {
        std::size_t length = std::strlen(fileName);
        // Frame lists are left out, since loadFrames queues their pictures once the list is read.
        // Names that are too short are passed over too, leaving the fatal error to preload.
        return length >= 4 && strcasecmp(fileName + length - 4, ".ANI") != 0;
    };
    if (picture(baseName)) glDriver->decodeAhead(baseName, alphaCalc, mipMap, repeat, alpha);
    // An empty environment name fails the length test; the picture it falls back to is the base
    // one, requested just above.
    if (envMapped && picture(envName)) glDriver->decodeAhead(envName, alphaCalc, mipMap, 1, alpha);
}

void Material::preloadAll(Material* const* materials, int count) {
    // All requests go out before the first load, so workers can decode later pictures while the
    // main thread uploads earlier ones.
    for (int i = 0; i < count; ++i) materials[i]->decodeAhead();
    for (int i = 0; i < count; ++i) materials[i]->preload();
}

// The returned array belongs to the material's slot and holds one reference per frame; releaseSlot
// gives back both.
GLuint* Material::loadFrames(const char* aniFile, int wrap, int& frameCount, int& firstWidth, int& firstHeight) {
    int count = 0;
    char** frameNames = Parser::readFrameList(aniFile, count);
    if (!frameNames) fatalError(__LINE__, kModule, "Internal error !");

    GLuint* frames = trackedArray<GLuint>(count, __LINE__, kModule);
    // Queue the whole list before loading the first frame, for the same gain as in preloadAll.
    for (int i = 0; i < count; ++i) glDriver->decodeAhead(frameNames[i], alphaCalc, mipMap, wrap, alpha);
    for (int i = 0; i < count; ++i) {
        frames[i] = glDriver->loadTexture(frameNames[i], alphaCalc, mipMap, wrap, alpha);
        if (!frames[i]) textureFailure(frameNames[i], name, "[base/envi]");
        // Only the first frame's size is kept, and it must be taken now because the next load
        // replaces it.
        if (i == 0) {
            firstWidth = glDriver->lastTextureWidth;
            firstHeight = glDriver->lastTextureHeight;
        }
        // Each name is freed after its last use; the array that held them follows after the loop.
        freeText(frameNames[i]);
    }
    trackedFree(frameNames, __LINE__, kModule);
    frameCount = count;
    return frames;
}

// Both slots end up empty, so a repeated call finds nothing left to give back.
void Material::release() {
    releaseSlot(baseTexture, baseAnimated, baseFrames, baseFrameCount);
    releaseSlot(envTexture, envAnimated, envFrames, envFrameCount);
}

// Points the current textures at the frames for the given time; materials without animation are
// left alone. With linear animation, a factor of 0.5 and 8 frames, time 1 gives t = 0.5 and frame
// 4.
void Material::updateFrames(float time) {
    if (!baseAnimated && !envAnimated) return;
    float t = animationParameter(animType, frameFactor, time);
    if (baseAnimated == 1 && textured == 1 && baseFrames) baseTexture = baseFrames[frameIndex(t, baseFrameCount)];
    if (envAnimated == 1 && envMapped == 1 && envFrames) envTexture = envFrames[frameIndex(t, envFrameCount)];
}

// Sets the state for drawing with this material at the given time. The frame is chosen first, and
// both texture units are reset so that nothing from the previously bound material carries over
// into them.
void Material::bind(float time) {
    updateFrames(time);
    glLineWidth(1.0f);
    // With colour material on, the glColor call below would overwrite the material colours.
    glDisable(GL_COLOR_MATERIAL);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Unit 1 comes first so that unit 0 is the active one for the animated matrix and the base
    // texture.
    resetUnit(GL_TEXTURE1_ARB);
    resetUnit(GL_TEXTURE0_ARB);

    // The transform goes to unit 0 only, so it moves the base picture while the environment keeps
    // the identity matrix. Each part is its base plus t times its delta: an angle of 10 with a
    // delta of 90 is 55 at t = 0.5.
    if (animated == 1) {
        float t = animationParameter(animType, frameFactor, time);
        float angle = baseRotAngle + t * deltaRotAngle;
        Vector3 axis = baseRotAxis + t * deltaRotAxis;
        Vector3 scale = baseScale + t * deltaScale;
        Vector3 translation = baseTrans + t * deltaTrans;
        Matrix m;
        matFromTRS(translation.x, translation.y, translation.z, angle, axis.x, axis.y, axis.z, scale.x, scale.y,
                   scale.z, m);
        Matrix4x4 g;
        matToMatrix4x4(m, g);
        glLoadMatrixf(g.m);
    }

    // Texturing is a separate switch on each unit, so both have to be turned off.
    if (!textured) {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_1D);
        ext::glActiveTextureARB(GL_TEXTURE1_ARB);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_1D);
    } else {
        glDisable(GL_TEXTURE_1D);
        glEnable(GL_TEXTURE_2D);
        // Textured surfaces use these fixed colours; the material's own ones apply only without a
        // texture, at the end.
        setMaterialColours({0.1f, 0.1f, 0.1f}, {0.7f, 0.7f, 0.7f}, {0.1f, 0.1f, 0.1f}, 1.0f);
        if (envMapped == 1) {
            // Unit 0 draws the base texture (adding or modulating), unit 1
            // multiplies the sphere-mapped environment texture in.
            glBindTexture(GL_TEXTURE_2D, baseTexture);
            glEnable(GL_TEXTURE_2D);
            glDisable(GL_TEXTURE_1D);
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
            glDisable(GL_TEXTURE_GEN_R);
            glDisable(GL_TEXTURE_GEN_Q);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            // Chooses whether the base texture is added to the lit colour or multiplied with it.
            setCombine(envAdd ? GL_ADD : GL_MODULATE);
            ext::glActiveTextureARB(GL_TEXTURE1_ARB);
            glBindTexture(GL_TEXTURE_2D, envTexture);
            glEnable(GL_TEXTURE_2D);
            glDisable(GL_TEXTURE_1D);
            // Sphere mapping derives the coordinates from the surface normals and the view, so the
            // geometry needs no second set. Unit 1 was left in modulate mode by resetUnit and
            // therefore multiplies.
            glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
            glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
            glEnable(GL_TEXTURE_GEN_S);
            glEnable(GL_TEXTURE_GEN_T);
        } else {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            ext::glActiveTextureARB(GL_TEXTURE1_ARB);
            setCombine(GL_MODULATE);
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_TEXTURE_1D);
            ext::glActiveTextureARB(GL_TEXTURE0_ARB);
            setCombine(GL_MODULATE);
            glEnable(GL_TEXTURE_2D);
            glDisable(GL_TEXTURE_1D);
            glBindTexture(GL_TEXTURE_2D, baseTexture);
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
        }
        // Acts on the unit the branch above left active: unit 1 with an environment map, unit 0
        // without.
        glDisable(GL_TEXTURE_GEN_R);
        glDisable(GL_TEXTURE_GEN_Q);
    }

    glBlendFunc(sourceBlend, destBlend);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Surfaces that are not opaque test depth without writing it, so they do not hide what is
    // drawn after them.
    glDepthMask(opaque == 1 ? GL_TRUE : GL_FALSE);

    if (textured && alphaCalc == TEX_STENCIL) {
        // Fragments with alpha 0.3 or less are dropped before they reach the depth buffer, so
        // holes do not block what lies behind.
        glAlphaFunc(GL_GREATER, 0.3f);
        glEnable(GL_ALPHA_TEST);
    } else {
        glDisable(GL_ALPHA_TEST);
    }

    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    // Only opaque surfaces lose their back faces; through a translucent one the far side stays
    // visible.
    if (opaque == 1 && settings.backFaceCull)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, wireFrame == 1 ? GL_LINE : GL_FILL);

    if (!textured) setMaterialColours(ambient, diffuse, specular, alpha);
}

// The key depends on the time, because an animated material changes textures. Environment texture
// 3 and base texture 5 on an opaque material give 0x1003005.
std::uint32_t Material::sortKey(float time) {
    updateFrames(time);
    if (baseTexture > kSortKeyTextureLimit)
        logMessage("\n PROGRAM: -- BaseBind exceed limit (%X) ", baseTexture);
    if (envTexture > kSortKeyTextureLimit)
        logMessage("\n PROGRAM: -- EnviBind exceed limit (%X) ", envTexture);
    std::uint32_t drawClass = kClassTranslucent;
    if (opaque == 1 && alphaTested == 1)
        drawClass = kClassAlphaTested;
    else if (opaque == 1)
        drawClass = kClassOpaque;
    // The masks keep a large texture name out of the neighbouring bits: 4097 enters its field as
    // 1, and the class stays intact.
    return ((envTexture & 0xFFFu) << 12) | (baseTexture & 0xFFFu) | drawClass;
}

// Returns 1 when the compared settings and current textures agree. As a side effect both materials
// are moved to the frames of their times.
int Material::sameState(Material* other, float time, float otherTime) {
    if (!other) return 0;
    // One material cannot show the frames of two times at once, so here the times themselves are
    // compared.
    if (other == this) return time == otherTime ? 1 : 0;
    updateFrames(time);
    other->updateFrames(otherTime);
    const Material& o = *other;
    // The opaque and alpha-tested flags need no comparison, since preload derives them from the
    // alpha, blending and alpha mode compared here.
    bool same = baseTexture == o.baseTexture && envTexture == o.envTexture && textured == o.textured &&
                envMapped == o.envMapped && repeat == o.repeat && mipMap == o.mipMap &&
                wireFrame == o.wireFrame && animated == o.animated && envAdd == o.envAdd &&
                sameVector(ambient, o.ambient) && sameVector(diffuse, o.diffuse) &&
                sameVector(specular, o.specular) && alpha == o.alpha && sourceBlend == o.sourceBlend &&
                destBlend == o.destBlend && alphaCalc == o.alphaCalc && animType == o.animType &&
                baseRotAngle == o.baseRotAngle && sameVector(baseRotAxis, o.baseRotAxis) &&
                deltaRotAngle == o.deltaRotAngle && sameVector(deltaRotAxis, o.deltaRotAxis) &&
                sameVector(baseScale, o.baseScale) && sameVector(deltaScale, o.deltaScale) &&
                sameVector(baseTrans, o.baseTrans) && sameVector(deltaTrans, o.deltaTrans) &&
                frameFactor == o.frameFactor;
    return same ? 1 : 0;
}

// The script is read into a copy, so a run without the apply bit, or one that finds no block,
// leaves the material as it was. The two mode bits work independently, and the result tells
// whether a block was found.
int Material::applyScript(const char* fileName, int mode) {
    MaterialSettings copy = *this;
    int applied = Parser::readMaterialScript(fileName, name, copy);
    if ((mode & kApply) && applied) static_cast<MaterialSettings&>(*this) = copy;
    if ((mode & kAppendIfMissing) && !applied) appendMaterialBlock(fileName, *this);
    return applied;
}

// The two warnings tell a script without a matching block from a file that is not there; in both
// cases the material keeps its settings.
void Material::applyEffectScript(const char* fileName) {
    if (applyScript(fileName, kApply)) return;
    if (dataFileExists(fileName))
        logWarning("effect material script [%s] holds no material block", fileName);
    else
        logWarning("effect material script [%s] cannot be opened", fileName);
}

// Only changes settings; the picture itself is fetched by preload, so call this before it. A
// destination blend other than GL_ONE_MINUS_SRC_ALPHA, such as GL_ONE, makes preload class the
// material as translucent despite its alpha of 1.
void Material::setPicture(const char* texture, int repeat_, GLenum destBlend_, int alphaCalc_) {
    std::snprintf(baseName, sizeof baseName, "%s", texture);
    textured = 1;
    repeat = repeat_;
    mipMap = 0;
    wireFrame = 0;
    animated = 0;
    alpha = 1.0f;
    sourceBlend = GL_SRC_ALPHA;
    destBlend = destBlend_;
    alphaCalc = alphaCalc_;
}
