// Layouts: a main scene and up to fifteen layer scenes, each layer rendered
// into the texture of a named material of the main scene with its opacity
// ramp in the alpha channel, then the main scene over the whole screen.
#include "director/layout.h"

#include <GL/gl.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "gfx/gldriver.h"
#include "material/material.h"
#include "platform/datapath.h"
#include "scene/engine.h"

namespace {

// Loads a layout's scenes one by one through the effect registry's single current context and
// keeps a copy of each context in the Layout. To render, a layer's context is restored, the layer
// is drawn into the back buffer at the size of its target texture, its alpha is overwritten and
// the result is copied into that texture. The main scene comes last, because its materials show
// those textures. Whatever renders or destroys a scene has to restore that scene's context first.
constexpr const char* kModule = "demo";
constexpr int kMinLayerTexture = 16;
constexpr int kMaxLayerTexture = 512;
// From this opacity on, a layer's material may be treated as opaque.
constexpr float kOpaqueLayer = 0.99f;

// Reads one scene script, named by `key` of the layout `layoutFile`, into a
// cleared current context and returns a copy.
SceneContext loadSceneScript(const char* fileName, const char* layoutFile, const char* key) {
    if (!fileName[0]) Parser::failUnnamedFile(layoutFile, key);
    EffectRegistry::context() = SceneContext();
    EffectRegistry::loadScene(fileName);
    return EffectRegistry::context();
}

// Overwrites the alpha channel of the whole colour buffer with `alpha`.
void writeAlphaChannel(float alpha) {
    // glClear obeys the colour mask, so this clear changes alpha and leaves the picture's colours.
    // The mask is opened again afterwards, or later drawing would lose its colours.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Copies the texture-sized lower-left region of the back buffer into the
// material's base texture.
void copyIntoTexture(Material& material) {
    material.bind(0.0f);
    glDriver->applyDefaultState();
    glReadBuffer(GL_BACK);
    checkGlError(__LINE__, kModule);
    // The copy writes to the texture bound on the active unit, so the unit and the base texture
    // are chosen explicitly after the state changes above.
    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, material.baseTexture);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_1D);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, material.textureWidth, material.textureHeight);
}

// A layout that gave no main layer: the file is missing (or cannot be
// opened) or holds no block. The load of its main layer fails next, with
// this as its place.
void noteMissingLayout(const char* fileName) {
    FILE* file = openDataFile(fileName, "rb");
    const int error = errno;
    if (file) std::fclose(file);
    const std::string reason = std::string("the layout file ") +
                               (file ? "holds no block" : std::string("cannot be opened: ") + openFailureReason(error));
    noteFaultPlace(fileName, 0, -1, reason.c_str());
}

// Notes the layout file as the place of a fatal error about the material
// its layer `index` is drawn into: "Material<index>" and what is wrong.
void noteLayerMaterial(const Layout& layout, int index, const char* problem) {
    const std::string reason = "key \"Material" + std::to_string(index) + "\" [" + layout.layerMaterials[index] +
                               "] " + problem;
    noteFaultPlace(layout.name, 0, -1, reason.c_str());
}

}  // namespace

void loadLayout(const char* fileName, Layout& layout) {
    std::memset(&layout, 0, offsetof(Layout, name));
    AlphaLine ramps[kMaxLayoutLayers + 1] = {};
    // Released also when a recovered fatal error leaves the load.
    struct ScriptHolder {
        LayoutScript script;
        ~ScriptHolder() { releaseLayoutScript(script); }
    } holder{Parser::readLayout(fileName, ramps)};
    const LayoutScript& script = holder.script;

    const char* mainLayer = script.mainLayer ? script.mainLayer : "";
    if (!script.mainLayer) noteMissingLayout(fileName);
    logMessage("\n PROGRAM: -- Main layout name [%s] ", mainLayer);
    layout.mainScene = loadSceneScript(mainLayer, fileName, "\"MainLayer\"");

    if (script.layerCount > 0) {
        if (script.layerCount > kMaxLayoutLayers) fatalError(__LINE__, kModule, "Bad value !");
        layout.layerCount = script.layerCount;
        for (int i = 0; i < script.layerCount; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "\"Layer%i\"", i);
            layout.layerScenes[i] = loadSceneScript(script.layerScripts[i], fileName, key);
            std::size_t length = strnlen(script.layerMaterials[i], sizeof layout.layerMaterials[i] - 1);
            std::memcpy(layout.layerMaterials[i], script.layerMaterials[i], length);
            layout.layerMaterials[i][length] = '\0';
            const AlphaLine& ramp = ramps[i];
            layout.alphaLines[i] = ramp;
            if (ramp.beginFrame > ramp.endFrame) {
                logMessage("\n DEBUG: Layout %s: layer %i's ramp ends at frame %f before it begins at frame %f ",
                           fileName, i, ramp.endFrame, ramp.beginFrame);
                char reason[96];
                std::snprintf(reason, sizeof reason, "the ramp of layer %i ends before it begins", i);
                noteFaultPlace(fileName, 0, -1, reason);
                fatalError(__LINE__, kModule, "Bad value !");
            }
            logMessage("\n PROGRAM: -- Alpha chanel for this layer: %f %f %f %f %f ", ramp.enabled, ramp.beginValue,
                       ramp.beginFrame, ramp.endValue, ramp.endFrame);
        }
    }
}

