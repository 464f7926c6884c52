// Setup dialog preview: opens the dialog on the current display and prints
// the choices it ended with, for checking the layout and the controls by hand.
#include <SDL.h>

#include <cstdio>

#include "app/settings.h"
#include "platform/setup_dialog.h"

int main(int, char**) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    const bool accepted = runSetupDialog(settings);
    std::printf("accepted %d\n", accepted);
    std::printf("width %d\nheight %d\ncolorBits %d\ndepthBits %d\nshadowMapSize %d\n",
                settings.width, settings.height, settings.colorBits, settings.depthBits,
                settings.shadowMapSize);
    std::printf("shadowMaps16Bit %d\nuseS3TC %d\nbackFaceCull %d\nrenormalizeNormals %d\n",
                settings.shadowMaps16Bit, settings.useS3TC, settings.backFaceCull,
                settings.renormalizeNormals);
    std::printf("useSSE %d\nforceVideoMode %d\nbrightness %g\n", settings.useSSE,
                settings.forceVideoMode, settings.brightness);
    SDL_Quit();
    return accepted ? 0 : 2;
}
