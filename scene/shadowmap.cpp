// Shadow maps: the emitter's depth pass read back into an 8-bit or 16-bit
// texture, the ramp textures, and the shadow stage of the shadowed render,
// which darkens every receiving surface to the sum of the depth the emitter
// stored and the surface's own depth from the emitter, where that sum stays
// below one.
#include "scene/shadowmap.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "scene/engine.h"

namespace {

// Draws the scene's depth from the emitter's viewpoint into the framebuffer, copies it through
// shadowStaging into a texture, and later redraws the receivers with that texture projected onto
// them to blend black over the shadowed parts. createShadowResources comes first, since it picks
// the mode, size and formats used by both passes. renderShadowMap leaves the emitter matrices that
// setShadowTexGen needs in renderShadowStage. It also overwrites the depth buffer and the
// `visible` flags of drawList, so the camera's depth and flags have to be set again before the
// shadow stage.
constexpr const char* kModule = "shadowmap";
// One texel for each value of a byte. The factor 128 in kShadowRampMatrix is half this size, so
// the two must change together.
constexpr int kRampSize = 256;
constexpr int kSmallestMap = 16;

// Shadow alpha of the 16-bit mode, in two draws. Both depths arrive as a
// high byte (alpha) and a low byte (luminance): the stored depth from the
// depth read-back, the surface's own depth from the 2D ramp. The first draw
// takes the sum of the two high bytes, like the 8-bit mode's sum; the second
// draw, where the first left no stencil mark, takes the sum of the two low
// bytes, unless the high bytes already add up to one or more (then 0). The
// comparison sits half a byte step below one so that the rounding of the
// two fetched bytes cannot tip it.
constexpr char kProgramHighBytes[] =
    "!!ARBfp1.0\n"
    "TEMP stored, own;\n"
    "TXP stored, fragment.texcoord[0], texture[0], 2D;\n"
    "TXP own, fragment.texcoord[1], texture[1], 2D;\n"
    "ADD_SAT result.color.w, stored.w, own.w;\n"
    "MOV result.color.xyz, fragment.color;\n"
    "END\n";

constexpr char kProgramLowBytes[] =
    "!!ARBfp1.0\n"
    "PARAM limits = {0.99803922, 0.0, 0.0, 0.0};\n"  // 254.5 / 255, 0
    "TEMP stored, own, high, low;\n"
    "TXP stored, fragment.texcoord[0], texture[0], 2D;\n"
    "TXP own, fragment.texcoord[1], texture[1], 2D;\n"
    "ADD high.w, stored.w, own.w;\n"
    "SUB high.w, high.w, limits.x;\n"
    "ADD_SAT low.w, stored.x, own.x;\n"
    "CMP result.color.w, high.w, low.w, limits.y;\n"  // the low sum where the high sum is below one, else 0
    "MOV result.color.xyz, fragment.color;\n"
    "END\n";

void progress(int step) { logMessage("\n PROGRAM: -- 3ds_loader_debug_[%i]", step); }

// Makes rows tightly packed in both directions, which the sizes of the staging and ramp buffers
// assume. With OpenGL's default alignment of 4, a row of 510 bytes would be padded to 512.
void setPixelStore() {
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Works on the texture bound to `target` on the active unit, so bind it first. Only level 0 is
// ever uploaded, and OpenGL's default minifying filter expects mipmaps and would leave the texture
// incomplete. A 1D texture has no T direction to wrap.
void setFilters(GLenum target, GLint filter, GLint wrapS, GLint wrapT) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapS);
    if (target == GL_TEXTURE_2D) glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapT);
}

// One of the 16-bit mode's programs, or 0 when the driver refuses it (logged).
GLuint compileProgram(const char* text) {
    GLuint program = 0;
    ext::glGenProgramsARB(1, &program);
    if (!program) return 0;
    ext::glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
    ext::glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                            static_cast<GLsizei>(std::strlen(text)), text);
    GLint errorAt = -1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorAt);
    ext::glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
    if (errorAt == -1) return program;
    logMessage("\n DEBUG: shadow fragment program refused at %i: %s", errorAt,
               reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB)));
    ext::glDeleteProgramsARB(1, &program);
    // The refusal also raised an OpenGL error, reported above already.
    while (glGetError() != GL_NO_ERROR) {
    }
    return 0;
}

// Both programs of the 16-bit mode into `programs`; false (and none kept)
// when the driver refuses either.
bool compilePrograms16Bit(GLuint programs[2]) {
    programs[0] = compileProgram(kProgramHighBytes);
    programs[1] = programs[0] ? compileProgram(kProgramLowBytes) : 0;
    if (programs[1]) return true;
    if (programs[0]) ext::glDeleteProgramsARB(1, &programs[0]);
    programs[0] = 0;
    return false;
}

