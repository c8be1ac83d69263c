#include "net/network_component.h"

#include <spdlog/spdlog.h>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "net/network_identity.h"
#include "net/network_session.h"

namespace vantor::net {

void SyncVarBase::RunHostHook(const void* value) { owner_->HostHook(index_, value); }
void SyncVarBase::MarkChanged() { owner_->MarkSyncDirty(index_); }

const CallEntry* NetClassTable::FindCall(const CallKey& key, int* id) const {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i]->key == key) {
            if (id) *id = static_cast<int>(i);
            return calls[i];
        }
    }
    return nullptr;
}

const NetClassTable& NetTableOf(const TypeInfo& type) {
    NetClassTable& table = type.Extension<NetClassTable>();
    if (table.built) return table;
    std::vector<const TypeInfo*> chain;
    for (const TypeInfo* t = &type; t; t = t->base) chain.insert(chain.begin(), t);
    for (const TypeInfo* t : chain) {
        if (const auto* ext = t->FindExtension<NetTypeExtension>()) {
            for (const auto& s : ext->syncs) table.syncs.push_back(&s);
            for (const auto& c : ext->calls) table.calls.push_back(&c);
        }
    }
    if (table.syncs.size() > kMaxSyncVarsPerComponent) table.syncs.resize(kMaxSyncVarsPerComponent);
    for (size_t i = 0; i < table.syncs.size(); ++i)
        if (table.syncs[i]->objectRef) table.objectRefBits |= uint64_t{1} << i;
    if (table.calls.size() > 255) table.calls.resize(255);
    table.built = true;
    return table;
}

NetworkComponent::NetworkComponent() = default;
NetworkComponent::~NetworkComponent() = default;

void NetworkComponent::Awake() { BindSyncVars(); }

const NetClassTable& NetworkComponent::netTable() const {
    if (!table_) table_ = &NetTableOf(GetType());
    return *table_;
}

void NetworkComponent::BindSyncVars() {
    const auto& table = netTable();
    for (size_t i = 0; i < table.syncs.size(); ++i) {
        SyncVarBase* v = table.syncs[i]->access(this);
        v->owner_ = this;
        v->index_ = static_cast<int>(i);
    }
}

void NetworkComponent::WriteSyncVars(Writer& w, uint64_t mask) const {
    const auto& table = netTable();
    auto* self = const_cast<NetworkComponent*>(this);
    for (size_t i = 0; i < table.syncs.size(); ++i)
        if (mask & (uint64_t{1} << i)) table.syncs[i]->write(w, *table.syncs[i]->access(self));
}

bool NetworkComponent::ReadSyncVars(Reader& r, uint64_t mask, bool useHooks) {
    const auto& table = netTable();
    if (table.syncs.size() < 64 && (mask >> table.syncs.size()) != 0) return r.Fail("change bit past the last value");
    for (size_t i = 0; i < table.syncs.size(); ++i) {
        if (!(mask & (uint64_t{1} << i))) continue;
        SyncVarBase* v = table.syncs[i]->access(this);
        if (v->owner_ != this) {
            v->owner_ = this;
            v->index_ = static_cast<int>(i);
        }
        if (!table.syncs[i]->read(r, this, *v, useHooks)) return false;
        if (destroyed()) return r.ok();
    }
    return r.ok();
}

void NetworkComponent::HostHook(int index, const void* value) {
    if (index < 0 || index >= 64) return;
    const uint64_t bit = uint64_t{1} << index;
    if (hookGuard_ & bit) return;
    NetworkIdentity* id = identity();
    NetworkSession* s = id ? id->session() : nullptr;
    if (!id || !id->isServer() || !s || !s->isHost()) return;
    const auto& table = netTable();
    if (static_cast<size_t>(index) >= table.syncs.size() || !table.syncs[static_cast<size_t>(index)]->hook) return;
    hookGuard_ |= bit;
    table.syncs[static_cast<size_t>(index)]->hook(this, value);
    hookGuard_ &= ~bit;
}

NetworkIdentity* NetworkComponent::identity() const {
    if (NetworkIdentity* id = identity_.get()) return id;
    if (!objectPtr()) return nullptr;
    NetworkIdentity* id = object().GetComponentInParent<NetworkIdentity>();
    identity_.Reset(id);
    return id;
}

NetworkSession* NetworkComponent::session() const {
    NetworkIdentity* id = identity();
    return id ? id->session() : nullptr;
}
uint32_t NetworkComponent::netId() const {
    NetworkIdentity* id = identity();
    return id ? id->netId() : 0;
}
bool NetworkComponent::isServer() const {
    NetworkIdentity* id = identity();
    return id && id->isServer();
}
bool NetworkComponent::isClient() const {
    NetworkIdentity* id = identity();
    return id && id->isClient();
}
bool NetworkComponent::isLocalPlayer() const {
    NetworkIdentity* id = identity();
    return id && id->isLocalPlayer();
}
bool NetworkComponent::hasAuthority() const {
    NetworkIdentity* id = identity();
    return id && id->isSpawned() && id->hasAuthority();
}
NetworkConnection* NetworkComponent::connectionToClient() const {
    NetworkIdentity* id = identity();
    return id ? id->connectionToClient() : nullptr;
}

CallRoute NetworkComponent::BeginCall(CallKind kind, const CallKey& key, CallSite& site) {
    static const char* kKindNames[] = {"command", "remote call", "targeted remote call"};
    const char* kindName = kKindNames[static_cast<int>(kind)];
    site.entry = netTable().FindCall(key, &site.id);
    if (!site.entry || site.entry->kind != kind) {
        if (objectPtr())
            world().log().error("{} on '{}' ({}) is not declared in its reflection table", kindName, object().name(),
                                GetType().name);
        return CallRoute::Refused;
    }
    NetworkIdentity* id = identity();
    NetworkSession* s = id ? id->session() : nullptr;
    if (!id || !id->isSpawned() || !s) {
        world().log().warn("{} {} on '{}' ignored: the object is not spawned", kindName, site.entry->name,
                           object().name());
        return CallRoute::Refused;
    }
    return s->RouteCall(*this, kind, key, site);
}

bool NetworkComponent::EndCall(CallSite& site) {
    NetworkSession* s = session();
    return s && s->FinishCall(*this, site);
}

}  // namespace vantor::net
