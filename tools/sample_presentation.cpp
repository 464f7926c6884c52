// Sample presentation: writes a complete presentation folder (timeline,
// layouts, scenes, pictures and music), every file made by code.
#include "tools/sample_presentation.h"

#include "tools/sample_files.h"
#include "tools/sample_music.h"
#include "tools/sample_pictures.h"
#include "tools/sample_scenes.h"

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

void writeTimeline(SampleFolder& folder) {
    // The player part is the last layout: it goes on until Escape.
    folder.write("timeline.mx",
                 "# Sample presentation: end frame, offset, layout\n"
                 "170 0 intro.lay\n"
                 "340 0 city.lay\n"
                 "500 0 gallery.lay\n"
                 "100000000 0 player.lay\n");
}

}  // namespace

bool writeSamplePresentation(const std::string& folder, std::vector<std::string>* written, std::string* error) {
    SampleFolder out(folder);
    writeSamplePictures(out);
    writeSampleScenes(out);
    writeLayouts(out);
    writeTimeline(out);
    for (const SampleModule& module : composeSampleMusic()) out.write("msx/" + module.fileName, module.bytes);
    if (written) *written = out.written();
    if (error) *error = out.error();
    return out.ok();
}
