#pragma once
#include <cstdint>
#include <string>

#include "engine/component.h"
#include "engine/reflect.h"
#include "engine/scene_object.h"
#include "net/network_component.h"

namespace vantor::game {

// A catalogue entry (a template's prototype) or a world copy of one.
class ItemData : public NetworkComponent {
    VANTOR_COMPONENT(ItemData, NetworkComponent)
public:
    AssetRef ImageSprite;
    std::string ItemName;
    std::string Description;
    int32_t Price = 0;
    bool Stack = true;
    TemplateRef ItemFPS;    // first-person model (FPSItemEquipment)
    TemplateRef ItemEquip;  // body model (ItemEquipment)
    SyncVar<int32_t> Quantity{1};
    SyncVar<int32_t> NumTag{-1};
    AssetRef SoundPickup;
    std::string ItemID;
    bool ShowInfo = false;

    // Server: hands this world item to the character (the character's component) and removes it.
    virtual void Pickup(Component* character);

    // Server: picked up already (later pick-ups of it do nothing until it is gone).
    bool taken() const { return taken_; }

    void SetupDrop(int32_t numtag, int32_t num);
    void RemoveItem();
    void GetInfo() { ShowInfo = true; }
    // The text of the pick-up label.
    std::string PickupLabelText() const;

    void FixedUpdate() override { ShowInfo = false; }
    void OnGUI() override;

    static void Reflect(Reflector<ItemData>& r) {
        r.field("ImageSprite", &ItemData::ImageSprite);
        r.field("ItemName", &ItemData::ItemName);
        r.field("Description", &ItemData::Description);
        r.field("Price", &ItemData::Price);
        r.field("Stack", &ItemData::Stack);
        r.field("ItemFPS", &ItemData::ItemFPS);
        r.field("ItemEquip", &ItemData::ItemEquip);
        r.field("SoundPickup", &ItemData::SoundPickup);
        r.field("ItemID", &ItemData::ItemID);
        r.sync("Quantity", &ItemData::Quantity);
        r.sync("NumTag", &ItemData::NumTag);
        r.message("Pickup", &ItemData::Pickup);
        r.message("GetInfo", &ItemData::GetInfo);
        r.message("RemoveItem", &ItemData::RemoveItem);
    }

protected:
    // Marks the item taken; false when it was taken before. Every pick-up starts with it, so a
    // world item or bag delivers once, however many pick-ups reach it in a frame or after.
    bool Take();
    // Server: the picker's record of what it holds gains what this item delivers.
    void Credit(Component* character, const std::string& itemList) const;

private:
    bool taken_ = false;
};

}  // namespace vantor::game
