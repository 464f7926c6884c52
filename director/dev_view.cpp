// The authoring view of a --dev run: the picture of the last frame drawn,
// kept so that a paused run can show it again unchanged, and the small
// overlay (F1) with the frame position, layout, scene and frame times, plus
// the message of a reload that failed.
#include "director/dev_view.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/misc.h"
#include "gfx/font.h"
#include "gfx/gldriver.h"

namespace {

// Copies the back buffer into a texture, draws that texture over the screen again, and prints text
// over dark bands on one shared cell grid. devViewInit makes the font and the texture that the
// copying and drawing functions use, so it has to run first, and devViewShutdown needs the GL
// context still current. The bands and the held picture start from beginPlain2D, which sets up the
// coordinates they are given in.
constexpr const char* kModule = "demo";
constexpr int kColumns = 64;  // the overlay's text grid over the screen
constexpr int kRows = 30;
// Has to stay 3: devViewFigureLines takes a reference to an array of exactly that many lines.
constexpr int kFigureLines = 3;
constexpr int kMessageLines = 4;

BitmapFont* font = nullptr;
GLuint heldTexture = 0;
int heldWidth = 0;
int heldHeight = 0;

// 2D set-up in fractions of the screen, (0, 0) top-left, nothing bound.
void beginPlain2D() {
    glDriver->applyDefaultState();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom is 1 and top is 0, so y grows downwards and row / kRows can be used as a height
    // directly.
    glOrtho(0.0, 1.0, 1.0, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // The flipped y axis turns the quads clockwise on the screen, which GL counts as back faces by
    // default, so culling could drop them.
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
}

// A dark, half-transparent band behind `lines` rows of text from `row` on.
void drawBand(int row, int lines, int columns) {
    beginPlain2D();
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 0.75f);
    // One cell more than the text as a right margin: 20 columns give 21/64 of the width. A full
    // row of 64 gives 65/64, which is clipped at the edge.
    const float x1 = static_cast<float>(columns + 1) / kColumns;
    const float y0 = static_cast<float>(row) / kRows;
    const float y1 = static_cast<float>(row + lines) / kRows;
    glBegin(GL_QUADS);
    glVertex2f(0.0f, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(0.0f, y1);
    glEnd();
    // The current colour outlives glEnd, so white keeps the band's black from tinting what is
    // drawn next.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

}  // namespace

void devViewInit() {
    font = new (__LINE__, kModule) BitmapFont("DATA/FONT.GIF", kColumns, kRows);
    if (!font) fatalError(__LINE__, kModule, "Null pointer !");
    heldWidth = glDriver->width;
    heldHeight = glDriver->height;
    glGenTextures(1, &heldTexture);
    glBindTexture(GL_TEXTURE_2D, heldTexture);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Only allocates storage; the texels are undefined until the first devViewKeepFrame.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, heldWidth, heldHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    checkGlError(__LINE__, kModule);
}

void devViewShutdown() {
    delete font;
    font = nullptr;
    if (heldTexture) glDeleteTextures(1, &heldTexture);
    heldTexture = 0;
}

// Has to run before the buffers are swapped, since a swap leaves the back buffer undefined, and
// before the overlay is drawn if the picture is to stay free of it.
void devViewKeepFrame() {
    glDriver->applyDefaultState();
    glReadBuffer(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, heldTexture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, heldWidth, heldHeight);
    glBindTexture(GL_TEXTURE_2D, 0);
    checkGlError(__LINE__, kModule);
}

void devViewDrawHeldFrame() {
    beginPlain2D();
    glViewport(0, 0, glDriver->width, glDriver->height);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, heldTexture);
    // Takes the texels as they are, whatever the current colour; the mode persists, so GL_MODULATE
    // is put back below.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);  // the texture's first row is the picture's bottom
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(0.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(0.0f, 1.0f);
    glEnd();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    checkGlError(__LINE__, kModule);
}

void devViewFigureLines(const DevViewStatus& status, char (&lines)[3][128]) {
    std::snprintf(lines[0], sizeof lines[0], "frame %.2f%s", status.frame, status.paused ? "  paused" : "");
    // Cutting each name to 36 characters keeps the line to 74 at most, well inside its 128 bytes.
    std::snprintf(lines[1], sizeof lines[1], "%.36s  %.36s", status.layout, status.scene);
    std::snprintf(lines[2], sizeof lines[2], "%.1f ms  avg %.1f  worst %.1f  %i fps", status.times.lastMs,
                  status.times.averageMs, status.times.worstMs, status.times.framesPerSecond);
}

void devViewDrawFigures(const DevViewStatus& status) {
    char lines[kFigureLines][128];
    devViewFigureLines(status, lines);
    int width = 0;
    for (const auto& line : lines) width = std::max(width, static_cast<int>(std::strlen(line)));
    // The band goes first, as it blends over what is there and would darken the text.
    drawBand(0, kFigureLines, width);
    font->beginText();
    for (int i = 0; i < kFigureLines; ++i) font->printAtCell(lines[i], 0, i, 0);
    checkGlError(__LINE__, kModule);
}

void devViewDrawMessage(const char* message) {
    const int length = static_cast<int>(std::strlen(message));
    // Rounds up: 64 characters give 127 / 64 = 1 line, 65 give 2, and an empty message gives 0 and
    // draws nothing. Text beyond four lines, 256 characters, is left out.
    int lines = (length + kColumns - 1) / kColumns;
    if (lines > kMessageLines) lines = kMessageLines;
    if (lines == 0) return;
    const int top = kRows - lines;
    drawBand(top, lines, kColumns);
    font->beginText();
    char line[kColumns + 1];
    for (int i = 0; i < lines; ++i) {
        // The buffer size cuts the copy at 64 characters, so lines break at the column and not
        // between words. The offset stays inside the message because i is below the rounded-up
        // line count.
        std::snprintf(line, sizeof line, "%s", message + i * kColumns);
        font->printAtCell(line, 0, top + i, 0);
    }
    checkGlError(__LINE__, kModule);
}
