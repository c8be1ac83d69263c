/*
 * Shows a local preview of where the held item would go and, on the action, asks the server to
 * spawn the object there. Update and OnAction each cast the placing ray with GoundPlacing, then
 * turn its hit into a pose with PlacePose. That order matters, because the ray sets objectToSnap
 * and PlacePose reads it.
 */
#include "game/combat/fps_item_placing.h"

#include <exception>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/building/placed_objects.h"
#include "game/characters/character_system.h"
#include "game/core/prototypes.h"
#include "game/items/character_inventory.h"
#include "physics/physics_world.h"

namespace vantor::game {

void FPSItemPlacing::Reflect(Reflector<FPSItemPlacing>& r) {
    r.field("ItemIndicator", &FPSItemPlacing::ItemIndicator);
    r.field("PlacingNormal", &FPSItemPlacing::PlacingNormal);
    r.field("SoundPlaced", &FPSItemPlacing::SoundPlaced);
    r.field("Ranged", &FPSItemPlacing::Ranged);
    r.field("KeyPair", &FPSItemPlacing::KeyPair);
}

void FPSItemPlacing::Start() {
    FPSItemAction::Start();
    // An existing preview is kept, so a second Start does not leave a stray one behind.
    if (ItemIndicator.empty() || preplacingObject) return;
    SceneObject* proto = PrototypeOf(world(), ItemIndicator);
    if (!proto) return;
    // Update overwrites the preview's rotation, so the template's own turn is kept apart for poses
    // that do not follow the normal.
    previewOwn_ = proto->transform().rotation();
    try {
        preplacingObject.Reset(&world().Instantiate(ItemIndicator, transform().position(), previewOwn_));
    } catch (const std::exception& e) {
        // Without a preview the item can still place: Update returns early, while OnAction casts
        // its own ray.
        Debug::LogError(e.what());
    }
}

void FPSItemPlacing::OnDestroy() {
    if (SceneObject* preview = preplacingObject.get()) world().Destroy(*preview);
    preplacingObject.Reset(nullptr);
}

physics::RaycastHit FPSItemPlacing::GoundPlacing() {
    auto& physics = physics::PhysicsWorld::Get(world());
    const auto hits = physics.RaycastAll(transform().position(), transform().forward(), Ranged);
    // The query lists hits in broadphase order: the area the player aims at is the nearest one.
    const physics::RaycastHit* best = nullptr;
    PlacingArea* bestArea = nullptr;
    for (const physics::RaycastHit& h : hits) {
        PlacingArea* area = h.object ? PlacingArea::Accepting(*h.object, KeyPair) : nullptr;
        // A tie keeps the earlier hit. Accepted hits at 3, 1.5 and 2, in that order, end with 1.5.
        if (!area || (best && best->distance <= h.distance)) continue;
        best = &h;
        bestArea = area;
    }
    if (!best) {
        objectToSnap.Reset(nullptr);
        return {};
    }
    // An accepting area without snapping keeps what an earlier ray found.
    if (bestArea->Snap) objectToSnap.Reset(&bestArea->object());
    return *best;
}

void FPSItemPlacing::PlacePose(const physics::RaycastHit& hit, const Quat& own, Vec3& position, Quat& rotation) const {
    // A snap target overrides both the hit point and PlacingNormal.
    if (SceneObject* snap = objectToSnap.get()) {
        position = snap->transform().position();
        rotation = snap->transform().rotation();
        return;
    }
    position = hit.point;
    rotation = PlacingNormal ? LookRotation(hit.normal) : own;
}

void FPSItemPlacing::Update() {
    SceneObject* preview = preplacingObject.get();
    if (!preview) return;
    const physics::RaycastHit hit = GoundPlacing();
    if (hit.distance <= 0) {
        // Hidden rather than destroyed, so the next accepted hit can show the same preview again.
        preview->SetActive(false);
        return;
    }
    preview->SetActive(true);
    Vec3 position;
    Quat rotation;
    PlacePose(hit, previewOwn_, position, rotation);
    preview->transform().SetPositionAndRotation(position, rotation);
}

void FPSItemPlacing::OnAction() {
    const physics::RaycastHit hit = GoundPlacing();
    if (hit.distance <= 0) return;  // nothing in reach accepts it: nothing is spent
    CharacterSystem* ch = character.get();
    SceneObject* proto = Item.empty() ? nullptr : PrototypeOf(world(), Item);
    if (proto && ch) {
        Vec3 position;
        Quat rotation;
        PlacePose(hit, proto->transform().rotation(), position, rotation);
        // The server takes the unit from what it knows the character holds: tell it first.
        if (CharacterInventory* inv = holderInventory()) inv->DeclareItems();
        ch->Command(&CharacterSystem::CmdRequestSpawnObject, position, rotation, ItemID, std::string());
        Play(SoundPlaced);
    }
    // Runs after DeclareItems, so the inventory is declared before this unit is taken from it
    // here.
    Consume();
}

}  // namespace vantor::game
