#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"

namespace vantor {

class SceneObject;

// Position, rotation and scale relative to the parent, and the hierarchy itself.
class Transform {
public:
    explicit Transform(SceneObject& owner);

    SceneObject& object() const { return owner_; }

    const Vec3& localPosition() const { return localPosition_; }
    const Quat& localRotation() const { return localRotation_; }
    const Vec3& localScale() const { return localScale_; }
    void SetLocalPosition(const Vec3& p) {
        localPosition_ = p;
        Touch();
    }
    void SetLocalRotation(const Quat& q) {
        localRotation_ = glm::normalize(q);
        Touch();
    }
    void SetLocalScale(const Vec3& s) {
        localScale_ = s;
        Touch();
    }

    // Grows whenever the world pose or scale may have changed: a change of this transform or of
    // any ancestor, a new parent. Compare with a value read earlier; no pose maths, O(depth).
    uint64_t poseVersion() const {
        uint64_t v = stamp_;
        for (const Transform* t = parent_; t; t = t->parent_) v = t->stamp_ > v ? t->stamp_ : v;
        return v;
    }

    Vec3 position() const;
    Quat rotation() const;
    Vec3 lossyScale() const;
    void SetPosition(const Vec3& world);
    void SetRotation(const Quat& world);
    void SetPositionAndRotation(const Vec3& p, const Quat& q) {
        SetPosition(p);
        SetRotation(q);
    }
    Vec3 eulerAngles() const { return ToEulerDegrees(rotation()); }
    void SetEulerAngles(const Vec3& degrees) { SetRotation(EulerDegrees(degrees)); }

    Vec3 forward() const { return rotation() * kForward; }
    Vec3 right() const { return rotation() * kRight; }
    Vec3 up() const { return rotation() * kUp; }

    void LookAt(const Vec3& worldTarget, const Vec3& up = kUp);
    void Translate(const Vec3& worldOffset) { SetPosition(position() + worldOffset); }
    void Rotate(const Vec3& eulerDegrees);  // about local axes

    Vec3 TransformPoint(const Vec3& local) const;
    Vec3 InverseTransformPoint(const Vec3& world) const;
    Vec3 TransformDirection(const Vec3& local) const { return rotation() * local; }
    Vec3 InverseTransformDirection(const Vec3& world) const { return glm::inverse(rotation()) * world; }
    Mat4 localToWorld() const;

    Transform* parent() const { return parent_; }
    // Keeps the world pose when worldPositionStays, else keeps the local values.
    void SetParent(Transform* parent, bool worldPositionStays = true);
    const std::vector<Transform*>& children() const { return children_; }
    size_t childCount() const { return children_.size(); }
    Transform* GetChild(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    Transform& root();
    // Finds a descendant by a "/"-separated path of names.
    Transform* Find(std::string_view path) const;
    bool IsChildOf(const Transform& other) const;

private:
    friend class SceneObject;
    friend class World;
    friend class TemplateLibrary;
    // Stamps come from one counter for all transforms, so the largest along the chain
    // changes whenever any link does, a reparent included.
    void Touch();
    SceneObject& owner_;
    uint64_t stamp_;
    Vec3 localPosition_{0, 0, 0};
    Quat localRotation_{1, 0, 0, 0};
    Vec3 localScale_{1, 1, 1};
    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
};

// A thing in a scene: a name, a tag, a layer, an active flag, a transform and components.
class SceneObject {
public:
    SceneObject(World& world, std::string name);
    ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    World& world() const { return world_; }
    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }

    const std::string& name() const { return name_; }
    void SetName(std::string n) { name_ = std::move(n); }
    const std::string& tag() const { return tag_; }
    void SetTag(std::string tag);
    bool CompareTag(std::string_view t) const { return tag_ == t; }
    int layer() const { return layer_; }
    void SetLayer(int layer) { layer_ = layer; }

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void SetActive(bool on);

    bool destroyed() const { return !token_->alive; }
    bool destroyPending() const { return destroyPending_; }
    // True for template prototypes: they never run lifecycle steps.
    bool isPrototype() const { return prototype_; }
    // The scene this object was loaded with, or the active scene at creation; "" when kept alive.
    const std::string& scene() const { return scene_; }

    const std::shared_ptr<LifeToken>& lifeToken() const { return token_; }

    template <class T, class... Args>
    T& AddComponent(Args&&... args) {
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *c;
        Attach(std::move(c));
        return ref;
    }
    Component& AddComponent(const TypeInfo& type);

    template <class T>
    T* GetComponent() const {
        for (auto& c : components_)
            if (!c->destroyed())
                if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (auto& c : components_)
            if (!c->destroyed())
                if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    Component* GetComponent(const TypeInfo& type) const;
    // This object, then its descendants depth-first in child order. Inactive ones only when asked.
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) {
        T* found = nullptr;
        VisitHierarchy(includeInactive, [&](SceneObject& o) {
            found = o.GetComponent<T>();
            return found == nullptr;
        });
        return found;
    }
    template <class T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) {
        std::vector<T*> out;
        VisitHierarchy(includeInactive, [&](SceneObject& o) {
            for (auto* c : o.GetComponents<T>()) out.push_back(c);
            return true;
        });
        return out;
    }
    // This object, then its ancestors.
    template <class T>
    T* GetComponentInParent() {
        for (Transform* t = &transform_; t; t = t->parent())
            if (auto* c = t->object().GetComponent<T>()) return c;
        return nullptr;
    }
    SceneObject& root() { return transform_.root().object(); }

    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    // Visits this object and its descendants depth-first; stops when `fn` returns false.
    template <class F>
    bool VisitHierarchy(bool includeInactive, F&& fn) {
        if (!includeInactive && !activeInHierarchy_) return true;
        if (!fn(*this)) return false;
        for (Transform* c : transform_.children_)
            if (!c->owner_.VisitHierarchy(includeInactive, fn)) return false;
        return true;
    }

private:
    friend class World;
    friend class Transform;
    friend class TemplateLibrary;
    friend class Component;
    void Attach(std::unique_ptr<Component> c);
    void RecomputeActive();

    World& world_;
    std::string name_;
    std::string tag_ = "Untagged";
    std::string scene_;
    int layer_ = 0;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;
    bool prototype_ = false;
    bool live_ = false;  // registered with the world's lists
    bool destroyPending_ = false;
    bool persistent_ = false;  // survives scene loads
    Transform transform_;
    std::vector<std::unique_ptr<Component>> components_;
    // Which components take a message, by name, found on its first send; dropped whenever
    // components_ changes (componentsVersion_ grows).
    struct MessageReceivers {
        std::string name;
        uint32_t id = 0;
        std::vector<uint32_t> at;  // indices into components_
    };
    std::vector<MessageReceivers> receivers_;
    uint32_t componentsVersion_ = 0;
    void ComponentsChanged() {
        ++componentsVersion_;
        receivers_.clear();
    }
    std::shared_ptr<LifeToken> token_;
    uint32_t worldIndex_ = UINT32_MAX;
};

template <class T>
T* Component::GetComponent() const {
    return object_ ? object_->GetComponent<T>() : nullptr;
}

}  // namespace vantor
