/*
 * Publishes a held item's controls as named messages and switches all its mesh renderers together.
 */
#include "game/combat/fps_item_equipment.h"

#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "game/items/item_collector.h"

namespace vantor::game {

void FPSItemEquipment::Reflect(Reflector<FPSItemEquipment>& r) {
    r.field("ItemID", &FPSItemEquipment::ItemID);
    // Most of these handlers are virtual, so a message bound here to the base member still runs
    // the derived item's override, such as a weapon's own Trigger.
    r.message("Trigger", &FPSItemEquipment::Trigger);
    r.message("Trigger2", &FPSItemEquipment::Trigger2);
    r.message("OnTriggerRelease", &FPSItemEquipment::OnTriggerRelease);
    r.message("OnTrigger2Release", &FPSItemEquipment::OnTrigger2Release);
    r.message("Reload", &FPSItemEquipment::Reload);
    r.message("ReloadComplete", &FPSItemEquipment::ReloadComplete);
    r.message("OnAction", &FPSItemEquipment::OnAction);
    r.message("Hide", &FPSItemEquipment::Hide);
    r.message("SetItemID", &FPSItemEquipment::SetItemID);
    r.message("SetCollectorSlot", &FPSItemEquipment::SetCollectorSlot);
}

// Parts switched off on their own (a spent flash) stay off.
void FPSItemEquipment::Hide(bool visible) {
    // Only the renderers' enabled flags change. The objects stay active, so a hidden item keeps
    // its other components working.
    object().VisitHierarchy(false, [&](SceneObject& o) {
        for (auto& c : o.components())
            if (auto* mesh = dynamic_cast<MeshRenderer*>(c.get()); mesh && !mesh->destroyed()) mesh->SetEnabled(visible);
        return true;
    });
}

}  // namespace vantor::game
