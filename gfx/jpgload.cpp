// JPEG and BMP readers: decode a file into 32-bit pixels for the texture
// manager, JPEG over libjpeg, BMP (uncompressed, 8 and 24 bit) on our own.
#include "gfx/jpgload.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "diag/misc.h"
#include "platform/datapath.h"

namespace {

constexpr const char* kModule = "jpgload";

// ---------------------------------------------------------------- JPEG

// The library's standard error manager with the recovery point that our
// error-exit handler jumps back to, and the file it reads for the log.
struct JpegErrorManager {
    jpeg_error_mgr base;  // first member: the library sees only this part
    std::jmp_buf recovery;
    const char* fileName;
    FILE* file;
};

// Everything one JPEG decode holds. It lives in readJpeg's frame, outside the
// function that calls setjmp, so the recovery path sees the values the
// decode left behind.
struct JpegDecode {
    FILE* file;
    jpeg_decompress_struct info;
    JpegErrorManager error;
    jpeg_progress_mgr progress;
    long size;  // of the file
    bool created;
    unsigned int* pixels;
};

// Logs the library's message with the byte of the file it had read up to
// (what the source buffer holds still unread is not counted).
void logJpegPosition(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    long at = std::ftell(error->file);
    if (!info->is_decompressor) return;
    const jpeg_source_mgr* source = reinterpret_cast<j_decompress_ptr>(info)->src;
    if (source && at >= static_cast<long>(source->bytes_in_buffer)) at -= static_cast<long>(source->bytes_in_buffer);
    logMessage("\n DEBUG: JPEG %s: %s at byte %ld !", error->fileName, message, at);
    noteFaultPlace(error->fileName, 0, at, (std::string("bad JPEG data (") + message + ")").c_str());
}

// The library's warnings (corrupt or missing data it decodes past, such as
// a file cut short): the first of a file is a load warning that names the
// file; the picture loads with what the data gave.
void warnJpegMessage(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    logWarning("picture [%s]: %s", reinterpret_cast<JpegErrorManager*>(info->err)->fileName, message);
}

[[noreturn]] void onJpegError(j_common_ptr info) {
    logMessage("\n FreeJPG: -- Any error !");
    logJpegPosition(info);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->recovery, 1);
}

// Called while a multi-scan file is read in: refuses files with absurd scan
// counts before they cost a full pass each.
void onJpegProgress(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number <= kJpegMaxScans) return;
    logMessage("\n FreeJPG: -- Too many scans ( more than %i ) !", kJpegMaxScans);
    noteFaultPlace(reinterpret_cast<JpegErrorManager*>(info->err)->fileName, 0, -1, "too many JPEG scans");
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->recovery, 1);
}

// Reads the image into d->pixels. The library's error exit longjmps back
// here, so this function holds no object with a destructor; the caller
// releases whatever `d` holds. Returns 1 on success, 0 on failure.
int decodeJpeg(JpegDecode* d) {
    if (setjmp(d->error.recovery)) return 0;
    jpeg_create_decompress(&d->info);
    d->created = true;
    d->info.progress = &d->progress;
    jpeg_stdio_src(&d->info, d->file);
    jpeg_read_header(&d->info, TRUE);
    jpeg_calc_output_dimensions(&d->info);

    const unsigned int width = d->info.output_width;
    const unsigned int height = d->info.output_height;
    if (static_cast<long long>(width) * height > kDecodedMaxPixels) {
        logMessage("\n FreeJPG: -- Image too large ( %u %u ) !", width, height);
        noteFaultPlace(d->error.fileName, 0, -1, "the picture is too large");
        return 0;
    }
    // Huffman coding spends at least one bit on every block of the first
    // component; a header asking for far more blocks than the rest of the
    // file could give (kJpegBlocksPerByte) is refused before the picture's
    // memory is taken. A cut file short of that decodes with a warning.
    // Arithmetic coding has no such bound.
    const long long blocks =
        static_cast<long long>(d->info.comp_info[0].width_in_blocks) * d->info.comp_info[0].height_in_blocks;
    const long coded = d->size - std::ftell(d->file) + static_cast<long>(d->info.src->bytes_in_buffer);
    if (!d->info.arith_code && blocks > kJpegBlocksPerByte * coded) {
        logMessage("\n FreeJPG: -- Image ( %u %u ) larger than its %ld bytes of data could fill !", width, height,
                   coded);
        return 0;
    }
    const int components = d->info.output_components;
    if (components != 1 && components != 3) {
        logMessage("\n FreeJPG: -- Unsupported num of components !");
        noteFaultPlace(d->error.fileName, 0, -1, "unsupported JPEG colour components (only grey and RGB)");
        return 0;
    }

    jpeg_start_decompress(&d->info);
    JSAMPARRAY row = (*d->info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d->info), JPOOL_IMAGE,
                                                  width * components, 1);
    d->pixels = trackedArray<unsigned int>(static_cast<int>(width * height), __LINE__, kModule);
    while (d->info.output_scanline < height) {
        unsigned int* out = d->pixels + static_cast<size_t>(d->info.output_scanline) * width;
        jpeg_read_scanlines(&d->info, row, 1);
        const JSAMPLE* in = row[0];
        for (unsigned int x = 0; x < width; ++x, in += components) {
            unsigned int r = in[0];
            unsigned int g = components == 3 ? in[1] : r;
            unsigned int b = components == 3 ? in[2] : r;
            out[x] = (r << 16) | (g << 8) | b;
        }
    }
    jpeg_finish_decompress(&d->info);
    return 1;
}

