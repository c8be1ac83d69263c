#pragma once
// Shared pieces of the combat tests: a recorder of delivered hits, a stand-in crosshair while the
// held-weapon kinds are not built, and the templates of a damageable target and its effect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/characters/damage_package.h"
#include "game/core/type_lookup.h"
#include "game/register.h"

namespace vantor::game::testing {

// Records every package that reaches its object.
class HitRecorder : public Component {
    VANTOR_COMPONENT(HitRecorder, Component)
public:
    std::vector<DamagePackage> hits;
    void OnHit(const DamagePackage& p) { hits.push_back(p); }
    static void Reflect(Reflector<HitRecorder>& r) { r.message("OnHit", &HitRecorder::OnHit); }
};

// Stands in for an audio source: records the clips it was asked to play.
class AudioLog : public Component {
    VANTOR_COMPONENT(AudioLog, Component)
public:
    std::vector<std::string> played;
    void PlayOneShot(const AssetRef& clip) { played.push_back(clip.path); }
    static void Reflect(Reflector<AudioLog>& r) { r.message("PlayOneShot", &AudioLog::PlayOneShot); }
};

namespace stand_in {
// Takes the hit marker's place only while the game has no crosshair kind of its own.
class Crosshair : public Component {
    VANTOR_COMPONENT(Crosshair, Component)
public:
    float timeTemp = 0;
    void Hit() { timeTemp = static_cast<float>(world().clock().time()) + 1.0f; }
    static void Reflect(Reflector<Crosshair>& r) {
        r.field("timeTemp", &Crosshair::timeTemp);
        r.message("Hit", &Crosshair::Hit);
    }
};
}  // namespace stand_in

inline void RegisterCombatTestTypes() {
    RegisterGameTypes();
    TypeOf<HitRecorder>();
    TypeOf<AudioLog>();
    if (!FindType("Crosshair")) TypeOf<stand_in::Crosshair>();
}

// The game time of the marker's last hit (0 when none), read by name as the HUD would.
inline double MarkerTime(Component* crosshair) {
    const FieldInfo* f = crosshair ? crosshair->GetType().FindField("timeTemp") : nullptr;
    if (!f || !f->type || f->type->kind != FieldKind::Float) return 0;
    void* v = f->access(crosshair);
    return f->type->size == sizeof(double) ? *static_cast<double*>(v) : *static_cast<float*>(v);
}

// A target with the three zones of a character, each with the hit effect.
inline void DefineTargetTemplates(World& w) {
    auto& t = w.templates();
    t.Define("t/fx", R"({"name": "Fx", "tag": "HitFx"})");
    t.Define("t/target", R"({"name": "Target", "components": [{"type": "NetworkIdentity"},
        {"type": "DamageManager", "DestroyOnDead": false}],
        "children": [{"name": "Model", "children": [
            {"name": "Head", "position": [0, 1.6, 0], "components": [{"type": "SphereCollider", "isTrigger": true,
                "radius": 0.2}, {"type": "HitMark", "HitFX": "t/fx", "DamageMult": 2}]},
            {"name": "Body", "position": [0, 1.0, 0], "components": [{"type": "BoxCollider", "isTrigger": true,
                "size": [0.5, 0.7, 0.3]}, {"type": "HitMark", "HitFX": "t/fx", "DamageMult": 1}]},
            {"name": "Legs", "position": [0, 0.4, 0], "components": [{"type": "BoxCollider", "isTrigger": true,
                "size": [0.4, 0.8, 0.3]}, {"type": "HitMark", "HitFX": "t/fx", "DamageMult": 0.7}]}]}]})");
}

inline DamagePackage Pack(int32_t damage, const std::string& id, const std::string& team = "") {
    DamagePackage p;
    p.Position = {0, 1.6f, 0};
    p.Direction = {0, 0, 5};
    p.Normal = {0, 0, -1};
    p.Damage = damage;
    p.ID = id;
    p.Team = team;
    return p;
}

}  // namespace vantor::game::testing
