#pragma once
// Networked components: synchronised values (SyncVar<T>) and calls declared in the class's
// reflection table, and the base class that sends them.
//
//   class Door : public NetworkComponent {
//       VANTOR_COMPONENT(Door, NetworkComponent)
//   public:
//       SyncVar<bool> IsOpen{false};                 // change bit 1 (declaration order)
//       void OnDoorOpen(bool open);
//       void CmdToggle(std::string key);
//       void RpcKnock(int32_t times);
//       static void Reflect(Reflector<Door>& r) {
//           r.sync("IsOpen", &Door::IsOpen, &Door::OnDoorOpen);
//           r.command("CmdToggle", &Door::CmdToggle, Channel::Reliable);
//           r.rpc("RpcKnock", &Door::RpcKnock);
//       }
//   };
//   ... Command(&Door::CmdToggle, key);  Rpc(&Door::RpcKnock, 3);
//
// A kind's values number on after its base's. A value is written on the server; the change is
// sent at the next synchronisation. On a client a changed value with a hook calls the hook
// instead of being stored; the initial state of a spawn is stored without hooks. On a host,
// setting a hooked value on the server runs the hook at once, guarded against re-entry (the
// hook may store the value through the same SyncVar).
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/reflect.h"
#include "net/protocol.h"
#include "net/wire.h"

namespace vantor::net {

class NetworkComponent;
class NetworkIdentity;
class NetworkSession;
class NetworkConnection;

class SyncVarBase {
public:
    NetworkComponent* owner() const { return owner_; }
    int index() const { return index_; }

protected:
    SyncVarBase() = default;
    ~SyncVarBase() = default;
    void RunHostHook(const void* value);
    void MarkChanged();

private:
    friend class NetworkComponent;
    NetworkComponent* owner_ = nullptr;
    int index_ = -1;
};

template <class T>
class SyncVar : public SyncVarBase {
public:
    using value_type = T;
    SyncVar() = default;
    SyncVar(const T& v) : value_(v) {}
    SyncVar(const SyncVar&) = delete;
    SyncVar& operator=(const SyncVar& other) {
        set(other.value_);
        return *this;
    }
    SyncVar& operator=(const T& v) {
        set(v);
        return *this;
    }

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(const T& v) {
        T copy = v;
        if (owner()) RunHostHook(&copy);
        if (!(value_ == copy)) {
            value_ = std::move(copy);
            if (owner()) MarkChanged();
        }
    }
    template <class U>
    SyncVar& operator+=(const U& u)
        requires requires(T t, const U& x) { t += x; }
    {
        T v = value_;
        v += u;
        set(v);
        return *this;
    }
    template <class U>
    SyncVar& operator-=(const U& u)
        requires requires(T t, const U& x) { t -= x; }
    {
        T v = value_;
        v -= u;
        set(v);
        return *this;
    }

    // The stored value without change bit or hook: for loading and the network layer.
    T& raw() { return value_; }

    friend bool operator==(const SyncVar& a, const T& b) { return a.value_ == b; }

private:
    T value_{};
};

// Identifies a member function by type and bytes, so a call site finds its table entry.
struct CallKey {
    std::type_index type = typeid(void);
    uint64_t bytes[2] = {0, 0};
    // Bytes first: comparing the types may compare their names.
    bool operator==(const CallKey& o) const {
        return bytes[0] == o.bytes[0] && bytes[1] == o.bytes[1] && type == o.type;
    }

