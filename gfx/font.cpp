// Bitmap font: a 256-pixel-wide image of 16 x 16 glyph cells drawn as
// textured quads on a character grid laid over the screen.
#include "gfx/font.h"

#include <GL/gl.h>

#include "gfx/gldriver.h"
#include "material/material.h"

namespace {
// Draws text as one textured quad per byte. The constructor loads the glyph image into a material,
// beginText sets up a pixel projection and binds that material, and the print methods turn a cell
// or a screen fraction into pixels for drawText. Text drawn without setUp 1 depends on an earlier
// beginText whose GL state still holds.
constexpr const char* kModule = "font";
constexpr int kImageWidth = 256;
constexpr int kGlyphSize = 16;
}  // namespace

BitmapFont::BitmapFont(const char* imageFile, int columns_, int rows_) {
    if (rows_ < 1 || columns_ < 1) fatalError(__LINE__, kModule, "Bad value !");
    rows = rows_;
    columns = columns_;
    material_ = new (__LINE__, kModule) Material;
    if (!material_) fatalError(__LINE__, kModule, "Null pointer !");
    material_->setPicture(imageFile, 1, GL_ONE_MINUS_SRC_ALPHA, TEX_STENCIL);
    material_->preload();
    // The width fixes 16 glyphs per row, which drawText's % 16 and / 16 rely on. The height is not
    // checked.
    if (material_->textureWidth != kImageWidth) fatalError(__LINE__, kModule, "Bad value !");
}

BitmapFont::~BitmapFont() {
    material_->release();
    delete material_;
}

void BitmapFont::beginText() {
    glDriver->applyDefaultState();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, glDriver->width, 0.0, glDriver->height, -1.0, 1.0);
    // Together with the translation this maps y to height - y, so y = 0 lands on the top edge.
    glScalef(1.0f, -1.0f, 1.0f);
    glTranslatef(0.0f, static_cast<float>(-glDriver->height), 0.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    material_->bind(0.0f);
    glMatrixMode(GL_MODELVIEW);
    // Has to follow applyDefaultState, which turns depth testing and depth writes on.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

void BitmapFont::printAtCell(const char* text, int column, int row, int setUp) {
    // Column 40 of 80 gives 0.5.
    float fx = static_cast<float>(column) / columns;
    float fy = static_cast<float>(row) / rows;
    printAt(text, fx, fy, setUp);
}

void BitmapFont::printAt(const char* text, float fx, float fy, int setUp) {
    if (!text || !*text || fx < 0.0f || fx > 1.0f || fy < 0.0f || fy > 1.0f) return;
    if (setUp == 1) beginText();
    drawText(text, fx * glDriver->width, fy * glDriver->height);
}

void BitmapFont::drawText(const char* text, float x, float y) {
    float cellWidth = static_cast<float>(glDriver->width) / columns;
    float cellHeight = static_cast<float>(glDriver->height) / rows;
    float glyphWidth = static_cast<float>(kGlyphSize) / material_->textureWidth;
    float glyphHeight = static_cast<float>(kGlyphSize) / material_->textureHeight;
    glBegin(GL_QUADS);
    // Read as unsigned so bytes above 127 give no negative cell. 'A' is 65: column 1, row 4 of the
    // image.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        float u = (*c % 16) * glyphWidth;
        float v = (*c / 16) * glyphHeight;
        glTexCoord2f(u, v);
        glVertex2f(x, y);
        glTexCoord2f(u + glyphWidth, v);
        glVertex2f(x + cellWidth, y);
        glTexCoord2f(u + glyphWidth, v + glyphHeight);
        glVertex2f(x + cellWidth, y + cellHeight);
        glTexCoord2f(u, v + glyphHeight);
        glVertex2f(x, y + cellHeight);
        x += cellWidth;
    }
    glEnd();
}
