// Lens flares: the program-wide set of fifteen flare sprites (the main glow
// and fourteen reflections) that every flare of a scene draws with.
#include "effects/flare.h"

#include <GL/gl.h>

#include "material/material.h"

namespace {

constexpr const char* kModule = "flare";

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

Material* createSprite(const char* texture) {
    auto* material = new (__LINE__, kModule) Material;
    if (!material) fatalError(__LINE__, kModule, "Null pointer !");
    material->setPicture(texture, 0, GL_ONE_MINUS_SRC_ALPHA, TEX_SOLID);
    material->preload();
    return material;
}

}  // namespace

FlareSet* createFlareSet(const char* mainGlow) {
    auto* set = new (__LINE__, kModule) FlareSet;
    if (!set) fatalError(__LINE__, kModule, "Null pointer !");
    for (int i = 0; i < kFlareElements; ++i) {
        const ElementSource& source = kElements[i];
        set->elements[i].material = createSprite(source.texture ? source.texture : mainGlow);
        set->elements[i].position = source.position;
        set->elements[i].size = source.size;
    }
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
