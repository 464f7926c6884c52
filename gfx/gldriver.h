// The one OpenGL driver: display mode, pixel format and context of the
// presentation window, extension probing and entry points, and the default
// GL state every pass starts from.
#pragma once

#include <string>

#include <GL/gl.h>
#include <GL/glext.h>

#include "diag/misc.h"

struct SDL_Window;
typedef void* SDL_GLContext;

// Pixel-format flags word passed to the driver.
constexpr int kPixelFormatDoubleBuffer = 8;  // double buffering
constexpr int kPixelFormatDepth24 = 32;      // 24-bit depth buffer instead of 16

// Extension entry points, fetched once by the driver; a missing optional one
// stays null and its callers skip it.
namespace ext {
extern PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2fARB;
extern PFNGLMULTITEXCOORD3FARBPROC glMultiTexCoord3fARB;
extern PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
extern PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB;
extern PFNGLLOCKARRAYSEXTPROC glLockArraysEXT;
extern PFNGLUNLOCKARRAYSEXTPROC glUnlockArraysEXT;
extern PFNGLSECONDARYCOLOR3FEXTPROC glSecondaryColor3fEXT;
extern PFNGLCOMBINERPARAMETERFVNVPROC glCombinerParameterfvNV;
extern PFNGLCOMBINERPARAMETERIVNVPROC glCombinerParameterivNV;
extern PFNGLCOMBINERPARAMETERFNVPROC glCombinerParameterfNV;
extern PFNGLCOMBINERPARAMETERINVPROC glCombinerParameteriNV;
extern PFNGLCOMBINERINPUTNVPROC glCombinerInputNV;
extern PFNGLCOMBINEROUTPUTNVPROC glCombinerOutputNV;
extern PFNGLFINALCOMBINERINPUTNVPROC glFinalCombinerInputNV;
extern PFNGLGETCOMBINERINPUTPARAMETERFVNVPROC glGetCombinerInputParameterfvNV;
extern PFNGLGETCOMBINERINPUTPARAMETERIVNVPROC glGetCombinerInputParameterivNV;
extern PFNGLGETCOMBINEROUTPUTPARAMETERFVNVPROC glGetCombinerOutputParameterfvNV;
extern PFNGLGETCOMBINEROUTPUTPARAMETERIVNVPROC glGetCombinerOutputParameterivNV;
// GL_ARB_fragment_program, when present (the 16-bit shadow maps use it).
extern PFNGLGENPROGRAMSARBPROC glGenProgramsARB;
extern PFNGLDELETEPROGRAMSARBPROC glDeleteProgramsARB;
extern PFNGLBINDPROGRAMARBPROC glBindProgramARB;
extern PFNGLPROGRAMSTRINGARBPROC glProgramStringARB;
}  // namespace ext

// Whole-word search of `name` in a space-separated extension list. An empty
// name or one with a space is never found.
bool extensionListHas(const char* list, const char* name);

// One cached texture, in the driver's textureCache list (load order).
struct TextureRecord : Tracked {
    int referenceCount;
    GLuint textureName;
    char fileName[256];
    int alphaMode;
    int mipmap;
    int wrap;
    float alphaScale;
    int width;  // the texture's size, handed out again with every reference
    int height;
    TextureRecord* next;
};

class GlDriver : public Tracked {
public:
    // Takes over the window: switches the display mode when
    // `forceVideoMode`, creates the context with the pixel format the window
    // was created with (see platformRequestPixelFormat), logs the format,
    // renderer and extensions, fetches the entry points and applies the
    // default state. Every failure is fatal; failures after the display
    // switch restore the display mode first.
    GlDriver(SDL_Window* window, int pixelFormatFlags, int width, int height, int colorBits,
             bool forceVideoMode);
    // Pops the attribute stack, releases the context and restores the
    // display mode when it was switched.
    ~GlDriver();

    void applyDefaultState();

