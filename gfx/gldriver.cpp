// The one OpenGL driver: display mode, pixel format and context of the
// presentation window, extension probing and entry points, and the default
// GL state every pass starts from.
#include "gfx/gldriver.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "app/settings.h"
#include "diag/work_ahead.h"
#include "gfx/present_scale.h"

namespace {
// Brings a window up as an OpenGL surface, holds its context for the life of the object and shows
// finished frames in it. The constructor runs in a fixed order: display mode, context, extension
// list, entry points, required features, then default state, and each stage uses what the earlier
// ones left behind. Entry points land in the globals of namespace ext, while flags such as
// hasFragmentProgram tell which optional groups can be used. When the wanted display mode cannot
// be set, frames are drawn at render size in a corner of the back buffer and swapBuffers enlarges
// them through a texture. The GL calls here need this context to be current.
constexpr const char* kModule = "gldriver";

// Bits of the pixel-format descriptor's flags word in the printout.
constexpr unsigned kPfdDoubleBuffer = 0x1;
// Together these two give 0x24, and a double-buffered format is printed as 25 (hexadecimal).
constexpr unsigned kPfdDrawToWindow = 0x4;
constexpr unsigned kPfdSupportOpenGL = 0x20;

// Front-and-back material every pass starts from; the brightness setting
// acts as a constant emission of every lit surface.
void applyDefaultMaterial() {
    const GLfloat materialAmbient[] = {0.1f, 0.1f, 0.1f, 1.0f};
    const GLfloat materialDiffuse[] = {0.7f, 0.7f, 0.7f, 1.0f};
    const GLfloat materialSpecular[] = {0.1f, 0.1f, 0.1f, 1.0f};
    // The setting is read at each call, so a changed brightness shows after the next reset. With
    // the 0.6 ambient light of applyDefaultState and the 0.1 ambient material, a surface no light
    // reaches gets 0.06 plus the brightness: 0.26 for a setting of 0.2.
    const GLfloat emission[] = {settings.brightness, settings.brightness, settings.brightness, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, materialAmbient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, materialDiffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 2.0f);
}

// Needs the context to be current. The result may be null, and a non-null pointer does not prove
// that the extension is there, so callers check the extension list as well.
template <typename T>
T entryPoint(const char* name) {
    return reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}
}  // namespace

GlDriver* glDriver = nullptr;

namespace ext {
// The first seven pointers are looked up for every context. The two array-locking ones go back to
// null when their extension is not listed.
PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2fARB = nullptr;
PFNGLMULTITEXCOORD3FARBPROC glMultiTexCoord3fARB = nullptr;
PFNGLACTIVETEXTUREARBPROC glActiveTextureARB = nullptr;
PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB = nullptr;
PFNGLLOCKARRAYSEXTPROC glLockArraysEXT = nullptr;
PFNGLUNLOCKARRAYSEXTPROC glUnlockArraysEXT = nullptr;
PFNGLSECONDARYCOLOR3FEXTPROC glSecondaryColor3fEXT = nullptr;
// These eleven are filled by fetchRegisterCombiners as a group: a missing one is fatal, so
// hasRegisterCombiners vouches for all of them.
PFNGLCOMBINERPARAMETERFVNVPROC glCombinerParameterfvNV = nullptr;
PFNGLCOMBINERPARAMETERIVNVPROC glCombinerParameterivNV = nullptr;
PFNGLCOMBINERPARAMETERFNVPROC glCombinerParameterfNV = nullptr;
PFNGLCOMBINERPARAMETERINVPROC glCombinerParameteriNV = nullptr;
PFNGLCOMBINERINPUTNVPROC glCombinerInputNV = nullptr;
PFNGLCOMBINEROUTPUTNVPROC glCombinerOutputNV = nullptr;
PFNGLFINALCOMBINERINPUTNVPROC glFinalCombinerInputNV = nullptr;
PFNGLGETCOMBINERINPUTPARAMETERFVNVPROC glGetCombinerInputParameterfvNV = nullptr;
PFNGLGETCOMBINERINPUTPARAMETERIVNVPROC glGetCombinerInputParameterivNV = nullptr;
PFNGLGETCOMBINEROUTPUTPARAMETERFVNVPROC glGetCombinerOutputParameterfvNV = nullptr;
PFNGLGETCOMBINEROUTPUTPARAMETERIVNVPROC glGetCombinerOutputParameterivNV = nullptr;
// Some of these four can be set while others are null, so test hasFragmentProgram rather than a
// single pointer.
PFNGLGENPROGRAMSARBPROC glGenProgramsARB = nullptr;
PFNGLDELETEPROGRAMSARBPROC glDeleteProgramsARB = nullptr;
PFNGLBINDPROGRAMARBPROC glBindProgramARB = nullptr;
PFNGLPROGRAMSTRINGARBPROC glProgramStringARB = nullptr;
}  // namespace ext

