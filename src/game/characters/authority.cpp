#include "game/characters/authority.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"

namespace vantor::game {

AuthorityRecord& Authority(World& world) { return world.Statics<AuthorityRecord>(); }

int32_t LiveCount(std::vector<Ref<SceneObject>>& objects) {
    std::erase_if(objects, [](const Ref<SceneObject>& o) { return !o.get() || o->destroyed(); });
    return static_cast<int32_t>(objects.size());
}

void FlushRefusalStreams(World& world) {
    AuthorityRecord& record = Authority(world);
    if (record.flushedFrame == world.clock().frameCount()) return;
    record.flushedFrame = world.clock().frameCount();
    record.streams.Flush(world.clock().realtimeSinceStartup(),
                                   [&world](int connection, const std::string& kind, uint64_t count, double seconds) {
                                       world.audit().warn("connection {}: {} more {} in the last {} s", connection,
                                                          count, kind, FormatFixed(seconds, 1));
                                   });
}

}  // namespace vantor::game
