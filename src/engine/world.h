#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/clock.h"
#include "engine/component.h"
#include "engine/log.h"
#include "engine/preferences.h"
#include "engine/random.h"
#include "engine/scene_object.h"

namespace vantor {

class TemplateLibrary;
struct SceneLoadJob;
void detail_OnRoutineSuspend(RoutineState&, WaitKind, double);

// A subsystem that hooks into the frame (physics, network, input, audio, render).
// Each hook runs for every system in the order the systems were added.
class WorldSystem {
public:
    virtual ~WorldSystem() = default;
    virtual void BeginFrame() {}                 // before anything else (input polling)
    virtual void NetworkReceive() {}
    virtual void FixedStep(float /*dt*/) {}      // physics; before the components' FixedUpdate
    virtual void AfterFixedStep(float /*dt*/) {} // after the components' FixedUpdate
    virtual void Frame() {}                      // after the components' Update
    virtual void Gui() {}                        // before the components' OnGUI
    virtual void AfterGui() {}                   // after the components' OnGUI
    virtual void Render() {}
    virtual void EndOfFrame() {}                 // last: network send
    virtual void SceneLoaded(const std::string& /*scene*/) {}
    // A load asked for during a frame (or over several frames) failed; the old scene stays.
    virtual void SceneLoadFailed(const std::string& /*scene*/, const std::string& /*error*/) {}
    virtual void ObjectDestroyed(SceneObject& /*obj*/) {}
    virtual void Shutdown() {}
};

enum class SendOptions : uint8_t { DontRequireReceiver, RequireReceiver };

struct WorldOptions {
    std::string name = "world";
    std::string assetsDir;              // "" = DefaultAssetsDir()
    bool wallClock = false;             // real time from the machine's clock instead of Tick's dt
    uint64_t seed = 0x5eed;
    std::unique_ptr<Preferences> preferences;  // none = an in-memory store
    int maxFixedStepsPerFrame = 8;
    bool drawsNothing = false;  // a dedicated server: no one ever sees this world, so looks may be skipped
};

// Progress of a scene loaded over several frames.
struct SceneLoadProgress {
    std::string scene;
    float progress = 0.0f;  // 0..1
    bool done = false;
    bool failed = false;
    std::string error;
};

// Everything one peer has. Several may live in one process; the one ticking is Current().
class World {
public:
    explicit World(WorldOptions options = {});
    explicit World(std::string name) : World(NamedOptions(std::move(name))) {}
    static WorldOptions NamedOptions(std::string name) {
        WorldOptions o;
        o.name = std::move(name);
        return o;
    }
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static World* Current();
    // Makes this world current for the scope (nests).
    class Scope {
    public:
        explicit Scope(World& w);
        ~Scope();
    private:
        World* previous_;
    };

    const std::string& name() const { return name_; }
    const std::string& assetsDir() const { return assetsDir_; }

    // One frame, in order: begin → network receive → fixed steps → starts, Update → timers and
    // routines → LateUpdate → GUI → render → end of frame (end-of-frame routines, destroys, send).
    void Tick(float dt);
    // Calls OnApplicationQuit on every component and Shutdown on every system. Idempotent.
    void Quit();
    bool quitting() const { return quitting_; }
    bool drawsNothing() const { return drawsNothing_; }

    Clock& clock() { return clock_; }
    const Clock& clock() const { return clock_; }
    Random& random() { return random_; }
    Preferences& preferences() { return *preferences_; }
    void SetPreferences(std::unique_ptr<Preferences> p);
    spdlog::logger& log() { return *logger_; }
    spdlog::logger& audit() { return *audit_; }
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
    const std::shared_ptr<spdlog::logger>& auditLogger() const { return audit_; }

    // Systems.
    template <class S, class... Args>
    S& AddSystem(Args&&... args) {
        auto s = std::make_unique<S>(std::forward<Args>(args)...);
        S& ref = *s;
        systemsByType_[typeid(S)] = s.get();
        systems_.push_back(std::move(s));
        return ref;
    }
    template <class S>
    S* GetSystem() const {
        auto it = systemsByType_.find(typeid(S));
        return it == systemsByType_.end() ? nullptr : static_cast<S*>(it->second);
    }
    // A registry for per-world singletons of upper layers (the game's statics live here).
    template <class T>
    T& Statics() {
        auto& slot = statics_[typeid(T)];
        if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
        return *static_cast<T*>(slot.get());
    }

