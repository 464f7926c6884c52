// The warm-up at the end of loading: every layout drawn once behind the
// loader picture, into the back buffer that is never shown, so that the GL
// driver has built its programs for every state the presentation uses
// before the first frame.
#include "director/warm_up.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "director/layout.h"
#include "director/screens.h"
#include "effects/efx0.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "scene/engine.h"

namespace {

constexpr std::size_t kMaxTimes = 32;

// What a fatal error in a warm-up draw throws, quietly.
struct WarmUpAbandoned {};
[[noreturn]] void abandonWarmUp(int, const char*, const char*) { throw WarmUpAbandoned{}; }

// Quiet diagnostics and the throwing recovery while alive.
struct QuietTrial {
    QuietTrial() {
        setFatalRecovery(abandonWarmUp);
        setQuietDiagnostics(true);
    }
    ~QuietTrial() {
        setQuietDiagnostics(false);
        setFatalRecovery(nullptr);
    }
};

// The GL state, every matrix, the colours of the back buffer and the
// driver's render size, taken on creation and put back on destruction.
// Depth and stencil are left as the draws leave them: every scene pass
// clears them before it uses them, and the 2D passes use neither.
class FrameKeeper {
public:
    FrameKeeper() : width_(glDriver->width), height_(glDriver->height), colours_(4 * width_ * height_) {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units_);
        for (int i = 0; i < units_; ++i) {
            ext::glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glMatrixMode(GL_TEXTURE);
            glPushMatrix();
        }
        ext::glActiveTextureARB(GL_TEXTURE0_ARB);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, colours_.data());
    }

    ~FrameKeeper() {
        glDriver->width = width_;
        glDriver->height = height_;
        glRenderMode(GL_RENDER);
        writeColours();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        for (int i = units_ - 1; i >= 0; --i) {
            ext::glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glMatrixMode(GL_TEXTURE);
            glPopMatrix();
        }
        glPopClientAttrib();
        glPopAttrib();
    }

    FrameKeeper(const FrameKeeper&) = delete;
    FrameKeeper& operator=(const FrameKeeper&) = delete;

private:
    // The kept colours back into the back buffer, untouched by any fragment
    // operation.
    void writeColours() {
        glDriver->applyDefaultState();
        glDriver->resetTextureUnits();
        for (GLenum capability : {GL_BLEND, GL_DEPTH_TEST, GL_ALPHA_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST,
                                  GL_LIGHTING, GL_FOG, GL_COLOR_SUM_EXT, GL_TEXTURE_1D, GL_TEXTURE_2D})
            glDisable(capability);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDrawBuffer(GL_BACK);
        glViewport(0, 0, width_, height_);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRasterPos2f(-1.0f, -1.0f);
        glPixelZoom(1.0f, 1.0f);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glDrawPixels(width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, colours_.data());
    }

    const int width_;
    const int height_;
    std::vector<unsigned char> colours_;
    GLint units_ = 1;
};

// The current scene context and the registry's per-frame values.
class ContextKeeper {
public:
    ContextKeeper() : context_(EffectRegistry::context()), shadowsOn_(EffectRegistry::shadowsOn) {
        std::copy(std::begin(EffectRegistry::activeCameraName), std::end(EffectRegistry::activeCameraName),
                  camera_);
    }
    ~ContextKeeper() {
        EffectRegistry::context() = context_;
        EffectRegistry::shadowsOn = shadowsOn_;
        std::copy(std::begin(camera_), std::end(camera_), EffectRegistry::activeCameraName);
    }
    ContextKeeper(const ContextKeeper&) = delete;
    ContextKeeper& operator=(const ContextKeeper&) = delete;

private:
    const SceneContext context_;
    const int shadowsOn_;
    char camera_[sizeof EffectRegistry::activeCameraName];
};

// What the layer composition writes into the main scene's layer materials:
// their opacity flags and the contents of their textures.
class LayerKeeper {
public:
    explicit LayerKeeper(const Layout& layout) {
        for (int i = 0; i < layout.layerCount; ++i) {
            Material* material = layout.mainScene.scene ? layout.mainScene.scene->findMaterial(layout.layerMaterials[i])
                                                        : nullptr;
            if (!material) continue;
            Kept kept{material, material->alpha, material->alphaTested, material->opaque, {}};
            if (material->textured && material->baseTexture && material->textureWidth > 0 &&
                material->textureHeight > 0) {
                kept.texels.resize(4 * material->textureWidth * material->textureHeight);
                glBindTexture(GL_TEXTURE_2D, material->baseTexture);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, kept.texels.data());
            }
            kept_.push_back(std::move(kept));
        }
    }

    ~LayerKeeper() {
        for (const Kept& kept : kept_) {
            Material& material = *kept.material;
            material.alpha = kept.alpha;
            material.alphaTested = kept.alphaTested;
            material.opaque = kept.opaque;
            if (kept.texels.empty()) continue;
            glBindTexture(GL_TEXTURE_2D, material.baseTexture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, material.textureWidth, material.textureHeight, GL_RGBA,
                            GL_UNSIGNED_BYTE, kept.texels.data());
        }
    }

    LayerKeeper(const LayerKeeper&) = delete;
    LayerKeeper& operator=(const LayerKeeper&) = delete;

