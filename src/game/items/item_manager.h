#pragma once
#include <set>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"

namespace vantor::game {

class ItemData;

// The item catalogue. Each entry is a template whose prototype carries an ItemData; an entry's
// position is its catalogue index and its id is Suffix + index.
class ItemManager : public Component {
    VANTOR_COMPONENT(ItemManager, Component)
public:
    std::vector<TemplateRef> ItemsList;
    std::string Suffix = "KD";

    void Awake() override;
    void Start() override;

    int size() const { return static_cast<int>(entries_.size()); }
    const TemplateRef* TemplateOf(int index) const;

    ItemData* GetItem(int index) const;
    int GetIndexByID(const std::string& itemid) const;
    int GetIndexByName(const std::string& itemname) const;
    int GetItemIndexByItemData(const ItemData* item) const;
    ItemData* CloneItemData(const ItemData* item) const;
    ItemData* CloneItemDataByIndex(const std::string& itemID) const;
    ItemData* GetItemDataByID(const std::string& itemid) const;
    ItemData* GetItemDataByName(const std::string& itemname) const;

    // Server: placed objects of placing items.
    void PlacingObject(const std::string& itemid, const Vec3& position, const Vec3& normal);
    void DirectPlacingObject(const std::string& itemid, const std::string& itemuid, const Vec3& position,
                             const Quat& rotation);

    static void Reflect(Reflector<ItemManager>& r) {
        r.field("ItemsList", &ItemManager::ItemsList);
        r.field("Suffix", &ItemManager::Suffix);
    }

private:
    void Resolve();
    void RegisterSpawnables();
    // World items that the level's scene file holds were copied from their templates before the
    // ids were given out: each takes the id of its entry (found by name), or it could never be
    // picked up.
    void NameLyingItems();
    // The placed-object template of an entry's placing model; empty when any link is missing.
    TemplateRef PlacedTemplate(const std::string& itemid) const;
    SceneObject* SpawnPlaced(const std::string& itemid, const Vec3& position, const Quat& rotation);

    std::vector<Ref<ItemData>> entries_;
    bool resolved_ = false;
    std::set<std::string> noted_;  // names of world items already reported as not in the catalogue
};

}  // namespace vantor::game
