#pragma once
// The objects players placed in a level, stored per level on the host and placed again when the
// level is hosted anew.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "net/network_component.h"

namespace vantor::game {

// One placed object as stored.
struct PlacedRecord {
    std::string id, uid;
    Vec3 position{0, 0, 0};
    Quat rotation{1, 0, 0, 0};
};

// The four stored lists of a level ("OBJID", "OBJUID", "OBJPOS", "OBJROT"), in that order.
struct PlacedTexts {
    std::string ids, uids, positions, rotations;
};
PlacedTexts PlacedObjectsText(const std::vector<PlacedRecord>& objects);
// Entries with an empty id are skipped; missing or short positions and rotations read as the
// origin and no rotation, numbers that do not parse as 0.
std::vector<PlacedRecord> ParsePlacedObjects(const PlacedTexts& texts);

// Every frame from now on, the world's store tries again the writes the disk refused (a full or
// failing disk), once their back-off has passed. Idempotent.
void KeepStoreWritten(World& world);

class SceneSave : public NetworkComponent {
    VANTOR_COMPONENT(SceneSave, NetworkComponent)
public:
    bool AutoSave = true;  // off: written only when asked (the operator's save, the server's stop)
    float SaveInterval = 3.0f;
    bool ClearEveryplay = false;
    double timeTemp = 0;

    void Start() override;
    void Update() override;

    void SaveObjectPlacing();
    void LoadObjectPlacing();
    void ClearObjectPlacing();
    void LevelIsLoaded();

    // Server: an object was placed or removed; the next frame saves without waiting.
    static void PlacedObjectsChanged(World& world);

    static void Reflect(Reflector<SceneSave>& r) {
        r.field("AutoSave", &SceneSave::AutoSave);
        r.field("SaveInterval", &SceneSave::SaveInterval);
        r.field("ClearEveryplay", &SceneSave::ClearEveryplay);
        r.message("SaveObjectPlacing", &SceneSave::SaveObjectPlacing);
    }

private:
    std::string Scene() const;
    bool loaded_ = false;
};

}  // namespace vantor::game