private:
    struct Kept {
        Material* material;
        float alpha;
        int alphaTested;
        int opaque;
        std::vector<unsigned char> texels;
    };
    std::vector<Kept> kept_;
};

// Drops the GL errors the draws left, on the way out.
struct GlErrorDrain {
    GlErrorDrain() = default;
    GlErrorDrain(const GlErrorDrain&) = delete;
    GlErrorDrain& operator=(const GlErrorDrain&) = delete;
    ~GlErrorDrain() {
        while (glGetError() != GL_NO_ERROR) {
        }
    }
};

void addTime(float time, float loop, std::vector<float>& times) {
    if (time >= 0.0f && time < loop) times.push_back(time);
}

void addRangeBounds(const FrameRangeList& ranges, float loop, std::vector<float>& times) {
    for (const FrameRange* range = ranges.head; range; range = range->next) {
        addTime(range->begin, loop, times);
        addTime(range->end, loop, times);
    }
}

void addSceneTimes(const SceneContext& scene, std::vector<float>& times) {
    for (const NameRule* rule = scene.nameRules; rule; rule = rule->next)
        addRangeBounds(rule->ranges, scene.frameLoop, times);
    for (const CameraEvent* event = scene.cameraEvents; event; event = event->next)
        addRangeBounds(event->ranges, scene.frameLoop, times);
}

// Draws the layout at each of its warm-up times; returns the draws made.
// A fatal error ends the layout's draws.
int warmUpLayout(Layout& layout) {
    LayerKeeper layers(layout);
    int draws = 0;
    try {
        for (float time : warmUpTimes(layout)) {
            renderLayout(0.0f, time, layout, EffectRegistry::FramePass::WarmUp);
            ++draws;
        }
    } catch (const WarmUpAbandoned&) {
    }
    return draws;
}

// Each picture as the fades and the scroller draw it.
void warmUpPictures(Material* const* pictures, int pictureCount) {
    try {
        for (int i = 0; i < pictureCount; ++i) {
            if (!pictures[i]) continue;
            drawFadedPicture(pictures[i], 0.5f);
            begin2DPass(pictures[i]);
            drawFullScreenQuad();
        }
    } catch (const WarmUpAbandoned&) {
    }
}

}  // namespace

std::vector<float> warmUpTimes(const Layout& layout) {
    // Frame 1 too: an animated texture matrix is the identity at frame 0 only,
    // and the driver builds other programs for it.
    std::vector<float> times{0.0f, 1.0f};
    addSceneTimes(layout.mainScene, times);
    for (int i = 0; i < layout.layerCount; ++i) {
        addSceneTimes(layout.layerScenes[i], times);
        const AlphaLine& ramp = layout.alphaLines[i];
        if (ramp.enabled == 0.0f) continue;
        addTime(ramp.beginFrame, HUGE_VALF, times);
        addTime(ramp.endFrame, HUGE_VALF, times);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.size() > kMaxTimes) times.resize(kMaxTimes);
    return times;
}

void warmUpLayouts(Layout* const* layouts, int layoutCount, Material* const* pictures, int pictureCount,
                   WarmUpFaults faults) {
    int draws = 0;
    {
        GlErrorDrain drain;
        FrameKeeper frame;
        ContextKeeper context;
        std::optional<QuietTrial> quiet;
        if (faults == WarmUpFaults::Quiet) quiet.emplace();
        for (int i = 0; i < layoutCount; ++i) draws += warmUpLayout(*layouts[i]);
        warmUpPictures(pictures, pictureCount);
    }
    logMessage("\n DEBUG: Warm-up: %i layouts drawn at %i frames, and the pictures ", layoutCount, draws);
}

void drawTrialFrame(Layout& layout, float localTime) {
    GlErrorDrain drain;
    FrameKeeper frame;
    ContextKeeper context;
    LayerKeeper layers(layout);
    renderLayout(0.0f, localTime, layout, EffectRegistry::FramePass::WarmUp);
}