    template <class F>
    static CallKey Of(F fn) {
        static_assert(sizeof(F) <= sizeof(bytes), "unsupported member pointer");
        CallKey k;
        k.type = typeid(F);
        std::memcpy(k.bytes, &fn, sizeof(F));
        return k;
    }
};

struct SyncEntry {
    std::string name;
    std::string wire;  // the value's wire type (see WireSignature)
    std::function<SyncVarBase*(Component*)> access;
    std::function<void(Writer&, const SyncVarBase&)> write;
    // Reads one value; stores it, or with `useHook` and a hook present, passes it to the hook.
    std::function<bool(Reader&, Component*, SyncVarBase&, bool useHook)> read;
    std::function<void(Component*, const void*)> hook;  // empty: none
    bool objectRef = false;  // holds object references (resolved by net id on arrival)
};

// Reads a call's arguments (all of its message) and calls it; false when they do not parse.
struct CallInvoker {
    bool (*run)(const uint64_t* fn, Component*, Reader&) = nullptr;
    uint64_t fn[2] = {0, 0};  // the member pointer's bytes
    bool operator()(Component* c, Reader& r) const { return run(fn, c, r); }
};

struct CallEntry {
    std::string name;
    std::string wire;  // the arguments' wire types, in order
    CallKind kind = CallKind::Command;
    Channel channel = Channel::Reliable;
    CallKey key;
    CallInvoker invoke;
};

// What one class declares itself (kept in its TypeInfo extension).
struct NetTypeExtension {
    std::vector<SyncEntry> syncs;
    std::vector<CallEntry> calls;
};

// A class's values and calls with those of its bases first; index = change bit / call id.
struct NetClassTable {
    bool built = false;
    std::string error;  // a limit the kind's table overflows ("" = none); such components are not networked
    std::vector<const SyncEntry*> syncs;
    std::vector<const CallEntry*> calls;
    uint64_t objectRefBits = 0;  // change bits of the values that hold object references
    std::array<uint8_t, 64> callSlots{};  // by a hash of the call's key: its id + 1 (0: look through all)
    const CallEntry* FindCall(const CallKey& key, int* id) const;
};
const NetClassTable& NetTableOf(const TypeInfo& type);

inline constexpr size_t kMaxSyncVarsPerComponent = 64;   // one change bit each
inline constexpr size_t kMaxCallsPerComponent = 255;     // call ids are one byte
inline constexpr size_t kMaxNetworkComponents = 255;     // per object; indexes are one byte

// A fingerprint of each networked kind's table (its values and calls with their wire types,
// order and channels, those of its bases first). Peers compare them when they meet.
struct NetTypeFingerprint {
    std::string name;
    uint64_t hash = 0;
};
// Every networked kind this process has registered, by name.
std::vector<NetTypeFingerprint> NetworkedTypeFingerprints();
// The fingerprint of the kind of that name, 0 when this process does not know it as networked.
uint64_t NetworkedTypeFingerprint(const std::string& name);
// The table limits the registered kinds overflow, one text each.
std::vector<std::string> NetRegistrationErrors();

namespace detail {
void NoteNetworkedType(const TypeInfo& type, size_t ownSyncs, size_t ownCalls);

// A short text naming how a value travels; equal texts mean equal bytes on the wire.
template <class T>
void AppendWireSignature(std::string& s) {
    if constexpr (std::is_same_v<T, bool>) {
        s += 'b';
    } else if constexpr (std::is_enum_v<T>) {
        s += 'e' + std::to_string(sizeof(T) * 8);
    } else if constexpr (std::is_integral_v<T>) {
        s += (std::is_signed_v<T> ? 'i' : 'u') + std::to_string(sizeof(T) * 8);
    } else if constexpr (std::is_same_v<T, float>) {
        s += "f32";
    } else if constexpr (std::is_same_v<T, double>) {
        s += "f64";
    } else if constexpr (std::is_same_v<T, std::string>) {
        s += 's';
    } else if constexpr (std::is_same_v<T, Vec2>) {
        s += "v2";
    } else if constexpr (std::is_same_v<T, Vec3>) {
        s += "v3";
    } else if constexpr (std::is_same_v<T, Vec4>) {
        s += "v4";
    } else if constexpr (std::is_same_v<T, Color>) {
        s += "c4";
    } else if constexpr (std::is_same_v<T, Quat>) {
        s += 'q';
    } else if constexpr (std::is_same_v<T, PackedPosition>) {
        s += "pp";
    } else if constexpr (std::is_same_v<T, PackedRotation>) {
        s += "pq";
    } else if constexpr (std::is_same_v<T, NetId>) {
        s += 'n';
    } else if constexpr (std::is_same_v<T, TemplateRef>) {
        s += 't';
    } else if constexpr (std::is_same_v<T, Ref<SceneObject>> || std::is_same_v<T, SceneObject*>) {
        s += 'o';
    } else if constexpr (requires { typename T::value_type; typename T::allocator_type; }) {
        s += '[';
        AppendWireSignature<typename T::value_type>(s);
        s += ']';
    } else {
        s += '?';
    }
}
}  // namespace detail

// How a call leaves this peer.
enum class CallRoute : uint8_t { Refused, Local, Remote, LocalAndRemote };

// Where one type of member pointer was last found: a call site mostly calls one function of one kind.
struct CallCache {
    const NetClassTable* table = nullptr;
    uint64_t bytes[2] = {0, 0};
    int id = -1;
    const CallEntry* entry = nullptr;  // table->calls[id], one load fewer on the way
};

struct CallSite {
    const CallEntry* entry = nullptr;
    int id = -1;
    Writer* writer = nullptr;  // Remote routes: write the arguments here
    NetworkSession* session = nullptr;
    // A call to one connection, written straight into its batch from `start` on (a head byte
    // kept free there): one that needs nothing more than that byte is committed at the call
    // site, anything else by EndCall. The fields below are set with `batch` and left
    // uninitialised until then: zeroing them cost more than the rest of the call.
    std::vector<uint8_t>* batch = nullptr;
    size_t start, batchCap, maxBytes;
    bool again;
    uint64_t* messagesSent;
    uint64_t* bytesSent;

