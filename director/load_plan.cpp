// The start-up's read-ahead plan: a work-ahead job that reads the timeline,
// the layouts and the scene scripts' engine blocks and queues the .3ds reads.
#include "director/load_plan.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diag/work_ahead.h"
#include "platform/datapath.h"
#include "scene/load3ds_ahead.h"
#include "script/parse.h"

namespace {

// Before everything else: it only reads a few small files.
constexpr int kPlanPriority = 3;

// Queues the read of the .3ds file that the scene script `script` loads: the
// "filename" of its first block, the engine block.
void planScene(const char* script) {
    Parser parser;
    if (!script || !parser.loadFile(script, false, Parser::kReadErrorScene)) return;
    int length = 0;
    const char* block = parser.nextBlock(parser.text(), parser.size(), length);
    if (!block) return;
    ScriptText className(parser.readText("\"classname\"", false, block, length));
    if (!className.get() || std::strcmp(className.get(), "engine") != 0) return;
    ScriptText sceneFile(parser.readText("\"filename\"", false, block, length));
    if (sceneFile.get()) load3dsFileAhead(sceneFile.get());
}

// The scenes of the layout file `layout`: its main layer, then its layers.
void planLayout(const char* layout) {
    Parser parser;
    if (!parser.loadFile(layout, false, Parser::kReadErrorLayout)) return;
    int length = 0;
    const char* block = parser.nextBlock(parser.text(), parser.size(), length);
    if (!block) return;
    ScriptText mainLayer(parser.readText("\"MainLayer\"", false, block, length));
    planScene(mainLayer.get());
    const float count = parser.readFloat("\"NumOfLayers\"", false, block, length) + 0.5f;
    for (int i = 0; i < kMaxLayoutLayers && i + 1 <= count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "\"Layer%i\"", i);
        ScriptText layer(parser.readText(key, false, block, length));
        planScene(layer.get());
    }
}

struct PlanJob : AheadJob {
    std::string timelineFile;
    std::string overlayFile;

    PlanJob(const char* timeline, const char* overlay)
        : AheadJob(kPlanPriority), timelineFile(timeline), overlayFile(overlay) {}

    // The layouts in the order the timeline first names them ("# ..." lines
    // are comments, a line reads "END OFFSET NAME"), then the overlay.
    void run() override {
        std::unique_ptr<FILE, int (*)(FILE*)> file(openDataFile(timelineFile.c_str(), "r"), std::fclose);
        if (!file) return;
        std::vector<std::string> seen;
        char line[512];
        while (std::fgets(line, sizeof line, file.get())) {
            if (line[0] == '#') continue;
            int end = 0, offset = 0, nameAt = 0;
            if (std::sscanf(line, "%i %i %n", &end, &offset, &nameAt) != 2 || nameAt == 0) break;
            const std::string name(line + nameAt, std::strcspn(line + nameAt, "\t\r\n"));
            if (name == "<END>") continue;
            bool known = false;
            for (const std::string& layout : seen) known = known || strcasecmp(layout.c_str(), name.c_str()) == 0;
            if (known) continue;
            seen.push_back(name);
            planLayout(name.c_str());
        }
        planLayout(overlayFile.c_str());
    }
};

bool isPlanJob(const AheadJob& job) { return dynamic_cast<const PlanJob*>(&job) != nullptr; }

}  // namespace

void planLoadAhead(const char* timelineFile, const char* overlayFile) {
    queueAhead(std::make_unique<PlanJob>(timelineFile, overlayFile));
}

void endLoadAhead() {
    dropAhead(isPlanJob);
    drop3dsFilesAhead();
}
