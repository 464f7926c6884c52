// png-diff A.png B.png: how two pictures of the same size differ, for
// tools/compare-renders.sh. Prints "N pixels differ, largest channel
// difference D" (or why they cannot be compared) and exits 0; exit 1 when a
// file cannot be read. Built by the script on its own with the system libpng.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Picture {
    png_uint_32 width = 0, height = 0;
    std::vector<png_byte> rgba;
};

bool readPicture(const char* path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "png-diff: %s: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "png-diff: %s: %s\n", path, image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: png-diff A.png B.png\n");
        return 2;
    }
    Picture a, b;
    if (!readPicture(argv[1], a) || !readPicture(argv[2], b)) return 1;
    if (a.width != b.width || a.height != b.height) {
        std::printf("sizes differ: %ux%u against %ux%u\n", a.width, a.height, b.width, b.height);
        return 0;
    }
    long differing = 0;
    int largest = 0;
    for (size_t pixel = 0; pixel < a.rgba.size(); pixel += 4) {
        int pixelLargest = 0;
        for (size_t channel = pixel; channel < pixel + 4; ++channel) {
            const int difference = std::abs(a.rgba[channel] - b.rgba[channel]);
            if (difference > pixelLargest) pixelLargest = difference;
        }
        if (pixelLargest > 0) ++differing;
        if (pixelLargest > largest) largest = pixelLargest;
    }
    std::printf("%ld pixels differ, largest channel difference %d\n", differing, largest);
    return 0;
}
