// Showing a picture of the render size in a larger full-screen window: the
// centred rectangle that keeps its aspect ratio (black bars beside it) and
// the mapping of window points back to render-size points.
#include "gfx/present_scale.h"

#include <algorithm>

PresentRect letterboxRect(int renderWidth, int renderHeight, int windowWidth, int windowHeight) {
    // Compare the aspect ratios in integers: the wider side decides.
    const long long byWidth = static_cast<long long>(windowWidth) * renderHeight;
    const long long byHeight = static_cast<long long>(windowHeight) * renderWidth;
    PresentRect rect{0, 0, windowWidth, windowHeight};
    if (byWidth > byHeight)
        rect.width = static_cast<int>(byHeight / renderHeight);  // bars left and right
    else
        rect.height = static_cast<int>(byWidth / renderWidth);  // bars above and below
    rect.x = (windowWidth - rect.width) / 2;
    rect.y = (windowHeight - rect.height) / 2;
    return rect;
}

void windowToRender(const PresentRect& rect, int renderWidth, int renderHeight, int& x, int& y) {
    const long long rx = static_cast<long long>(x - rect.x) * renderWidth / rect.width;
    const long long ry = static_cast<long long>(y - rect.y) * renderHeight / rect.height;
    x = static_cast<int>(std::clamp<long long>(rx, 0, renderWidth - 1));
    y = static_cast<int>(std::clamp<long long>(ry, 0, renderHeight - 1));
}