    bool CommitShort() {
        auto& buf = *batch;
        const size_t len = buf.size() - start - 1;
        const uint64_t head = FrameHead(len, again);
        if (writer->overLimit() || head >= 0x80 || len > maxBytes || buf.size() > batchCap) return false;
        buf[start] = static_cast<uint8_t>(head);
        ++*messagesSent;
        *bytesSent += len + 1;
        batch = nullptr;
        return true;
    }
};

class NetworkComponent : public Component {
    VANTOR_COMPONENT(NetworkComponent, Component)
public:
    NetworkComponent();
    ~NetworkComponent() override;

    void Awake() override;

    NetworkIdentity* identity() const {
        if (NetworkIdentity* id = identity_.get()) return id;
        return FindIdentity();
    }
    NetworkSession* session() const;
    uint32_t netId() const;
    bool isServer() const;
    bool isClient() const;
    bool isLocalPlayer() const;
    bool hasAuthority() const;
    // Server: the connection that owns this object, or null.
    NetworkConnection* connectionToClient() const;
    // Server, in a command handler: refuses what the owner asked. The line (peer text in it is
    // escaped) is audited, aggregated by kind, and counts against the owner's refusal budget
    // (see NetworkSession::RefuseCommand); with no owner it goes to the audit log as it is.
    void RefuseCommand(std::string_view kind, std::string_view line, bool counts = true) const;

    // Start hooks, run once the object is spawned on that side; then the network-destroy hook.
    virtual void OnStartServer() {}
    virtual void OnStartClient() {}
    virtual void OnStartLocalPlayer() {}
    virtual void OnStartAuthority() {}
    virtual void OnNetworkDestroy() {}

    // Changed values go at most once per this many seconds, each time with the latest value
    // (0: at the end of every frame).
    float syncInterval = 0.0f;
    static void Reflect(Reflector<NetworkComponent>& r);

    uint64_t syncDirtyBits() const { return dirty_; }
    void SetDirtyBit(uint64_t mask) {
        dirty_ |= mask;
        if (mask && !queued_) NoteDirty();
    }
    void ClearAllDirtyBits() { dirty_ = 0; }

    // Owner → server. On the server itself (host's own player, server-controlled objects) it runs at once.
    template <class C, class... P, class... A>
    bool Command(void (C::*fn)(P...), A&&... args) {
        return Dispatch(CallKind::Command, fn, args...);
    }
    // Server → every client, the host's own included.
    template <class C, class... P, class... A>
    bool Rpc(void (C::*fn)(P...), A&&... args) {
        return Dispatch(CallKind::Rpc, fn, args...);
    }
    // Server → the owner's connection only.
    template <class C, class... P, class... A>
    bool Target(void (C::*fn)(P...), A&&... args) {
        return Dispatch(CallKind::Target, fn, args...);
    }

