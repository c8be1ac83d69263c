/*
 * Keeps the object tree: each transform stores a pose relative to its parent, and world values are
 * worked out on demand by climbing the parent chain. World setters convert back into the parent's
 * space, and pose changes take a new stamp from a counter shared by all worlds. Active state flows
 * the other way, from parent to children, and is recomputed after a switch or a change of parent.
 * The world hears of tag, activity and component changes only while the object is live.
 */
#include "engine/scene_object.h"

#include <algorithm>
#include <atomic>

#include "engine/world.h"

namespace vantor {

// ---- Transform ----

namespace {
std::atomic<uint64_t> g_poseStamps{0};  // worlds may tick on several threads
}

Transform::Transform(SceneObject& owner) : owner_(owner), stamp_(g_poseStamps.fetch_add(1, std::memory_order_relaxed) + 1) {}

// fetch_add returns the old count, so the first stamp is 1. Only this transform is stamped; its
// children keep theirs although their world pose moves too.
void Transform::Touch() { stamp_ = g_poseStamps.fetch_add(1, std::memory_order_relaxed) + 1; }

Vec3 Transform::position() const {
    return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

Quat Transform::rotation() const {
    return parent_ ? glm::normalize(parent_->rotation() * localRotation_) : localRotation_;
}

Vec3 Transform::lossyScale() const {
    return parent_ ? parent_->lossyScale() * localScale_ : localScale_;
}

Vec3 Transform::TransformPoint(const Vec3& local) const {
    // Scale, then rotate, then move. With position (10,0,0), scale 2 and no rotation, local
    // (1,0,0) becomes (12,0,0).
    return position() + rotation() * (lossyScale() * local);
}

Vec3 Transform::InverseTransformPoint(const Vec3& world) const {
    Vec3 s = lossyScale();
    Vec3 local = glm::inverse(rotation()) * (world - position());
    // Undoes the steps in reverse: 12 - 10 = 2, and 2 / 2 = 1. An axis with zero scale cannot be
    // undone and gives 0.
    return {s.x != 0 ? local.x / s.x : 0, s.y != 0 ? local.y / s.y : 0, s.z != 0 ? local.z / s.z : 0};
}

Mat4 Transform::localToWorld() const {
    Mat4 m = glm::mat4_cast(rotation());
    Vec3 s = lossyScale();
    // Scaling the rotation's columns applies scale before rotation, so the matrix agrees with
    // TransformPoint.
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    m[3] = Vec4(position(), 1.0f);
    return m;
}

void Transform::SetPosition(const Vec3& world) {
    localPosition_ = parent_ ? parent_->InverseTransformPoint(world) : world;
    Touch();
}

void Transform::SetRotation(const Quat& world) {
    Quat q = glm::normalize(world);
    // World rotation is parent * local, so the parent's inverse goes on the left.
    localRotation_ = parent_ ? glm::normalize(glm::inverse(parent_->rotation()) * q) : q;
    Touch();
}

void Transform::LookAt(const Vec3& target, const Vec3& up) {
    Vec3 d = target - position();
    // A target at the transform's own position gives no direction, so the rotation is kept.
    if (glm::length2(d) > 0) SetRotation(LookRotation(d, up));
}

void Transform::Rotate(const Vec3& eulerDegrees) {
    // Multiplying on the right turns about the transform's own axes, not the parent's.
    localRotation_ = glm::normalize(localRotation_ * EulerDegrees(eulerDegrees));
    Touch();
}

Transform& Transform::root() {
    Transform* t = this;
    while (t->parent_) t = t->parent_;
    return *t;
}

// Walks down one name at a time from this transform. An empty path gives the transform itself, and
// "a//b" or "a/./b" equals "a/b". The first child with a matching name is taken without going
// back: if it lacks the rest of the path, a later sibling of the same name is not tried.
Transform* Transform::Find(std::string_view path) const {
    const Transform* cur = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        const Transform* next = nullptr;
        for (Transform* c : cur->children_)
            if (c->owner_.name() == part) {
                next = c;
                break;
            }
        if (!next) return nullptr;
        cur = next;
    }
    return const_cast<Transform*>(cur);
}

// A transform counts as a child of itself, which also lets SetParent refuse itself as parent.
bool Transform::IsChildOf(const Transform& other) const {
    for (const Transform* t = this; t; t = t->parent_)
        if (t == &other) return true;
    return false;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
    if (parent == parent_) return;
    if (parent && parent->IsChildOf(*this)) return;  // would make a cycle
    // The world pose must be read before parent_ changes, since it is computed through the old
    // parent.
    Vec3 p = position();
    Quat r = rotation();
    Vec3 s = lossyScale();
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    Touch();
    if (worldPositionStays) {
        SetPosition(p);
        SetRotation(r);
        Vec3 ps = parent_ ? parent_->lossyScale() : Vec3{1, 1, 1};
        // World scale 6 under a parent of scale 2 gives local 3. Where the parent's scale is 0,
        // the world value is stored as it is.
        localScale_ = {ps.x != 0 ? s.x / ps.x : s.x, ps.y != 0 ? s.y / ps.y : s.y, ps.z != 0 ? s.z / ps.z : s.z};
    }
    // The new parent may differ in activity from the old one.
    owner_.RecomputeActive();
}

// ---- SceneObject ----

SceneObject::SceneObject(World& world, std::string name)
    : world_(world), name_(std::move(name)), transform_(*this), token_(std::make_shared<LifeToken>()) {}

SceneObject::~SceneObject() {
    // Cleared first, so a Ref to this object already reads as absent while component destructors
    // run.
    token_->alive = false;
    // Components go first: their destructors may still look at the object.
    components_.clear();
}

void SceneObject::SetTag(std::string tag) {
    if (tag == tag_) return;
    std::string old = std::move(tag_);
    tag_ = std::move(tag);
    if (live_) world_.OnTagChanged(*this, old);
}

void SceneObject::SetActive(bool on) {
    if (activeSelf_ == on) return;
    activeSelf_ = on;
    RecomputeActive();
}

// The flag is stored before the world is told and before the children are visited, because each
// child reads its parent's flag. An object switched off itself stays inactive under an active
// parent.
void SceneObject::RecomputeActive() {
    bool parentActive = !transform_.parent_ || transform_.parent_->owner_.activeInHierarchy_;
    bool now = parentActive && activeSelf_;
    bool was = activeInHierarchy_;
    activeInHierarchy_ = now;
    if (now != was && live_) world_.OnActiveChanged(*this, was);
    for (Transform* c : transform_.children_) c->owner_.RecomputeActive();
}

void SceneObject::Attach(std::unique_ptr<Component> c) {
    c->object_ = this;
    // Taken before the move, which leaves c empty.
    Component& ref = *c;
    components_.push_back(std::move(c));
    ComponentsChanged();
    if (live_) world_.RegisterComponent(ref);
}

Component& SceneObject::AddComponent(const TypeInfo& type) {
    // Types that are abstract or lack a default constructor have no create function.
    if (!type.create) throw std::runtime_error("component type '" + type.name + "' cannot be created");
    auto c = type.create();
    Component& ref = *c;
    Attach(std::move(c));
    return ref;
}

Component* SceneObject::GetComponent(const TypeInfo& type) const {
    // Returns the first match in list order; a component of a derived type matches too.
    for (auto& c : components_)
        if (!c->destroyed() && c->GetType().IsA(type)) return c.get();
    return nullptr;
}

}  // namespace vantor