// ---------------------------------------------------------------- BMP

unsigned int readU16(const unsigned char* p) { return p[0] | (p[1] << 8); }

unsigned int readU32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

long fileSize(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    return std::ftell(file);
}

// Fields of the 14-byte file header and the 40-byte information header
// that the reader uses.
struct BmpHeader {
    unsigned int dataOffset;
    unsigned int infoSize;
    int width;
    int height;  // as stored: positive for bottom-up rows
    int bitCount;
    unsigned int compression;
    unsigned int usedColours;
};

// Checks the header and the size of the pixel data against the file. Logs
// and returns the offset of the field at fault when the bitmap cannot be
// read, -1 when it can.
long checkBmpHeader(const BmpHeader& h, long size) {
    // The fields below are those of a 40-byte header; shorter (OS/2) headers
    // place them differently.
    if (h.infoSize < 40) {
        logMessage("\n DEBUG: Bitmap header size %u not supported !", h.infoSize);
        return 14;
    }
    if (h.bitCount != 8 && h.bitCount != 24) {
        logMessage("\n DEBUG: Bitmap !(24 or 8 bit) cnt = %i !", h.bitCount);
        return 28;
    }
    if (h.compression != 0) {
        logMessage("\n DEBUG: Bitmap->Compress == TRUE !");
        return 30;
    }
    const long long width = h.width;
    const long long height = h.height < 0 ? -static_cast<long long>(h.height) : h.height;
    if (width < 1 || height < 1 || width * height > kDecodedMaxPixels) {
        logMessage("\n DEBUG: Bitmap size ( %i %i ) not supported !", h.width, h.height);
        return 18;
    }
    // Every row but the last needs its padding; the last row's may be missing.
    const long long rowBytes = (width * h.bitCount + 31) / 32 * 4;
    const long long needed = h.dataOffset + rowBytes * (height - 1) + width * (h.bitCount / 8);
    if (needed > size) {
        logMessage("\n DEBUG: Bitmap size ( %i %i ) exceeds the file !", h.width, h.height);
        return size;
    }
    return -1;
}

// Reads the 8-bit palette as 0x00RRGGBB into `palette` (256 zeroed entries).
bool readBmpPalette(FILE* file, const BmpHeader& h, unsigned int* palette) {
    unsigned int count = h.usedColours == 0 || h.usedColours > 256 ? 256 : h.usedColours;
    unsigned char entries[256 * 4];
    if (std::fseek(file, 14L + h.infoSize, SEEK_SET) != 0) return false;
    if (std::fread(entries, 4, count, file) != count) return false;
    for (unsigned int i = 0; i < count; ++i)
        palette[i] = (entries[4 * i + 2] << 16) | (entries[4 * i + 1] << 8) | entries[4 * i];
    return true;
}