// Texture environment reset of one unit for the shadow stage: the combiner
// back to "replace with the texture" in modulate mode, no generated
// coordinates, no texturing. The alpha combiner goes back to OpenGL's
// defaults too: materials switch units to combine mode for their colour and
// rely on the default alpha (texture times previous).
void resetShadowUnit(GLenum unit) {
    // The unit stays active on return. renderShadowStage relies on this, because the texture
    // matrix, bindings and coordinate generation it sets next all go to the active unit.
    ext::glActiveTextureARB(unit);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_EXT, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_EXT, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_EXT, GL_PREVIOUS_EXT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_EXT, GL_SRC_ALPHA);
    // Must come last: the combiner settings above are only stored by OpenGL, and modulate mode
    // ignores them until some code switches the unit to combine mode again.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_Q);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
}

// OpenGL applies the active unit's texture matrix to generated coordinates as well, so a leftover
// matrix would displace the projected shadow. The matrix mode is left at modelview.
void loadIdentityTextureMatrix() {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// The 8-bit shadow alpha on texture_env_combine: unit 0 passes the primary
// colour and the stored depth, unit 1 adds the surface's own depth from the
// 1D ramp: alpha = stored + own, clamped to 1.
void combineShadowAlpha8Bit() {
    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_PRIMARY_COLOR_EXT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_EXT, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_EXT, GL_SRC_ALPHA);
    ext::glActiveTextureARB(GL_TEXTURE1_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_PREVIOUS_EXT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_ADD);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_EXT, GL_PREVIOUS_EXT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_EXT, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_EXT, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_EXT, GL_SRC_ALPHA);
}

// With lighting on, the fragment colour comes from the material instead of glColor, so every term
// has to be black for the stage to darken only.
void setBlackMaterial() {
    const GLfloat black[] = {0.0f, 0.0f, 0.0f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
}

}  // namespace

// Column by column, as OpenGL stores matrices. It maps clip coordinates from -1..1 to texture
// coordinates 0..1 while keeping w as q for the later division: x = -0.5 with w = 1 gives s =
// 0.25.
const Matrix4x4 kShadowBiasMatrix = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f,  //
                                      0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f}};
// Both s and t come from clip z here. After division by q, s is the window depth 0..1, and t is
// 256 times that depth, so t passes through the whole ramp once for each step of the high byte. A
// depth of 0.501953 gives s = 0.501953, column 128, and t = 128.5, whose fraction 0.5 selects row
// 128.
const Matrix4x4 kShadowRampMatrix = {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,  //
                                      0.5f, 128.0f, 0.0f, 0.0f, 0.5f, 128.0f, 0.0f, 1.0f}};

// `slopeBias` counts steps of the shadow map's precision, while glPolygonOffset counts the
// smallest steps of the depth buffer. With 24 depth bits, a bias of 1 becomes 2^16 = 65536 units
// in 8-bit mode, or 2^8 = 256 in 16-bit mode; each equals one step of the stored map.
float shadowOffsetUnits(int slopeBias, int depthBits, int mode) {
    int precision = mode == kShadowMode16Bit ? 16 : 8;
    return std::ldexp(static_cast<float>(slopeBias), depthBits - precision);
}

// The map is drawn into the framebuffer, so it must fit the window's shorter side. A size that
// fits is kept even if it is not a power of two; otherwise the largest power of two that fits is
// taken. Asking for 1024 in an 800 x 600 window doubles 16 up to 512, since 1024 exceeds 600.
int fittedShadowMapSize(int asked, int windowWidth, int windowHeight) {
    int room = windowWidth < windowHeight ? windowWidth : windowHeight;
    int size = asked;
    if (size > room) {
        size = kSmallestMap;
        while (size * 2 <= room) size *= 2;
    }
    return size < kSmallestMap ? kSmallestMap : size;
}

// ---------------------------------------------------------------- resources

