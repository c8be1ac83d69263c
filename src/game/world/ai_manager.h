#pragma once
// Cached lists of tagged objects that the AIs look for, refreshed at most every UpdateInterval
// and only for tags someone asked for since the last refresh.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"

namespace vantor::game {

class TargetCollector {
public:
    std::vector<Ref<SceneObject>> Targets;
    bool IsActive = false;

    TargetCollector(World& world, const std::string& tag) { SetTarget(world, tag); }
    void SetTarget(World& world, const std::string& tag);
};

class AIManager : public Component {
    VANTOR_COMPONENT(AIManager, Component)
public:
    std::map<std::string, std::unique_ptr<TargetCollector>, std::less<>> TargetList;
    float UpdateInterval = 0.1f;
    double timeTmp = 0;
    std::string PlayerTag = "Player";

    // The list for `tag`; nullptr the first time a tag is asked for (its search starts then).
    TargetCollector* FindTargetTag(const std::string& tag);
    bool IsPlayerAround(const Vec3& position, float distance);

    void OnEnable() override;
    void Update() override;

    static void Reflect(Reflector<AIManager>& r) {
        r.field("UpdateInterval", &AIManager::UpdateInterval);
        r.field("PlayerTag", &AIManager::PlayerTag);
    }
};

}  // namespace vantor::game
