/*
 * Builds the per-kind table of synchronised values and calls, and connects component instances to
 * it. Reflection notes each declaring kind in a mutex-guarded list; NetTableOf later flattens a
 * kind's inheritance chain into one cached table, whose positions serve as change bits and call
 * ids. Binding gives each SyncVar its owner and index, so that a set can reach HostHook and the
 * dirty queue, while the write and read functions move the values picked by a mask. Fingerprints
 * hash the same tables, so they depend on declaration order too. Session and role queries go
 * through the identity found on the object or its parents.
 */
#include "net/network_component.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "net/network_identity.h"
#include "net/network_session.h"

namespace vantor::net {

// Relies on owner_ being set: SyncVar::set checks owner() before it calls either of these.
void SyncVarBase::RunHostHook(const void* value) { owner_->HostHook(index_, value); }
void SyncVarBase::MarkChanged() { owner_->MarkSyncDirty(index_); }

namespace {
// Mixes only the key's bytes, not its type, so keys differing in type alone share a slot and
// FindCall has to compare the whole key. The shift by 58 leaves 6 bits, matching the 64 entries of
// callSlots.
size_t CallSlotOf(const CallKey& key) {
    uint64_t h = key.bytes[0] ^ (key.bytes[1] * 0x9e3779b97f4a7c15ull);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return static_cast<size_t>(h >> 58);  // 0..63
}
}  // namespace

const CallEntry* NetClassTable::FindCall(const CallKey& key, int* id) const {
    // A slot stores id + 1, so 0 can mean empty and the highest id, 254, still fits the byte as
    // 255.
    if (const uint8_t slot = callSlots[CallSlotOf(key)]; slot && calls[slot - 1u]->key == key) {
        if (id) *id = slot - 1;
        return calls[slot - 1u];
    }
    // Reached when the slot is empty or held by another key. If one function is declared twice,
    // both paths give the lower id.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i]->key == key) {
            if (id) *id = static_cast<int>(i);
            return calls[i];
        }
    }
    return nullptr;
}

namespace {

struct NetTypeList {
    std::mutex mutex;
    std::vector<const TypeInfo*> types;
    std::set<const TypeInfo*> known;
    std::vector<std::string> errors;  // limits overflowed by one kind's own declarations
};
// A function-local static is built on first use, so kinds may be noted during static
// initialisation in any order.
NetTypeList& NetTypes() {
    static NetTypeList list;
    return list;
}

std::string LimitError(const std::string& kind, size_t n, const char* what, size_t limit) {
    return kind + " has " + std::to_string(n) + " " + what + "; at most " + std::to_string(limit) + " fit";
}

// FNV-1a step that takes the running hash, so several strings can be chained into one result.
uint64_t Fnv64(uint64_t h, std::string_view s) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The tags and separators keep neighbouring texts apart: a bool value IsOpen feeds in
// "SIsOpen:b;". The kind's own name is not hashed.
uint64_t TableHash(const NetClassTable& t) {
    uint64_t h = 1469598103934665603ull;
    for (const SyncEntry* e : t.syncs) {
        h = Fnv64(h, "S");
        h = Fnv64(h, e->name);
        h = Fnv64(h, ":");
        h = Fnv64(h, e->wire);
        h = Fnv64(h, ";");
    }
    for (const CallEntry* e : t.calls) {
        const char tag[] = {'C', static_cast<char>('0' + static_cast<int>(e->kind)),
                            static_cast<char>('0' + static_cast<int>(e->channel)), 0};
        h = Fnv64(h, tag);
        h = Fnv64(h, e->name);
        h = Fnv64(h, "(");
        h = Fnv64(h, e->wire);
        h = Fnv64(h, ");");
    }
    // 0 is kept free because NetworkedTypeFingerprint returns it for a kind that is not known.
    return h == 0 ? 1 : h;
}

}  // namespace

namespace detail {
void NoteNetworkedType(const TypeInfo& type, size_t ownSyncs, size_t ownCalls) {
    NetTypeList& list = NetTypes();
    std::lock_guard lock(list.mutex);
    // Called after every declaration, so the set keeps a kind from being listed once per entry.
    if (list.known.insert(&type).second) list.types.push_back(&type);
    // Reported once, when the first entry past the limit is declared.
    if (ownSyncs == kMaxSyncVarsPerComponent + 1) {
        list.errors.push_back(LimitError(type.name, ownSyncs, "synchronised values", kMaxSyncVarsPerComponent));
        spdlog::error("{}", list.errors.back());
    }
    if (ownCalls == kMaxCallsPerComponent + 1) {
        list.errors.push_back(LimitError(type.name, ownCalls, "calls", kMaxCallsPerComponent));
        spdlog::error("{}", list.errors.back());
    }
}
}  // namespace detail

