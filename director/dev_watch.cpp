// The file watch of a --dev run: when a scene script, material script,
// texinfo file, picture or other file that a scene's load read changes, or
// a layout file, that scene or layout is loaded again and plays on at the
// current frame. A load that fails is logged and shown, and what played
// before plays on.
#include "director/dev_watch.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "diag/misc.h"
#include "director/demo.h"
#include "director/layout.h"
#include "director/overlay.h"
#include "director/warm_up.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "platform/datapath.h"

namespace {

constexpr const char* kOverlayFile = "layout.overlay";
constexpr const char* kTimelineFile = "timeline.mx";  // names what a failed seek back was loading

// What a file looked like when last seen.
struct Stamp {
    bool exists = false;
    long long seconds = 0;
    long long nanoseconds = 0;
    long long size = 0;

    bool operator!=(const Stamp& other) const {
        return exists != other.exists || seconds != other.seconds || nanoseconds != other.nanoseconds ||
               size != other.size;
    }
};

std::map<std::string, Stamp> stamps;  // every watched file, by resolved path
std::string failedName;               // the file whose reload failed last, shown until it loads

Stamp stampOf(const std::string& path) {
    Stamp stamp;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.size = info.st_size;
    return stamp;
}

// Calls `visit(layout, layoutFile)` for every layout of the run.
template <typename Visit>
void forEachLayout(Visit visit) {
    for (int i = 0; i < timeline.layoutCount; ++i) visit(timeline.layouts[i], timeline.layouts[i].name);
    visit(overlayLayout(), kOverlayFile);
}

void watch(const std::string& path) { stamps[path] = stampOf(path); }

void watchEverything() {
    stamps.clear();
    forEachLayout([](Layout& layout, const char* file) {
        watch(resolveDataPath(file));
        auto watchScene = [](const SceneContext& context) {
            for (const DataFileNote* note = context.files; note; note = note->next) watch(note->path);
        };
        watchScene(layout.mainScene);
        for (int i = 0; i < layout.layerCount; ++i) watchScene(layout.layerScenes[i]);
    });
}

bool readsAny(const SceneContext& context, const std::set<std::string>& changed) {
    for (const DataFileNote* note = context.files; note; note = note->next)
        if (changed.count(note->path)) return true;
    return false;
}

// A fatal error during a reload ends up here, as an exception to the
// reload that caught it: its message, followed by where in the data it lies
// when the fault has a place.
struct LoadFailure {
    std::string message;
};

// The message as a reload shows it: without the blanks around it and
// without the tokenizer's check number (" -- line 895"), which says which
// check failed, not where; the data place follows instead.
std::string shownMessage(const char* message) {
    std::string text = message;
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
    const size_t check = text.rfind(" -- line ");
    if (check != std::string::npos && check + 9 < text.size() &&
        text.find_first_not_of("0123456789", check + 9) == std::string::npos)
        text.erase(check);
    return text;
}

[[noreturn]] void throwLoadFailure(int, const char*, const char* message) {
    std::string text = shownMessage(message);
    if (!reportedFaultPlace().empty()) text += " -- " + reportedFaultPlace();
    throw LoadFailure{text};
}

void reportFailure(const std::string& name, const std::string& message) {
    logMessage("\n PROGRAM: -- Reload of %s failed, the previous scene plays on: %s ", name.c_str(), message.c_str());
    failedName = name;
    demoSetMessage(("Reload of " + name + " failed: " + message).c_str());
}

// A reload that logged warnings (a name the scene lacks, an effect material
// script gone) shows the last of them until the next reload.
void reportSuccess(const std::string& name, int warningsBefore) {
    logMessage("\n PROGRAM: -- Reloaded %s at frame %.2f ", name.c_str(), timeline.currentFrame);
    const int warned = warningCount() - warningsBefore;
    if (warned > 0) {
        failedName = name;
        demoSetMessage(("Reloaded " + name + " with " + std::to_string(warned) +
                        (warned == 1 ? " warning: " : " warnings, the last: ") + lastWarning())
                           .c_str());
    } else if (name == failedName) {
        failedName.clear();
        demoSetMessage(nullptr);
    }
}

// What a reload that failed had allocated: the objects the load had put
// together are destroyed by their owners first; the textures it cached and
// the blocks of objects that never got an owner (a constructor the error
// left) go back here.
struct ReloadMark {
    AllocMark blocks = allocMark();
    TextureRecord* lastTexture = glDriver->lastTexture();
    int warnings = warningCount();

