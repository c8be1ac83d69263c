/*
 * Turns Gui:: calls into draw commands and hit tests in a per-world Dear ImGui context. A call
 * reaches its world's state through Cur and GuiOf, which open the frame when needed and make the
 * right context current. Begin feeds queued input to ImGui, opens one full-screen window and
 * splits its draw list into layers; controls then shift their rectangles by the innermost group or
 * scroll view and draw on the layer of the current depth. DrawRetained adds the canvases on their
 * own layers, and End merges the layers and renders. Frame settings such as skin, tint and depth
 * are reset in Begin, while queued input, focus and scroll positions carry over.
 */
#include "engine/gui/gui.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "engine/gui/markup.h"
#include "engine/log.h"
#include "engine/world.h"

namespace vantor {

namespace {

// Immediate-GUI depths and retained-canvas sorting orders share one axis: each value from
// -kDepthRange to kDepthRange has its own pair of layers, the canvases of that order first and the
// immediate GUI at that depth over them; values beyond share the outermost pair.
constexpr int kDepthRange = 128;
// 257 depths times 2 layers gives 514 channels. Depth 0 maps to 256 for canvases and 257 for the
// immediate GUI; an order of 200 is clamped to 128 and lands on 512, under immediate channel 513.
constexpr int kChannels = (kDepthRange * 2 + 1) * 2;
int RetainedChannel(int order) { return (std::clamp(order, -kDepthRange, kDepthRange) + kDepthRange) * 2; }
int ImmediateChannel(int depth) { return RetainedChannel(depth) + 1; }
constexpr size_t kMaxQueuedEvents = 4096;
constexpr size_t kMaxFieldBytes = 16384;

// Multiplies by the tint first, then clamps and rounds to a byte, so 0.5 becomes 128 and a product
// above 1 becomes 255.
ImU32 ToU32(const Color& c, const Color& tint) {
    auto ch = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(ch(c.r * tint.r), ch(c.g * tint.g), ch(c.b * tint.b), ch(c.a * tint.a));
}
ImVec4 ToVec4(const Color& c, const Color& tint) {
    return ImVec4(c.r * tint.r, c.g * tint.g, c.b * tint.b, c.a * tint.a);
}

// Fonts looked for in order; the first that exists is used, else ImGui's built-in one.
std::string FindFont(const std::string& assetsDir) {
    namespace fs = std::filesystem;
    const std::string candidates[] = {
        assetsDir + "/gui/fonts/default.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    };
    // The error_code overload keeps an unreadable path from throwing; such a path counts as absent
    // and the next one is tried. An empty result sends Begin to the built-in font.
    for (const auto& c : candidates) {
        std::error_code ec;
        if (!c.empty() && fs::exists(c, ec)) return c;
    }
    return {};
}

}  // namespace

struct GuiState::Impl {
    std::shared_ptr<GuiSkin> defaultSkin = std::make_shared<GuiSkin>(GuiSkin::Default());
    // Null means defaultSkin is active; activeSkin makes that choice, so other code should not
    // read this field directly.
    std::shared_ptr<GuiSkin> skin;
    Color color = Color::White();
    int depth = 0;
    bool enabled = true;
    GuiEvent event;
    // Events not yet given to ImGui. What Begin leaves here waits for a later frame, in its
    // original order.
    std::deque<InputEvent> queue;
    // Begin can run again for the same input frame, when a Gui:: call comes after End; this number
    // keeps the events from being queued twice.
    uint64_t lastFedInputFrame = 0;
    // Held until the next button, toggle or text field takes it; labels, boxes and textures leave
    // it alone.
    std::string nextName;
    std::string pendingFocus;
    bool focusRequested = false;
    // focused is the result of the last ended frame; focusedNow is filled as this frame's controls
    // are drawn and replaces it in End.
    std::string focused, focusedNow;
    // An open group or scroll view. The offset is in absolute pixels with the parents already
    // included, so only the innermost entry is needed to place a control. The scroll flag decides
    // whether closing it means EndChild or PopClipRect.
    struct Frame {
        Vec2 offset{0, 0};
        bool scroll = false;
        std::string id;
    };
    std::vector<Frame> frames;
    // By control id, the scroll position last handed to the caller. BeginScrollView compares
    // against it to tell a position set by the caller from one merely passed back.
    std::unordered_map<std::string, Vec2> scrollReturned;
    ImDrawListSplitter splitter;
    // The full-screen window's list, the only one the splitter has divided. It is set anew in each
    // Begin.
    ImDrawList* topList = nullptr;
    int controlCounter = 0;
    // Pixel size the loaded font was baked at; TextField divides by it to get a window font scale.
    float baseFontSize = 13;
    bool fontsReady = false;