// The table points into the extensions' vectors and is built once. Call this only when the kind
// and its bases have declared everything: a later entry would be missing, and adding it could move
// the entries pointed at.
const NetClassTable& NetTableOf(const TypeInfo& type) {
    NetClassTable& table = type.Extension<NetClassTable>();
    if (table.built) return table;
    std::vector<const TypeInfo*> chain;
    // Inserting at the front puts the root class first: with two values in the base, the derived
    // kind's first value gets bit 2.
    for (const TypeInfo* t = &type; t; t = t->base) chain.insert(chain.begin(), t);
    for (const TypeInfo* t : chain) {
        if (const auto* ext = t->FindExtension<NetTypeExtension>()) {
            for (const auto& s : ext->syncs) table.syncs.push_back(&s);
            for (const auto& c : ext->calls) table.calls.push_back(&c);
        }
    }
    // Past a limit the change bits or call ids would not fit: such a kind is not networked at all,
    // rather than networked in part.
    if (table.syncs.size() > kMaxSyncVarsPerComponent)
        table.error = LimitError(type.name, table.syncs.size(), "synchronised values", kMaxSyncVarsPerComponent);
    else if (table.calls.size() > kMaxCallsPerComponent)
        table.error = LimitError(type.name, table.calls.size(), "calls", kMaxCallsPerComponent);
    if (!table.error.empty()) {
        spdlog::error("{}: its components are not networked", table.error);
        table.syncs.clear();
        table.calls.clear();
    }
    for (size_t i = 0; i < table.syncs.size(); ++i)
        if (table.syncs[i]->objectRef) table.objectRefBits |= uint64_t{1} << i;
    // First come, first served: a call whose slot is taken is found by the walk.
    for (size_t i = 0; i < table.calls.size(); ++i)
        if (uint8_t& slot = table.callSlots[CallSlotOf(table.calls[i]->key)]; slot == 0)
            slot = static_cast<uint8_t>(i + 1);
    table.built = true;
    return table;
}

std::vector<NetTypeFingerprint> NetworkedTypeFingerprints() {
    std::vector<const TypeInfo*> types;
    {
        NetTypeList& list = NetTypes();
        std::lock_guard lock(list.mutex);
        // Copied so the lock is released before the loop, as NetworkedTypeFingerprint takes the
        // same non-recursive mutex.
        types = list.types;
    }
    std::vector<NetTypeFingerprint> out;
    out.reserve(types.size());
    for (const TypeInfo* t : types) out.push_back({t->name, NetworkedTypeFingerprint(t->name)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Nothing is lost here: kinds of one name already share one combined hash.
    out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name == b.name; }),
              out.end());
    return out;
}

uint64_t NetworkedTypeFingerprint(const std::string& name) {
    // Kinds of one name (test builds may have several) fold into one fingerprint.
    std::vector<const TypeInfo*> found;
    {
        NetTypeList& list = NetTypes();
        std::lock_guard lock(list.mutex);
        for (const TypeInfo* t : list.types)
            if (t->name == name) found.push_back(t);
    }
    if (found.empty()) {
        // A kind that only inherits its table declares nothing of its own.
        const TypeInfo* t = TypeRegistry::Get().Find(name);
        if (!t || !t->IsA(TypeOf<NetworkComponent>())) return 0;
        found.push_back(t);
    }
    std::vector<uint64_t> hashes;
    for (const TypeInfo* t : found) hashes.push_back(TableHash(NetTableOf(*t)));
    // Sorted so that the order in which same-named kinds were registered does not change the
    // result.
    std::sort(hashes.begin(), hashes.end());
    if (hashes.size() == 1) return hashes[0];
    uint64_t h = 1469598103934665603ull;
    for (uint64_t x : hashes) h = Fnv64(h, std::string_view(reinterpret_cast<const char*>(&x), sizeof x));
    return h;
}