    // Objects.
    SceneObject& CreateObject(std::string name = "Object", SceneObject* parent = nullptr);
    // Copies a template (by asset path) into the world; throws TemplateError when it cannot load.
    SceneObject& Instantiate(const TemplateRef& tmpl, const Vec3& position, const Quat& rotation,
                             SceneObject* parent = nullptr);
    SceneObject& Instantiate(const TemplateRef& tmpl);
    // Deep-copies a live object or prototype; references inside its hierarchy point at the copies.
    SceneObject& Instantiate(SceneObject& original, const Vec3& position, const Quat& rotation,
                             SceneObject* parent = nullptr);
    // Destroys at the end of this frame, or at the end of the frame in which `delay` has passed.
    void Destroy(SceneObject& obj, float delay = 0.0f);
    void Destroy(Component& c, float delay = 0.0f);
    // Destroys at once (lifecycle steps run now). For teardown and tests.
    void DestroyImmediate(SceneObject& obj);
    void DontDestroyOnLoad(SceneObject& obj);
    TemplateLibrary& templates() { return *templates_; }

    // Lookups. Only live, active objects and enabled components unless told otherwise.
    template <class T>
    T* FindObjectOfType(bool includeInactive = false) const {
        return static_cast<T*>(FindFirst(TypeOf<T>(), includeInactive));
    }
    template <class T>
    std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
        std::vector<T*> out;
        ForEachOfType(TypeOf<T>(), includeInactive, [&](Component* c) { out.push_back(static_cast<T*>(c)); });
        return out;
    }
    Component* FindFirst(const TypeInfo& type, bool includeInactive = false) const;
    void ForEachOfType(const TypeInfo& type, bool includeInactive, const std::function<void(Component*)>& fn) const;
    SceneObject* FindWithTag(std::string_view tag) const;
    std::vector<SceneObject*> FindObjectsWithTag(std::string_view tag) const;
    // A root object of the loaded scenes by name, or a "/"-separated path below one.
    SceneObject* Find(std::string_view path) const;
    size_t objectCount() const { return objectCount_; }
    std::vector<SceneObject*> RootObjects() const;

    // Named messages to every component of `obj` that declared a receiver for `name`.
    // Returns the number of receivers called.
    int SendMessage(SceneObject& obj, std::string_view name, SendOptions opt = SendOptions::DontRequireReceiver);
    template <class A>
    int SendMessage(SceneObject& obj, std::string_view name, const A& arg,
                    SendOptions opt = SendOptions::DontRequireReceiver) {
        return DispatchMessage(obj, name, typeid(std::remove_cvref_t<A>), &arg, opt);
    }
    // To `obj` and each of its ancestors.
    template <class A>
    int SendMessageUpwards(SceneObject& obj, std::string_view name, const A& arg,
                           SendOptions opt = SendOptions::DontRequireReceiver) {
        int n = 0;
        for (Transform* t = &obj.transform(); t; t = t->parent())
            n += DispatchMessage(t->object(), name, typeid(std::remove_cvref_t<A>), &arg, SendOptions::DontRequireReceiver);
        if (n == 0 && opt == SendOptions::RequireReceiver) ReportNoReceiver(obj, name);
        return n;
    }
    // To `obj` and all its descendants.
    template <class A>
    int BroadcastMessage(SceneObject& obj, std::string_view name, const A& arg,
                         SendOptions opt = SendOptions::DontRequireReceiver) {
        int n = 0;
        obj.VisitHierarchy(false, [&](SceneObject& o) {
            n += DispatchMessage(o, name, typeid(std::remove_cvref_t<A>), &arg, SendOptions::DontRequireReceiver);
            return true;
        });
        if (n == 0 && opt == SendOptions::RequireReceiver) ReportNoReceiver(obj, name);
        return n;
    }
    int DispatchMessage(SceneObject& obj, std::string_view name, std::type_index argType, const void* arg,
                        SendOptions opt);

    // Scenes.
    // Loads at once when called outside a frame: every object not kept alive is destroyed, then the
    // scene's objects are made; throws LoadError (naming the file and JSON path) when it cannot load,
    // and the old scene stays. Called during a frame, the load happens at the end of that frame
    // (so no component is destroyed under its own feet); a failure is logged and reported to the
    // systems' SceneLoadFailed.
    void LoadScene(const std::string& name);
    // Loads over the next frames; the old scene goes when the new one is complete.
    std::shared_ptr<const SceneLoadProgress> LoadSceneAsync(const std::string& name);
    const std::string& activeScene() const { return activeScene_; }
    bool sceneLoading() const { return loadJob_ != nullptr; }