    Vec2 offset() const { return frames.empty() ? Vec2{0, 0} : frames.back().offset; }
    Rect Abs(const Rect& r) const {
        Vec2 o = offset();
        return {r.x + o.x, r.y + o.y, r.width, r.height};
    }
    GuiSkin& activeSkin() { return skin ? *skin : *defaultSkin; }
    float FontSize(const GuiStyle& s) {
        int size = s.fontSize > 0 ? s.fontSize : activeSkin().fontSize;
        return float(std::clamp(size, 1, 256));
    }
    // The draw list of the window being filled, on the layer of the current depth.
    ImDrawList* List() {
        // Inside a scroll view the current window is a child with a draw list of its own, which
        // has no channels, so depth has no effect there. Call this before each drawing step, since
        // the depth may have changed in between.
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (dl == topList) splitter.SetCurrentChannel(dl, ImmediateChannel(depth));
        return dl;
    }
    std::string TakeName() {
        std::string n = std::move(nextName);
        // A moved-from string has unspecified content, so it is cleared to make sure the name
        // serves one control only.
        nextName.clear();
        return n;
    }
    std::string ControlId(const std::string& name, const char* kind) {
        // The counter advances for named controls too, so giving a control a name does not shift
        // the automatic ids after it. The third control of a frame, if an unnamed button, is
        // "##b2"; such ids hold between frames only while the order of calls stays the same. A
        // named control keeps its id wherever it is called, so names should be unique within a
        // window.
        int n = controlCounter++;
        if (!name.empty()) return "##n:" + name;
        return std::string("##") + kind + std::to_string(n);
    }
    // Matches once and then drops the request. Without a match the request stays, over later
    // frames too, until a control of that name is drawn.
    bool TakeFocusRequest(const std::string& name) {
        if (!focusRequested || name.empty() || name != pendingFocus) return false;
        focusRequested = false;
        pendingFocus.clear();
        return true;
    }
};

// ---- text layout ----

namespace {

// A stretch of text on one line that shares colour, size and weight. width is the measured width
// of text and must be updated whenever text changes, because the line's width is the sum of these.
struct Piece {
    std::string text;
    Color color;
    float size;
    bool bold;
    float width;
};
struct Line {
    std::vector<Piece> pieces;
    float width = 0, height = 0;
};

// Splits text into lines at newlines and, when wrapWidth is above 0, at spaces. The result has at
// least one line, even for empty text, and each line has a height above zero as long as fontSize
// is.
std::vector<Line> LayoutLines(std::string_view text, const GuiStyle& st, float fontSize, float wrapWidth) {
    ImFont* font = ImGui::GetFont();
    std::vector<TextRun> runs;
    if (st.richText) runs = ParseMarkup(text, st.textColor);
    else runs.push_back(TextRun{std::string(text), st.textColor});
    std::vector<Line> lines(1);
    auto measure = [&](const std::string& s, float size) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
    };
    // Appends a word, with its trailing space if it has one, to the last line, or starts a new
    // line if it does not fit.
    auto place = [&](std::string word, const TextRun& r, float size) {
        float w = measure(word, size);
        Line* line = &lines.back();
        // With a wrap width of 100 and a line of 80, a word of 30 moves to the next line. The test
        // for a non-empty line lets a word wider than the wrap width stand alone and overflow,
        // instead of leaving an empty line before it.
        if (wrapWidth > 0 && line->width > 0 && line->width + w > wrapWidth) {
            // A space ending the previous line is not shown.
            if (!line->pieces.empty() && !line->pieces.back().text.empty() && line->pieces.back().text.back() == ' ') {
                auto& last = line->pieces.back();
                last.text.pop_back();
                line->width -= last.width;
                last.width = measure(last.text, last.size);
                line->width += last.width;
            }
            lines.emplace_back();
            // Growing the vector may move its elements, so the pointer has to be fetched again.
            line = &lines.back();
        }
        line->height = std::max(line->height, size);
        // Neighbours of the same look are joined into one piece, which keeps the number of AddText
        // calls low. The joined text is measured again and its old width is swapped for the new
        // one in the line's sum.
        if (!line->pieces.empty() && line->pieces.back().color == r.color && line->pieces.back().size == size &&
            line->pieces.back().bold == r.bold) {
            auto& last = line->pieces.back();
            last.text += word;
            line->width -= last.width;
            last.width = measure(last.text, size);
            line->width += last.width;
        } else {
            line->pieces.push_back(Piece{word, r.color, size, r.bold, w});
            line->width += w;
        }
    };
    for (const auto& r : runs) {
        float size = r.size > 0 ? float(r.size) : fontSize;
        std::string word;
        // Going byte by byte is fine for UTF-8, because a space or newline byte never occurs
        // inside a multi-byte character.
        for (char c : r.text) {
            if (c == '\n') {
                if (!word.empty()) place(std::move(word), r, size);
                word.clear();
                // Gives a blank line the height of the run it stands in: "a\n\nb" at size 20 makes
                // three lines of 20.
                lines.back().height = std::max(lines.back().height, size);
                lines.emplace_back();
                continue;
            }
            word += c;
            // Without wrapping, spaces stay in the word, so a run is placed as one piece per line.
            if (c == ' ' && wrapWidth > 0) {
                place(std::move(word), r, size);
                word.clear();
            }
        }
        // The end of a run also ends the word, so a wrap can fall where the markup changes in
        // mid-word.
        if (!word.empty()) place(std::move(word), r, size);
    }
    // Reached by empty text and by the line after a final newline; both still take up one line of
    // the base size.
    for (auto& l : lines)
        if (l.height == 0) l.height = fontSize;
    return lines;
}

}  // namespace

void DrawStyledText(ImDrawList& list, const Rect& a, std::string_view text, const GuiStyle& st, float fontSize,
                    const Color& tint) {
    ImDrawList* dl = &list;
    if (text.empty()) return;
    float pad = st.padding;
    // When the padding uses up the whole width this becomes 0, which LayoutLines takes as no
    // wrapping.
    float wrap = st.wordWrap ? std::max(0.0f, a.width - 2 * pad) : 0.0f;
    auto lines = LayoutLines(text, st, fontSize, wrap);
    float total = 0;
    for (const auto& l : lines) total += l.height;
    // The alignment is read as row * 3 + column: 5 gives column 2 (right) and row 1 (middle). The
    // order of the TextAnchor values must keep to this.
    int col = int(st.alignment) % 3, row = int(st.alignment) / 3;
    // A middle row with height 100 and 40 of text starts 30 below the top. Text taller than the
    // rectangle starts above it, as nothing is clipped here.
    float y = row == 0 ? a.y + pad : row == 1 ? a.y + (a.height - total) * 0.5f : a.yMax() - pad - total;
    ImFont* font = ImGui::GetFont();
    for (const auto& l : lines) {
        float x = col == 0 ? a.x + pad : col == 1 ? a.x + (a.width - l.width) * 0.5f : a.xMax() - pad - l.width;
        for (const auto& p : l.pieces) {
            ImU32 c = ToU32(p.color, tint);
            // Pieces of different size share the bottom edge of the line: a piece of size 20 in a
            // line of 30 is drawn 10 lower.
            float py = y + (l.height - p.size);
            dl->AddText(font, p.size, ImVec2(std::floor(x), std::floor(py)), c, p.text.data(), p.text.data() + p.text.size());
            // Bold is the same text drawn again one pixel to the right; the measured width does
            // not count that pixel.
            if (p.bold)
                dl->AddText(font, p.size, ImVec2(std::floor(x) + 1, std::floor(py)), c, p.text.data(),
                            p.text.data() + p.text.size());
            x += p.width;
        }
        y += l.height;
    }
}

namespace {

void DrawText(ImDrawList* dl, const Rect& a, std::string_view text, const GuiStyle& st, float fontSize, const Color& tint) {
    DrawStyledText(*dl, a, text, st, fontSize, tint);
}

// Zero alpha in the style means no fill or no border. The test looks at the style's own colour,
// before the tint.
void DrawBackground(ImDrawList* dl, const Rect& a, const Color& bg, const Color& border, const Color& tint) {
    if (bg.a > 0) dl->AddRectFilled(ImVec2(a.x, a.y), ImVec2(a.xMax(), a.yMax()), ToU32(bg, tint));
    if (border.a > 0) dl->AddRect(ImVec2(a.x, a.y), ImVec2(a.xMax(), a.yMax()), ToU32(border, tint));
}

// A style colour with zero alpha counts as not set: a held control falls back from active to hover
// and then to background.
const Color& StateColor(const GuiStyle& st, bool hovered, bool held) {
    if (held && st.active.a > 0) return st.active;
    if ((hovered || held) && st.hover.a > 0) return st.hover;
    return st.background;
}

}  // namespace

// ---- state ----

GuiState::GuiState() : impl_(std::make_unique<Impl>()) {
    // ImGui's current context is global, so the caller's is saved here and put back at the end;
    // creating one world's GUI must not redirect another's calls.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // A null name turns off ImGui's settings file, so worlds neither share nor write window state
    // on disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    const std::pair<int, KeyCode> keys[] = {
        {ImGuiKey_Tab, KeyCode::Tab},          {ImGuiKey_LeftArrow, KeyCode::LeftArrow},
        {ImGuiKey_RightArrow, KeyCode::RightArrow}, {ImGuiKey_UpArrow, KeyCode::UpArrow},
        {ImGuiKey_DownArrow, KeyCode::DownArrow}, {ImGuiKey_PageUp, KeyCode::PageUp},
        {ImGuiKey_PageDown, KeyCode::PageDown}, {ImGuiKey_Home, KeyCode::Home},
        {ImGuiKey_End, KeyCode::End},          {ImGuiKey_Insert, KeyCode::Insert},
        {ImGuiKey_Delete, KeyCode::Delete},    {ImGuiKey_Backspace, KeyCode::Backspace},
        {ImGuiKey_Space, KeyCode::Space},      {ImGuiKey_Enter, KeyCode::Return},
        {ImGuiKey_Escape, KeyCode::Escape},    {ImGuiKey_KeyPadEnter, KeyCode::KeypadEnter},
        {ImGuiKey_A, KeyCode::A},              {ImGuiKey_C, KeyCode::C},
        {ImGuiKey_V, KeyCode::V},              {ImGuiKey_X, KeyCode::X},
        {ImGuiKey_Y, KeyCode::Y},              {ImGuiKey_Z, KeyCode::Z},
    };
    // ImGui looks these keys up in KeysDown by the mapped index, and Begin fills KeysDown by
    // KeyCode value; both sides must use the same numbering.
    for (auto [imKey, key] : keys) io.KeyMap[imKey] = int(key);
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0;
    style.ChildBorderSize = 0;
    style.FrameRounding = 0;
    style.WindowRounding = 0;
    style.ScrollbarSize = 12;
    ImGui::SetCurrentContext(previous);
}