    // Texture manager. Loads an image file (".png", ".gif", ".jpg" or ".bmp",
    // by the name's first dot) into a texture object, or shares the one
    // already loaded with the same name (ignoring case) and parameters.
    // `alphaMode` 0 constant alpha, 2 alpha from brightness, others colour
    // key; `mipmap` 1 builds mipmaps; `wrap` 1 repeats, others clamp;
    // `alphaScale` is the constant alpha (1.0 opaque). Returns the texture
    // name, 0 when the file cannot be decoded; on success lastTextureWidth
    // and lastTextureHeight hold the texture's size.
    GLuint loadTexture(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale);
    // Tells that a loadTexture with these parameters will come soon: unless
    // the texture is cached, its picture is decoded ahead on a worker
    // thread (when decode-ahead is on), and that load only uploads it.
    void decodeAhead(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale);
    // The cached texture for these parameters, or 0; with `addReference`
    // a found texture gains one reference.
    GLuint findTexture(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale,
                       bool addReference);
    // Records a texture object under these parameters with one reference,
    // with lastTextureWidth x lastTextureHeight as its size.
    void addTexture(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale,
                    GLuint textureName);
    // Drops one reference; the last one deletes the texture object.
    void releaseTexture(GLuint textureName);
    // Deletes the textures cached after the record `last` (null: all of
    // them; new records go to the end), whatever their references: how a
    // harness gives back the textures of an input that a fatal error
    // abandoned. `last` must still be cached.
    void dropTexturesAfter(struct TextureRecord* last);
    // The record cached last, or null for an empty cache.
    struct TextureRecord* lastTexture() const;
    // The data file `path` (a resolved path) has changed: its cached
    // textures are no longer handed out; their users keep them until they
    // release them, and the next load reads the file again.
    void forgetTexture(const std::string& path);
    void resetTextureUnits();
    // Number of textures in the cache (each file and parameter set once).
    int textureCount() const;
    bool hasExtension(const char* name) const;
    // Shows the frame: when the picture is scaled to the desktop, the frame
    // in the bottom-left render-size corner of the back buffer is first
    // stretched over the window; then the buffers are swapped.
    void swapBuffers();
    // With scaledToDesktop, the first half of swapBuffers: stretches the
    // render-size corner of the back buffer over the whole back buffer at
    // the letterbox rectangle, on black bars, and gives every GL state it
    // touched back. Nothing otherwise.
    void scaleFrameToWindow();
    // Maps a point of the window (mouse position) to the render size's
    // coordinates; unchanged unless the picture is scaled to the desktop.
    void windowToRenderPoint(int& x, int& y) const;

    bool displayModeChanged = false;
    // The display mode could not be set: the window fills the desktop at its
    // own size and every frame is scaled to it (the render size stays
    // `width` x `height`, drawn in the back buffer's bottom-left corner).
    bool scaledToDesktop = false;
    struct TextureRecord* textureCache = nullptr;  // head of the texture cache list
    SDL_Window* window = nullptr;
    SDL_GLContext renderContext = nullptr;
    int lastTextureWidth = -1;
    int lastTextureHeight = -1;
    bool hasTexEnvCombine = false;
    bool hasRegisterCombiners = false;
    // "GL_ARB_fragment_program" is supported and its entry points were fetched.
    bool hasFragmentProgram = false;
    int maxLights = 0;
    int width = 0;
    int height = 0;
    int colorBits = 0;

private:
    [[noreturn]] void fail(int line, const char* message);
    void switchDisplayMode();
    void createPresentTexture();
    void restoreDisplayMode();
    void logPixelFormat(bool doubleBuffered);
    void fetchRegisterCombiners();
    void fetchFragmentProgram();
    void resetTextureEnvironment();
    void setTextureParameters(GLuint textureName, int mipmap, int wrap);
    // Uploads a prepared picture into the new texture `textureName`.
    void upload(const char* fileName, GLuint textureName, int mipmap, int wrap,
                const struct PreparedTexture& prepared);

    char* extensions_ = nullptr;  // copy of the extension string
    // The frame copied for scaling, a power-of-two texture holding the render
    // size (with scaledToDesktop only), and the render size it holds.
    GLuint presentTexture_ = 0;
    int presentTextureWidth_ = 0;
    int presentTextureHeight_ = 0;
    int renderWidth_ = 0;
    int renderHeight_ = 0;
};

// The process-wide driver; null before the shell creates it and after teardown.
extern GlDriver* glDriver;
