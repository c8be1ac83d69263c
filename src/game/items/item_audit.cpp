#include "game/items/item_audit.h"

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "net/flood_rules.h"
#include "net/network_component.h"
#include "net/network_session.h"

namespace vantor::game {

namespace {
struct ItemAudits {
    net::AuditAggregator lines{5.0, 8};
};

net::AuditAggregator::Summary Summaries(World& w) {
    return [&w](int connection, const std::string& kind, uint64_t count, double seconds) {
        w.audit().warn("connection {}: {} more refused {} in the last {:.1f} s", connection, count, kind, seconds);
    };
}
}  // namespace

void AuditItemRefusal(const net::NetworkComponent& on, const char* call, const std::string& why) {
    World& w = on.world();
    const NetworkConnection* from = on.connectionToClient();
    const int cid = from ? from->connectionId() : -1;
    const double now = w.clock().realtimeSinceStartup();
    auto& audits = w.Statics<ItemAudits>().lines;
    audits.Flush(now, Summaries(w));
    if (!audits.Note(cid, call, now)) return;
    w.audit().warn("{} for '{}' (net id {}, connection {}) refused: {}", call, on.object().name(), on.netId(), cid,
                   why);
}

void FlushItemAudits(World& world) {
    world.Statics<ItemAudits>().lines.Flush(world.clock().realtimeSinceStartup(), Summaries(world));
}

}  // namespace vantor::game