GuiState::~GuiState() {
    if (ctx_) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        // If this context was the current one, restoring it after its destruction would leave a
        // dangling pointer, so null is restored instead.
        if (previous == ctx_) previous = nullptr;
        ImGui::SetCurrentContext(ctx_);
        // An open frame is ended while its context still exists, since End closes groups and the
        // window through ImGui.
        if (open_) End();
        ImGui::DestroyContext(ctx_);
        ImGui::SetCurrentContext(previous);
    }
}

void GuiState::MakeCurrent() const { ImGui::SetCurrentContext(ctx_); }

ImDrawData* GuiState::drawData() const {
    // Leaves this world's context current on return; the previous one is not restored.
    MakeCurrent();
    ImDrawData* d = ImGui::GetDrawData();
    return d && d->Valid ? d : nullptr;
}

ImDrawList* GuiState::backgroundDrawList() const {
    MakeCurrent();
    return ImGui::GetBackgroundDrawList();
}

// The order matters: fonts, display size and input must be in place before NewFrame, and the draw
// list can be split only once the window is open.
void GuiState::Begin(World& world) {
    if (open_) End();
    MakeCurrent();
    Impl& m = *impl_;
    ImGuiIO& io = ImGui::GetIO();
    // Fonts are loaded on the first frame and not in the constructor, because the assets directory
    // comes from the world.
    if (!m.fontsReady) {
        std::string font = FindFont(world.assetsDir());
        ImFontConfig cfg;
        cfg.OversampleH = 2;
        // Latin-1 and the common punctuation (dashes, quotes, ellipsis) of the game's own texts.
        static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
        // A file that exists but cannot be loaded gives null and also leads to the built-in font.
        // The range table is static because ImGui keeps a pointer to it and not a copy.
        if (!font.empty() && io.Fonts->AddFontFromFileTTF(font.c_str(), 32.0f, &cfg, kRanges)) {
            m.baseFontSize = 32.0f;
        } else {
            io.Fonts->AddFontDefault();
            m.baseFontSize = 13.0f;
        }
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Called to build the font atlas, which NewFrame needs even when nothing is rendered; the
        // returned pixels are not used here.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        m.fontsReady = true;
    }
    const auto& screen = world.Statics<ScreenState>();
    io.DisplaySize = ImVec2(float(std::max(1, screen.width)), float(std::max(1, screen.height)));
    float fbScale = screen.framebufferScale > 0 ? screen.framebufferScale : 1.0f;
    io.DisplayFramebufferScale = ImVec2(fbScale, fbScale);
    // ImGui requires a positive time step, so a world whose clock stands still still advances by 1
    // ms.
    io.DeltaTime = std::max(world.clock().unscaledDeltaTime(), 1.0f / 1000.0f);

    // Input reaches ImGui in order, at most one pointer-button change and one key press per
    // frame, so a press and release in the same frame still count as a click.
    InputState& in = Input::Of(world);
    // The queue is bounded: past 4096 waiting events the oldest are dropped.
    if (in.frame() != m.lastFedInputFrame) {
        m.lastFedInputFrame = in.frame();
        for (const auto& e : in.events()) m.queue.push_back(e);
        while (m.queue.size() > kMaxQueuedEvents) m.queue.pop_front();
    }
    m.event = {};
    bool buttonChanged = false;
    KeyCode keyDownNow = KeyCode::None;
    bool locked = in.pointerLocked();
    // An event that sets stop stays at the front for the next frame, and everything behind it
    // waits too, which keeps the order. For move, down, move, up, wheel, this frame takes the
    // first three and the next one takes up and wheel.
    while (!m.queue.empty()) {
        const InputEvent& e = m.queue.front();
        bool stop = false;
        switch (e.type) {
        case InputEvent::Type::PointerMove:
            io.MousePos = ImVec2(e.position.x, e.position.y);
            break;
        case InputEvent::Type::PointerDown:
        case InputEvent::Type::PointerUp:
            // Button numbers outside 0 to 4 have no slot in MouseDown and are discarded, unless a
            // button change was already taken, in which case they wait like any other button
            // event.
            if (buttonChanged || e.button < 0 || e.button >= 5) {
                stop = buttonChanged;
                break;
            }
            // The position comes from the event itself, so the click is tested where it happened
            // even if no move preceded it.
            io.MousePos = ImVec2(e.position.x, e.position.y);
            io.MouseDown[e.button] = e.type == InputEvent::Type::PointerDown;
            buttonChanged = true;
            if (m.event.type == GuiEvent::Type::None) {
                m.event.type = e.type == InputEvent::Type::PointerDown ? GuiEvent::Type::MouseDown : GuiEvent::Type::MouseUp;
                m.event.button = e.button;
                m.event.mousePosition = e.position;
            }
            break;
        case InputEvent::Type::KeyDown:
            if (keyDownNow != KeyCode::None) {
                stop = true;
                break;
            }
            keyDownNow = e.key;
            // KeysDown has 512 entries. A key beyond them is still reported through CurrentEvent.
            if (size_t(e.key) < 512) io.KeysDown[size_t(e.key)] = true;
            // A key press replaces a button event or key release recorded earlier in this frame;
            // for the other kinds the first one wins.
            m.event = {};
            m.event.type = GuiEvent::Type::KeyDown;
            m.event.keyCode = e.key;
            break;
        case InputEvent::Type::KeyUp:
            if (e.key == keyDownNow) {
                stop = true;  // the key stays down for one frame
                break;
            }
            if (size_t(e.key) < 512) io.KeysDown[size_t(e.key)] = false;
            if (m.event.type == GuiEvent::Type::None) {
                m.event.type = GuiEvent::Type::KeyUp;
                m.event.keyCode = e.key;
            }
            break;
        case InputEvent::Type::Text:
            io.AddInputCharactersUTF8(e.text.c_str());
            break;
        case InputEvent::Type::Wheel:
            // Added up, since several wheel events may arrive in one frame; ImGui clears the sum
            // when the frame ends.
            io.MouseWheel += e.delta.y;
            io.MouseWheelH += e.delta.x;
            break;
        }
        if (stop) break;
        m.queue.pop_front();
    }
    auto down = [&](KeyCode k) { return io.KeysDown[size_t(k)]; };
    // Modifiers are read from the keys as the loop left them, so they match the delayed events and
    // not the newest input.
    io.KeyShift = down(KeyCode::LeftShift) || down(KeyCode::RightShift);
    io.KeyCtrl = down(KeyCode::LeftControl) || down(KeyCode::RightControl);
    io.KeyAlt = down(KeyCode::LeftAlt) || down(KeyCode::RightAlt);
    m.event.shift = io.KeyShift;
    m.event.control = io.KeyCtrl;
    m.event.alt = io.KeyAlt;
    // Key events take the latest pointer position. This has to run before a locked pointer
    // overwrites it below.
    if (m.event.type == GuiEvent::Type::KeyDown || m.event.type == GuiEvent::Type::KeyUp)
        m.event.mousePosition = Vec2(io.MousePos.x, io.MousePos.y);
    // ImGui treats this position as no mouse at all, so no control is hovered while the pointer is
    // locked.
    if (locked) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);

    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##vantor_gui", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    ImGui::SetWindowFontScale(1.0f);
    m.topList = ImGui::GetWindowDrawList();
    m.splitter.Split(m.topList, kChannels);
    m.splitter.SetCurrentChannel(m.topList, ImmediateChannel(0));
    // From here on, settings go back to their defaults for each frame. A pending focus request is
    // left alone, so it can wait for its control.
    m.skin.reset();
    m.color = Color::White();
    m.depth = 0;
    m.enabled = true;
    m.controlCounter = 0;
    m.focusedNow.clear();
    m.frames.clear();
    m.nextName.clear();
    open_ = true;
    frame_ = world.clock().frameCount();
}