// Reads the pixel rows into `pixels`, top row first. False on a short read.
bool readBmpRows(FILE* file, const BmpHeader& h, const unsigned int* palette, unsigned int* pixels) {
    const int width = h.width;
    const int height = h.height < 0 ? -h.height : h.height;
    const int bytesPerPixel = h.bitCount / 8;
    const int rowData = width * bytesPerPixel;
    const long padding = (4 - rowData % 4) % 4;
    if (std::fseek(file, h.dataOffset, SEEK_SET) != 0) return false;
    auto* row = static_cast<unsigned char*>(trackedAlloc(rowData, __LINE__, kModule));
    bool complete = true;
    for (int stored = 0; stored < height; ++stored) {
        if (std::fread(row, 1, rowData, file) != static_cast<size_t>(rowData)) {
            complete = false;
            break;
        }
        const int y = h.height > 0 ? height - 1 - stored : stored;
        unsigned int* out = pixels + static_cast<long long>(y) * width;
        for (int x = 0; x < width; ++x) {
            const unsigned char* in = row + x * bytesPerPixel;
            out[x] = bytesPerPixel == 1 ? palette[in[0]] : (in[2] << 16) | (in[1] << 8) | in[0];
        }
        std::fseek(file, padding, SEEK_CUR);
    }
    trackedFree(row, __LINE__, kModule);
    return complete;
}

}  // namespace

int readJpeg(const char* fileName, DecodedImage& image) {
    image = DecodedImage{0, 0, nullptr};
    JpegDecode d{};
    d.file = openDataFile(fileName, "rb");
    if (!d.file) {
        noteFaultPlace(fileName, 0, -1, openFailureReason(errno));
        logMessage("\n FreeJPG: -- Cannot open %s ", fileName);
        return 0;
    }
    if (std::fseek(d.file, 0, SEEK_END) == 0) d.size = std::ftell(d.file);
    std::rewind(d.file);
    d.info.err = jpeg_std_error(&d.error.base);
    d.error.base.error_exit = onJpegError;
    d.error.base.output_message = warnJpegMessage;
    d.error.fileName = fileName;
    d.error.file = d.file;
    d.progress.progress_monitor = onJpegProgress;

    int ok = decodeJpeg(&d);
    if (ok) {
        image.width = static_cast<int>(d.info.output_width);
        image.height = static_cast<int>(d.info.output_height);
        image.pixels = d.pixels;
    } else if (d.pixels) {
        trackedFree(d.pixels, __LINE__, kModule);
    }
    if (d.created) jpeg_destroy_decompress(&d.info);
    std::fclose(d.file);
    return ok;
}

int readBmp(const char* fileName, DecodedImage& image) {
    image = DecodedImage{0, 0, nullptr};
    FILE* file = openDataFile(fileName, "rb");
    if (!file) {
        noteFaultPlace(fileName, 0, -1, openFailureReason(errno));
        return 0;
    }
    unsigned char raw[14 + 40];
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw || raw[0] != 'B' || raw[1] != 'M') {
        noteFaultPlace(fileName, 0, -1, "not a BMP file");
        std::fclose(file);
        return 0;
    }
    const unsigned char* info = raw + 14;
    BmpHeader h;
    h.dataOffset = readU32(raw + 10);
    h.infoSize = readU32(info);
    h.width = static_cast<int>(readU32(info + 4));
    h.height = static_cast<int>(readU32(info + 8));
    h.bitCount = static_cast<int>(readU16(info + 14));
    h.compression = readU32(info + 16);
    h.usedColours = readU32(info + 32);

    unsigned int palette[256] = {};
    const long faultAt = checkBmpHeader(h, fileSize(file));
    if (faultAt >= 0) {
        logMessage("\n DEBUG: Bitmap %s: at byte %ld !", fileName, faultAt);
        noteFaultPlace(fileName, 0, faultAt, "a BMP header the player cannot read (8 or 24 bit, uncompressed)");
        std::fclose(file);
        return 0;
    }
    if (h.bitCount == 8 && !readBmpPalette(file, h, palette)) {
        logMessage("\n DEBUG: Bitmap palette cannot be read !");
        logMessage("\n DEBUG: Bitmap %s: at byte %u !", fileName, 14 + h.infoSize);
        noteFaultPlace(fileName, 0, 14L + h.infoSize, "the BMP palette cannot be read");
        std::fclose(file);
        return 0;
    }
    const int height = h.height < 0 ? -h.height : h.height;
    unsigned int* pixels = trackedArray<unsigned int>(h.width * height, __LINE__, kModule);
    if (!readBmpRows(file, h, palette, pixels)) {
        noteFaultPlace(fileName, 0, -1, "the BMP pixel data ends early");
        trackedFree(pixels, __LINE__, kModule);
        std::fclose(file);
        return 0;
    }
    std::fclose(file);
    image.width = h.width;
    image.height = height;
    image.pixels = pixels;
    return 1;
}