    // Routines and timers (normally reached through Component).
    RoutineId StartRoutine(Component& owner, Routine routine);
    void StopRoutine(RoutineId id);
    void StopRoutines(Component& owner);
    void AddInvoke(Component& owner, std::string_view name, double delay, double rate);
    void CancelInvoke(const Component& owner, std::string_view name);  // "" = all of them
    bool IsInvoking(const Component& owner, std::string_view name) const;

    // Used by SceneObject and the loader.
    void RegisterComponent(Component& c);
    void OnActiveChanged(SceneObject& obj, bool wasActive);
    void OnTagChanged(SceneObject& obj, const std::string& oldTag);
    void OnComponentEnabledChanged(Component& c);
    // Brings a built hierarchy to life: registers it and runs Awake / OnEnable in hierarchy order.
    void Activate(SceneObject& root);
    std::unique_ptr<SceneObject> NewDetachedObject(std::string name);
    SceneObject& Adopt(std::unique_ptr<SceneObject> obj);

private:
    struct TimerEntry;
    struct RoutineEntry;
    struct TypeList;

    void ReportNoReceiver(SceneObject& obj, std::string_view name);
    void RunStarts();
    void RunFixedSteps(float dt);
    void RunTimers();
    void ResumeRoutines(WaitKind kind);
    void ProcessDestroys();
    void ProcessSceneLoad();
    void DestroyNow(SceneObject& obj);
    void Unregister(SceneObject& obj);
    void UnindexComponent(Component& c);
    void AwakeHierarchy(SceneObject& obj);
    void EnableComponent(Component& c);
    void DisableComponent(Component& c);
    void FinishSceneLoad(const std::string& name, std::vector<std::unique_ptr<SceneObject>> objects);
    void LoadSceneNow(const std::string& name);
    void ActivateAll(const std::vector<SceneObject*>& nodes);
    void UnloadSceneObjects();
    void CompactLists();
    void IndexSteps(Component& c);
    void UnindexSteps(Component& c);
    template <class Fn>
    void RunStep(int step, Fn&& fn);

    std::string name_;
    std::string assetsDir_;
    bool wallClock_ = false;
    bool drawsNothing_ = false;
    int maxFixedSteps_ = 8;
    bool quitting_ = false;
    Clock clock_;
    Random random_;
    std::unique_ptr<Preferences> preferences_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::logger> audit_;
    std::unique_ptr<TemplateLibrary> templates_;
    std::chrono::steady_clock::time_point started_;

    std::vector<std::unique_ptr<WorldSystem>> systems_;
    std::unordered_map<std::type_index, WorldSystem*> systemsByType_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> statics_;

    std::vector<std::unique_ptr<SceneObject>> objects_;  // live objects; holes are null
    size_t objectCount_ = 0;
    std::vector<Component*> components_;                 // live components; holes are null
    size_t componentHoles_ = 0;
    // Per step (Update, FixedUpdate, LateUpdate, OnGUI): only the components that have it.
    std::vector<Component*> stepLists_[4];
    size_t stepHoles_[4] = {0, 0, 0, 0};
    std::vector<Component*> pendingStarts_;
    std::unordered_map<const TypeInfo*, std::unique_ptr<TypeList>> byType_;
    std::vector<TypeList*> holeyTypes_;  // lists that gained holes this frame
    std::unordered_map<std::string, std::vector<SceneObject*>> byTag_;
    std::vector<std::pair<double, Ref<SceneObject>>> delayedDestroys_;
    std::vector<Ref<SceneObject>> destroyQueue_;
    std::vector<Ref<Component>> componentDestroyQueue_;
    std::vector<std::pair<double, Ref<Component>>> delayedComponentDestroys_;

    std::vector<std::unique_ptr<TimerEntry>> timers_;
    std::vector<std::unique_ptr<RoutineEntry>> routines_;
    uint64_t nextRoutineId_ = 1;

    std::string activeScene_;
    std::unique_ptr<SceneLoadJob> loadJob_;
    std::string pendingSceneLoad_;
    bool inTick_ = false;
    uint64_t routinePass_ = 1;

    friend void detail_OnRoutineSuspend(RoutineState&, WaitKind, double);
};

// The assets folder: $VANTOR_ASSETS, else the one this build was made from.
std::string DefaultAssetsDir();
void SetDefaultAssetsDir(std::string dir);

}  // namespace vantor
