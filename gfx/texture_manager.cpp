// Texture manager of the GL driver: image files become texture objects,
// shared by every material that asks for the same file and parameters.
#include <GL/glu.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "app/settings.h"
#include "diag/load_timing.h"
#include "diag/work_ahead.h"
#include "gfx/gifload.h"
#include "gfx/gldriver.h"
#include "gfx/jpgload.h"
#include "gfx/pngload.h"
#include "gfx/texture_ahead.h"
#include "platform/datapath.h"

namespace {
// Turns image files into GL texture objects and keeps them in a linked list of reference-counted
// records. A load first looks for a record with the same file and parameters; on a miss it takes
// pixels decoded ahead or decodes them on the spot, uploads them and appends a record. The
// decoding half gets the size limit as an argument and fills a PreparedTexture, so it can run on a
// worker thread, while the GL calls and the list belong to the main thread. The upload leaves the
// picture's size in lastTextureWidth and lastTextureHeight, where the new record and the callers
// pick it up.
constexpr const char* kModule = "gldriver";
constexpr const char* kNotAPicture = "not a picture file the player reads (GIF, JPEG, PNG or BMP)";
}


namespace {

// Truncates to a byte: a scale of 0.5 gives 127. The mask wraps larger values instead of clamping
// them, so 2.0 gives 510 & 255 = 254.
int constantAlpha(float alphaScale) { return static_cast<int>(alphaScale * 255.0) & 0xff; }

// Accepts the powers of two from 2 to 1024 that fit the limit. A side of 1 is refused, and
// rescaledSide then makes it 2.
bool isAcceptedSide(int side, int maxSize) {
    if (side > maxSize) return false;
    for (int power = 2; power <= 1024; power *= 2)
        if (side == power) return true;
    return false;
}

// Rounds up to a power of two and caps at the limit: with a limit of 1024, 300 becomes 512 and
// 1500 becomes 1024. The mipmap code relies on the sides being powers of two, which holds as long
// as the limit is one.
int rescaledSide(int side, int maxSize) {
    if (side > maxSize) return maxSize;
    int power = 2;
    while (power < side && power < maxSize) power *= 2;
    return power < maxSize ? power : maxSize;
}

// Needs a current GL context, so the main thread asks and hands the result to the decoding
// functions.
int maxTextureSize() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

// Nearest-neighbour resampling of `source` (width x height) into a new
// tracked array of newWidth x newHeight.
template <typename T>
T* resample(const T* source, int width, int height, int newWidth, int newHeight) {
    // The caller owns the new array and still has to free the source.
    T* target = trackedArray<T>(newWidth * newHeight, __LINE__, kModule);
    float rowRatio = static_cast<float>(height) / newHeight;
    float columnRatio = static_cast<float>(width) / newWidth;
    for (int i = 0; i < newHeight; ++i) {
        // Truncation picks the source row at or before the exact position: 3 rows stretched to 4
        // have a ratio of 0.75 and take rows 0, 0, 1 and 2.
        int sourceRow = static_cast<int>(i * rowRatio);
        for (int j = 0; j < newWidth; ++j)
            target[i * newWidth + j] = source[sourceRow * width + static_cast<int>(j * columnRatio)];
    }
    return target;
}

unsigned char pixelAlpha(int alphaMode, float alphaScale, int red, int green, int blue) {
    if (alphaMode == 0) return static_cast<unsigned char>(constantAlpha(alphaScale));
    // Brightness becomes alpha: with a scale of 0.5, the colour (90, 120, 150) averages 120 and
    // gets alpha 60.
    if (alphaMode == 2) return static_cast<unsigned char>(static_cast<int>(alphaScale * ((red + green + blue) / 3)));
    // In the remaining mode pure black is the transparent colour, and every other colour gets the
    // constant alpha.
    if (red == 0 && green == 0 && blue == 0) return 0;
    return static_cast<unsigned char>(constantAlpha(alphaScale));
}

// The PNG reader's alpha callback reads these; set before each PNG decode,
// on the thread that decodes.
thread_local int pngConstantAlpha = 255;
// Holds 0, 1 or 2, since prepareTexture folds every other mode into 1.
thread_local int pngAlphaMode = 0;

// The counterpart of pixelAlpha for PNG files. The callback receives only the colour, so the mode
// and the constant reach it through the thread's own variables.
unsigned char pngAlpha(unsigned char red, unsigned char green, unsigned char blue) {
    if (pngAlphaMode == 0) return static_cast<unsigned char>(pngConstantAlpha);
    if (pngAlphaMode == 1) return red == 0 && green == 0 && blue == 0 ? 0 : static_cast<unsigned char>(pngConstantAlpha);
    int average = (red + green + blue) / 3;
    if (average > 255) average = 255;
    // Dividing by 256 keeps the result just below that of pixelAlpha: white at constant 255 gives
    // 254 here and 255 there.
    return static_cast<unsigned char>(static_cast<int>((pngConstantAlpha / 256.0f) * average));
}

void setPixelStorage() {
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // Rows of RGBA pixels are a multiple of 4 bytes long, so this alignment adds no padding
    // between the tightly packed rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// The size of the mipmap level below a `width` x `height` one.
void nextLevelSize(int& width, int& height) {
    // A side stays at 1 while the other goes on shrinking: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
}

// The next mipmap level of RGBA pixels, texel for texel what GLU's mipmap
// builder makes: the rounded average of each 2 x 2 block, or the truncated
// average of each pair once a side is 1.
void halveRgba(const unsigned char* src, int width, int height, unsigned char* dst) {
    // A picture with a side of 1 is one unbroken run of pixels, so the same loop serves a single
    // row and a single column.
    if (width == 1 || height == 1) {
        const int pairs = std::max(width, height) / 2;
        for (int i = 0; i < pairs; ++i)
            for (int c = 0; c < 4; ++c) dst[i * 4 + c] = static_cast<unsigned char>((src[i * 8 + c] + src[i * 8 + 4 + c]) / 2);
        return;
    }
    const int rowBytes = width * 4;
    for (int y = 0; y < height / 2; ++y) {
        // Each output row uses up two source rows, so both sides must be even here.
        const unsigned char* row = src + 2 * y * rowBytes;
        for (int x = 0; x < width / 2; ++x)
            for (int c = 0; c < 4; ++c) {
                // Adding 2 before the division rounds to nearest: the values 1, 2, 2, 2 sum to 7
                // and give 2, where truncation would give 1.
                const int sum = row[x * 8 + c] + row[x * 8 + 4 + c] + row[rowBytes + x * 8 + c] +
                                row[rowBytes + x * 8 + 4 + c];
                *dst++ = static_cast<unsigned char>((sum + 2) / 4);
            }
    }
}

// Every level below the `width` x `height` base, in one tracked block, so
// that the upload only hands levels to GL (sides are powers of two).
unsigned char* buildMipmaps(const unsigned char* base, int width, int height) {
    if (width == 1 && height == 1) return nullptr;
    long long bytes = 0;
    // This pass only adds up the sizes: below 4 x 2 come 2 x 1 with 8 bytes and 1 x 1 with 4, so
    // the block takes 12 bytes.
    for (int w = width, h = height; w > 1 || h > 1;) {
        nextLevelSize(w, h);
        bytes += 4LL * w * h;
    }
    auto* levels = trackedArray<unsigned char>(static_cast<int>(bytes), __LINE__, kModule);
    const unsigned char* source = base;
    unsigned char* level = levels;
    for (int w = width, h = height; w > 1 || h > 1;) {
        // Each level is made from the one just above it, not from the base. The levels lie end to
        // end in the order in which GlDriver::upload walks them, so both loops must step through
        // the sizes alike.
        halveRgba(source, w, h, level);
        source = level;
        nextLevelSize(w, h);
        level += 4LL * w * h;
    }
    return levels;
}

}  // namespace

// File names match in any letter case, while the alpha scale must be exactly equal. Records with
// an empty name are skipped, which is how forgetTexture takes them out of sharing. The result 0
// means not found.
GLuint GlDriver::findTexture(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale,
                             bool addReference) {
    for (TextureRecord* record = textureCache; record; record = record->next) {
        if (record->fileName[0] && strcasecmp(record->fileName, fileName) == 0 && record->alphaMode == alphaMode &&
            record->mipmap == mipmap && record->wrap == wrap && record->alphaScale == alphaScale) {
            // Count a reference only for a caller that will keep the texture and release it later;
            // decodeAhead merely looks.
            if (addReference) ++record->referenceCount;
            return record->textureName;
        }
    }
    return 0;
}

// Appends at the tail, so the list stays in loading order, which dropTexturesAfter depends on. The
// size comes from the last-texture fields, so this must follow the upload with no other load in
// between.
void GlDriver::addTexture(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale,
                          GLuint textureName) {
    auto* record = new (__LINE__, kModule) TextureRecord;
    if (!record) fatalError(__LINE__, kModule, "Null pointer !");
    record->referenceCount = 1;
    record->textureName = textureName;
    std::strncpy(record->fileName, fileName, sizeof record->fileName - 1);
    record->alphaMode = alphaMode;
    record->mipmap = mipmap;
    record->wrap = wrap;
    record->alphaScale = alphaScale;
    record->width = lastTextureWidth;
    record->height = lastTextureHeight;
    TextureRecord** tail = &textureCache;
    while (*tail) tail = &(*tail)->next;
    *tail = record;
}

// The result can serve as a mark for dropTexturesAfter. It is null for an empty list, and a null
// mark there drops everything.
TextureRecord* GlDriver::lastTexture() const {
    TextureRecord* last = textureCache;
    while (last && last->next) last = last->next;
    return last;
}

// Counts records, not references: a texture shared by five materials counts once.
int GlDriver::textureCount() const {
    int count = 0;
    for (const TextureRecord* record = textureCache; record; record = record->next) ++count;
    return count;
}

// Gives back one reference; the last one deletes the GL texture and its record. Working on the
// link instead of the record lets the head be removed like any other entry. An unknown name
// changes nothing.
void GlDriver::releaseTexture(GLuint textureName) {
    for (TextureRecord** link = &textureCache; *link; link = &(*link)->next) {
        TextureRecord* record = *link;
        if (record->textureName != textureName) continue;
        if (record->referenceCount == 1) {
            glDeleteTextures(1, &record->textureName);
            *link = record->next;
            delete record;
        } else {
            --record->referenceCount;
        }
        // Stop here: after a removal *link is already the following record, or null, and the loop
        // step would go wrong on it.
        return;
    }
}

// Removes every record behind the mark whatever its reference count, so nothing may go on using
// those textures. The mark itself must still be in the list.
void GlDriver::dropTexturesAfter(TextureRecord* last) {
    TextureRecord** link = last ? &last->next : &textureCache;
    while (TextureRecord* record = *link) {
        glDeleteTextures(1, &record->textureName);
        *link = record->next;
        delete record;
    }
}

// Blanks the name instead of deleting the record. Materials that use the texture keep it and can
// still release it by its GL name, while the next load of the file misses the cache and reads it
// anew.
void GlDriver::forgetTexture(const std::string& path) {
    for (TextureRecord* record = textureCache; record; record = record->next)
        if (record->fileName[0] && resolveDataPath(record->fileName) == path) record->fileName[0] = '\0';
    // A decode queued before the change may hold the old picture, so it has to go as well.
    forgetTextureAhead(path);
}

// Returns a texture with one reference for the caller to release, or 0 when the file cannot be
// used; a failure leaves no record behind.
GLuint GlDriver::loadTexture(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale) {
    logMessage("\n PROGRAM: -- Load texture: %s ", fileName);
    GLuint cached = findTexture(fileName, alphaMode, mipmap, wrap, alphaScale, true);
    if (cached) {
        // A shared texture reports its own size, not the last file's.
        for (const TextureRecord* record = textureCache; record; record = record->next)
            if (record->textureName == cached) {
                lastTextureWidth = record->width;
                lastTextureHeight = record->height;
            }
        noteDataFile(fileName);
        logMessage(" ... referenced !");
        return cached;
    }
    logMessage(" ... from file !");

    const char* extension = std::strchr(fileName, '.');
    if (!extension) {
        noteFaultPlace(fileName, 0, -1, kNotAPicture);
        return 0;
    }
    GLuint textureName = 0;
    glGenTextures(1, &textureName);
    if (!textureName) return 0;
    resetTextureUnits();
    setPixelStorage();

    // Four characters are compared in any letter case, so .PNG counts while .jpeg does not match
    // .jpg.
    const bool isPng = strncasecmp(extension, ".png", 4) == 0;
    const bool isPicture = isPng || strncasecmp(extension, ".gif", 4) == 0 ||
                           strncasecmp(extension, ".jpg", 4) == 0 || strncasecmp(extension, ".bmp", 4) == 0;
    PreparedTexture prepared{};
    if (isPicture) {
        // A PNG texture gets its parameters before the reader runs.
        if (isPng) setTextureParameters(textureName, mipmap, wrap);
        // The timer ends with this block, so it covers waiting for a worker as well as decoding,
        // but not the upload.
        LoadTimer decoding(LoadPhase::Decode);
        if (!takeTextureAhead(fileName, alphaMode, mipmap, alphaScale, prepared))
            prepareTexture(fileName, alphaMode, mipmap, alphaScale, maxTextureSize(), prepared);
    } else {
        noteFaultPlace(fileName, 0, -1, kNotAPicture);
    }
    // An unsupported extension ends here too, because the cleared structure has ok at 0.
    if (!prepared.ok) {
        // A name that never held an image goes back to the driver.
        glDeleteTextures(1, &textureName);
        return 0;
    }
    // The order matters: the upload needs the pixels and sets the size fields, and addTexture then
    // copies those fields into the record.
    upload(fileName, textureName, mipmap, wrap, prepared);
    releasePreparedTexture(prepared);
    addTexture(fileName, alphaMode, mipmap, wrap, alphaScale, textureName);
    return textureName;
}

// A picture already in the cache needs no decode. The wrap mode matters only to that lookup, since
// the decoded pixels do not depend on it.
void GlDriver::decodeAhead(const char* fileName, int alphaMode, int mipmap, int wrap, float alphaScale) {
    if (!workAheadOn() || findTexture(fileName, alphaMode, mipmap, wrap, alphaScale, false)) return;
    decodeTextureAhead(fileName, alphaMode, mipmap, alphaScale, maxTextureSize());
}

// Leaves the texture bound, and the glTexImage2D calls in upload act on that binding.
void GlDriver::setTextureParameters(GLuint textureName, int mipmap, int wrap) {
    glBindTexture(GL_TEXTURE_2D, textureName);
    resetTextureUnits();
    GLint wrapMode = wrap == 1 ? GL_REPEAT : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapMode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapMode);
    // The mipmap filter needs the full chain of levels down to 1 x 1; without it GL treats the
    // texture as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmap == 1 ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void GlDriver::upload(const char* fileName, GLuint textureName, int mipmap, int wrap,
                      const PreparedTexture& prepared) {
    LoadTimer uploading(LoadPhase::Upload);
    if (prepared.isPng) {
        pngUpload(prepared.png, settings.useS3TC);
        const int maxSize = maxTextureSize();
        const PngInfo& info = prepared.png.info;
        // PNG pictures get their rescale warning here, at the upload; the other formats log it
        // while decoding.
        if (!isAcceptedSide(info.width, maxSize) || !isAcceptedSide(info.height, maxSize))
            logMessage("\n PROGRAM: -- WARNING: Texture %s will be rescaled ( %i %i ) !", fileName, info.width,
                       info.height);
        lastTextureWidth = info.width;
        lastTextureHeight = info.height;
        return;
    }
    setTextureParameters(textureName, mipmap, wrap);
    lastTextureWidth = prepared.width;
    lastTextureHeight = prepared.height;
    // The plain 4 is the old GL way of asking for four components. The compressed constant leaves
    // the choice of format to the driver.
    GLint internalFormat = settings.useS3TC ? GL_COMPRESSED_RGBA_ARB : 4;
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, prepared.width, prepared.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 prepared.rgba);
    if (mipmap != 1 || !prepared.mipmaps) return;
    const unsigned char* level = prepared.mipmaps;
    int width = prepared.width, height = prepared.height;
    // Level 0 went up above, so the index starts at 1. The sizes repeat the steps of buildMipmaps,
    // which keeps the pointer on the start of each level.
    for (GLint index = 1; width > 1 || height > 1; ++index) {
        nextLevelSize(width, height);
        glTexImage2D(GL_TEXTURE_2D, index, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, level);
        level += 4LL * width * height;
    }
}

