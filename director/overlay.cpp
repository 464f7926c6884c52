// The interactive music player drawn over the presentation from frame 500
// on: track-indicator spheres, level meters, the two track buttons, the
// overlay layout "layout.overlay" and the scrolling strip.
#include "director/overlay.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>

#include "app/input.h"
#include "director/layout.h"
#include "director/screens.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "scene/engine.h"

namespace {

constexpr int kMeterBoxes = 13;
// Position in the array sets the lighting order, bottom of the scale first; the right meter's
// names are not in numeric order, so sorting them would scramble that meter.
constexpr const char* kLeftMeter[kMeterBoxes] = {"Box02", "Box07", "Box08", "Box09", "Box10", "Box11", "Box12",
                                                 "Box13", "Box14", "Box15", "Box16", "Box17", "Box18"};
constexpr const char* kRightMeter[kMeterBoxes] = {"Box25", "Box20", "Box21", "Box22", "Box23", "Box24", "Box19",
                                                  "Box26", "Box27", "Box28", "Box29", "Box30", "Box31"};
constexpr const char* kPreviousButton = "Box01";
constexpr const char* kNextButton = "Box06";
// Indexed by playlist track number, so entry i must stay the sphere of track i.
constexpr const char* kTrackSpheres[kMusicTracks] = {"Sphere02", "Sphere04", "Sphere06", "Sphere07",
                                                     "Sphere10", "Sphere12", "Sphere14", "Sphere15",
                                                     "Sphere18", "Sphere20", "Sphere22", "Sphere23"};

// The button regions, in fractions of the screen.
constexpr float kPreviousRight = 0.216796875f;
// On a 1024 x 768 screen the three limits fall at x = 222, x = 803 and y = 620.
constexpr float kNextLeft = 0.7841796875f;
constexpr float kButtonsTop = 0.8072916666666667f;

constexpr float kScrollerCycle = 700.0f;

Layout overlay;

// Shows or hides the mesh `name` of `scene`; a missing name is skipped.
void showMesh(PLAYER_3DS* scene, const char* name, bool shown) {
    if (!scene) return;
    MeshObject* mesh = scene->findMesh(name);
    if (!mesh) return;
    if (shown)
        mesh->renderFlags &= static_cast<unsigned char>(~kMeshHidden);
    else
        mesh->renderFlags |= kMeshHidden;
}

// Fed with silence, a level of 1.0 reads 0.9, then 0.81; the fall is counted in calls, not in
// time.
float smoothed(float previous, float level) { return level > previous ? level : 0.9f * previous + 0.1f * level; }

}  // namespace

void updateMeters(PLAYER_3DS* scene, float left, float right) {
    overlayState.smoothedLeft = smoothed(overlayState.smoothedLeft, left);
    overlayState.smoothedRight = smoothed(overlayState.smoothedRight, right);
    // The cast truncates: a level of 0.5 gives 6.5, hence 6, and lights boxes 0 to 6. Box 0 stays
    // lit even in silence, and from 12/13 upwards the whole meter is lit, larger values changing
    // nothing.
    int litLeft = static_cast<int>(13.0f * overlayState.smoothedLeft);
    int litRight = static_cast<int>(13.0f * overlayState.smoothedRight);
    for (int i = 0; i < kMeterBoxes; ++i) {
        showMesh(scene, kLeftMeter[i], i <= litLeft);
        showMesh(scene, kRightMeter[i], i <= litRight);
    }
}

void updateButtons(PLAYER_3DS* scene) {
    float x = static_cast<float>(input.mouseX) / glDriver->width;
    float y = static_cast<float>(input.mouseY) / glDriver->height;
    bool lowRow = y > kButtonsTop;
    if (lowRow && x < kPreviousRight) {
        showMesh(scene, kPreviousButton, true);
        showMesh(scene, kNextButton, false);
        // Clearing the buttons consumes the click, so one press does not step again on the next
        // call. At the first track the click is left alone, though the button still lights up.
        if (input.mouseButtons == CLICK_LEFT && overlayState.uiTrack > 0) {
            input.mouseButtons = 0;
            --overlayState.uiTrack;
        }
    } else if (lowRow && x > kNextLeft) {
        showMesh(scene, kPreviousButton, false);
        showMesh(scene, kNextButton, true);
        if (input.mouseButtons == CLICK_LEFT && overlayState.uiTrack < kMusicTracks - 1) {
            input.mouseButtons = 0;
            ++overlayState.uiTrack;
        }
    } else {
        showMesh(scene, kPreviousButton, false);
        showMesh(scene, kNextButton, false);
    }
}

namespace {

void drawScroller(float currentFrame, Material* scroller) {
    begin2DPass(scroller);
    float x0 = scrollerPosition(currentFrame);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(x0, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(x0 + 3.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(x0 + 3.0f, 0.1f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(x0, 0.1f);
    glEnd();
}

}  // namespace

OverlayState overlayState;

void loadOverlay() {
    // This must precede the load, which leaves the name as it finds it.
    std::snprintf(overlay.name, sizeof overlay.name, "%s", "layout.overlay");  // names it in fatal errors
    loadLayout("layout.overlay", overlay);
}

void releaseOverlay() { releaseLayout(overlay); }

Layout& overlayLayout() { return overlay; }

void showTrackIndicator(Layout& current) {
    // This comes first because it may change the track. Copying the result into uiTrack then keeps
    // the buttons stepping from the track that is really playing.
    musicCheckFinished();
    overlayState.uiTrack = musicCurrentTrack();
    for (int i = 0; i < kMusicTracks; ++i) showMesh(current.mainScene.scene, kTrackSpheres[i], i == overlayState.uiTrack);
}

void drawOverlay(float step, float currentFrame, Material* scroller) {
    PLAYER_3DS* scene = overlay.mainScene.scene;
    updateMeters(scene, musicLevelLeft(), musicLevelRight());
    updateButtons(scene);
    // Called on every frame, this returns at once unless a click has moved uiTrack away from the
    // current track.
    musicSelectTrack(overlayState.uiTrack);
    renderLayout(step, currentFrame, overlay);
    drawScroller(currentFrame, scroller);
}

void advanceOverlay(float step, float currentFrame) {
    updateMeters(overlay.mainScene.scene, musicLevelLeft(), musicLevelRight());
    musicSelectTrack(overlayState.uiTrack);
    renderLayout(step, currentFrame, overlay, EffectRegistry::FramePass::Advance);
}

float scrollerPosition(float currentFrame) {
    // The strip is three screens wide and moves right by 0.01 per frame, from -4 to just under 3.
    // In each cycle it enters at the left after frame 100 (x = -3) and has left at the right by
    // frame 500 (x = 1), so it is out of view for the rest.
    return static_cast<float>(std::fmod(currentFrame, kScrollerCycle) * 0.01 - 4.0);
}
