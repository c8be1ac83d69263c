/*
 * Caches the world's tagged objects per tag, so that many askers share one lookup. FindTargetTag
 * marks a list as wanted; once the interval has passed, Update refreshes the wanted lists and
 * clears their marks, so a list nobody asks for goes stale until it is wanted again.
 */
#include "game/world/ai_manager.h"

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor::game {

void TargetCollector::SetTarget(World& world, const std::string& tag) {
    Targets.clear();
    for (SceneObject* o : world.FindObjectsWithTag(tag)) Targets.emplace_back(o);
}

void AIManager::OnEnable() { TargetList.clear(); }

TargetCollector* AIManager::FindTargetTag(const std::string& tag) {
    auto it = TargetList.find(tag);
    if (it == TargetList.end()) {
        // The new collector fills its list at once, yet this first call returns nothing, so
        // IsPlayerAround answers false on it.
        TargetList.emplace(tag, std::make_unique<TargetCollector>(world(), tag));
        return nullptr;
    }
    it->second->IsActive = true;
    return it->second.get();
}

bool AIManager::IsPlayerAround(const Vec3& position, float distance) {
    const TargetCollector* players = FindTargetTag(PlayerTag);
    if (!players) return false;
    for (const Ref<SceneObject>& p : players->Targets) {
        if (const SceneObject* o = p.get(); o && glm::distance(o->transform().position(), position) <= distance)
            return true;
    }
    return false;
}

void AIManager::Update() {
    const double now = world().clock().time();
    if (!(now > timeTmp + UpdateInterval)) return;
    for (auto& [tag, collector] : TargetList) {
        if (!collector->IsActive) continue;
        collector->SetTarget(world(), tag);
        collector->IsActive = false;
    }
    timeTmp = now;
}

}  // namespace vantor::game
