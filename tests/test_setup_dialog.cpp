// Tests of the setup dialog model: initial choices, the controls each field
// comes from, the brightness box and how the dialog ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/setup_dialog_model.h"

namespace {

// Values no control produces, so a field the dialog fails to write shows up.
Settings scrambled() {
    Settings s;
    s.width = 1;
    s.height = 2;
    s.colorBits = 3;
    s.depthBits = 4;
    s.shadowMapSize = 5;
    // A bool has no value that a control can't produce, so the six flags hold the opposite of
    // dialogDefaults() instead: a skipped write shows wherever the default is expected.
    s.shadowMaps16Bit = true;
    s.useS3TC = true;
    s.backFaceCull = false;
    s.renormalizeNormals = false;
    s.useSSE = false;
    s.forceVideoMode = false;
    s.brightness = 0.75f;
    return s;
}

// What OK gives when nothing was touched.
Settings dialogDefaults() {
    // These mirror the buttons checked at the start: 103 gives 1024 x 768, 104 the 32 colour bits,
    // 107 the 32 depth bits and 6105 the shadow map size of 512. Change them together with the
    // list in StartsWithTheInitialChoicesChecked.
    Settings s;
    s.width = 1024;
    s.height = 768;
    s.colorBits = 32;
    s.depthBits = 32;
    s.shadowMapSize = 512;
    s.shadowMaps16Bit = false;
    s.useS3TC = false;
    s.backFaceCull = true;
    s.renormalizeNormals = true;
    s.useSSE = true;
    // Box 999 starts unchecked and yet this is true: the field is the inverse of its box, so
    // ticking 999 gives false.
    s.forceVideoMode = true;
    s.brightness = 0.0f;
    return s;
}

// Compares field by field, so a field added to Settings goes unchecked until it is added here and
// in the two helpers above. EXPECT rather than ASSERT lets one run report every field that
// differs; callers in loops add a SCOPED_TRACE, since failures point at these lines.
void expectSettingsEqual(const Settings& expected, const Settings& actual) {
    EXPECT_EQ(expected.width, actual.width);
    EXPECT_EQ(expected.height, actual.height);
    EXPECT_EQ(expected.colorBits, actual.colorBits);
    EXPECT_EQ(expected.depthBits, actual.depthBits);
    EXPECT_EQ(expected.shadowMapSize, actual.shadowMapSize);
    EXPECT_EQ(expected.shadowMaps16Bit, actual.shadowMaps16Bit);
    EXPECT_EQ(expected.useS3TC, actual.useS3TC);
    EXPECT_EQ(expected.backFaceCull, actual.backFaceCull);
    EXPECT_EQ(expected.renormalizeNormals, actual.renormalizeNormals);
    EXPECT_EQ(expected.useSSE, actual.useSSE);
    EXPECT_EQ(expected.forceVideoMode, actual.forceVideoMode);
    EXPECT_FLOAT_EQ(expected.brightness, actual.brightness);
}

const int kRadioIds[] = {100, 101, 102, 103, 104, 105, 106, 107, 6102, 6103, 6104, 6105};
const int kCheckIds[] = {1555, 111, 108, 999, 666, 1666};

TEST(SetupDialogModel, StartsWithTheInitialChoicesChecked) {
    Settings target = scrambled();
    SetupDialogModel dialog(target);

    // One radio button from each of the four groups, then the check boxes that start ticked. Ids
    // left out must be unchecked, so the loops test both states.
    const std::vector<int> initiallyChecked = {103, 104, 107, 6105, 108, 111, 666};
    for (int id : kRadioIds) {
        const bool expected = std::count(initiallyChecked.begin(), initiallyChecked.end(), id) > 0;
        EXPECT_EQ(expected, dialog.isChecked(id)) << "radio " << id;
    }
    for (int id : kCheckIds) {
        const bool expected = std::count(initiallyChecked.begin(), initiallyChecked.end(), id) > 0;
        EXPECT_EQ(expected, dialog.isChecked(id)) << "check box " << id;
    }
    EXPECT_EQ("0", dialog.brightnessText());
    // The target held 0.75 before the dialog was built, so construction alone must already write
    // the brightness, with no command sent.
    EXPECT_FLOAT_EQ(0.0f, target.brightness);
    EXPECT_FALSE(dialog.ended());
}

TEST(SetupDialogModel, OkWithoutChangesGivesTheDefaultChoices) {
    Settings target = scrambled();
    SetupDialogModel dialog(target);
    dialog.click(kSetupOk);

    EXPECT_TRUE(dialog.ended());
    EXPECT_TRUE(dialog.accepted());
    // All twelve fields started at values other than the defaults, so equality here means that
    // each one was written.
    expectSettingsEqual(dialogDefaults(), target);
}

TEST(SetupDialogModel, CancelEndsNotAcceptedAndOtherCommandsKeepItOpen) {
    Settings target;
    SetupDialogModel cancelled(target);
    cancelled.click(kSetupCancel);
    EXPECT_TRUE(cancelled.ended());
    EXPECT_FALSE(cancelled.accepted());

    SetupDialogModel open(target);
    // The list mixes ids of real controls (100, 999, 6105) with ids that are in neither control
    // table; none of them may end the dialog.
    for (int id : {0, 100, 116, 200, 203, 999, 6105, 3}) {
        open.command(id);
        EXPECT_FALSE(open.ended()) << "command " << id;
    }
    open.command(kSetupOk);
    EXPECT_TRUE(open.accepted());
    // The model still takes commands after it has ended, and the later one decides: Cancel after
    // OK turns accepted() back to false.
    open.command(kSetupCancel);
    EXPECT_FALSE(open.accepted());
}

// Each control, clicked once from the initial state, changes its own field
// and nothing else.
TEST(SetupDialogModel, EachControlSetsItsField) {
    struct Case {
        int id;
        // Edits a copy of the defaults into the expected result. It is empty for 103, 104, 107 and
        // 6105, which are checked from the start, so clicking them must change nothing.
        std::function<void(Settings&)> change;
    };
    const Case cases[] = {
        {100, [](Settings& s) { s.width = 320; s.height = 240; }},
        {101, [](Settings& s) { s.width = 640; s.height = 480; }},
        {102, [](Settings& s) { s.width = 800; s.height = 600; }},
        {103, [](Settings&) {}},
        {104, [](Settings&) {}},
        {105, [](Settings& s) { s.colorBits = 16; }},
        {106, [](Settings& s) { s.depthBits = 16; }},
        {107, [](Settings&) {}},
        {6102, [](Settings& s) { s.shadowMapSize = 64; }},
        {6103, [](Settings& s) { s.shadowMapSize = 128; }},
        {6104, [](Settings& s) { s.shadowMapSize = 256; }},
        {6105, [](Settings&) {}},
        {1555, [](Settings& s) { s.shadowMaps16Bit = true; }},
        {111, [](Settings& s) { s.renormalizeNormals = false; }},
        {108, [](Settings& s) { s.backFaceCull = false; }},
        {999, [](Settings& s) { s.forceVideoMode = false; }},
        {666, [](Settings& s) { s.useSSE = false; }},
        {1666, [](Settings& s) { s.useS3TC = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.id));
        // A fresh target and dialog for each case keep clicks from adding up. The click must reach
        // the target by itself, as OK is not sent.
        Settings target = scrambled();
        SetupDialogModel dialog(target);
        dialog.click(c.id);
        EXPECT_FALSE(dialog.ended());

        Settings expected = dialogDefaults();
        c.change(expected);
        expectSettingsEqual(expected, target);
    }
}

TEST(SetupDialogModel, RadioButtonsAreExclusiveWithinTheirGroup) {
    const std::vector<std::vector<int>> groups = {
        {100, 101, 102, 103}, {104, 105}, {106, 107}, {6102, 6103, 6104, 6105}};
    // One dialog serves all the groups, so the check after the loops can tell whether clicks in a
    // later group disturbed an earlier one.
    Settings target;
    SetupDialogModel dialog(target);
    for (const std::vector<int>& group : groups) {
        for (int clicked : group) {
            dialog.click(clicked);
            for (int member : group)
                EXPECT_EQ(member == clicked, dialog.isChecked(member))
                    << "clicked " << clicked << ", member " << member;
        }
    }
    // The last button of every group stays checked: groups do not interfere.
    for (int id : {103, 105, 107, 6105}) EXPECT_TRUE(dialog.isChecked(id)) << id;
    // The resolution group was left on 103; the target must follow the newest click, with nothing
    // left of 1024 x 768.
    dialog.click(101);
    EXPECT_EQ(640, target.width);
    EXPECT_EQ(480, target.height);
}

TEST(SetupDialogModel, CheckBoxesToggle) {
    Settings target;
    SetupDialogModel dialog(target);
    for (int id : kCheckIds) {
        const bool before = dialog.isChecked(id);
        dialog.click(id);
        EXPECT_NE(before, dialog.isChecked(id)) << id;
        dialog.click(id);
        EXPECT_EQ(before, dialog.isChecked(id)) << id;
    }
    // Every box was clicked twice, so the fields must be back at the defaults too, not just the
    // check marks.
    expectSettingsEqual(dialogDefaults(), target);
}

// Any command re-reads every control, so a field changed behind the dialog's
// back is put back by the next command, whichever control sent it.
TEST(SetupDialogModel, EveryCommandRereadsAllControls) {
    // Cancel is in the list because it also writes the controls into the target: it does not bring
    // back the earlier settings.
    for (int id : {116, 200, 0, kSetupCancel}) {
        SCOPED_TRACE("command " + std::to_string(id));
        Settings target;
        SetupDialogModel dialog(target);
        // Moves one control off its initial state, so the expected 16 colour bits show that the
        // current choices are read, not a fixed set of defaults.
        dialog.click(105);
        target = scrambled();
        // Matches the untouched box, which shows 0, so this test does not say whether a command
        // rewrites the brightness.
        target.brightness = 0.0f;
        dialog.command(id);
        Settings expected = dialogDefaults();
        expected.colorBits = 16;
        expectSettingsEqual(expected, target);
    }
}

TEST(SetupDialogModel, BrightnessBoxTakesPercentagesAndSnapsBackOtherwise) {
    struct Case {
        const char* previous;  // a valid value typed first
        const char* typed;
        const char* shown;     // box text afterwards
        float brightness;
    };
    // 32 zeros followed by 50: the part that is read is all zeros, so the value is 0. Reading the
    // whole text would give octal 050, which is 40, and a brightness of 0.4. The string must
    // outlive the table, which keeps only its c_str().
    const std::string longText = std::string(32, '0') + "50";  // only 32 characters are read
    // Rejected input puts back the percentage stored before: 150 after 50 shows 50 again. Accepted
    // input stays exactly as typed, so "42abc" remains in the box while the brightness becomes
    // 0.42.
    const Case cases[] = {
        {"20", "50", "50", 0.5f},
        {"20", "0", "0", 0.0f},
        {"20", "100", "100", 1.0f},
        {"50", "150", "50", 0.5f},
        {"50", "101", "50", 0.5f},
        {"50", "", "50", 0.5f},
        {"37", "abc", "37", 0.37f},
        {"37", "-1", "37", 0.37f},
        {"37", " 7", " 7", 0.07f},     // leading blanks are skipped
        {"37", "42abc", "42abc", 0.42f},
        {"37", "010", "010", 0.08f},   // "%i" reads a leading 0 as octal
        {"37", "0x20", "0x20", 0.32f}, // and 0x as hexadecimal
        {"37", "08", "08", 0.0f},      // octal stops at the 8
        {"37", longText.c_str(), longText.c_str(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\" after " + c.previous);
        Settings target;
        SetupDialogModel dialog(target);
        dialog.editBrightness(c.previous);
        dialog.editBrightness(c.typed);
        EXPECT_EQ(c.shown, dialog.brightnessText());
        EXPECT_FLOAT_EQ(c.brightness, target.brightness);
        EXPECT_FALSE(dialog.ended());
    }
}

// The box shows the stored brightness as a whole percentage: every valid
// percentage must come back as itself, not one below it.
TEST(SetupDialogModel, EveryPercentageSnapsBackUnchanged) {
    for (int percent = 0; percent <= 100; ++percent) {
        Settings target;
        SetupDialogModel dialog(target);
        dialog.editBrightness(std::to_string(percent));
        // 1000 is out of range, which forces the box to rebuild its text from the stored float.
        // That float is inexact: 0.29 is held as about 0.28999999, and cutting off the product
        // with 100 instead of rounding it could show 28.
        dialog.editBrightness("1000");
        EXPECT_EQ(std::to_string(percent), dialog.brightnessText());
    }
}

}  // namespace