std::vector<std::string> NetRegistrationErrors() {
    std::vector<const TypeInfo*> types;
    std::vector<std::string> errors;
    {
        NetTypeList& list = NetTypes();
        std::lock_guard lock(list.mutex);
        types = list.types;
        errors = list.errors;
    }
    for (const TypeInfo* t : types) {
        const NetClassTable& table = NetTableOf(*t);
        // A kind that declares exactly 65 values and inherits none yields the same text from both
        // sources, so it is added once. One with 10 inherited and 60 own values is caught only
        // here, by its table.
        if (!table.error.empty() && std::find(errors.begin(), errors.end(), table.error) == errors.end())
            errors.push_back(table.error);
    }
    return errors;
}

void NetworkComponent::Reflect(Reflector<NetworkComponent>& r) {
    r.field("syncInterval", &NetworkComponent::syncInterval);
}

// Without a session, or off the server, nothing is queued, but the bits SetDirtyBit has set
// remain. While queued_ is false, the next change tries again.
void NetworkComponent::NoteDirty() {
    NetworkIdentity* id = identity();
    NetworkSession* s = id ? id->session() : nullptr;
    if (s && id->isServer()) s->QueueDirty(*this);
}

NetworkComponent::NetworkComponent() = default;
NetworkComponent::~NetworkComponent() = default;

// Until its values are bound, a SyncVar has no owner, and setting it stores the value without a
// hook or change bit.
void NetworkComponent::Awake() { BindSyncVars(); }

const NetClassTable& NetworkComponent::LoadTable() const {
    table_ = &NetTableOf(GetType());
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

// Values go out in ascending bit order with no index: mask 0b101 writes value 0, then value 2. The
// reader therefore needs the same mask. Dirty bits are left as they are.
void NetworkComponent::WriteSyncVars(Writer& w, uint64_t mask) const {
    const auto& table = netTable();
    auto* self = const_cast<NetworkComponent*>(this);
    for (size_t i = 0; i < table.syncs.size(); ++i)
        if (mask & (uint64_t{1} << i)) table.syncs[i]->write(w, *table.syncs[i]->access(self));
}

bool NetworkComponent::ReadSyncVars(Reader& r, uint64_t mask, bool useHooks) {
    const auto& table = netTable();
    // With three values, mask 8 gives 8 >> 3 = 1 and fails. A full table of 64 skips the test,
    // since every bit is valid and shifting by 64 is undefined.
    if (table.syncs.size() < 64 && (mask >> table.syncs.size()) != 0) return r.Fail("change bit past the last value");
    for (size_t i = 0; i < table.syncs.size(); ++i) {
        if (!(mask & (uint64_t{1} << i))) continue;
        SyncVarBase* v = table.syncs[i]->access(this);
        // Data may arrive before Awake has bound the values, so binding is made good here.
        if (v->owner_ != this) {
            v->owner_ = this;
            v->index_ = static_cast<int>(i);
        }
        // Values read before a failure stay applied.
        if (!table.syncs[i]->read(r, this, *v, useHooks)) return false;
        // A hook may have destroyed this component, so the remaining values are not touched.
        if (destroyed()) return r.ok();
    }
    return r.ok();
}

// SyncVar::set calls this before comparing or storing, so the hook sees the old value in the
// SyncVar, the new one as its argument, and runs even when they are equal. If the hook sets the
// same SyncVar, the nested call stops at the guard bit and the value is stored and marked there;
// the outer set then finds it equal.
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

// A null result is not remembered as final: identity() searches again on the next call, so an
// identity added later is found.
NetworkIdentity* NetworkComponent::FindIdentity() const {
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
// Unlike the queries above, this also requires the identity to be spawned.
bool NetworkComponent::hasAuthority() const {
    NetworkIdentity* id = identity();
    return id && id->isSpawned() && id->hasAuthority();
}
NetworkConnection* NetworkComponent::connectionToClient() const {
    NetworkIdentity* id = identity();
    return id ? id->connectionToClient() : nullptr;
}

void NetworkComponent::RefuseCommand(std::string_view kind, std::string_view line, bool counts) const {
    NetworkSession* s = session();
    NetworkConnection* from = connectionToClient();
    // The session's route is taken only if it still lists this very connection under its id;
    // otherwise the line goes to the world's audit log, and kind and counts are unused.
    if (s && from && s->FindConnection(from->connectionId()) == from) {
        s->RefuseCommand(*from, kind, line, counts);
        return;
    }
    world().audit().warn("{}", EscapeForLog(line, 400));
}

// Dispatch skips this when CommitShort has already committed the call. A false result also makes
// Dispatch drop the local half of a LocalAndRemote call.
bool NetworkComponent::EndCall(CallSite& site) { return site.session && site.session->FinishCall(*this, site); }

}  // namespace vantor::net
