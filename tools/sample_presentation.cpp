// Sample presentation: writes a complete presentation folder (timeline,
// layouts, scenes, pictures and music), every file made by code.
#include "tools/sample_presentation.h"

#include <string>

#include "tools/sample_effect_scenes.h"
#include "tools/sample_creatures.h"
#include "tools/sample_files.h"
#include "tools/sample_music.h"
#include "tools/sample_pictures.h"
#include "tools/sample_scenes.h"
#include "tools/sample_sky.h"
#include "tools/sample_shadow_scene.h"

namespace {

std::string layout(const std::string& mainLayer) { return "{\n  \"MainLayer\" \"<" + mainLayer + ">\"\n}\n"; }

void writeLayouts(SampleFolder& folder) {
    folder.write("intro.lay", layout("intro.scr"));
    folder.write("city.lay", layout("city.scr"));
    // The morph scene plays on the gallery's screen, fading in over its
    // first two seconds.
    folder.write("gallery.lay",
                 "{\n"
                 "  \"MainLayer\" \"<gallery.scr>\"\n"
                 "  \"NumOfLayers\" \"<1>\"\n"
                 "  \"Layer0\" \"<morph.scr>\"\n"
                 "  \"Material0\" \"<Screen>\"\n"
                 "  \"Alpha_line_0\" \"<1>\"\n"
                 "  \"Abeg_val_0\" \"<0>\"\n"
                 "  \"Abeg_frame_0\" \"<10>\"\n"
                 "  \"Aend_val_0\" \"<1>\"\n"
                 "  \"Aend_frame_0\" \"<70>\"\n"
                 "}\n");
    folder.write("player.lay", layout("player.scr"));
    folder.write("layout.overlay", layout("panel.scr"));
}

// The player part, from frame 500 on: the player stage and then each stage
// of effects in turn, for a number of rounds; after the last round the player
// stage goes on until Escape. Every stage's local time starts at 0 when it
// comes on.
struct Stage {
    const char* layout;
    int frames;
};
constexpr Stage kPlayerStages[] = {
    {"player.lay", 600},
    {"shadows.lay", 450},
    {"music.lay", 450},
    {"creature.lay", 450},
    {"sky.lay", 450},
};
constexpr int kPlayerRounds = 30;

void writeTimeline(SampleFolder& folder) {
    std::string text =
        "# Sample presentation: end frame, offset, layout\n"
        "170 0 intro.lay\n"
        "340 0 city.lay\n"
        "500 0 gallery.lay\n";
    int end = 500;
    for (int round = 0; round < kPlayerRounds; ++round)
        for (const Stage& stage : kPlayerStages) {
            end += stage.frames;
            text += std::to_string(end) + " 0 " + stage.layout + "\n";
        }
    text += "100000000 0 player.lay\n";
    folder.write("timeline.mx", text);
}

}  // namespace

bool writeSamplePresentation(const std::string& folder, std::vector<std::string>* written, std::string* error) {
    SampleFolder out(folder);
    writeSamplePictures(out);
    writeSampleScenes(out);
    writeSampleEffectScenes(out);
    writeSampleCreatures(out);
    writeSampleSky(out);
    writeShadowStage(out);
    writeLayouts(out);
    writeTimeline(out);
    for (const SampleModule& module : composeSampleMusic()) out.write("msx/" + module.fileName, module.bytes);
    if (written) *written = out.written();
    if (error) *error = out.error();
    return out.ok();
}
