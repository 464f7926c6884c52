// PNG pictures read whole into memory as packed 8-bit RGB (libpng's
// simplified reader: any format becomes RGB, alpha is composed on black).
#include "platform/png_picture.h"

#include <png.h>

namespace {
constexpr long long kMostPixels = 1LL << 26;  // a picture's size, not the file's, decides what is allocated
}

bool readRgbPng(const std::string& path, std::vector<unsigned char>& rgb, int& width, int& height,
                std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        return false;
    }
    if (static_cast<long long>(image.width) * image.height > kMostPixels) {
        error = "larger than " + std::to_string(kMostPixels) + " pixels";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    const png_color black{0, 0, 0};
    if (!png_image_finish_read(&image, &black, rgb.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}