bool extensionListHas(const char* list, const char* name) {
    // An empty name has to be refused here, because strstr would match it at the start of the
    // list.
    if (!list || !name || !*name || std::strchr(name, ' ')) return false;
    size_t length = std::strlen(name);
    // A hit inside a longer word does not end the search. Looking for GL_EXT_texture in
    // "GL_EXT_texture3D GL_EXT_texture", the hit at offset 0 is followed by '3' and rejected; the
    // search resumes at offset 1 and finds the whole word at 17.
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        // The comparison with the list's start comes first, so at[-1] is never read in front of
        // the string.
        bool starts = at == list || at[-1] == ' ';
        bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

// The pixel-format flags only influence the printout, since the format itself was fixed when the
// window was created. Members are assigned before the first step that can fail, because fail()
// reads them.
GlDriver::GlDriver(SDL_Window* window_, int pixelFormatFlags, int width_, int height_, int colorBits_,
                   bool forceVideoMode) {
    // 1. Window, sizes and flags.
    window = window_;
    // Calls fatalError directly: no display mode has been touched yet, and there is no window to
    // restore.
    if (!window) fatalError(__LINE__, kModule, "WinHandle == NULL !");
    lastTextureWidth = -1;
    lastTextureHeight = -1;
    textureCache = nullptr;
    width = width_;
    height = height_;
    colorBits = colorBits_;
    // Set before the switch is tried; from here on it tells fail() and the destructor to take the
    // window out of full screen.
    displayModeChanged = forceVideoMode;

    // 2. Display mode, 3. window placement (a window scaled to the desktop
    // keeps the desktop's size).
    renderWidth_ = width;
    // switchDisplayMode leaves the render size alone even when the window ends up larger. The
    // present texture, the scaling and the mouse mapping all work from this pair.
    renderHeight_ = height;
    if (displayModeChanged) switchDisplayMode();
    if (!scaledToDesktop) {
        SDL_SetWindowPosition(window, 0, 0);
        SDL_SetWindowSize(window, width, height);
    }
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);

    // 4. Pixel format: the window was created with the requested format;
    // it must be an OpenGL window.
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) fail(__LINE__, "No valid PixelFormat found !");

    // 5. Context.
    renderContext = SDL_GL_CreateContext(window);
    if (!renderContext) fail(__LINE__, "NULL OpenGL Context !");
    if (SDL_GL_MakeCurrent(window, renderContext) != 0) fail(__LINE__, "NULL OpenGL Context !");
    // Has to follow SDL_GL_MakeCurrent, because SDL reads these attributes from the current
    // context.
    logPixelFormat((pixelFormatFlags & kPixelFormatDoubleBuffer) != 0);
    // A new context's viewport covers its drawing surface.
    GLint surface[4] = {0, 0, 0, 0};
    // Must be read before the glViewport call below, which replaces the initial value with the
    // render size.
    glGetIntegerv(GL_VIEWPORT, surface);
    logMessage("\n DEBUG: Drawing surface %ix%i ", surface[2], surface[3]);

    // 6. Viewport and matrices.
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (scaledToDesktop) createPresentTexture();

    // 7..9. Renderer strings and extensions.
    const char* extensionString = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // glGetString can return null, which strlen and memcpy must not be given.
    if (!extensionString) extensionString = "";
    int length = static_cast<int>(std::strlen(extensionString));
    // The driver owns this copy, terminator included, until the destructor frees it. hasExtension
    // searches it, so no extension can be tested before this point.
    extensions_ = static_cast<char*>(trackedAlloc(length + 1, __LINE__, kModule));
    std::memcpy(extensions_, extensionString, length + 1);
    hasTexEnvCombine = hasExtension("GL_EXT_texture_env_combine");
    logMessage("\n\n GL_RENDERER: %s \n GL_VENDOR: %s \n GL_VERSION: %s \n",
               reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
               reinterpret_cast<const char*>(glGetString(GL_VENDOR)),
               reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    // The line breaks go into a second copy, because extensionListHas accepts only a space or the
    // end of the string as a word boundary.
    char* listing = static_cast<char*>(trackedAlloc(length + 1, __LINE__, kModule));
    std::memcpy(listing, extensions_, length + 1);
    for (char* c = listing; *c; ++c)
        if (*c == ' ') *c = '\n';
    logMessage("\n HARDWARE EXTENSIONS : \n\n%s \n\n\n ", listing);
    trackedFree(listing, __LINE__, kModule);

    // 10. Lights.
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);

    // 11. Entry points.
    ext::glMultiTexCoord2fARB = entryPoint<PFNGLMULTITEXCOORD2FARBPROC>("glMultiTexCoord2fARB");
    ext::glMultiTexCoord3fARB = entryPoint<PFNGLMULTITEXCOORD3FARBPROC>("glMultiTexCoord3fARB");
    ext::glActiveTextureARB = entryPoint<PFNGLACTIVETEXTUREARBPROC>("glActiveTextureARB");
    ext::glClientActiveTextureARB = entryPoint<PFNGLCLIENTACTIVETEXTUREARBPROC>("glClientActiveTextureARB");
    ext::glLockArraysEXT = entryPoint<PFNGLLOCKARRAYSEXTPROC>("glLockArraysEXT");
    ext::glUnlockArraysEXT = entryPoint<PFNGLUNLOCKARRAYSEXTPROC>("glUnlockArraysEXT");
    ext::glSecondaryColor3fEXT = entryPoint<PFNGLSECONDARYCOLOR3FEXTPROC>("glSecondaryColor3fEXT");
    // Entry points can be resolved for extensions the context lacks; the
    // optional compiled-vertex-array ones only count with their extension.
    if (!hasExtension("GL_EXT_compiled_vertex_array")) {
        ext::glLockArraysEXT = nullptr;
        ext::glUnlockArraysEXT = nullptr;
    }

    // 12. Compressed textures.
    if (settings.useS3TC) {
        // Probing can turn the shared setting off but never on: a user who disabled compression
        // keeps it disabled.
        settings.useS3TC = hasExtension("GL_S3_s3tc") && hasExtension("GL_ARB_texture_compression");
        if (settings.useS3TC) logMessage("\n HW: S3TC extension is OK !");
    }

    // 13. Required features.
    if (!ext::glSecondaryColor3fEXT || !hasExtension("GL_EXT_secondary_color"))
        fail(__LINE__, "I need EXT_secondary_color support !");
    if (!ext::glMultiTexCoord2fARB || !hasExtension("GL_ARB_multitexture"))
        fail(__LINE__, "I need Multitexture support !");
    if (!hasTexEnvCombine) fail(__LINE__, "I need GL_EXT_texture_env_combine support !");

    // 14. Register combiners, when present.
    if (hasExtension("GL_NV_register_combiners")) fetchRegisterCombiners();
    // Fragment programs are optional: without them (or any of their entry
    // points) 16-bit shadow maps fall back to 8 bits.
    if (hasExtension("GL_ARB_fragment_program")) fetchFragmentProgram();

    // 15. Hints and smoothing.
    glHint(GL_FOG_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
    glDisable(GL_DITHER);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POLYGON_SMOOTH);
    glDisable(GL_POINT_SMOOTH);

    // 16. Attribute stack, 17. default state.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Comes after the feature checks because it calls glSecondaryColor3fEXT without testing the
    // pointer.
    applyDefaultState();
}