void GuiState::CloseFrames() {
    Impl& m = *impl_;
    // Closes what callers left open, innermost first, because ImGui's window and clip stacks must
    // be unwound in reverse order.
    while (!m.frames.empty()) {
        if (m.frames.back().scroll) ImGui::EndChild();
        else ImGui::PopClipRect();
        m.frames.pop_back();
    }
}

void GuiState::DrawRetained(World& world) {
    if (!open_) return;
    MakeCurrent();
    // Canvases must not inherit a group's clip rectangle or land in a scroll view's child window,
    // so open frames are closed first.
    CloseFrames();
    Impl& m = *impl_;
    ImDrawList* top = m.topList;
    if (!top) return;
    // The callback runs before each canvas and selects its layer, so canvases may come in any
    // order and still stack by sorting order.
    DrawRetainedUi(world, *top, [&](int order) { m.splitter.SetCurrentChannel(top, RetainedChannel(order)); });
    m.splitter.SetCurrentChannel(top, ImmediateChannel(m.depth));
}

void GuiState::End() {
    if (!open_) return;
    MakeCurrent();
    Impl& m = *impl_;
    CloseFrames();
    // Joins the channels in ascending order into one list, lowest depth first. It must come after
    // the child windows are closed and before Render collects the lists.
    m.splitter.Merge(m.topList);
    ImGui::End();
    ImGui::Render();
    m.focused = m.focusedNow;
    open_ = false;
}

