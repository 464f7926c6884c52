// Setup dialog window: shows the start-up choices in a small window of its
// own before the presentation window exists and writes them into Settings.
#include "platform/setup_dialog.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <cstdio>
#include <string>

#include "app/setup_dialog_model.h"
#include "diag/misc.h"

namespace {

// Also named in the header's description of the dialog, so a change here belongs there too.
const char* const kCaption = "Quorvane - setup";

// Pixels per dialog unit. The built-in GUI font is wider than the dialog's
// 8-point face, so the horizontal unit is larger than the usual 1.5 px.
constexpr float kUnitX = 2.0f;
// At 13 px text height, an 8-unit label row is exactly one text line: 8 x 1.625 = 13.
constexpr float kUnitY = 1.625f;

// Dialog position on the screen and its client size, in dialog units.
constexpr int kDialogX = 20;
constexpr int kDialogY = 20;
// Client area in pixels: 202 x 2 = 404 wide and 213 x 1.625 = 346.125 high, cut to 346 when the
// window is created.
constexpr int kDialogWidth = 202;
constexpr int kDialogHeight = 213;

// Selects the drawing branch in drawControl. DefaultButton acts like Button and only adds an
// outline; GroupBox and Static never report a click to the model.
enum class Kind { Button, DefaultButton, GroupBox, Radio, Check, Static, Edit };

struct Control {
    // Passed to the model for clicks and state queries and to the GUI as the ID scope, so it has
    // to be unique within the table.
    int id;
    Kind kind;
    const char* text;
    int x, y, width, height;  // dialog units
};

// The dialog's controls in creation order, which is also the drawing order.
const Control kControls[] = {
    {kSetupCancel, Kind::Button, "Cancel", 5, 10, 50, 20},
    {kSetupOk, Kind::DefaultButton, "OK", 5, 40, 50, 20},
    {200, Kind::GroupBox, "Video mode", 70, 5, 60, 70},
    {kSetup320x240, Kind::Radio, "320x240", 80, 15, 45, 10},
    {kSetup640x480, Kind::Radio, "640x480", 80, 30, 45, 10},
    {kSetup800x600, Kind::Radio, "800x600", 80, 45, 45, 10},
    {kSetup1024x768, Kind::Radio, "1024x768", 80, 60, 45, 10},
    {201, Kind::GroupBox, "Bytes per pixel", 135, 5, 60, 49},
    {kSetup32Bpp, Kind::Radio, "32 BPP", 140, 20, 40, 10},
    {kSetup16Bpp, Kind::Radio, "16 BPP", 140, 35, 40, 10},
    {202, Kind::GroupBox, "Z_buffer", 135, 55, 60, 40},
    {kSetupZ16, Kind::Radio, "16 bit", 140, 65, 40, 10},
    {kSetupZ24, Kind::Radio, "24 bit", 140, 80, 40, 10},
    {203, Kind::Static, "MISC:", 5, 100, 25, 8},
    {kSetupShadow16Bit, Kind::Check, "16bit ShadowMapps", 5, 115, 95, 10},
    {kSetupRenormalize, Kind::Check, "ReNormalize normals", 5, 130, 90, 10},
    {kSetupBackFaceCull, Kind::Check, "BackFace Cull", 5, 145, 80, 10},
    {kSetupNoForceVideoMode, Kind::Check, "Do not force video mode", 5, 160, 90, 10},
    {kSetupUseSse, Kind::Check, "Use P3 SEE opcodes", 5, 175, 80, 10},
    {kSetupUseS3tc, Kind::Check, "Use S3TC (if avail)", 5, 190, 75, 10},
    {101, Kind::GroupBox, "Shadowmap Size", 104, 98, 90, 75},
    {kSetupShadow64, Kind::Radio, "64 x 64", 110, 110, 65, 10},
    {kSetupShadow128, Kind::Radio, "128 x 128", 110, 125, 65, 10},
    {kSetupShadow256, Kind::Radio, "256 x 256", 110, 140, 60, 10},
    {kSetupShadow512, Kind::Radio, "512 x 512", 110, 155, 65, 10},
    {205, Kind::Static, "Brightness [0 - 100]", 105, 180, 80, 10},
    {kSetupBrightness, Kind::Edit, "", 105, 195, 90, 12},
};

// Takes dialog units relative to the window's top left corner. Sizes go through the same scaling,
// so positions and extents stay consistent.
ImVec2 toPixels(float x, float y) { return ImVec2(x * kUnitX, y * kUnitY); }

// The brightness box accepts digits only and hands every edit to the model,
// taking the model's text back when it snapped back to the last valid value.
int brightnessCallback(ImGuiInputTextCallbackData* data) {
    // The GUI calls this once for a typed or pasted character before it enters the buffer;
    // returning 1 discards the character, 0 keeps it.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter)
        return (data->EventChar >= '0' && data->EventChar <= '9') ? 0 : 1;

    // What remains is the edit event, raised after the buffer has changed. UserData is the model
    // that drawControl hands to InputText.
    auto* model = static_cast<SetupDialogModel*>(data->UserData);
    model->editBrightness(std::string(data->Buf, data->BufTextLen));
    // While the box has the focus the GUI works on its own copy of the text, so a value the model
    // refused must be corrected here through DeleteChars and InsertChars. Changing only the model
    // would leave the refused text on the screen.
    if (model->brightnessText() != data->Buf) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, model->brightnessText().c_str());
    }
    return 0;
}