// GL calls come first, while the context is still current; only then is the context detached and
// deleted, and the display mode is restored after that.
GlDriver::~GlDriver() {
    stopAhead();
    glPopAttrib();
    glFinish();
    glFlush();
    // The name is 0 unless frames were being scaled.
    if (presentTexture_) glDeleteTextures(1, &presentTexture_);
    presentTexture_ = 0;
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(renderContext);
    renderContext = nullptr;
    if (displayModeChanged) restoreDisplayMode();
    trackedFree(extensions_, __LINE__, kModule);
    extensions_ = nullptr;
}

// Does not return, so code after a failed check can rely on what was checked. The display is
// restored first, since fatalError ends the normal flow and the destructor of a half-built driver
// would not run.
void GlDriver::fail(int line, const char* message) {
    if (displayModeChanged) restoreDisplayMode();
    fatalError(line, kModule, message);
}

// Tries a real mode switch first and falls back to a desktop-sized full-screen window. Returning
// without scaledToDesktop set means that the real mode is active.
void GlDriver::switchDisplayMode() {
    SDL_DisplayMode wanted{};
    // Any depth other than 16 asks for the 8-bit-per-channel format, so 24 and 32 are treated
    // alike.
    wanted.format = colorBits == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    wanted.w = width;
    wanted.h = height;
    SDL_DisplayMode closest{};
    int display = SDL_GetWindowDisplayIndex(window);
    // SDL may answer with a larger mode, for example 800x600 when 640x480 was asked for, so the
    // size has to match exactly; a different pixel format is accepted. The mode is assigned before
    // going full screen because SDL applies the window's mode on that change.
    if (display >= 0 && SDL_GetClosestDisplayMode(display, &wanted, &closest) && closest.w == width &&
        closest.h == height && SDL_SetWindowDisplayMode(window, &closest) == 0 &&
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0)
        return;

    // The display has no such mode or cannot switch (a server without mode
    // switching, Wayland, a nested or virtual display): a full-screen window
    // at the desktop's size shows every frame scaled to it.
    SDL_DisplayMode desktop{};
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0)
        fatalError(__LINE__, kModule, "ChangeDisplaySettings failed !");
    // The frame is drawn unscaled into the back buffer before it is enlarged, so both sides must
    // fit. A 1024x768 picture on a 1280x720 desktop fails because 720 is less than 768.
    if (desktop.w < width || desktop.h < height) {
        logMessage("\n DEBUG: Display mode %ix%i cannot be set and the %ix%i desktop is smaller ", width, height,
                   desktop.w, desktop.h);
        fatalError(__LINE__, kModule, "ChangeDisplaySettings failed !");
    }
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        fatalError(__LINE__, kModule, "ChangeDisplaySettings failed !");
    // Set only once the window is full screen. The constructor then leaves the window's size alone
    // and creates the present texture.
    scaledToDesktop = true;
    logMessage("\n PROGRAM: -- Display mode %ix%i at %i bpp cannot be set: playing full screen on the %ix%i desktop, "
               "the picture scaled to it ",
               width, height, colorBits, desktop.w, desktop.h);
}

