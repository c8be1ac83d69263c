/*
 * Keeps a scene's placed objects across runs, on the server. The first server Update clears the
 * four stored text lists or places their objects through the item manager; later updates write the
 * live objects back when the interval has passed or a change was flagged. Loading must come before
 * the first save, which would otherwise replace the stored lists with a scene not yet filled.
 * KeepStoreWritten adds a per-world retry of refused writes, which PlayerSave uses too.
 */
#include "game/persistence/scene_save.h"

#include "engine/log.h"
#include "engine/preferences.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/building/placed_objects.h"
#include "game/core/vantor.h"
#include "game/items/item_manager.h"
#include "game/persistence/save_text.h"
#include "net/network_session.h"

namespace vantor::game {

// Entry i of each list belongs to object i, so the lists must grow together. A position of (1.5,
// 0, -2) adds "1.5,0,-2|". An id must not contain a comma, which would shift the ones after it.
PlacedTexts PlacedObjectsText(const std::vector<PlacedRecord>& objects) {
    PlacedTexts t;
    for (const PlacedRecord& o : objects) {
        t.ids += o.id + ",";
        t.uids += o.uid + ",";
        t.positions += NumberText(o.position.x) + "," + NumberText(o.position.y) + "," + NumberText(o.position.z) + "|";
        t.rotations += NumberText(o.rotation.x) + "," + NumberText(o.rotation.y) + "," + NumberText(o.rotation.z) + "," +
                       NumberText(o.rotation.w) + "|";
    }
    return t;
}

std::vector<PlacedRecord> ParsePlacedObjects(const PlacedTexts& texts) {
    const std::vector<std::string> ids = Split(texts.ids, ','), uids = Split(texts.uids, ',');
    const std::vector<std::string> positions = Split(texts.positions, '|'), rotations = Split(texts.rotations, '|');
    std::vector<PlacedRecord> out;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Skipping an empty id does not shift the rest, because i indexes all four lists.
        if (ids[i].empty()) continue;
        PlacedRecord r;
        r.id = ids[i];
        if (i < positions.size()) {
            const std::vector<std::string> p = Split(positions[i], ',');
            if (p.size() >= 3) r.position = Vec3(ToFloat(p[0]), ToFloat(p[1]), ToFloat(p[2]));
        }
        if (i < rotations.size()) {
            const std::vector<std::string> q = Split(rotations[i], ',');
            if (q.size() >= 4) {
                // The text holds x, y, z, w but the constructor takes w first: "0,0,0,1" becomes
                // Quat(1, 0, 0, 0), no rotation. Normalizing makes up for digits lost in the text.
                r.rotation = Quat(ToFloat(q[3]), ToFloat(q[0]), ToFloat(q[1]), ToFloat(q[2]));
                // A stored rotation of all zeros cannot turn anything: no rotation.
                if (glm::length2(glm::vec4(r.rotation.x, r.rotation.y, r.rotation.z, r.rotation.w)) < 1e-12f)
                    r.rotation = QuatIdentity();
                else r.rotation = glm::normalize(r.rotation);
            }
        }
        if (i < uids.size()) r.uid = uids[i];
        out.push_back(std::move(r));
    }
    return out;
}

namespace {
struct PlacedDirty {
    bool changed = false;
};

// Once a frame, the store's writes that the disk refused are tried again when their back-off
// has passed (nothing to do while writes go through).
class StoreUpkeepSystem : public WorldSystem {
public:
    explicit StoreUpkeepSystem(World& w) : w_(w) {}
    void Frame() override {
        World::Scope scope(w_);
        w_.preferences().Retry();
    }

private:
    World& w_;
};
}  // namespace

void KeepStoreWritten(World& world) {
    // PlayerSave and SceneSave both call this on start, in either order; the test keeps it to one
    // retry system per world.
    if (!world.GetSystem<StoreUpkeepSystem>()) world.AddSystem<StoreUpkeepSystem>(world);
}

// Only raises a flag, so many changes between two updates cost one save.
void SceneSave::PlacedObjectsChanged(World& world) { world.Statics<PlacedDirty>().changed = true; }

std::string SceneSave::Scene() const { return world().activeScene(); }

void SceneSave::Start() {
    timeTemp = world().clock().time();
    KeepStoreWritten(world());
}

void SceneSave::Update() {
    if (!isServer()) return;
    World& w = world();
    if (!loaded_) {
        loaded_ = true;
        LevelIsLoaded();
    }
    // Off, only the operator's save and the stop write (placements and removals included).
    if (!AutoSave) return;
    const double now = w.clock().time();
    // While AutoSave is off the flag stays raised, so turning it on saves earlier changes at the
    // next server update.
    PlacedDirty& dirty = w.Statics<PlacedDirty>();
    // With timeTemp 100 and SaveInterval 30, a quiet scene is saved once the time is past 130; a
    // flagged change is saved without that wait and restarts the interval.
    if (now > timeTemp + SaveInterval || dirty.changed) {
        // Cleared before the save, so a change flagged during it is kept for the next update.
        dirty.changed = false;
        SaveObjectPlacing();
        timeTemp = now;
    }
}

void SceneSave::LevelIsLoaded() {
    if (ClearEveryplay) ClearObjectPlacing();
    else LoadObjectPlacing();
}

void SceneSave::SaveObjectPlacing() {
    if (!isServer()) return;
    World& w = world();
    std::vector<PlacedRecord> objects;
    for (ObjectPlacing* p : ObjectPlacing::All(w))
        objects.push_back({p->ItemID.get(), p->ItemUID.get(), p->transform().position(), p->transform().rotation()});
    const PlacedTexts t = PlacedObjectsText(objects);
    const std::string s = Scene();
    // The four lists go together, so a crash never pairs one save's ids with another's poses.
    w.preferences().SetStrings(
        {{s + "OBJID", t.ids}, {s + "OBJUID", t.uids}, {s + "OBJPOS", t.positions}, {s + "OBJROT", t.rotations}});
}

void SceneSave::LoadObjectPlacing() {
    if (!isServer()) return;
    World& w = world();
    World::Scope scope(w);
    ItemManager* items = Vantor::itemManager.get();
    if (!items) return;
    Preferences& prefs = w.preferences();
    const std::string s = Scene();
    const PlacedTexts t{prefs.GetString(s + "OBJID"), prefs.GetString(s + "OBJUID"), prefs.GetString(s + "OBJPOS"),
                        prefs.GetString(s + "OBJROT")};
    const std::vector<PlacedRecord> objects = ParsePlacedObjects(t);
    for (const PlacedRecord& o : objects) items->DirectPlacingObject(o.id, o.uid, o.position, o.rotation);
    if (!objects.empty()) w.log().info("placed {} saved objects in {}", objects.size(), s);
}

// Has no server check of its own; on the way through LevelIsLoaded, Update has already made it.
void SceneSave::ClearObjectPlacing() {
    const std::string s = Scene();
    world().preferences().SetStrings({{s + "OBJID", ""}, {s + "OBJPOS", ""}, {s + "OBJROT", ""}});
}

}  // namespace vantor::game