GuiState& GuiOf(World& world) {
    GuiState& g = world.Statics<GuiState>();
    // A frame still open from an earlier world frame is ended and replaced by Begin. In both
    // branches this world's context is current afterwards.
    if (!g.frameOpen() || g.frame() != world.clock().frameCount()) g.Begin(world);
    else g.MakeCurrent();
    return g;
}

void GuiSystem::Gui() { GuiOf(world_); }

void GuiSystem::AfterGui() {
    GuiState& g = GuiOf(world_);
    g.DrawRetained(world_);
    g.End();
}

// ---- Gui:: ----

namespace {

// Null when the thread of control has no current world; the Gui:: functions then do nothing or
// return their input or a neutral value. Otherwise the call may open the frame as a side effect.
GuiState::Impl* Cur() {
    World* w = World::Current();
    if (!w) return nullptr;
    return &GuiOf(*w).impl();
}

}  // namespace

namespace Gui {

void Label(const Rect& r, std::string_view text) {
    if (auto* m = Cur()) Label(r, text, m->activeSkin().label);
}

void Label(const Rect& r, std::string_view text, const GuiStyle& style) {
    auto* m = Cur();
    if (!m) return;
    Rect a = m->Abs(r);
    DrawText(m->List(), a, text, style, m->FontSize(style), m->color);
}

void Box(const Rect& r, std::string_view text) {
    if (auto* m = Cur()) Box(r, text, m->activeSkin().box);
}

void Box(const Rect& r, std::string_view text, const GuiStyle& style) {
    auto* m = Cur();
    if (!m) return;
    Rect a = m->Abs(r);
    ImDrawList* dl = m->List();
    DrawBackground(dl, a, style.background, style.border, m->color);
    DrawText(dl, a, text, style, m->FontSize(style), m->color);
}

namespace {
// The hit-tested part of a button; draws nothing.
bool ButtonBehaviour(GuiState::Impl& m, const Rect& a, const std::string& name, bool& hovered, bool& held) {
    // The id is taken before the size check, so an empty rectangle still uses up its number and
    // later automatic ids do not move.
    std::string id = m.ControlId(name, "b");
    hovered = held = false;
    if (a.width <= 0 || a.height <= 0) return false;
    m.List();
    ImGui::SetCursorScreenPos(ImVec2(a.x, a.y));
    // The focus call applies to the next item, so it has to come directly before the button.
    if (m.TakeFocusRequest(name)) ImGui::SetKeyboardFocusHere();
    bool pressed = ImGui::InvisibleButton(id.c_str(), ImVec2(a.width, a.height));
    hovered = ImGui::IsItemHovered();
    held = ImGui::IsItemActive();
    if (!name.empty() && ImGui::IsItemFocused()) m.focusedNow = name;
    // A disabled button still reports hovered and held, and so still changes colour; only the
    // press is suppressed.
    return pressed && m.enabled;
}
}  // namespace

bool Button(const Rect& r, std::string_view text) {
    auto* m = Cur();
    return m ? Button(r, text, m->activeSkin().button) : false;
}

bool Button(const Rect& r, std::string_view text, const GuiStyle& style) {
    auto* m = Cur();
    if (!m) return false;
    Rect a = m->Abs(r);
    bool hovered, held;
    // The hit test runs before drawing because the background depends on its hovered and held
    // results.
    bool pressed = ButtonBehaviour(*m, a, m->TakeName(), hovered, held);
    ImDrawList* dl = m->List();
    DrawBackground(dl, a, StateColor(style, hovered, held), style.border, m->color);
    DrawText(dl, a, text, style, m->FontSize(style), m->color);
    return pressed;
}

bool Button(const Rect& r, const AssetRef& image) {
    auto* m = Cur();
    if (!m) return false;
    const GuiStyle& style = m->activeSkin().button;
    Rect a = m->Abs(r);
    bool hovered, held;
    bool pressed = ButtonBehaviour(*m, a, m->TakeName(), hovered, held);
    DrawBackground(m->List(), a, StateColor(style, hovered, held), style.border, m->color);
    if (World* w = World::Current()) {
        float p = style.padding;
        // Built from r and not from a, because DrawTexture adds the group offset itself; using a
        // would add it twice.
        Rect inner{r.x + p, r.y + p, r.width - 2 * p, r.height - 2 * p};
        DrawTexture(inner, Textures(*w).Get(*w, image), ScaleMode::ScaleToFit);
    }
    return pressed;
}

std::string TextField(const Rect& r, const std::string& text, int maxLength) {
    auto* m = Cur();
    return m ? TextField(r, text, maxLength, m->activeSkin().textField) : text;
}

std::string TextField(const Rect& r, const std::string& text, int maxLength, const GuiStyle& style) {
    auto* m = Cur();
    if (!m) return text;
    Rect a = m->Abs(r);
    std::string name = m->TakeName();
    std::string id = m->ControlId(name, "t");
    if (a.width <= 0 || a.height <= 0) return text;
    float fs = m->FontSize(style);
    ImDrawList* dl = m->List();
    (void)dl;
    ImGui::SetCursorScreenPos(ImVec2(a.x, a.y));
    // The widget uses the window's font size, so the scale is changed around it: 16 wanted from a
    // font baked at 32 gives 0.5. It is set back to 1 below.
    ImGui::SetWindowFontScale(fs / m->baseFontSize);
    ImGui::PushItemWidth(a.width);
    // ImGui makes a field as tall as the font plus twice this padding: height 30 with font 16
    // gives 7 above and below, which fills the rectangle.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.padding, std::max(0.0f, (a.height - fs) * 0.5f)));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ToVec4(style.background, m->color));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ToVec4(style.hover.a > 0 ? style.hover : style.background, m->color));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ToVec4(style.active.a > 0 ? style.active : style.background, m->color));
    ImGui::PushStyleColor(ImGuiCol_Text, ToVec4(style.textColor, m->color));
    if (m->TakeFocusRequest(name)) ImGui::SetKeyboardFocusHere();
    ImGuiInputTextFlags flags = m->enabled ? 0 : ImGuiInputTextFlags_ReadOnly;
    std::string result;
    // The limit counts bytes, not characters. The buffer has one byte more for the terminating
    // zero, and longer input text is cut to fit.
    if (maxLength > 0) {
        size_t cap = std::min(size_t(maxLength), kMaxFieldBytes);
        std::vector<char> buf(cap + 1, '\0');
        std::copy_n(text.data(), std::min(text.size(), cap), buf.data());
        ImGui::InputText(id.c_str(), buf.data(), buf.size(), flags);
        result = buf.data();
    } else {
        result = text.size() > kMaxFieldBytes ? text.substr(0, kMaxFieldBytes) : text;
        ImGui::InputText(id.c_str(), &result, flags);
        if (result.size() > kMaxFieldBytes) result.resize(kMaxFieldBytes);
    }
    if (!name.empty() && ImGui::IsItemActive()) m->focusedNow = name;
    // The count must equal the number of PushStyleColor calls above.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ImGui::PopItemWidth();
    ImGui::SetWindowFontScale(1.0f);
    if (style.border.a > 0) m->List()->AddRect(ImVec2(a.x, a.y), ImVec2(a.xMax(), a.yMax()), ToU32(style.border, m->color));
    // A disabled field returns the caller's text untouched, not the copy that may have been
    // shortened to the limit.
    return m->enabled ? result : text;
}

bool Toggle(const Rect& r, bool value, std::string_view text) {
    auto* m = Cur();
    if (!m) return value;
    const GuiStyle& style = m->activeSkin().button;
    Rect a = m->Abs(r);
    bool hovered, held;
    bool pressed = ButtonBehaviour(*m, a, m->TakeName(), hovered, held);
    // Flipped before drawing, so the mark shows the new value in the frame of the click.
    if (pressed) value = !value;
    ImDrawList* dl = m->List();
    float box = std::min(a.height, m->FontSize(style));
    Rect check{a.x, a.y + (a.height - box) * 0.5f, box, box};
    DrawBackground(dl, check, StateColor(style, hovered, held), Color(1, 1, 1, 0.6f), m->color);
    // The mark is inset by a quarter on each side: a box of 16 holds a square of 8.
    if (value)
        dl->AddRectFilled(ImVec2(check.x + box * 0.25f, check.y + box * 0.25f),
                          ImVec2(check.xMax() - box * 0.25f, check.yMax() - box * 0.25f), ToU32(style.textColor, m->color));
    // A copy, so that the changed alignment and wrapping do not alter the skin's label style.
    GuiStyle labelStyle = m->activeSkin().label;
    labelStyle.alignment = TextAnchor::MiddleLeft;
    labelStyle.wordWrap = false;
    DrawText(dl, Rect{a.x + box + 4, a.y, a.width - box - 4, a.height}, text, labelStyle, m->FontSize(labelStyle), m->color);
    return value;
}

void DrawTexture(const Rect& r, const AssetRef& image, ScaleMode mode) {
    World* w = World::Current();
    if (!w) return;
    DrawTexture(r, Textures(*w).Get(*w, image), mode);
}

void DrawTexture(const Rect& r, const Texture* image, ScaleMode mode) {
    auto* m = Cur();
    if (!m || !image || image->width <= 0 || image->height <= 0) return;
    Rect a = m->Abs(r);
    ImVec2 p0(a.x, a.y), p1(a.xMax(), a.yMax()), uv0(0, 0), uv1(1, 1);
    // Example: a 200x100 picture (ta 2) in a 100x100 rectangle (ra 1). ScaleToFit draws it 50
    // high, 25 from the top; ScaleAndCrop fills the rectangle with the part from u 0.25 to 0.75.
    float ta = float(image->width) / float(image->height);
    float ra = a.height > 0 ? a.width / a.height : ta;
    if (mode == ScaleMode::ScaleToFit) {
        if (ra > ta) {
            float w = a.height * ta;
            p0.x = a.x + (a.width - w) * 0.5f;
            p1.x = p0.x + w;
        } else {
            float h = a.width / ta;
            p0.y = a.y + (a.height - h) * 0.5f;
            p1.y = p0.y + h;
        }
    } else if (mode == ScaleMode::ScaleAndCrop) {
        if (ra > ta) {
            float v = ta / ra;
            uv0.y = (1 - v) * 0.5f;
            uv1.y = uv0.y + v;
        } else {
            float u = ra / ta;
            uv0.x = (1 - u) * 0.5f;
            uv1.x = uv0.x + u;
        }
    }
    if (!image->gpuId) return;  // nothing to draw with headless
    m->List()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(image->gpuId)), p0, p1, uv0, uv1,
                        ToU32(Color::White(), m->color));
}

