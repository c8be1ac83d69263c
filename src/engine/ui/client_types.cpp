/*
 * Registers the client's component types and installs the input and GUI systems in a world.
 */
#include "engine/ui/client_types.h"

#include "engine/animation/animator.h"
#include "engine/audio/audio.h"
#include "engine/gui/gui.h"
#include "engine/gui/gui_label.h"
#include "engine/input/input.h"
#include "engine/ui/render/render.h"
#include "engine/ui/ui.h"

namespace vantor {

void RegisterClientTypes() {
    TypeOf<UiRect>();
    TypeOf<UiCanvas>();
    TypeOf<UiGraphic>();
    TypeOf<UiImage>();
    TypeOf<UiText>();
    TypeOf<UiSelectable>();
    TypeOf<UiButton>();
    TypeOf<UiToggle>();
    TypeOf<UiInputField>();
    TypeOf<UiMask>();
    TypeOf<UiScrollRect>();
    TypeOf<MeshRenderer>();
    TypeOf<OverlayView>();
    TypeOf<Light>();
    TypeOf<Camera>();
    TypeOf<RenderSettings>();
    TypeOf<AudioSource>();
    TypeOf<AudioListener>();
    TypeOf<Animator>();
    TypeOf<Animation>();
    TypeOf<GuiLabel>();
}

void AddClientSystems(World& world, std::shared_ptr<InputSource> source) {
    // A null source leaves the input state as it is, so a later call without one does not drop a
    // source set before.
    if (source) world.Statics<InputState>().SetSource(std::move(source));
    // The lookups keep a repeated call from adding a second copy of a system, which would then run
    // twice.
    if (!world.GetSystem<InputSystem>()) world.AddSystem<InputSystem>(world);
    if (!world.GetSystem<GuiSystem>()) world.AddSystem<GuiSystem>(world);
}

}  // namespace vantor
