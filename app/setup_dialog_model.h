// Setup dialog without its window: the state of every control by id, the
// initial choices and the command handling that fills the Settings record.
#pragma once

#include <map>
#include <string>

#include "app/settings.h"

// Control ids of the setup dialog.
constexpr int kSetupOk = 1;
constexpr int kSetupCancel = 2;
constexpr int kSetup320x240 = 100;
constexpr int kSetup640x480 = 101;  // the "Shadowmap Size" group box shares this id
constexpr int kSetup800x600 = 102;
constexpr int kSetup1024x768 = 103;
constexpr int kSetup32Bpp = 104;
constexpr int kSetup16Bpp = 105;
constexpr int kSetupZ16 = 106;
constexpr int kSetupZ24 = 107;
constexpr int kSetupBackFaceCull = 108;
constexpr int kSetupRenormalize = 111;
constexpr int kSetupBrightness = 116;
constexpr int kSetupUseSse = 666;
constexpr int kSetupNoForceVideoMode = 999;
constexpr int kSetupShadow16Bit = 1555;
constexpr int kSetupUseS3tc = 1666;
constexpr int kSetupShadow64 = 6102;
constexpr int kSetupShadow128 = 6103;
constexpr int kSetupShadow256 = 6104;
constexpr int kSetupShadow512 = 6105;

// Characters of the brightness box that a command reads.
constexpr int kSetupBrightnessReadLength = 32;

class SetupDialogModel {
public:
    // Initialises the controls (1024x768, 32 BPP, "24 bit", 512 x 512,
    // BackFace Cull, ReNormalize normals, Use P3 SEE opcodes), sets the
    // brightness of `target` to 0 and shows it in the brightness box.
    explicit SetupDialogModel(Settings& target);

    // Check state of a radio button or check box; false for other ids.
    bool isChecked(int id) const;
    const std::string& brightnessText() const { return brightnessText_; }

    // A click on control `id`: a radio button becomes the checked one of its
    // group, a check box toggles, then the control sends its command.
    void click(int id);

    // The user changed the brightness box to `text`; the box sends its command.
    void editBrightness(const std::string& text);

    // A command from control `id`: re-reads every control into the target
    // Settings; OK ends the dialog accepted, Cancel ends it not accepted.
    void command(int id);

    bool ended() const { return ended_; }
    bool accepted() const { return accepted_; }

private:
    void setChecked(int id, bool checked);
    void readBrightness();
    void showBrightness();

    Settings& target_;
    std::map<int, bool> checked_;  // every radio button and check box
    std::string brightnessText_;
    bool ended_ = false;
    bool accepted_ = false;
};