// Clearing the flags leaves either kind of full screen, the switched mode as well as the
// desktop-sized one.
void GlDriver::restoreDisplayMode() { SDL_SetWindowFullscreen(window, 0); }

// Prints the format in the layout of a Windows pixel-format descriptor. Fields not queried from
// SDL are written as constants, and the colour bits are the sum of red, green and blue without
// alpha: 8, 8 and 8 give 24.
void GlDriver::logPixelFormat(bool doubleBuffered) {
    int red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0, doubleBuffer = 0;
    int accumRed = 0, accumGreen = 0, accumBlue = 0, accumAlpha = 0;
    // The chain stops at the first attribute that cannot be read, and that is fatal. The
    // accumulation sizes below are optional and stay 0 when their query fails.
    bool described = SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red) == 0 &&
                     SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &green) == 0 &&
                     SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &blue) == 0 &&
                     SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &alpha) == 0 &&
                     SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth) == 0 &&
                     SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil) == 0 &&
                     SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doubleBuffer) == 0;
    if (!described) fail(__LINE__, "DescribePixelFormat failed !");
    SDL_GL_GetAttribute(SDL_GL_ACCUM_RED_SIZE, &accumRed);
    SDL_GL_GetAttribute(SDL_GL_ACCUM_GREEN_SIZE, &accumGreen);
    SDL_GL_GetAttribute(SDL_GL_ACCUM_BLUE_SIZE, &accumBlue);
    SDL_GL_GetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, &accumAlpha);
    unsigned flags = kPfdDrawToWindow | kPfdSupportOpenGL;
    // Reported only if double buffering was both requested and obtained.
    if (doubleBuffer && doubleBuffered) flags |= kPfdDoubleBuffer;

    const char* dashes = "\n -------------------------------------------------------- \n";
    logMessage("%s", dashes);
    logMessage("\n\n[pixelformatdesctiptor printout] \n");
    logMessage("nVersion     = %i \ndwFlags      = %X \niPixelType   = %X \ncColorBits   = %i \n"
               "cRedBits     = %i \ncGreenBits   = %i \ncBlueBits    = %i \ncAlphaBits   = %i \n"
               "cAccumBits   = %i \ncDepthBits   = %i \ncStencilBits = %i \ncAuxBuffers  = %i \n"
               "iLayerType   = %X ",
               1, flags, 0, red + green + blue, red, green, blue, alpha,
               accumRed + accumGreen + accumBlue + accumAlpha, depth, stencil, 0, 0);
    logMessage("\n[pixelformatdesctiptor end] \n\n");
    logMessage("%s", dashes);
}