namespace {

// GIF, JPEG or BMP: decoded, scaled to the texture size and given its alpha
// and, when asked for, its mipmaps.
void prepareDecoded(const char* fileName, bool isGif, bool isJpeg, int alphaMode, int mipmap, float alphaScale,
                    int maxSize, PreparedTexture& out) {
    DecodedImage image{};
    GifImage gif{};
    // Room for 256 colours of three bytes each.
    unsigned char palette[768];
    if (isGif) {
        // Returning early leaves ok at 0, which the caller reads as a failed decode.
        if (!decodeGif(fileName, gif, palette)) return;
        image.width = gif.width;
        image.height = gif.height;
    } else {
        int decoded = isJpeg ? readJpeg(fileName, image) : readBmp(fileName, image);
        if (!decoded) return;
    }

    int width = image.width;
    int height = image.height;
    if (!isAcceptedSide(width, maxSize) || !isAcceptedSide(height, maxSize)) {
        logMessage("\n PROGRAM: -- WARNING: Texture %s will be rescaled ( %i %i ) !", fileName, width, height);
        int newWidth = rescaledSide(width, maxSize);
        int newHeight = rescaledSide(height, maxSize);
        if (isGif) {
            // The GIF is scaled as palette indices. Nearest-neighbour sampling only copies them;
            // averaging two indices would name an unrelated colour.
            unsigned char* scaled = resample(gif.pixels, width, height, newWidth, newHeight);
            trackedFree(gif.pixels, __LINE__, kModule);
            gif.pixels = scaled;
        } else {
            unsigned int* scaled = resample(image.pixels, width, height, newWidth, newHeight);
            trackedFree(image.pixels, __LINE__, kModule);
            image.pixels = scaled;
        }
        width = newWidth;
        height = newHeight;
    }

    auto* rgba = trackedArray<unsigned char>(width * height * 4, __LINE__, kModule);
    for (int i = 0; i < width * height; ++i) {
        int red, green, blue;
        if (isGif) {
            // Three bytes per entry: index 5 reads bytes 15 to 17.
            const unsigned char* colour = palette + gif.pixels[i] * 3;
            red = colour[0];
            green = colour[1];
            blue = colour[2];
        } else {
            // Pixels are packed with red above green above blue: 0xFF8040 gives 255, 128 and 64.
            // The top byte is ignored.
            red = (image.pixels[i] >> 16) & 0xff;
            green = (image.pixels[i] >> 8) & 0xff;
            blue = image.pixels[i] & 0xff;
        }
        rgba[i * 4 + 0] = static_cast<unsigned char>(red);
        rgba[i * 4 + 1] = static_cast<unsigned char>(green);
        rgba[i * 4 + 2] = static_cast<unsigned char>(blue);
        rgba[i * 4 + 3] = pixelAlpha(alphaMode, alphaScale, red, green, blue);
    }
    trackedFree(isGif ? static_cast<void*>(gif.pixels) : static_cast<void*>(image.pixels), __LINE__, kModule);
    out.width = width;
    out.height = height;
    out.rgba = rgba;
    // Built from the scaled picture, because halving needs sides that are powers of two.
    if (mipmap == 1) out.mipmaps = buildMipmaps(rgba, width, height);
    // Set last, so ok stands for a completely filled result.
    out.ok = 1;
}

}  // namespace

