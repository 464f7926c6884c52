// Decode-ahead of textures: picture decodes queued as work-ahead jobs and
// taken by the texture manager's loads.
#include "gfx/texture_ahead.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "diag/misc.h"
#include "diag/work_ahead.h"
#include "platform/datapath.h"

namespace {

// Pictures are wanted before scene files: a load asks for them just before
// it takes them.
constexpr int kPicturePriority = 2;

struct PictureJob : AheadJob {
    std::string fileName;
    int alphaMode;
    int mipmap;
    float alphaScale;
    int maxTextureSize;
    PreparedTexture prepared{};

    PictureJob(const char* name, int mode, int mip, float scale, int maxSize)
        : AheadJob(kPicturePriority), fileName(name), alphaMode(mode), mipmap(mip), alphaScale(scale),
          maxTextureSize(maxSize) {}
    ~PictureJob() override { releasePreparedTexture(prepared); }

    void run() override {
        try {
            prepareTexture(fileName.c_str(), alphaMode, mipmap, alphaScale, maxTextureSize, prepared);
        } catch (const CapturedFatal&) {
            // What the decode held at that point is lost with the process.
            prepared = PreparedTexture{};
            throw;
        }
    }

    bool matches(const char* name, int mode, int mip, float scale) const {
        return fileName == name && alphaMode == mode && mipmap == mip && alphaScale == scale;
    }
};

AheadMatch pictureJob(const char* fileName, int alphaMode, int mipmap, float alphaScale) {
    return [=](const AheadJob& job) {
        const auto* picture = dynamic_cast<const PictureJob*>(&job);
        return picture && picture->matches(fileName, alphaMode, mipmap, alphaScale);
    };
}

bool hasPictureExtension(const char* fileName) {
    const char* extension = std::strchr(fileName, '.');
    if (!extension) return false;
    for (const char* known : {".png", ".gif", ".jpg", ".bmp"})
        if (strncasecmp(extension, known, 4) == 0) return true;
    return false;
}

}  // namespace

void decodeTextureAhead(const char* fileName, int alphaMode, int mipmap, float alphaScale, int maxTextureSize) {
    if (!workAheadOn() || !fileName || !hasPictureExtension(fileName)) return;
    if (hasJobAhead(pictureJob(fileName, alphaMode, mipmap, alphaScale))) return;
    queueAhead(std::make_unique<PictureJob>(fileName, alphaMode, mipmap, alphaScale, maxTextureSize));
}

bool takeTextureAhead(const char* fileName, int alphaMode, int mipmap, float alphaScale, PreparedTexture& out) {
    std::unique_ptr<AheadJob> job = takeAhead(pictureJob(fileName, alphaMode, mipmap, alphaScale));
    if (!job) return false;
    auto& picture = static_cast<PictureJob&>(*job);
    // A captured fatal error is raised by the replay; the job then keeps
    // (and releases) what the decode made.
    picture.capture.replay();
    out = picture.prepared;
    picture.prepared = PreparedTexture{};
    return true;
}

void forgetTextureAhead(const std::string& path) {
    dropAhead([&](const AheadJob& job) {
        const auto* picture = dynamic_cast<const PictureJob*>(&job);
        return picture && resolveDataPath(picture->fileName.c_str()) == path;
    });
}
