#pragma once
// One table per class drives JSON loading, template copying, message dispatch and networking.
//
//   static void Reflect(Reflector<MyComponent>& r) {
//       r.field("Speed", &MyComponent::Speed);
//       r.message("OnHit", &MyComponent::OnHit);
//   }
//
// Layers above the engine extend a class's table through TypeInfo::Extension<X>() (the network
// layer keeps its synchronised values and calls there), reached from Reflector by ADL.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"

namespace vantor {

class Component;
class SceneObject;
struct TypeInfo;

enum class Channel : uint8_t { Reliable = 0, Unreliable = 1 };

// A path to a template asset (assets/templates/<path>.json), e.g. "characters/walker".
struct TemplateRef {
    std::string path;
    bool empty() const { return path.empty(); }
    explicit operator bool() const { return !path.empty(); }
    friend bool operator==(const TemplateRef&, const TemplateRef&) = default;
};

// A path to any other asset below assets/ (texture, sound, animation controller, skin).
struct AssetRef {
    std::string path;
    bool empty() const { return path.empty(); }
    explicit operator bool() const { return !path.empty(); }
    friend bool operator==(const AssetRef&, const AssetRef&) = default;
};

enum class FieldKind : uint8_t {
    Bool, Int, Float, String, Enum, Vec2, Vec3, Vec4, Quat, Color,
    TemplateRef, AssetRef, ObjectRef, ComponentRef, Record, Array
};

// How to handle one C++ value type generically (load, copy, remap references).
struct ValueType {
    FieldKind kind{};
    size_t size = 0;                 // Int / Enum: bytes of the integer; others: sizeof
    bool isSigned = true;            // Int / Enum
    const TypeInfo* record = nullptr;     // Record: the struct's table
    // ComponentRef: the referenced component type (looked up late: a class may refer to its own kind).
    const TypeInfo& (*refTarget)() = nullptr;
    const ValueType* element = nullptr;   // Array: the element type
    void (*copy)(void* dst, const void* src) = nullptr;
    // Array only.
    size_t (*arraySize)(const void*) = nullptr;
    void (*arrayResize)(void*, size_t) = nullptr;
    void* (*arrayAt)(void*, size_t) = nullptr;
    // ObjectRef / ComponentRef: read the target, or point at a new one (nullptr clears).
    void* (*refGet)(const void*) = nullptr;  // SceneObject* or Component*
    void (*refSet)(void*, void* target) = nullptr;
};

struct FieldInfo {
    std::string name;
    const ValueType* type = nullptr;
    std::function<void*(void*)> access;  // owner -> member
};

// Message names are interned once, when a receiver is declared: dispatch then compares numbers.
using MessageId = uint32_t;  // 0: a name no receiver was ever declared for
MessageId InternMessageName(std::string_view name);
MessageId FindMessageId(std::string_view name);

struct MessageInfo {
    std::string name;
    std::type_index arg = typeid(void);  // typeid(void): takes no argument
    std::function<void(Component*, const void*)> invoke;
    MessageId id = 0;
};

// Everything the engine knows about one class.
struct TypeInfo {
    std::string name;
    const TypeInfo* base = nullptr;
    bool isComponent = false;
    uint8_t steps = 0xF;  // components: the per-frame steps the class has (ComponentStep bits)
    const std::type_info* cppType = nullptr;  // components: the class the table was built for
    std::function<std::unique_ptr<Component>()> create;  // components only
    std::function<bool(const Component*)> isInstance;    // dynamic type test
    std::vector<FieldInfo> fields;                        // own fields, declaration order
    std::vector<MessageInfo> messages;                    // own receivers

    // The receiver for a message name, searching this class then its bases. nullptr if none.
    const MessageInfo* FindMessage(std::string_view name) const;
    const MessageInfo* FindMessage(MessageId id) const;
    // The field of that name, searching this class then its bases.
    const FieldInfo* FindField(std::string_view name) const;
    bool IsA(const TypeInfo& other) const;

    // Per-layer extra data keyed by type (e.g. the network layer's tables).
    template <class X>
    X& Extension() const {
        auto& slot = extensions_[typeid(X)];
        if (!slot) slot = std::make_shared<X>();
        return *static_cast<X*>(slot.get());
    }
    template <class X>
    const X* FindExtension() const {
        auto it = extensions_.find(typeid(X));
        return it == extensions_.end() ? nullptr : static_cast<const X*>(it->second.get());
    }

private:
    mutable std::unordered_map<std::type_index, std::shared_ptr<void>> extensions_;
    mutable std::vector<std::pair<MessageId, const MessageInfo*>> messageCache_;  // by id
    mutable bool messageCacheBuilt_ = false;
};

// Name -> component type, for scenes and templates.
class TypeRegistry {
public:
    static TypeRegistry& Get();
    void Add(const TypeInfo& type);
    const TypeInfo* Find(std::string_view name) const;

private:
    std::unordered_map<std::string, const TypeInfo*> byName_;
};

template <class T>
const TypeInfo& TypeOf();
template <class T>
const ValueType& ValueTypeOf();

template <class T>
class Reflector {
public:
    explicit Reflector(TypeInfo& info) : info_(info) {}
    TypeInfo& info() { return info_; }