void GlDriver::fetchRegisterCombiners() {
    // Raised before the pointers are checked, which holds because a missing one ends in fail() and
    // that does not return.
    hasRegisterCombiners = true;
    ext::glCombinerParameterfvNV = entryPoint<PFNGLCOMBINERPARAMETERFVNVPROC>("glCombinerParameterfvNV");
    ext::glCombinerParameterivNV = entryPoint<PFNGLCOMBINERPARAMETERIVNVPROC>("glCombinerParameterivNV");
    ext::glCombinerParameterfNV = entryPoint<PFNGLCOMBINERPARAMETERFNVPROC>("glCombinerParameterfNV");
    ext::glCombinerParameteriNV = entryPoint<PFNGLCOMBINERPARAMETERINVPROC>("glCombinerParameteriNV");
    ext::glCombinerInputNV = entryPoint<PFNGLCOMBINERINPUTNVPROC>("glCombinerInputNV");
    ext::glCombinerOutputNV = entryPoint<PFNGLCOMBINEROUTPUTNVPROC>("glCombinerOutputNV");
    ext::glFinalCombinerInputNV = entryPoint<PFNGLFINALCOMBINERINPUTNVPROC>("glFinalCombinerInputNV");
    ext::glGetCombinerInputParameterfvNV =
        entryPoint<PFNGLGETCOMBINERINPUTPARAMETERFVNVPROC>("glGetCombinerInputParameterfvNV");
    ext::glGetCombinerInputParameterivNV =
        entryPoint<PFNGLGETCOMBINERINPUTPARAMETERIVNVPROC>("glGetCombinerInputParameterivNV");
    ext::glGetCombinerOutputParameterfvNV =
        entryPoint<PFNGLGETCOMBINEROUTPUTPARAMETERFVNVPROC>("glGetCombinerOutputParameterfvNV");
    ext::glGetCombinerOutputParameterivNV =
        entryPoint<PFNGLGETCOMBINEROUTPUTPARAMETERIVNVPROC>("glGetCombinerOutputParameterivNV");
    // The order matters for the error text, which gives the position counted from 1: a missing
    // glCombinerInputNV, at index 4, is reported as (5).
    const void* entries[] = {
        reinterpret_cast<const void*>(ext::glCombinerParameterfvNV),
        reinterpret_cast<const void*>(ext::glCombinerParameterivNV),
        reinterpret_cast<const void*>(ext::glCombinerParameterfNV),
        reinterpret_cast<const void*>(ext::glCombinerParameteriNV),
        reinterpret_cast<const void*>(ext::glCombinerInputNV),
        reinterpret_cast<const void*>(ext::glCombinerOutputNV),
        reinterpret_cast<const void*>(ext::glFinalCombinerInputNV),
        reinterpret_cast<const void*>(ext::glGetCombinerInputParameterfvNV),
        reinterpret_cast<const void*>(ext::glGetCombinerInputParameterivNV),
        reinterpret_cast<const void*>(ext::glGetCombinerOutputParameterfvNV),
        reinterpret_cast<const void*>(ext::glGetCombinerOutputParameterivNV),
    };
    // The bound is written out by hand and has to change together with the array.
    for (int i = 0; i < 11; ++i) {
        if (!entries[i]) {
            char message[64];
            std::snprintf(message, sizeof message, "GL_NV_register_combiners == NULL !(%i)", i + 1);
            fail(__LINE__, message);
        }
    }
}

