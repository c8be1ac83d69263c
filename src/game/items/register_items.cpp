/*
 * Names the item components to the type system in one function, from the catalogue and its items
 * to storage, shop and trader dialog. Each TypeOf call stands for one component class, and no
 * component is created here. Bases such as ItemData and ItemEquipment come before the classes
 * derived from them.
 */
#include "game/register.h"

#include "game/items/character_inventory.h"
#include "game/items/item_backpack.h"
#include "game/items/inventory_keys.h"
#include "game/items/item_cooker.h"
#include "game/items/item_crafter_manager.h"
#include "game/items/item_data.h"
#include "game/items/item_equipment.h"
#include "game/items/item_manager.h"
#include "game/items/item_pickup.h"
#include "game/items/item_sticker.h"
#include "game/items/link_active.h"
#include "game/items/storage.h"

namespace vantor::game {

void RegisterItemTypes() {
    TypeOf<ItemManager>();
    TypeOf<ItemData>();
    TypeOf<ItemBackpack>();
    TypeOf<LinkActive>();
    TypeOf<ItemEquipment>();
    TypeOf<ItemToggleEquipment>();
    TypeOf<ItemWeaponEquipment>();
    TypeOf<ItemSticker>();
    TypeOf<ItemPickup>();
    TypeOf<CharacterInventory>();
    TypeOf<ItemCrafterManager>();
    TypeOf<ItemCooker>();
    TypeOf<InventoryKeys>();
    TypeOf<ItemStocker>();
    TypeOf<DropStockArea>();
    TypeOf<ItemShop>();
    TypeOf<NPCDialogManager>();
}

}  // namespace vantor::game
