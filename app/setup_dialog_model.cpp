// Setup dialog without its window: the state of every control by id, the
// initial choices and the command handling that fills the Settings record.
#include "app/setup_dialog_model.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Auto radio buttons: checking one unchecks the others of its group.
const std::vector<std::vector<int>> kRadioGroups = {
    {kSetup320x240, kSetup640x480, kSetup800x600, kSetup1024x768},
    {kSetup32Bpp, kSetup16Bpp},
    {kSetupZ16, kSetupZ24},
    {kSetupShadow64, kSetupShadow128, kSetupShadow256, kSetupShadow512},
};

// Boxes that switch independently. The constructor enters the ids from here and from kRadioGroups
// into `checked_`, and setChecked ignores ids it does not find there, so a new box must be listed.
const int kCheckBoxes[] = {
    kSetupShadow16Bit, kSetupRenormalize, kSetupBackFaceCull,
    kSetupNoForceVideoMode, kSetupUseSse, kSetupUseS3tc,
};

// Null means that the id is no radio button, which click takes as the cue to toggle instead.
const std::vector<int>* radioGroupOf(int id) {
    for (const std::vector<int>& group : kRadioGroups)
        for (int member : group)
            if (member == id) return &group;
    return nullptr;
}

struct VideoMode {
    int id;
    int width;
    int height;
};

const VideoMode kVideoModes[] = {
    {kSetup320x240, 320, 240},
    {kSetup640x480, 640, 480},
    {kSetup800x600, 800, 600},
    {kSetup1024x768, 1024, 768},
};

struct ShadowSize {
    int id;
    int texels;
};

const ShadowSize kShadowSizes[] = {
    {kSetupShadow64, 64},
    {kSetupShadow128, 128},
    {kSetupShadow256, 256},
    {kSetupShadow512, 512},
};

}  // namespace

SetupDialogModel::SetupDialogModel(Settings& target) : target_(target) {
    for (const std::vector<int>& group : kRadioGroups)
        for (int id : group) checked_[id] = false;
    for (int id : kCheckBoxes) checked_[id] = false;

    // Exactly one button of every radio group is set, as command expects; boxes not named here
    // start unchecked.
    for (int id : {kSetup1024x768, kSetup32Bpp, kSetupZ24, kSetupShadow512,
                   kSetupBackFaceCull, kSetupRenormalize, kSetupUseSse})
        checked_[id] = true;
    // Brightness reaches the target at once, while the other initial choices are copied only by
    // the first command.
    target_.brightness = 0.0f;
    showBrightness();
}

bool SetupDialogModel::isChecked(int id) const {
    auto found = checked_.find(id);
    return found != checked_.end() && found->second;
}

// Changes just this control. Keeping a radio group exclusive is up to click, so a direct call can
// leave two buttons of a group checked.
void SetupDialogModel::setChecked(int id, bool checked) {
    auto found = checked_.find(id);
    if (found != checked_.end()) found->second = checked;
}

void SetupDialogModel::click(int id) {
    if (const std::vector<int>* group = radioGroupOf(id)) {
        for (int member : *group) setChecked(member, member == id);
    } else {
        // For OK and Cancel, which are in neither list, this changes nothing and the click goes
        // straight on to command.
        setChecked(id, !isChecked(id));
    }
    command(id);
}

void SetupDialogModel::editBrightness(const std::string& text) {
    brightnessText_ = text;
    command(kSetupBrightness);
}

void SetupDialogModel::command(int id) {
    // Every command, whatever its id, first takes over the box and then all controls, so OK needs
    // no separate saving step.
    readBrightness();

    for (const VideoMode& mode : kVideoModes) {
        if (isChecked(mode.id)) {
            target_.width = mode.width;
            target_.height = mode.height;
        }
    }
    if (isChecked(kSetup32Bpp)) target_.colorBits = 32;
    if (isChecked(kSetup16Bpp)) target_.colorBits = 16;
    if (isChecked(kSetupZ16)) target_.depthBits = 16;
    if (isChecked(kSetupZ24)) target_.depthBits = 32;
    for (const ShadowSize& size : kShadowSizes)
        if (isChecked(size.id)) target_.shadowMapSize = size.texels;

    target_.shadowMaps16Bit = isChecked(kSetupShadow16Bit);
    target_.useS3TC = isChecked(kSetupUseS3tc);
    target_.backFaceCull = isChecked(kSetupBackFaceCull);
    target_.useSSE = isChecked(kSetupUseSse);
    target_.forceVideoMode = !isChecked(kSetupNoForceVideoMode);
    target_.renormalizeNormals = isChecked(kSetupRenormalize);

    // Cancel does not undo the values copied above; `accepted_` is what tells the two endings
    // apart.
    if (id == kSetupOk) {
        accepted_ = true;
        ended_ = true;
    } else if (id == kSetupCancel) {
        accepted_ = false;
        ended_ = true;
    }
}

// Takes the box's percentage when it parses and lies in 0..100; anything
// else puts the last valid brightness back into the box.
void SetupDialogModel::readBrightness() {
    const std::string text = brightnessText_.substr(0, kSetupBrightnessReadLength);
    int percent = 0;
    // "%i" also reads hexadecimal and octal, so "010" is 8, and it ignores what follows the
    // number: "50%" gives 50 and the box keeps the text as typed.
    if (std::sscanf(text.c_str(), "%i", &percent) == 1) {
        const double brightness = percent * 0.01;
        if (brightness >= 0.0 && brightness <= 1.0) {
            target_.brightness = static_cast<float>(brightness);
            return;
        }
    }
    showBrightness();
}

// Rounds to the nearest percentage: truncating would show 28 for a stored 29.
void SetupDialogModel::showBrightness() {
    char text[16];
    std::snprintf(text, sizeof text, "%i", static_cast<int>(std::lround(target_.brightness * 100.0)));
    brightnessText_ = text;
}