void GlDriver::fetchFragmentProgram() {
    ext::glGenProgramsARB = entryPoint<PFNGLGENPROGRAMSARBPROC>("glGenProgramsARB");
    ext::glDeleteProgramsARB = entryPoint<PFNGLDELETEPROGRAMSARBPROC>("glDeleteProgramsARB");
    ext::glBindProgramARB = entryPoint<PFNGLBINDPROGRAMARBPROC>("glBindProgramARB");
    ext::glProgramStringARB = entryPoint<PFNGLPROGRAMSTRINGARBPROC>("glProgramStringARB");
    // One missing entry point turns the whole feature off without an error, unlike the register
    // combiners.
    hasFragmentProgram = ext::glGenProgramsARB && ext::glDeleteProgramsARB && ext::glBindProgramARB &&
                         ext::glProgramStringARB;
}

// Answers false for every name while the extension copy is still null.
bool GlDriver::hasExtension(const char* name) const { return extensionListHas(extensions_, name); }

void GlDriver::swapBuffers() {
    // The copy must be taken before the swap, because the contents of the back buffer are
    // undefined afterwards.
    scaleFrameToWindow();
    SDL_GL_SwapWindow(window);
    // Swapping an offscreen surface does not flush Mesa's queued commands,
    // which then pile up frame after frame (a gigabyte over 1500 frames).
    glFlush();
}

void GlDriver::windowToRenderPoint(int& x, int& y) const {
    if (!scaledToDesktop) return;
    // Uses the window's size, not the drawable size that scaleFrameToWindow uses: mouse positions
    // come in window units, which differ from pixels on high-density displays.
    int windowWidth = 0, windowHeight = 0;
    SDL_GetWindowSize(window, &windowWidth, &windowHeight);
    // Without a usable window size the point is left as it was.
    if (windowWidth <= 0 || windowHeight <= 0) return;
    windowToRender(letterboxRect(renderWidth_, renderHeight_, windowWidth, windowHeight), renderWidth_,
                   renderHeight_, x, y);
}

