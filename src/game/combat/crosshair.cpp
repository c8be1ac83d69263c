/*
 * Draws the crosshair in the middle of the screen on each GUI pass. Start finds the controller
 * that tells whether the player is aiming and whether the character belongs to this device. Hit
 * stores the current game time, and HitShown compares the clock with it to lay the marker over the
 * cross.
 */
#include "game/combat/crosshair.h"

#include "engine/gui/gui.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/characters/fps_controller.h"
#include "game/core/mouse_lock.h"

namespace vantor::game {

namespace {

void DrawCentred(const AssetRef& image) {
    if (image.empty()) return;
    const Texture* t = Gui::LoadTexture(image);
    if (!t) return;
    const int w = t->width, h = t->height;
    // The halves are whole-number divisions, so the image starts on a whole pixel: 33 wide on a
    // 1920 screen starts at 960 - 16 = 944.
    Gui::DrawTexture(Rect{float(Screen::width() / 2 - w / 2), float(Screen::height() / 2 - h / 2), float(w), float(h)}, t);
}

}  // namespace

void Crosshair::Reflect(Reflector<Crosshair>& r) {
    r.field("CrosshairImg", &Crosshair::CrosshairImg);
    r.field("CrosshairZoomImg", &Crosshair::CrosshairZoomImg);
    r.field("CrosshairHit", &Crosshair::CrosshairHit);
    r.field("HitDuration", &Crosshair::HitDuration);
    r.field("timeTemp", &Crosshair::timeTemp);
    r.message("Hit", &Crosshair::Hit);
}

void Crosshair::Start() {
    if (fpsController) return;
    // The controller may sit elsewhere in the character, so the search starts at its root and then
    // covers the children, inactive ones included.
    SceneObject& root = object().root();
    FPSController* fps = root.GetComponent<FPSController>();
    fpsController.Reset(fps ? fps : root.GetComponentInChildren<FPSController>(true));
}

void Crosshair::Hit() { timeTemp = float(world().clock().time()); }

// A hit at 12.0 s shows until 12.2 s by default; another hit in between restarts the time.
bool Crosshair::HitShown() const { return world().clock().time() < double(timeTemp) + double(HitDuration); }

void Crosshair::OnGUI() {
    const FPSController* fps = fpsController.get();
    if (fps && fps->character && !fps->character->IsMine) return;  // another player's copy
    if (!MouseLock::MouseLocked()) return;                           // a screen is open over play
    if (fps && fps->zooming) DrawCentred(CrosshairZoomImg);
    else DrawCentred(CrosshairImg);
    if (HitShown()) DrawCentred(CrosshairHit);
}

}  // namespace vantor::game