    // Used by the session and SyncVar.
    void BindSyncVars();
    const NetClassTable& netTable() const { return table_ ? *table_ : LoadTable(); }
    void WriteSyncVars(Writer& w, uint64_t mask) const;
    bool ReadSyncVars(Reader& r, uint64_t mask, bool useHooks);
    void HostHook(int index, const void* value);
    void MarkSyncDirty(int index) { SetDirtyBit(uint64_t{1} << index); }
    int netIndex() const { return netIndex_; }

private:
    template <class C, class... P, class... A>
    bool Dispatch(CallKind kind, void (C::*fn)(P...), A&... args) {
        static_assert(sizeof...(P) == sizeof...(A), "wrong number of call arguments");
        static_assert(std::is_base_of_v<NetworkComponent, C>, "calls belong to networked components");
        static thread_local CallCache cache;
        CallSite site;
        CallRoute route = BeginCall(kind, CallKey::Of(fn), cache, site);
        if (route == CallRoute::Refused) return false;
        if (route == CallRoute::Remote || route == CallRoute::LocalAndRemote) {
            [[maybe_unused]] size_t i = 0;
            ((++i < sizeof...(P) ? WriteValue<std::decay_t<P>>(*site.writer, args)
                                 : WriteLastValue<std::decay_t<P>>(*site.writer, args)),
             ...);
            if (!(site.batch && site.CommitShort()) && !EndCall(site)) return false;
        }
        if (route == CallRoute::Local || route == CallRoute::LocalAndRemote) (static_cast<C*>(this)->*fn)(args...);
        return true;
    }
    NetworkIdentity* FindIdentity() const;
    const NetClassTable& LoadTable() const;
    CallRoute BeginCall(CallKind kind, const CallKey& key, CallCache& cache, CallSite& site);
    bool EndCall(CallSite& site);

    // Puts it on its server session's list of changed components (once until sent).
    void NoteDirty();

    friend class NetworkIdentity;
    friend class NetworkSession;
    friend class Replication;
    bool queued_ = false;
    double lastSync_ = -1e300;  // realtimeSinceStartup of its last update
    mutable Ref<NetworkIdentity> identity_;
    mutable const NetClassTable* table_ = nullptr;
    int netIndex_ = -1;  // its slot among its identity's networked components
    uint64_t dirty_ = 0;
    uint64_t hookGuard_ = 0;
};

namespace detail {

template <class T>
struct IsFieldValue
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, Vec2> || std::is_same_v<T, Vec3> || std::is_same_v<T, Vec4> ||
                         std::is_same_v<T, Quat> || std::is_same_v<T, Color> || std::is_same_v<T, TemplateRef> ||
                         std::is_same_v<T, AssetRef> || std::is_same_v<T, Ref<SceneObject>>> {};
template <class E, class A>
struct IsFieldValue<std::vector<E, A>> : IsFieldValue<E> {};

template <class T>
struct HoldsObjectRef : std::bool_constant<std::is_same_v<T, Ref<SceneObject>> || std::is_same_v<T, SceneObject*>> {};
template <class E, class A>
struct HoldsObjectRef<std::vector<E, A>> : HoldsObjectRef<E> {};

template <class C, class Fn, class Args, size_t... I>
bool ReadArgsAndCall(Fn fn, Component* c, Reader& r, Args& args, std::index_sequence<I...>) {
    constexpr size_t n = sizeof...(I);
    bool ok = ((I + 1 < n ? ReadValue(r, std::get<I>(args)) : ReadLastValue(r, std::get<I>(args))) && ... && true);
    if (ok && !r.atEnd()) ok = r.Fail("trailing bytes after arguments");
    if (ok) (static_cast<C*>(c)->*fn)(std::get<I>(args)...);
    return ok;
}

template <class C, class... P>
bool InvokeCall(const uint64_t* bytes, Component* c, Reader& r) {
    using Fn = void (C::*)(P...);
    Fn fn;
    std::memcpy(&fn, bytes, sizeof fn);
    using Args = std::tuple<std::decay_t<P>...>;
    // The arguments' storage (strings, arrays) is kept for the next call of this kind; a call
    // arriving while one runs (a handler pumping the network) gets its own.
    struct Kept {
        Args args{};
        bool busy = false;
    };
    static thread_local Kept kept;
    if (kept.busy) {
        Args own{};
        return ReadArgsAndCall<C>(fn, c, r, own, std::index_sequence_for<P...>{});
    }
    kept.busy = true;
    const bool ok = ReadArgsAndCall<C>(fn, c, r, kept.args, std::index_sequence_for<P...>{});
    kept.busy = false;
    return ok;
}

template <class C, class... P>
CallInvoker MakeInvoker(void (C::*fn)(P...)) {
    static_assert(sizeof(fn) <= sizeof(CallInvoker::fn), "unsupported member pointer");
    CallInvoker inv;
    inv.run = &InvokeCall<C, P...>;
    std::memcpy(inv.fn, &fn, sizeof fn);
    return inv;
}

}  // namespace detail
}  // namespace vantor::net