    // A wrapper type (e.g. a synchronised value) exposes `using Wrapped = X; X* wrapped_ptr();`
    // and is loaded and copied as its inner value.
    template <class M>
        requires requires(M& m) { typename M::Wrapped; m.wrapped_ptr(); }
    Reflector& field(const char* name, M T::*member) {
        using W = typename M::Wrapped;
        info_.fields.push_back(FieldInfo{name, &ValueTypeOf<W>(), [member](void* owner) -> void* {
                                             return (static_cast<T*>(owner)->*member).wrapped_ptr();
                                         }});
        return *this;
    }
    template <class M>
    Reflector& field(const char* name, M T::*member) {
        info_.fields.push_back(FieldInfo{name, &ValueTypeOf<M>(), [member](void* owner) -> void* {
                                             return &(static_cast<T*>(owner)->*member);
                                         }});
        return *this;
    }

    // Receiver taking no argument.
    template <class C>
        requires std::is_base_of_v<C, T>
    Reflector& message(const char* name, void (C::*fn)()) {
        info_.messages.push_back(MessageInfo{name, typeid(void),
                                             [fn](Component* c, const void*) { (static_cast<T*>(c)->*fn)(); },
                                             InternMessageName(name)});
        return *this;
    }
    // Receiver taking one argument (by value or const reference).
    template <class C, class A>
        requires std::is_base_of_v<C, T>
    Reflector& message(const char* name, void (C::*fn)(A)) {
        using Arg = std::remove_cvref_t<A>;
        info_.messages.push_back(MessageInfo{name, typeid(Arg),
                                             [fn](Component* c, const void* arg) {
                                                 (static_cast<T*>(c)->*fn)(*static_cast<const Arg*>(arg));
                                             },
                                             InternMessageName(name)});
        return *this;
    }

    // Networked additions resolve to the network layer's overloads by argument-dependent lookup.
    template <class M, class... Hook>
    Reflector& sync(const char* name, M T::*member, Hook... hook) {
        ReflectSync(*this, name, member, hook...);
        return *this;
    }
    template <class F>
    Reflector& command(const char* name, F fn, Channel channel = Channel::Reliable) {
        ReflectCall(*this, 0, name, fn, channel);
        return *this;
    }
    template <class F>
    Reflector& rpc(const char* name, F fn, Channel channel = Channel::Reliable) {
        ReflectCall(*this, 1, name, fn, channel);
        return *this;
    }
    template <class F>
    Reflector& target(const char* name, F fn, Channel channel = Channel::Reliable) {
        ReflectCall(*this, 2, name, fn, channel);
        return *this;
    }

private:
    TypeInfo& info_;
};

namespace detail {

template <class T>
concept HasOwnReflect = requires(Reflector<T>& r) { T::Reflect(r); } &&
                        std::is_same_v<decltype(&T::Reflect), void (*)(Reflector<T>&)>;

template <class T>
concept HasSuper = requires { typename T::Super; };

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {
    using Element = E;
};
template <class T>
struct IsRef : std::false_type {};
template <class E>
struct IsRef<Ref<E>> : std::true_type {
    using Target = E;
};

void RegisterComponentType(const TypeInfo& type);

template <class T>
TypeInfo BuildTypeInfo(const char* name);

// Which of the per-frame steps a component class has (its own or a base's override, not
// Component's empty one), so the world visits only those. A step it hides stays counted.
enum ComponentStep : uint8_t { kStepUpdate = 1, kStepFixedUpdate = 2, kStepLateUpdate = 4, kStepOnGUI = 8 };
template <class T>
constexpr uint8_t StepsOf() {
    using Empty = void (Component::*)();
    // A step counts unless the class visibly keeps Component's own (a hidden override counts).
    auto step = [](bool inherited, uint8_t bit) { return static_cast<uint8_t>(inherited ? 0 : bit); };
    return static_cast<uint8_t>(
        step(requires { requires std::is_same_v<decltype(&T::Update), Empty>; }, kStepUpdate) |
        step(requires { requires std::is_same_v<decltype(&T::FixedUpdate), Empty>; }, kStepFixedUpdate) |
        step(requires { requires std::is_same_v<decltype(&T::LateUpdate), Empty>; }, kStepLateUpdate) |
        step(requires { requires std::is_same_v<decltype(&T::OnGUI), Empty>; }, kStepOnGUI));
}

}  // namespace detail

// The class's table, built on first use. Components name themselves with VANTOR_COMPONENT.
template <class T>
const TypeInfo& TypeOf() {
    static const TypeInfo& info = [] () -> const TypeInfo& {
        static TypeInfo built;
        if constexpr (requires { T::TypeName(); }) built.name = T::TypeName();
        else built.name = typeid(T).name();
        if constexpr (std::is_base_of_v<Component, T>) {
            built.isComponent = true;
            built.steps = detail::StepsOf<T>();
            built.cppType = &typeid(T);
            if constexpr (detail::HasSuper<T>) {
                if constexpr (!std::is_same_v<typename T::Super, T>) built.base = &TypeOf<typename T::Super>();
            }
            if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>) {
                built.create = [] { return std::unique_ptr<Component>(new T()); };
            }
            built.isInstance = [](const Component* c) { return dynamic_cast<const T*>(c) != nullptr; };
        }
        if constexpr (detail::HasOwnReflect<T>) {
            Reflector<T> r(built);
            T::Reflect(r);
        }
        if (built.isComponent) detail::RegisterComponentType(built);
        return built;
    }();
    return info;
}

