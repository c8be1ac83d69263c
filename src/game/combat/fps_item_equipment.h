#pragma once
#include <memory>
#include <string>

#include "engine/component.h"
#include "engine/scene_object.h"
#include "game/characters/fps_services.h"

namespace vantor::game {

struct ItemCollector;

// Base of every item held in the first-person hands: the fire and aim controls, the slot it was
// equipped from and its visibility.
class FPSItemEquipment : public Component, public HeldItemControls {
    VANTOR_COMPONENT(FPSItemEquipment, Component)
public:
    std::string ItemID;
    bool OnFire1 = false;
    bool OnFire2 = false;

    void Trigger() override { OnFire1 = true; }
    void Trigger2() override { OnFire2 = true; }
    void OnTriggerRelease() override { OnFire1 = false; }
    void OnTrigger2Release() override { OnFire2 = false; }
    void Reload() override {}
    virtual void ReloadComplete() {}
    virtual void OnAction() {}

    // Shows (true) or hides every renderer of the item's hierarchy.
    void Hide(bool visible);
    void SetItemID(const std::string& id) { ItemID = id; }
    virtual void SetCollectorSlot(const std::shared_ptr<ItemCollector>& collector) { CollectorSlot = collector; }
    ItemCollector* collectorSlot() const { return CollectorSlot.lock().get(); }

    static void Reflect(Reflector<FPSItemEquipment>& r);

protected:
    // `T` on the root of the holder's hierarchy, else the first one below it.
    template <class T>
    static T* FindOnHolder(SceneObject& self) {
        SceneObject& root = self.root();
        if (T* t = root.GetComponent<T>()) return t;
        return root.GetComponentInChildren<T>(true);
    }

    std::weak_ptr<ItemCollector> CollectorSlot;  // the inventory's slot; not owned
};

}  // namespace vantor::game