void SetNextControlName(std::string name) {
    if (auto* m = Cur()) m->nextName = std::move(name);
}

void FocusControl(std::string_view name) {
    auto* m = Cur();
    if (!m) return;
    if (name.empty()) {
        m->focusRequested = false;
        m->pendingFocus.clear();
        ImGui::ClearActiveID();
        m->focused.clear();
        return;
    }
    // Takes effect when the named control is next drawn: in this frame if it is still to come,
    // otherwise in a later one.
    m->pendingFocus = std::string(name);
    m->focusRequested = true;
}

std::string GetNameOfFocusedControl() {
    auto* m = Cur();
    if (!m) return {};
    // Before the focused control has been drawn in this frame, the last frame's answer is given.
    return m->focusedNow.empty() ? m->focused : m->focusedNow;
}

void BeginGroup(const Rect& r) {
    auto* m = Cur();
    if (!m) return;
    Rect a = m->Abs(r);
    m->List();
    // The last argument intersects the rectangle with the clip already in force, so a nested group
    // cannot draw outside its parent.
    ImGui::PushClipRect(ImVec2(a.x, a.y), ImVec2(a.xMax(), a.yMax()), true);
    m->frames.push_back({Vec2(a.x, a.y), false, {}});
}

void EndGroup() {
    auto* m = Cur();
    if (!m) return;
    // An unmatched call only logs a warning. Popping here would close a scroll view with the wrong
    // ImGui call.
    if (m->frames.empty() || m->frames.back().scroll) {
        Debug::LogWarning("Gui::EndGroup without a matching BeginGroup");
        return;
    }
    m->List();
    ImGui::PopClipRect();
    m->frames.pop_back();
}

