// The interactive music player drawn over the presentation from frame 500
// on: track-indicator spheres, level meters, the two track buttons, the
// overlay layout "layout.overlay" and the scrolling strip.
#pragma once

struct Layout;
class Material;
class PLAYER_3DS;

// The left and right meters' smoothed levels and the track the player wants.
struct OverlayState {
    float smoothedLeft = 0.0f;
    float smoothedRight = 0.0f;
    int uiTrack = 0;
};

extern OverlayState overlayState;

// Loads the overlay layout "layout.overlay" (its errors are the layout's).
void loadOverlay();
// Destroys the overlay layout's scenes.
void releaseOverlay();
// The overlay layout (loaded by loadOverlay).
Layout& overlayLayout();

// Moves the music on when its module has ended, then shows the sphere of the
// current track in `current`'s main scene and hides the other eleven.
void showTrackIndicator(Layout& current);

// Meters from the music levels, the buttons with the mouse, the requested
// track, the overlay layout at `currentFrame` and the scroller strip.
void drawOverlay(float step, float currentFrame, Material* scroller);
// The same without drawing and without the mouse, for a seek that runs the
// frames before its target: the meters, the requested track and what the
// overlay layout carries to the next frame.
void advanceOverlay(float step, float currentFrame);

// The meters of `overlayScene` from the levels `left` and `right` (0..2):
// a level jumps up at once and falls back by a tenth per call; box i of a
// meter is lit while i <= 13 x its smoothed level.
void updateMeters(PLAYER_3DS* overlayScene, float left, float right);
// Highlights the button under the mouse in `overlayScene` and steps
// `uiTrack` on a lone left click there.
void updateButtons(PLAYER_3DS* overlayScene);

// Left edge of the scroller strip (in screen widths) at `currentFrame`.
float scrollerPosition(float currentFrame);
