// Bitmap font: a 256-pixel-wide image of 16 x 16 glyph cells drawn as
// textured quads on a character grid laid over the screen.
#pragma once

#include "diag/misc.h"

class Material;

class BitmapFont : public Tracked {
public:
    // Loads `imageFile` as the glyph image over a grid of `columns` x `rows`
    // screen cells. A grid size below 1 or an image not exactly 256 pixels
    // wide is the fatal "Bad value !"; an image that cannot be loaded is the
    // material's fatal texture error.
    BitmapFont(const char* imageFile, int columns, int rows);
    // Releases and deletes the font's material.
    ~BitmapFont();
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;

    // 2D set-up in screen pixels, y down from the top-left corner, with the
    // font material bound.
    void beginText();
    // Draws `text` from grid cell (column, row), one cell per byte, without
    // wrapping. Nothing is drawn for an empty text or a cell outside the
    // grid (column == columns is inside). With `setUp` 1, beginText first.
    void printAtCell(const char* text, int column, int row, int setUp);
    // The same from (fx, fy), fractions 0..1 of the screen.
    void printAt(const char* text, float fx, float fy, int setUp);

    int rows;
    int columns;

private:
    void drawText(const char* text, float x, float y);

    Material* material_;
};
