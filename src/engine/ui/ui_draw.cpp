/*
 * Paints the retained UI into an ImGui draw list. The nodes come from ui_detail::Collect in
 * back-to-front order, so drawing them in sequence gives the right overlap. For each node the
 * bottom-left rectangle is flipped to ImGui's top-left one, the mask's clip is pushed, and images,
 * texts and the caret follow in that order.
 */
#include <imgui.h>

#include "engine/gui/gui.h"
#include "engine/ui/ui_nodes.h"

namespace vantor {

namespace {

ImU32 ToU32(const Color& c) {
    // Clamps, then rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128.
    auto ch = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

Color Mul(const Color& a, const Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// Looks at the enabled controls on the graphic's own object. White is the neutral result, since
// Mul then leaves the colour unchanged.
Color TintFor(const UiGraphic& g) {
    for (auto* s : g.object().GetComponents<UiSelectable>())
        if (s->isActiveAndEnabled() && s->graphic() == &g) return s->tint();
    // A control elsewhere that names this graphic as its own.
    return Color::White();
}

}  // namespace

void DrawRetainedUi(World& world, ImDrawList& list, const std::function<void(int order)>& onLayer) {
    float H = float(world.Statics<ScreenState>().height);
    bool first = true;
    int layer = 0;
    for (const auto& n : ui_detail::Collect(world)) {
        // The first flag is needed because the first node's order may equal the initial layer of
        // 0. Canvases that share an order share one call.
        if (onLayer && (first || n.order != layer)) onLayer(n.order);
        first = false;
        layer = n.order;
        // Top-left rectangle for drawing.
        Rect r{n.screen.x, H - n.screen.yMax(), n.screen.width, n.screen.height};
        ImVec2 p0(r.x, r.y), p1(r.xMax(), r.yMax());
        // Nodes under no mask carry the 2e9 wide clip set by Collect, so this width test tells
        // them apart.
        bool clipped = n.clip.width < 1e9f;
        if (clipped) {
            // Leaves before the push, which keeps PushClipRect and PopClipRect paired.
            if (n.clip.width <= 0 || n.clip.height <= 0) continue;
            list.PushClipRect(ImVec2(n.clip.x, H - n.clip.yMax()), ImVec2(n.clip.xMax(), H - n.clip.y), true);
        }
        for (auto* img : n.object->GetComponents<UiImage>()) {
            if (!img->isActiveAndEnabled()) continue;
            Color c = Mul(img->color, TintFor(*img));
            if (c.a <= 0) continue;
            const Texture* t = img->sprite ? Textures(world).Get(world, img->sprite) : nullptr;
            // A texture without a gpuId draws nothing; the plain rectangle stands in when there is
            // no sprite or no texture for it.
            if (t && t->gpuId) {
                ImVec2 q0 = p0, q1 = p1;
                if (img->preserveAspect && t->height > 0 && r.height > 0) {
                    float ta = float(t->width) / float(t->height), ra = r.width / r.height;
                    // A 200x100 texture has ta 2. In a 300x100 rectangle ra is 3, so it is drawn
                    // 200 wide with 50 free on each side; in a 100x100 one it is 50 high with 25
                    // above and below.
                    if (ra > ta) {
                        float w = r.height * ta;
                        q0.x = r.x + (r.width - w) * 0.5f;
                        q1.x = q0.x + w;
                    } else {
                        float h = r.width / ta;
                        q0.y = r.y + (r.height - h) * 0.5f;
                        q1.y = q0.y + h;
                    }
                }
                list.AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t->gpuId)), q0, q1, ImVec2(0, 0),
                              ImVec2(1, 1), ToU32(c));
            } else if (!img->sprite || !t) {
                list.AddRectFilled(p0, p1, ToU32(c));
            }
        }
        for (auto* txt : n.object->GetComponents<UiText>()) {
            if (!txt->isActiveAndEnabled() || txt->text.empty()) continue;
            GuiStyle st;
            st.alignment = txt->alignment;
            st.richText = txt->richText;
            st.wordWrap = txt->wordWrap;
            st.textColor = Color::White();
            st.padding = 0;
            // The frame's scale includes the canvas factor, so size 14 at scale 2 draws at 28. The
            // absolute value keeps a mirrored rectangle from giving a negative size.
            float scale = std::abs(n.frame.scale.y);
            Color c = Mul(txt->color, TintFor(*txt));
            DrawStyledText(list, r, txt->text, st, std::max(1.0f, float(txt->fontSize) * scale), c);
        }
        if (auto* f = n.object->GetComponent<UiInputField>(); f && f->isFocused()) {
            // A caret at the end of the shown text.
            UiText* t = f->textComponent.get();
            float x = r.x + 4;
            float fs = t ? float(t->fontSize) * std::abs(n.frame.scale.y) : 14.0f;
            // Measures the shown text, so a masked field has its caret after the asterisks.
            if (t) x += ImGui::GetFont()->CalcTextSizeA(fs, FLT_MAX, 0, f->shownText().c_str()).x;
            // Visible in the first half of each second: 1.2 s gives 2, which is even, and 1.7 s
            // gives 3, which is odd.
            if (int(world.clock().realtimeSinceStartup() * 2) % 2 == 0)
                list.AddLine(ImVec2(x, r.y + 3), ImVec2(x, r.yMax() - 3), IM_COL32(255, 255, 255, 220), 1.5f);
        }
        if (clipped) list.PopClipRect();
    }
}

}  // namespace vantor