namespace vantor {

using net::NetworkComponent;
using net::SyncVar;

// r.sync(name, &T::Value [, &T::OnValueChanged]): a synchronised value, also a settings field.
template <class T, class X, class... Hook>
void ReflectSync(Reflector<T>& r, const char* name, net::SyncVar<X> T::*member, Hook... hook) {
    static_assert(std::is_base_of_v<net::NetworkComponent, T>, "synchronised values belong to networked components");
    static_assert(net::WireValue<X>, "this type cannot travel on the network");
    static_assert(sizeof...(Hook) <= 1, "at most one change hook");
    auto& ext = r.info().template Extension<net::NetTypeExtension>();
    net::SyncEntry e;
    e.name = name;
    e.access = [member](Component* c) -> net::SyncVarBase* { return &(static_cast<T*>(c)->*member); };
    e.write = [](net::Writer& w, const net::SyncVarBase& v) {
        net::WriteValue<X>(w, static_cast<const net::SyncVar<X>&>(v).get());
    };
    if constexpr (sizeof...(Hook) == 1) {
        auto fn = std::get<0>(std::make_tuple(hook...));
        e.hook = [fn](Component* c, const void* value) { (static_cast<T*>(c)->*fn)(*static_cast<const X*>(value)); };
    }
    e.read = [hook = e.hook](net::Reader& rd, Component* c, net::SyncVarBase& v, bool useHook) -> bool {
        X value{};
        if (!net::ReadValue<X>(rd, value)) return false;
        if (useHook && hook) hook(c, &value);
        else static_cast<net::SyncVar<X>&>(v).raw() = std::move(value);
        return true;
    };
    e.objectRef = net::detail::HoldsObjectRef<X>::value;
    net::detail::AppendWireSignature<X>(e.wire);
    ext.syncs.push_back(std::move(e));
    net::detail::NoteNetworkedType(r.info(), ext.syncs.size(), ext.calls.size());
    if constexpr (net::detail::IsFieldValue<X>::value) {
        r.info().fields.push_back(FieldInfo{name, &ValueTypeOf<X>(), [member](void* owner) -> void* {
                                                return &(static_cast<T*>(owner)->*member).raw();
                                            }});
    }
}

// r.command / r.rpc / r.target(name, &T::Fn, channel): a call with its arguments in parameter order.
template <class T, class C, class... P>
void ReflectCall(Reflector<T>& r, int kind, const char* name, void (C::*fn)(P...), Channel channel) {
    static_assert(std::is_base_of_v<net::NetworkComponent, T>, "calls belong to networked components");
    static_assert(std::is_base_of_v<C, T>, "the call must be a member of the class or a base");
    static_assert((net::WireValue<std::decay_t<P>> && ... && true), "an argument type cannot travel on the network");
    auto& ext = r.info().template Extension<net::NetTypeExtension>();
    net::CallEntry e;
    e.name = name;
    e.kind = static_cast<net::CallKind>(kind);
    e.channel = channel;
    e.key = net::CallKey::Of(fn);
    e.invoke = net::detail::MakeInvoker(fn);
    ((net::detail::AppendWireSignature<std::decay_t<P>>(e.wire), e.wire += ','), ...);
    ext.calls.push_back(std::move(e));
    net::detail::NoteNetworkedType(r.info(), ext.syncs.size(), ext.calls.size());
}

}  // namespace vantor