    void giveBack() const {
        glDriver->dropTexturesAfter(lastTexture);
        allocReleaseSince(blocks);
    }
};

// The local time a reloaded layout's first frame is tried at: the frame the
// run shows next when the layout plays (the overlay plays at the timeline's
// frame), else 0, where every layout begins.
float trialTime(const Layout& layout) {
    if (&layout == &overlayLayout()) return timeline.currentFrame;
    if (&layout == timeline.currentLayout) return timeline.currentFrame - timeline.segmentBase;
    return 0.0f;
}

// Draws `layout`'s first frame unseen (drawTrialFrame) with the current
// context in the place of its `slot`, which is put back afterwards: what a
// frame refuses of the reloaded scene fails its reload.
void tryFirstFrame(Layout& layout, SceneContext& slot) {
    struct Lent {
        SceneContext& slot;
        const SceneContext kept;
        ~Lent() { slot = kept; }
    } lent{slot, slot};
    slot = EffectRegistry::context();
    drawTrialFrame(layout, trialTime(layout));
}

// Reads the scene script of `slot` of `layout` again into a new context and
// draws the layout's first frame with it; on success the new one takes the
// old one's place and the old one is destroyed.
void reloadScene(Layout& layout, SceneContext& slot) {
    const std::string script = slot.scriptName;
    const ReloadMark mark;
    EffectRegistry::context() = SceneContext();
    setFatalRecovery(throwLoadFailure);
    try {
        EffectRegistry::loadScene(script.c_str());
        tryFirstFrame(layout, slot);
    } catch (const LoadFailure& failure) {
        setFatalRecovery(nullptr);
        EffectRegistry::destroyScene();  // what the load had put together
        mark.giveBack();
        reportFailure(script, failure.message);
        return;
    }
    setFatalRecovery(nullptr);
    const SceneContext fresh = EffectRegistry::context();
    EffectRegistry::restore(slot);
    EffectRegistry::destroyScene();
    slot = fresh;
    reportSuccess(script, mark.warnings);
}

// Reads the layout file again with all its scenes and draws its first
// frame; on success the new layout (with the old one's name and timeline
// segments) takes the old one's place and the old one's scenes are
// destroyed.
void reloadLayout(Layout& layout, const char* file) {
    const std::string name = file;
    const ReloadMark mark;
    Layout fresh = layout;
    EffectRegistry::context() = SceneContext();
    setFatalRecovery(throwLoadFailure);
    try {
        loadLayout(name.c_str(), fresh);
        // The last scene loaded is the layout's now: not the context's to
        // destroy should the frame fail.
        EffectRegistry::context() = SceneContext();
        drawTrialFrame(fresh, trialTime(layout));
    } catch (const LoadFailure& failure) {
        setFatalRecovery(nullptr);
        EffectRegistry::destroyScene();
        releaseLayout(fresh);  // the scenes it had loaded
        mark.giveBack();
        reportFailure(name, failure.message);
        return;
    }
    setFatalRecovery(nullptr);
    releaseLayout(layout);
    layout = fresh;
    reportSuccess(name, mark.warnings);
}

}  // namespace

void devWatchStart() {
    failedName.clear();
    watchEverything();
}

int devWatchPoll() {
    std::set<std::string> changed;
    for (auto& [path, stamp] : stamps)
        if (stampOf(path) != stamp) changed.insert(path);
    if (changed.empty()) return 0;
    for (const std::string& path : changed) {
        logMessage("\n PROGRAM: -- Changed: %s ", path.c_str());
        glDriver->forgetTexture(path);
    }
    int reloads = 0;
    forEachLayout([&](Layout& layout, const char* file) {
        if (changed.count(resolveDataPath(file))) {
            reloadLayout(layout, file);
            ++reloads;
            return;
        }
        if (readsAny(layout.mainScene, changed)) {
            reloadScene(layout, layout.mainScene);
            ++reloads;
        }
        for (int i = 0; i < layout.layerCount; ++i)
            if (readsAny(layout.layerScenes[i], changed)) {
                reloadScene(layout, layout.layerScenes[i]);
                ++reloads;
            }
    });
    watchEverything();
    if (timeline.paused) demoRedraw();
    return reloads;
}

void devSeek(float frame) {
    EffectRegistry::context() = SceneContext();
    setFatalRecovery(throwLoadFailure);
    try {
        demoSeek(frame);
    } catch (const LoadFailure& failure) {
        setFatalRecovery(nullptr);
        EffectRegistry::destroyScene();
        musicSetPaused(timeline.paused);
        reportFailure(kTimelineFile, failure.message);
        return;
    }
    setFatalRecovery(nullptr);
    if (failedName == kTimelineFile) {
        failedName.clear();
        demoSetMessage(nullptr);
    }
}

void devWatchStop() {
    stamps.clear();
    failedName.clear();
}