void PLAYER_3DS::createShadowResources() {
    GLuint names[3] = {0, 0, 0};
    glGenTextures(3, names);
    if (!names[0] || !names[1] || !names[2])
        fatalError(__LINE__, kModule, "PLAYER_3DS::ShadowMap glGenTextures failed !");
    shadowMapTexture = names[0];
    rampTexture1D = names[1];
    rampTexture2D = names[2];

    if (settings.shadowMaps16Bit && glDriver->hasFragmentProgram && compilePrograms16Bit(shadowPrograms)) {
        shadowMode = kShadowMode16Bit;
        shadowInternalFormat = GL_LUMINANCE8_ALPHA8;
        shadowFormat = GL_LUMINANCE_ALPHA;
        shadowReadType = GL_UNSIGNED_SHORT;
        logMessage("\n PROGRAM: -- Using 16bit ShadowMapping [On fragment_program]");
    } else {
        shadowMode = kShadowMode8Bit;
        shadowInternalFormat = GL_INTENSITY8;
        shadowFormat = GL_LUMINANCE;
        shadowReadType = GL_UNSIGNED_BYTE;
        logMessage("\n PROGRAM: -- Using 8bit ShadowMapping [On texture_env_combine]");
    }
    progress(618);

    shadowMapSize = fittedShadowMapSize(settings.shadowMapSize, glDriver->width, glDriver->height);
    if (shadowMapSize != settings.shadowMapSize)
        logMessage("\n DEBUG: shadow map %i x %i, the largest that fits the window", shadowMapSize, shadowMapSize);

    glDriver->resetTextureUnits();
    setPixelStore();

    shadowStaging = trackedArray<unsigned char>(shadowMapSize * shadowMapSize * 2, __LINE__, kModule);
    std::memset(shadowStaging, 255, static_cast<size_t>(shadowMapSize) * shadowMapSize * 2);
    glBindTexture(GL_TEXTURE_2D, shadowMapTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, shadowInternalFormat, shadowMapSize, shadowMapSize, 0, shadowFormat,
                 GL_UNSIGNED_BYTE, shadowStaging);
    setFilters(GL_TEXTURE_2D, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);

    auto* ramp = trackedArray<unsigned char>(kRampSize * kRampSize * 2, __LINE__, kModule);
    for (int row = 0; row < kRampSize; ++row)
        for (int column = 0; column < kRampSize; ++column) {
            ramp[2 * (row * kRampSize + column)] = static_cast<unsigned char>(row);
            ramp[2 * (row * kRampSize + column) + 1] = static_cast<unsigned char>(column);
        }
    glBindTexture(GL_TEXTURE_2D, rampTexture2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, kRampSize, kRampSize, 0, GL_LUMINANCE_ALPHA,
                 GL_UNSIGNED_BYTE, ramp);
    setFilters(GL_TEXTURE_2D, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_REPEAT);

    for (int i = 0; i < kRampSize; ++i) ramp[i] = static_cast<unsigned char>(i);
    glBindTexture(GL_TEXTURE_1D, rampTexture1D);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_INTENSITY8, kRampSize, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, ramp);
    setFilters(GL_TEXTURE_1D, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
    trackedFree(ramp, __LINE__, kModule);

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_1D, 0);
    checkGlError(__LINE__, kModule);
    progress(692);
}

void PLAYER_3DS::releaseShadowResources() {
    const GLuint names[3] = {shadowMapTexture, rampTexture1D, rampTexture2D};
    glDeleteTextures(3, names);
    if (shadowPrograms[0]) ext::glDeleteProgramsARB(2, shadowPrograms);
    trackedFree(shadowStaging, __LINE__, kModule);
    shadowMapTexture = rampTexture1D = rampTexture2D = shadowPrograms[0] = shadowPrograms[1] = 0;
    shadowStaging = nullptr;
}

// ---------------------------------------------------------------- emitter pass

void PLAYER_3DS::placeShadowEmitter(const Vector3& eye_, const Vector3& target_, const Vector3& up_, float near_,
                                    float far_, float fov_) {
    // The emitter is this object's own View base, so its fields and culling volume stay the
    // emitter's after this call; renderShadowStage tests receivers against them.
    View& emitter = *this;
    emitter.eye = eye_;
    emitter.target = target_;
    emitter.up = up_;
    // A perspective projection needs a near plane above zero, so a near distance of 0.1 is raised
    // to 1. The aspect below is 1 because the map is square.
    emitter.nearPlane = near_ < 1.0f ? 1.0f : near_;
    emitter.farPlane = far_ < 2.0f ? 2.0f : far_;
    emitter.fov = fov_ < 1.0f ? 1.0f : fov_ > 180.0f ? 180.0f : fov_;
    emitter.aspect = 1.0f;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    emitter.applyView();
    // Captured before any mesh is drawn, so that setShadowTexGen projects receivers with the same
    // view and projection as the depth pass.
    glGetFloatv(GL_MODELVIEW_MATRIX, emitterModelview.m);
    glGetFloatv(GL_PROJECTION_MATRIX, emitterProjection.m);

    for (int i = 0; i < meshCount; ++i) {
        DrawEntry& entry = drawList[i];
        MeshObject* mesh = entry.mesh;
        entry.visible = emitter.isBoxVisible(mesh->boundsMin, mesh->boundsMax, mesh->worldMatrix) ? 1 : 0;
        // Visible meshes all get the same distance, so distance does not order them among
        // themselves; hidden ones are set apart by -1.
        entry.sortDistance = entry.visible ? 0.0f : -1.0f;
    }
    sortDrawList();
}