template <class T>
const ValueType& ValueTypeOf() {
    static const ValueType vt = [] {
        ValueType v;
        v.size = sizeof(T);
        v.copy = [](void* d, const void* s) { *static_cast<T*>(d) = *static_cast<const T*>(s); };
        if constexpr (std::is_same_v<T, bool>) {
            v.kind = FieldKind::Bool;
        } else if constexpr (std::is_enum_v<T>) {
            v.kind = FieldKind::Enum;
            v.isSigned = std::is_signed_v<std::underlying_type_t<T>>;
        } else if constexpr (std::is_integral_v<T>) {
            v.kind = FieldKind::Int;
            v.isSigned = std::is_signed_v<T>;
        } else if constexpr (std::is_floating_point_v<T>) {
            v.kind = FieldKind::Float;
        } else if constexpr (std::is_same_v<T, std::string>) {
            v.kind = FieldKind::String;
        } else if constexpr (std::is_same_v<T, Vec2>) {
            v.kind = FieldKind::Vec2;
        } else if constexpr (std::is_same_v<T, Vec3>) {
            v.kind = FieldKind::Vec3;
        } else if constexpr (std::is_same_v<T, Vec4>) {
            v.kind = FieldKind::Vec4;
        } else if constexpr (std::is_same_v<T, Quat>) {
            v.kind = FieldKind::Quat;
        } else if constexpr (std::is_same_v<T, Color>) {
            v.kind = FieldKind::Color;
        } else if constexpr (std::is_same_v<T, TemplateRef>) {
            v.kind = FieldKind::TemplateRef;
        } else if constexpr (std::is_same_v<T, AssetRef>) {
            v.kind = FieldKind::AssetRef;
        } else if constexpr (detail::IsRef<T>::value) {
            using Target = typename detail::IsRef<T>::Target;
            if constexpr (std::is_same_v<Target, SceneObject>) {
                v.kind = FieldKind::ObjectRef;
                v.refGet = [](const void* r) -> void* { return static_cast<const T*>(r)->get(); };
                v.refSet = [](void* r, void* target) { static_cast<T*>(r)->Reset(static_cast<SceneObject*>(target)); };
            } else {
                v.kind = FieldKind::ComponentRef;
                v.refTarget = &TypeOf<Target>;
                v.refGet = [](const void* r) -> void* {
                    return static_cast<Component*>(static_cast<const T*>(r)->get());
                };
                v.refSet = [](void* r, void* target) {
                    static_cast<T*>(r)->Reset(dynamic_cast<Target*>(static_cast<Component*>(target)));
                };
            }
        } else if constexpr (detail::IsVector<T>::value) {
            using E = typename detail::IsVector<T>::Element;
            v.kind = FieldKind::Array;
            v.element = &ValueTypeOf<E>();
            v.arraySize = [](const void* a) { return static_cast<const T*>(a)->size(); };
            v.arrayResize = [](void* a, size_t n) { static_cast<T*>(a)->resize(n); };
            v.arrayAt = [](void* a, size_t i) -> void* { return &(*static_cast<T*>(a))[i]; };
        } else if constexpr (detail::HasOwnReflect<T>) {
            v.kind = FieldKind::Record;
            v.record = &TypeOf<T>();
        } else {
            static_assert(sizeof(T) == 0, "field type has no reflection kind");
        }
        return v;
    }();
    return vt;
}

}  // namespace vantor

// Inside a component class body: names the class and its base for the engine.
//   class Door : public Component { VANTOR_COMPONENT(Door, Component) ... };
#define VANTOR_COMPONENT(Type, BaseType)                                        \
public:                                                                         \
    using Super [[maybe_unused]] = BaseType;                                    \
    static constexpr const char* TypeName() { return #Type; }                   \
    const ::vantor::TypeInfo& GetType() const override { return ::vantor::TypeOf<Type>(); } \
                                                                                \
private:

// Inside a plain record struct with a Reflect table: names it.
#define VANTOR_RECORD(Type) \
    static constexpr const char* TypeName() { return #Type; }