void prepareTexture(const char* fileName, int alphaMode, int mipmap, float alphaScale, int maxTextureSize,
                    PreparedTexture& out) {
    out = PreparedTexture{};
    // Remember how the blocks are allocated, since releasePreparedTexture must free them the
    // matching way, possibly on another thread.
    out.captured = threadCapture() != nullptr;
    const char* extension = std::strchr(fileName, '.');
    if (!extension) return;
    if (strncasecmp(extension, ".png", 4) == 0) {
        out.isPng = true;
        pngConstantAlpha = constantAlpha(alphaScale);
        pngAlphaMode = alphaMode == 0 ? 0 : alphaMode == 2 ? 2 : 1;
        out.ok = pngDecode(fileName, mipmap == 1 ? PngMipmaps::Build : PngMipmaps::None, PngTransparency::Callback,
                           pngAlpha, maxTextureSize, out.png);
        return;
    }
    const bool isGif = strncasecmp(extension, ".gif", 4) == 0;
    const bool isJpeg = strncasecmp(extension, ".jpg", 4) == 0;
    if (isGif || isJpeg || strncasecmp(extension, ".bmp", 4) == 0)
        prepareDecoded(fileName, isGif, isJpeg, alphaMode, mipmap, alphaScale, maxTextureSize, out);
}

void releasePreparedTexture(PreparedTexture& prepared) {
    if (prepared.isPng) pngReleasePicture(prepared.png);
    for (unsigned char* block : {prepared.rgba, prepared.mipmaps}) {
        if (!block) continue;
        if (prepared.captured)
            releaseCapturedBlock(block, __LINE__, kModule);
        else
            trackedFree(block, __LINE__, kModule);
    }
    // Cleared so that a second release does not free the same blocks again.
    prepared.rgba = nullptr;
    prepared.mipmaps = nullptr;
}