// A framed rectangle with its caption set into the top edge.
void drawGroupBox(const Control& control) {
    // Only draws into the window's list and submits no GUI item, so the box takes no clicks from
    // the radio buttons placed inside it.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Draw list coordinates are absolute, unlike the cursor positions used for the other controls,
    // so the window's origin has to be added.
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 topLeft = toPixels(control.x, control.y);
    const ImVec2 size = toPixels(control.width, control.height);
    const float captionMiddle = ImGui::GetFontSize() * 0.5f;

    // The top edge is lowered by half a text line so that it runs through the middle of the
    // caption. With 13 px text, the box at y = 5 starts at 8.125 px and its edge lies at 14.625
    // px.
    const ImVec2 frameMin(origin.x + topLeft.x, origin.y + topLeft.y + captionMiddle);
    const ImVec2 frameMax(origin.x + topLeft.x + size.x, origin.y + topLeft.y + size.y);
    draw->AddRect(frameMin, frameMax, ImGui::GetColorU32(ImGuiCol_Border));

    const ImVec2 captionSize = ImGui::CalcTextSize(control.text);
    const ImVec2 captionPos(frameMin.x + 6.0f, origin.y + topLeft.y);
    // Paints the background over the edge, 2 px wider than the caption on both sides, to open a
    // gap in the frame. It has to come after the frame and before the text.
    draw->AddRectFilled(ImVec2(captionPos.x - 2.0f, captionPos.y),
                        ImVec2(captionPos.x + captionSize.x + 2.0f, captionPos.y + captionSize.y),
                        ImGui::GetColorU32(ImGuiCol_WindowBg));
    draw->AddText(captionPos, ImGui::GetColorU32(ImGuiCol_Text), control.text);
}

// Draws one control from the model's state and reports a click back to the model. Nothing about
// the control is kept here between frames, so the next frame shows whatever the model made of the
// click.
void drawControl(const Control& control, SetupDialogModel& model) {
    const ImVec2 size = toPixels(control.width, control.height);
    ImGui::PushID(control.id);
    // Frames as tall as the control, so boxes and buttons fill their cell.
    const float padY = (size.y - ImGui::GetFontSize()) * 0.5f;
    // The padding makes up the difference between text and control height: a 20-unit button is
    // 32.5 px high, so 13 px text gets 9.75 px above and below. A control lower than its text gets
    // 0 instead of a negative padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, padY > 0.0f ? padY : 0.0f));
    // Each control is placed absolutely, so the GUI's automatic layout after the previous control
    // has no effect.
    ImGui::SetCursorPos(toPixels(control.x, control.y));

    switch (control.kind) {
    case Kind::GroupBox:
        drawGroupBox(control);
        break;
    case Kind::Button:
    case Kind::DefaultButton:
        // A click may end the dialog; the frame is still completed and the loop in runSetupDialog
        // notices afterwards.
        if (ImGui::Button(control.text, size)) model.click(control.id);
        if (control.kind == Kind::DefaultButton) {
            // The default button carries a dark outline.
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 1, min.y - 1),
                                                ImVec2(max.x + 1, max.y + 1),
                                                ImGui::GetColorU32(ImGuiCol_Text));
        }
        break;
    case Kind::Radio:
        // RadioButton only reports the click. Which button of the group is then on is the model's
        // decision.
        if (ImGui::RadioButton(control.text, model.isChecked(control.id))) model.click(control.id);
        break;
    case Kind::Check: {
        // The checkbox flips this local copy, which is thrown away; the model's state changes
        // through click alone.
        bool checked = model.isChecked(control.id);
        if (ImGui::Checkbox(control.text, &checked)) model.click(control.id);
        break;
    }
    case Kind::Static:
        ImGui::TextUnformatted(control.text);
        break;
    case Kind::Edit: {
        // The buffer size also limits the input: InputText accepts at most
        // kSetupBrightnessReadLength characters plus the terminator.
        char text[kSetupBrightnessReadLength + 1];
        std::snprintf(text, sizeof text, "%s", model.brightnessText().c_str());
        ImGui::SetNextItemWidth(size.x);
        // The ## prefix keeps the label invisible while still giving the box an ID.
        ImGui::InputText("##edit", text, sizeof text,
                         ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit,
                         brightnessCallback, &model);
        break;
    }
    }
    // Both pops balance the pushes above, so a case must leave the switch with break and not
    // return.
    ImGui::PopStyleVar();
    ImGui::PopID();
}