// Rounds each side up to a power of two on its own: 640x480 gets a 1024x512 texture, 800x600 gets
// 1024x1024, and a side of exactly 1024 stays 1024.
void GlDriver::createPresentTexture() {
    presentTextureWidth_ = 1;
    while (presentTextureWidth_ < renderWidth_) presentTextureWidth_ *= 2;
    presentTextureHeight_ = 1;
    while (presentTextureHeight_ < renderHeight_) presentTextureHeight_ *= 2;
    glGenTextures(1, &presentTexture_);
    glBindTexture(GL_TEXTURE_2D, presentTexture_);
    // The default minifying filter expects mipmaps; this texture has only level 0 and would count
    // as incomplete with it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only reserves storage. The contents are undefined until scaleFrameToWindow copies a frame
    // in.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, presentTextureWidth_, presentTextureHeight_, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Copies the render-size corner of the back buffer into the present texture
// and draws it over the window at the letterbox rectangle, on black. Every
// state touched is saved and given back, so the next frame starts as it
// would without the scaling.
void GlDriver::scaleFrameToWindow() {
    if (!scaledToDesktop) return;
    int drawableWidth = 0, drawableHeight = 0;
    SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    // Nothing to do for an empty surface, or when the frame already fills it exactly.
    if (drawableWidth <= 0 || drawableHeight <= 0 ||
        (drawableWidth == renderWidth_ && drawableHeight == renderHeight_))
        return;
    const PresentRect rect = letterboxRect(renderWidth_, renderHeight_, drawableWidth, drawableHeight);

    // This saves the matrix mode but not the matrices, which is why each of the three is pushed
    // separately below.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Unit 1 is switched off so that a texture left there by the last pass does not blend into the
    // picture.
    ext::glActiveTextureARB(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    // Each unit has its own texture matrix stack, so unit 0 must be selected before the push.
    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    // The frame is copied before anything is drawn, since the bars and the rectangle overwrite the
    // same back buffer.
    glReadBuffer(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, presentTexture_);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, renderWidth_, renderHeight_);

    // Each of these, left on by the last pass, could reject, recolour or displace the rectangle.
    const GLenum off[] = {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_BLEND,
                          GL_LIGHTING,   GL_FOG,          GL_CULL_FACE,    GL_TEXTURE_1D, GL_TEXTURE_GEN_S,
                          GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q, GL_COLOR_SUM_EXT};
    for (GLenum capability : off) glDisable(capability);
    // An active fragment program would replace the texturing set up below. The constant is valid
    // only with the extension, hence the test; the same goes for the combiners.
    if (hasFragmentProgram) glDisable(GL_FRAGMENT_PROGRAM_ARB);
    if (hasRegisterCombiners) glDisable(GL_REGISTER_COMBINERS_NV);
    // glClear obeys the colour mask too, so this has to precede the bars.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // The bars: the window around the rectangle, cleared to black (the
    // rectangle is top-down; GL counts from the bottom).
    const int left = rect.x, bottom = drawableHeight - rect.y - rect.height;
    const int right = left + rect.width, top = bottom + rect.height;
    // Each entry is x, y, width, height. The side bars take the full height and the other two only
    // the rectangle's width, so they do not overlap. A 1440x1080 rectangle at x 240 on 1920x1080
    // gives side bars 240 wide, at 0 and 1680, and two of zero height.
    const int bars[4][4] = {{0, 0, left, drawableHeight},
                            {right, 0, drawableWidth - right, drawableHeight},
                            {left, 0, rect.width, bottom},
                            {left, top, rect.width, drawableHeight - top}};
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // glClear ignores the viewport; only the scissor keeps it within a bar.
    glEnable(GL_SCISSOR_TEST);
    for (const auto& bar : bars) {
        // Skips bars with no area; glScissor reports an error for a negative size.
        if (bar[2] <= 0 || bar[3] <= 0) continue;
        glScissor(bar[0], bar[1], bar[2], bar[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);

    // Maps the -1 to 1 square drawn below exactly onto the letterbox rectangle.
    glViewport(left, bottom, rect.width, rect.height);
    glEnable(GL_TEXTURE_2D);
    // Takes the texel as it is, whatever the current colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // The frame covers only part of the texture: 800x600 in 1024x1024 gives u 0.78125 and v
    // 0.5859375.
    const float u = static_cast<float>(renderWidth_) / presentTextureWidth_;
    const float v = static_cast<float>(renderHeight_) / presentTextureHeight_;
    glBegin(GL_QUADS);
    // Row 0 of the copy is the bottom of the frame, so v 0 belongs to the lower edge and no flip
    // is needed.
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(u, 0.0f);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(u, v);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, v);
    glVertex2f(-1.0f, 1.0f);
    glEnd();

    // The matrices are popped while unit 0 is still active. glPopAttrib may select another unit,
    // and the texture matrix would then come off the wrong stack; it also brings back the caller's
    // matrix mode, so it goes last.
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// Resets the texture matrix but leaves the projection and modelview matrices as they are, with
// modelview selected. Texture state is changed for the active unit only.
void GlDriver::applyDefaultState() {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    glDisable(GL_LIGHTING);
    // Normalizing keeps lighting right when the modelview matrix scales the normals.
    if (settings.renormalizeNormals)
        glEnable(GL_NORMALIZE);
    else
        glDisable(GL_NORMALIZE);

    const GLfloat ambient[] = {0.6f, 0.6f, 0.6f, 1.0f};
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);

    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_FOG);
    glDisable(GL_DITHER);

    applyDefaultMaterial();

    glNormal3f(0.0f, 0.0f, 1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    ext::glSecondaryColor3fEXT(0.0f, 0.0f, 0.0f);

    glRenderMode(GL_RENDER);
    glShadeModel(GL_SMOOTH);
    // With the white, fully opaque colour set above, an untextured surface still replaces what
    // lies behind it, although blending is on.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);

    // Array switches are client state, which glPushAttrib does not save, so they have to be set
    // explicitly.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);

    glDepthFunc(GL_LESS);
    // glClear skips the depth buffer while depth writes are off. Cleared to 1.0 and compared with
    // GL_LESS, the buffer lets through whatever lies in front of the far plane.
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    // A pass that enables the alpha test without choosing a function still rejects nothing.
    glAlphaFunc(GL_ALWAYS, 0.0f);
    glDisable(GL_ALPHA_TEST);

    glFrontFace(GL_CCW);
    // Only prepares culling: a pass that enables it drops clockwise faces.
    glCullFace(GL_BACK);
    glDisable(GL_CULL_FACE);

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_FILL);

    glEnable(GL_TEXTURE_2D);
    glLineWidth(1.0f);
}

// Works on whichever unit is active, so resetTextureUnits selects a unit before each call.
void GlDriver::resetTextureEnvironment() {
    glDisable(GL_TEXTURE_1D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (hasTexEnvCombine) {
        // The combiner settings stay stored in the unit when the mode returns to GL_MODULATE. A
        // pass that later selects GL_COMBINE_EXT starts with the texture's colour passed straight
        // through.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
}

// Unit 0 is handled last so that it stays active, enabled for 2D texturing while unit 1 is off.
void GlDriver::resetTextureUnits() {
    ext::glActiveTextureARB(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_2D);
    resetTextureEnvironment();
    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glEnable(GL_TEXTURE_2D);
    resetTextureEnvironment();

    applyDefaultMaterial();

    // Coordinate generation and the texture matrix belong to the active unit, so from here on only
    // unit 0 is reset.
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_Q);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Callers get the modelview matrix selected, as after applyDefaultState.
    glMatrixMode(GL_MODELVIEW);
}
