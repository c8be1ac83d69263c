#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/reflect.h"
#include "engine/routine.h"

namespace vantor {

class SceneObject;
class Transform;
class World;

// Base of every behaviour. Lifecycle steps are virtual; kinds override what they need.
class Component {
public:
    static constexpr const char* TypeName() { return "Component"; }
    Component();
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    virtual const TypeInfo& GetType() const { return TypeOf<Component>(); }

    // Lifecycle, in the order they first run.
    virtual void Awake() {}               // created (object live, fields loaded)
    virtual void OnEnable() {}            // enabled, and the object active
    virtual void Start() {}               // before the first frame step it takes part in
    virtual void Update() {}              // per frame
    virtual void FixedUpdate() {}         // per physics step
    virtual void LateUpdate() {}          // after all per-frame steps
    virtual void OnGUI() {}               // GUI pass
    virtual void OnDisable() {}           // disabled, deactivated or about to be destroyed
    virtual void OnDestroy() {}           // destroyed
    virtual void OnApplicationQuit() {}   // the world is shutting down

    SceneObject& object() const { return *object_; }
    SceneObject* objectPtr() const { return object_; }
    Transform& transform() const;
    World& world() const;

    bool enabled() const { return enabled_; }
    void SetEnabled(bool on);
    // Enabled and its object active in the hierarchy.
    bool isActiveAndEnabled() const;
    bool destroyed() const { return !token_->alive; }

    const std::shared_ptr<LifeToken>& lifeToken() const { return token_; }

    // Named no-argument receivers of this component, called later by name.
    void Invoke(std::string_view name, float delay);
    void InvokeRepeating(std::string_view name, float delay, float rate);
    void CancelInvoke(std::string_view name);
    void CancelInvoke();
    bool IsInvoking(std::string_view name) const;

    RoutineId StartRoutine(Routine routine);
    void StopRoutine(RoutineId id);
    void StopAllRoutines();

    // Convenience lookups on this component's object.
    template <class T>
    T* GetComponent() const;

private:
    friend class SceneObject;
    friend class World;
    friend class TemplateLibrary;
    SceneObject* object_ = nullptr;
    std::shared_ptr<LifeToken> token_;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool enabledCalled_ = false;  // OnEnable ran without a matching OnDisable
    bool pendingStart_ = false;
    uint32_t worldIndex_ = UINT32_MAX;  // slot in the world's component list
    uint32_t stepIndex_[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};  // slots in its step lists
};

}  // namespace vantor