void drawDialog(SetupDialogModel& model) {
    const ImGuiIO& io = ImGui::GetIO();
    // The GUI window covers the whole client area in every frame, which makes its coordinates
    // those of the dialog.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##setup", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    for (const Control& control : kControls) drawControl(control, model);
    ImGui::End();
}

// Enter is OK and Escape is Cancel wherever the focus is; closing the window
// is Cancel. Everything else goes to the GUI.
void handleEvent(const SDL_Event& event, Uint32 windowId, SetupDialogModel& model) {
    // Events handled here return before the GUI sees them. Otherwise Enter or Escape could also
    // act on the control that has the focus.
    switch (event.type) {
    case SDL_QUIT:
        model.command(kSetupCancel);
        return;
    case SDL_WINDOWEVENT:
        // Close requests for other windows of the process are not taken as Cancel.
        if (event.window.windowID == windowId && event.window.event == SDL_WINDOWEVENT_CLOSE) {
            model.command(kSetupCancel);
            return;
        }
        break;
    case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER) {
            model.command(kSetupOk);
            return;
        }
        if (event.key.keysym.sym == SDLK_ESCAPE) {
            model.command(kSetupCancel);
            return;
        }
        break;
    default:
        break;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
}

void applyStyle() {
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    // No padding, rounding or border, so that the GUI window fills the SDL window without a
    // visible edge.
    style.WindowPadding = ImVec2(0, 0);
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 0.0f;
    style.FrameBorderSize = 1.0f;
    // This colour is used in three places that must match: the window, the gap behind group
    // captions and the clear colour in runSetupDialog.
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.83f, 0.82f, 0.78f, 1.0f);
    style.Colors[ImGuiCol_Border] = ImVec4(0.50f, 0.50f, 0.50f, 1.0f);
}

}  // namespace

// Runs its own event loop: events and clicks go to the model, the model is drawn again, and the
// loop ends once the model says it has ended. Each failure exit releases what was created before
// it.
bool runSetupDialog(Settings& target) {
    const ImVec2 position = toPixels(kDialogX, kDialogY);
    const ImVec2 size = toPixels(kDialogWidth, kDialogHeight);
    SDL_Window* window = SDL_CreateWindow(kCaption, static_cast<int>(position.x),
                                          static_cast<int>(position.y), static_cast<int>(size.x),
                                          static_cast<int>(size.y), SDL_WINDOW_OPENGL);
    if (!window) {
        logMessage("\n DEBUG: setup dialog: no window (%s) ", SDL_GetError());
        return false;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        logMessage("\n DEBUG: setup dialog: no GL context (%s) ", SDL_GetError());
        SDL_DestroyWindow(window);
        return false;
    }
    SDL_GL_MakeCurrent(window, context);

    ImGuiContext* gui = ImGui::CreateContext();
    // Without a file name the GUI neither reads nor writes its settings file.
    ImGui::GetIO().IniFilename = nullptr;
    applyStyle();
    ImGui_ImplSDL2_InitForOpenGL(window, context);
    ImGui_ImplOpenGL2_Init();

    // The model works on the caller's settings directly, so changes made before a Cancel are not
    // undone here.
    SetupDialogModel model(target);
    const Uint32 windowId = SDL_GetWindowID(window);
    while (!model.ended()) {
        // Sleep until something happens, but keep the caret blinking.
        SDL_Event event;
        // Waits at most 100 ms, so an idle dialog is still redrawn about ten times a second.
        bool pending = SDL_WaitEventTimeout(&event, 100) != 0;
        // Takes all waiting events before drawing once, so a burst of mouse moves costs one frame.
        // It stops as soon as the dialog has ended and leaves later events in the queue.
        while (pending && !model.ended()) {
            handleEvent(event, windowId, model);
            pending = SDL_PollEvent(&event) != 0;
        }
        if (model.ended()) break;

        // The two backends start their frame before the GUI does, since NewFrame uses the display
        // size and input they supply.
        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        drawDialog(model);
        ImGui::Render();

        int width = 0;
        int height = 0;
        // The drawable can have more pixels than the window has units on high-density screens, so
        // the viewport uses its size and not the window's.
        SDL_GL_GetDrawableSize(window, &width, &height);
        glViewport(0, 0, width, height);
        const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        glClearColor(background.x, background.y, background.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window);
    }

    // Torn down in reverse order: the backends need the GUI context, and the OpenGL one also needs
    // the GL context to delete its objects.
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(gui);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return model.accepted();
}