Vec2 BeginScrollView(const Rect& position, Vec2 scrollPosition, const Rect& viewRect) {
    auto* m = Cur();
    if (!m) return scrollPosition;
    Rect a = m->Abs(position);
    std::string id = m->ControlId("", "s");
    m->List();
    ImGui::SetCursorScreenPos(ImVec2(a.x, a.y));
    ImGui::SetNextWindowContentSize(ImVec2(std::max(0.0f, viewRect.width), std::max(0.0f, viewRect.height)));
    auto it = m->scrollReturned.find(id);
    // The caller's position is applied only if it differs from the one returned last. If (0, 40)
    // was returned and comes back, ImGui keeps its own value and the wheel can move it; if the
    // caller passes (0, 0), the view jumps to the top.
    if (it == m->scrollReturned.end() || it->second != scrollPosition)
        ImGui::SetNextWindowScroll(ImVec2(scrollPosition.x, scrollPosition.y));
    // A size of 0 would mean "use the remaining space" to ImGui, hence the minimum of 1.
    ImGui::BeginChild(id.c_str(), ImVec2(std::max(1.0f, a.width), std::max(1.0f, a.height)), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::SetWindowFontScale(1.0f);
    Vec2 scroll(ImGui::GetScrollX(), ImGui::GetScrollY());
    ImVec2 pos = ImGui::GetWindowPos();
    // Places the corner of viewRect at the window's corner, moved by the scroll. With the window
    // at y 10, scroll 40 and viewRect.y 0, a control at y 50 is drawn at 20.
    m->frames.push_back({Vec2(pos.x - scroll.x - viewRect.x, pos.y - scroll.y - viewRect.y), true, id});
    m->scrollReturned[id] = scroll;
    return scroll;
}

void EndScrollView() {
    auto* m = Cur();
    if (!m) return;
    if (m->frames.empty() || !m->frames.back().scroll) {
        Debug::LogWarning("Gui::EndScrollView without a matching BeginScrollView");
        return;
    }
    m->frames.pop_back();
    ImGui::EndChild();
}

GuiSkin& skin() {
    if (auto* m = Cur()) return m->activeSkin();
    // Without a current world, callers still get a valid reference, one per thread; changes made
    // to it reach no world's GUI.
    thread_local GuiSkin detached = GuiSkin::Default();
    return detached;
}

void SetSkin(std::shared_ptr<GuiSkin> s) {
    if (auto* m = Cur()) m->skin = std::move(s);
}

void SetSkin(const AssetRef& ref) {
    if (World* w = World::Current()) SetSkin(LoadSkin(*w, ref));
}

Color& color() {
    if (auto* m = Cur()) return m->color;
    thread_local Color detached;
    return detached;
}

int& depth() {
    if (auto* m = Cur()) return m->depth;
    thread_local int detached = 0;
    return detached;
}

bool& enabled() {
    if (auto* m = Cur()) return m->enabled;
    thread_local bool detached = true;
    return detached;
}

const GuiEvent& CurrentEvent() {
    if (auto* m = Cur()) return m->event;
    static const GuiEvent none;
    return none;
}

const Texture* LoadTexture(const AssetRef& ref) {
    World* w = World::Current();
    return w ? Textures(*w).Get(*w, ref) : nullptr;
}

Vec2 CalcSize(std::string_view text, const GuiStyle& style, float width) {
    auto* m = Cur();
    if (!m) return {0, 0};
    // width includes the padding, as the rectangle in DrawStyledText does, so both wrap a text
    // alike.
    float wrap = style.wordWrap && width > 0 ? std::max(0.0f, width - 2 * style.padding) : 0.0f;
    auto lines = LayoutLines(text, style, m->FontSize(style), wrap);
    Vec2 size{0, 0};
    for (const auto& l : lines) {
        size.x = std::max(size.x, l.width);
        size.y += l.height;
    }
    return size + Vec2(2 * style.padding, 2 * style.padding);
}

}  // namespace Gui

}  // namespace vantor