// Draws into the lower left square of the current framebuffer and clears its depth, so the
// camera's own depth has to be drawn afterwards.
void PLAYER_3DS::renderShadowMap(const Vector3& eye_, const Vector3& target_, const Vector3& up_, float near_,
                                 float far_, float fov_, float slopeScale, int slopeBias) {
    glDriver->applyDefaultState();
    glViewport(0, 0, shadowMapSize, shadowMapSize);
    placeShadowEmitter(eye_, target_, up_, near_, far_, fov_);

    glDisable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    // Has to precede the clear: glClear leaves the depth buffer untouched while depth writes are
    // masked.
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glClear(GL_DEPTH_BUFFER_BIT);

    if (slopeScale != 0.0f || slopeBias != 0) {
        GLint depthBits = 0;
        glGetIntegerv(GL_DEPTH_BITS, &depthBits);
        // Pushes the stored depths away from the emitter so that rounding does not make a surface
        // shadow itself. The slope part grows with the polygon's tilt in depth, and the constant
        // part is converted to depth buffer units.
        glPolygonOffset(slopeScale, shadowOffsetUnits(slopeBias, depthBits, shadowMode));
        glEnable(GL_POLYGON_OFFSET_FILL);
    } else {
        glPolygonOffset(0.0f, 0.0f);
        glDisable(GL_POLYGON_OFFSET_FILL);
    }

    // Depth only. Alpha-tested materials are bound so that their holes stay
    // open (unit 0's alpha alone decides); every other mesh draws with the
    // scene's default material, bound again only after an alpha-tested one.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    Material* current = nullptr;
    bool boundAlphaTested = false;
    for (int i = 0; i < meshCount; ++i) {
        const DrawEntry& entry = drawList[i];
        MeshObject* mesh = entry.mesh;
        Material* material = mesh->material;
        if (!entry.visible || !material->opaque) continue;
        // For plain A, plain B, alpha-tested C, then plain D, all differing in state, A binds the
        // default material, B binds nothing, C binds itself and D restores the default. `current`
        // moves on even without a bind, so the next comparison is with the previous mesh's
        // material.
        bool bind;
        if (!current)
            bind = true;
        else if (current->sameState(material, frame, frame))
            bind = false;
        else
            bind = material->alphaTested || boundAlphaTested;
        current = material;
        if (bind) {
            if (material->alphaTested) {
                material->bind(frame);
                ext::glActiveTextureARB(GL_TEXTURE1_ARB);
                glDisable(GL_TEXTURE_2D);
                ext::glActiveTextureARB(GL_TEXTURE0_ARB);
            } else {
                materials[0]->bind(0.0f);
            }
            boundAlphaTested = material->alphaTested;
        }
        // Set for each mesh, since the material's own bind may have been skipped or replaced by
        // the default one.
        if (material->wireFrame) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        mesh->drawMesh(false, frame);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    checkGlError(__LINE__, kModule);
    glPolygonOffset(0.0f, 0.0f);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDriver->applyDefaultState();

    // The offscreen and window surfaces draw into GL_BACK; the depth read
    // does not depend on the read buffer anyway.
    const int inner = shadowMapSize - 2 * kShadowBorder;
    glReadBuffer(GL_BACK);
    // The viewport covered the full map size, but only the part inside the border is fetched. It
    // is packed from the start of the staging buffer, not at its place in the map.
    glReadPixels(kShadowBorder, kShadowBorder, inner, inner, GL_DEPTH_COMPONENT, shadowReadType, shadowStaging);
    checkGlError(__LINE__, kModule);

    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, shadowMapTexture);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_1D);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The type is bytes in both modes. A 16-bit depth of 33023 (0x80FF) is uploaded as luminance
    // 255 and alpha 128, and the program's weights rebuild (128 * 256 + 255) / 65535. The offset
    // keeps the far-depth border intact.
    glTexSubImage2D(GL_TEXTURE_2D, 0, kShadowBorder, kShadowBorder, inner, inner, shadowFormat, GL_UNSIGNED_BYTE,
                    shadowStaging);
    glViewport(0, 0, glDriver->width, glDriver->height);
    checkGlError(__LINE__, kModule);
}

// ---------------------------------------------------------------- shadow stage

