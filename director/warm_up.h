// The warm-up at the end of loading: every layout drawn once behind the
// loader picture, into the back buffer that is never shown, so that the GL
// driver has built its programs for every state the presentation uses
// before the first frame (it builds them on first use, which would stall the
// first frame of each stage).
#pragma once

#include <vector>

struct Layout;
class Material;

// What a fatal error in a warm-up draw does.
enum class WarmUpFaults {
    Quiet,  // ends that layout's warm-up without a word
    Raised  // is raised as in a frame: a check ends with it as a run would
};

// Draws each layout of `layouts` (the timeline's and the overlay) at the
// local times where what its scenes draw changes (see warmUpTimes), with
// every mesh, effect and lens flare drawn (EffectRegistry::FramePass::WarmUp),
// then the director's full-screen `pictures` (null ones skipped). Everything
// a run shows or carries from frame to frame is left as it was: the back
// buffer's colours, the GL state, the driver's render size, the current
// scene context, the layers' materials and textures, the effects and the
// flares. One DEBUG line logs the frames drawn (the same in every run); GL
// errors are dropped. Quiet, nothing else is logged and a fatal error ends
// the layout's warm-up (the run then stops at that frame as it would have).
// To be called with no GL error pending.
void warmUpLayouts(Layout* const* layouts, int layoutCount, Material* const* pictures, int pictureCount,
                   WarmUpFaults faults);

// Draws `layout` once at `localTime` as the warm-up does, everything left as
// it was, and raises a fatal error of the draw as a frame would: with a
// recovery handler that throws, the exception leaves through here with
// everything put back. A reload's trial of its first frame.
void drawTrialFrame(Layout& layout, float localTime);

// The local times a layout is warmed up at, ascending and at most 32: 0 and
// 1 (the first frame, and the frames after it, whose animated texture
// matrices have left the identity), the bounds of its scenes' name rules and
// camera events within each scene's loop (where lights, meshes and the
// camera change), and the begin and end frames of its layers' opacity ramps.
std::vector<float> warmUpTimes(const Layout& layout);