// Holds beginValue before the ramp and endValue after it, and is linear in between. With values 0
// to 1 over frames 100 to 300 and a loop of 400, local time 550 wraps to 150 and gives 0.25.
float layerOpacity(const AlphaLine& ramp, float localTime, float loopLength) {
    float t = std::fmod(localTime, loopLength);
    float opacity;
    if (t < ramp.beginFrame)
        opacity = ramp.beginValue;
    else if (t > ramp.endFrame)
        opacity = ramp.endValue;
    else if (ramp.endFrame == ramp.beginFrame)
        opacity = ramp.beginValue;  // exactly on a ramp without length: it has not jumped yet
    else
        opacity = ramp.beginValue +
                  (ramp.endValue - ramp.beginValue) * (t - ramp.beginFrame) / (ramp.endFrame - ramp.beginFrame);
    // Ramp values may lie outside 0..1: a ramp from 0 to 2 reaches full opacity halfway.
    return opacity < 0.0f ? 0.0f : opacity > 1.0f ? 1.0f : opacity;
}

void renderLayout(float step, float localTime, Layout& layout, EffectRegistry::FramePass pass) {
    const bool draw = pass != EffectRegistry::FramePass::Advance;
    if (layout.layerCount > 0) {
        int savedWidth = glDriver->width;
        int savedHeight = glDriver->height;
        for (int i = 0; i < layout.layerCount; ++i) {
            const SceneContext& layer = layout.layerScenes[i];
            EffectRegistry::restore(layer);
            Material* material = layout.mainScene.scene->findMaterial(layout.layerMaterials[i]);
            if (!material) {
                noteLayerMaterial(layout, i, "names no material of the main scene");
                fatalError(__LINE__, kModule, "Cannot find material for texgen !");
            }
            if (material->textureWidth < kMinLayerTexture || material->textureWidth > kMaxLayerTexture ||
                material->textureHeight < kMinLayerTexture || material->textureHeight > kMaxLayerTexture ||
                !material->textured) {
                const std::string problem = "has no texture of " + std::to_string(kMinLayerTexture) + " to " +
                                            std::to_string(kMaxLayerTexture) + " texels a side to draw the layer into";
                noteLayerMaterial(layout, i, problem.c_str());
                fatalError(__LINE__, kModule, "Bad value !");
            }
            glDriver->width = material->textureWidth;
            glDriver->height = material->textureHeight;
            EffectRegistry::renderFrame(step, localTime, pass);

            const AlphaLine& ramp = layout.alphaLines[i];
            if (ramp.enabled != 0.0f) {
                float opacity = layerOpacity(ramp, localTime, layer.frameLoop);
                if (draw) writeAlphaChannel(opacity);
                material->alpha = opacity;
                material->alphaTested = 0;
                material->opaque = opacity >= kOpaqueLayer && material->sourceBlend == GL_SRC_ALPHA &&
                                   material->destBlend == GL_ONE_MINUS_SRC_ALPHA;
            } else if (draw) {
                writeAlphaChannel(material->alpha);
            }
            if (draw) copyIntoTexture(*material);
        }
        glDriver->width = savedWidth;
        glDriver->height = savedHeight;
    }
    EffectRegistry::restore(layout.mainScene);
    EffectRegistry::renderFrame(step, localTime, pass);
}

// The copies in the layout are not cleared, so it must be loaded again or replaced before it is
// rendered or released once more.
void releaseLayout(Layout& layout) {
    EffectRegistry::restore(layout.mainScene);
    EffectRegistry::destroyScene();
    for (int i = 0; i < layout.layerCount; ++i) {
        EffectRegistry::restore(layout.layerScenes[i]);
        EffectRegistry::destroyScene();
    }
}