void PLAYER_3DS::setShadowTexGen(int content, int shift) {
    // Sets up the active unit: `content` 1 selects the ramp that yields the fragment's own depth,
    // any other value the stored map. When a unit has both 1D and 2D texturing enabled, OpenGL
    // uses the 2D texture, so each branch also disables the target it does not want.
    Matrix4x4 base;
    if (content == 1) {
        if (shadowMode == kShadowMode8Bit) {
            glBindTexture(GL_TEXTURE_1D, rampTexture1D);
            glEnable(GL_TEXTURE_1D);
            glDisable(GL_TEXTURE_2D);
        } else {
            glBindTexture(GL_TEXTURE_2D, rampTexture2D);
            glEnable(GL_TEXTURE_2D);
            glDisable(GL_TEXTURE_1D);
        }
        base = kShadowRampMatrix;
        // Scales only the matrix row that produces s, by 2^shift: a shift of 3 makes s eight times
        // as large, and the 0 passed by renderShadowStage leaves it unchanged.
        for (int i = 0; i < 16; i += 4) base[i] = std::ldexp(base[i], shift);
    } else {
        glBindTexture(GL_TEXTURE_2D, shadowMapTexture);
        glEnable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_1D);
        base = kShadowBiasMatrix;
    }
    Matrix4x4 t;
    mat4Multiply(base, emitterProjection, t);
    // Combines clip-to-texture, emitter projection and emitter view, in that order. `t` is both
    // input and output here, so mat4Multiply has to allow that.
    mat4Multiply(t, emitterModelview, t);

    // Eye-linear on every coordinate: material binding leaves sphere mapping
    // set on the environment unit.
    const GLenum coordinates[4] = {GL_S, GL_T, GL_R, GL_Q};
    const GLenum generators[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
    for (int row = 0; row < 4; ++row) {
        const GLfloat plane[4] = {t[row], t[row + 4], t[row + 8], t[row + 12]};
        glTexGeni(coordinates[row], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // OpenGL multiplies the plane by the inverse of the modelview matrix current at this call.
        // The camera's view therefore has to be loaded, without any mesh transform, for the
        // coordinates to start from world space, where the emitter's matrices apply.
        glTexGenfv(coordinates[row], GL_EYE_PLANE, plane);
        glEnable(generators[row]);
    }
}

void PLAYER_3DS::renderShadowStage(float alphaBias) {
    glDriver->applyDefaultState();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_EQUAL);
    glDepthMask(GL_FALSE);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    if (settings.backFaceCull)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);

    resetShadowUnit(GL_TEXTURE0_ARB);
    loadIdentityTextureMatrix();
    setShadowTexGen(0, 0);
    resetShadowUnit(GL_TEXTURE1_ARB);
    loadIdentityTextureMatrix();
    setShadowTexGen(1, 0);

    // Black, blended so that the frame keeps the shadow alpha's share of
    // itself: a surface whose stored and own depths add up to one or more
    // keeps its colour, any other is darkened to the sum. Only fragments
    // whose alpha exceeds the bias are drawn.
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glAlphaFunc(GL_GREATER, alphaBias);
    glEnable(GL_ALPHA_TEST);
    glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
    glEnable(GL_BLEND);
    setBlackMaterial();

    // Receivers: opaque meshes the camera sees, inside the emitter's view,
    // not excluded from shadows.
    View& emitter = *this;
    auto drawReceivers = [&] {
        for (int i = 0; i < meshCount; ++i) {
            const DrawEntry& entry = drawList[i];
            MeshObject* mesh = entry.mesh;
            if (!entry.visible || !mesh->material->opaque || (mesh->renderFlags & kMeshNoShadow)) continue;
            if (!emitter.isBoxVisible(mesh->boundsMin, mesh->boundsMax, mesh->worldMatrix)) continue;
            mesh->drawMesh(false, frame);
        }
    };

    if (shadowMode == kShadowMode8Bit) {
        combineShadowAlpha8Bit();
        drawReceivers();
    } else {
        // First draw: the high bytes' sum, marking the stencil wherever it
        // passes the alpha test; second draw, on the unmarked rest: the low
        // bytes' sum.
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glEnable(GL_STENCIL_TEST);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        ext::glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, shadowPrograms[0]);
        drawReceivers();
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glStencilFunc(GL_EQUAL, 0, 1);
        ext::glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, shadowPrograms[1]);
        drawReceivers();
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        ext::glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
    }
    resetShadowUnit(GL_TEXTURE1_ARB);
    resetShadowUnit(GL_TEXTURE0_ARB);
    checkGlError(__LINE__, kModule);
}
