/*
 * Runs one game world: it owns the objects and systems, drives a frame in a fixed order, wakes and
 * destroys objects, delivers messages and loads scenes. An object comes in detached, Adopt enters
 * it in the lookup lists, ActivateAll wakes its components, and their Start waits in a queue for
 * RunStarts. Removal mostly goes through queues emptied near the end of Tick. Callbacks may add or
 * remove things while a list is being walked, so the passes go by index or over Refs, removed
 * entries become null holes, and CompactLists closes the holes once the frame's passes are over.
 */
#include "engine/world.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

#include "engine/templates.h"

namespace vantor {

namespace {
thread_local World* g_current = nullptr;
std::string& DefaultAssetsDirStorage() {
    static std::string dir;
    return dir;
}
}  // namespace

std::string DefaultAssetsDir() {
    // First match wins: the directory set by SetDefaultAssetsDir, a non-empty VANTOR_ASSETS, the
    // directory compiled in, then "assets".
    if (!DefaultAssetsDirStorage().empty()) return DefaultAssetsDirStorage();
    if (const char* env = std::getenv("VANTOR_ASSETS"); env && *env) return env;
#ifdef VANTOR_DEFAULT_ASSETS_DIR
    return VANTOR_DEFAULT_ASSETS_DIR;
#else
    return "assets";
#endif
}
void SetDefaultAssetsDir(std::string dir) { DefaultAssetsDirStorage() = std::move(dir); }

// The components of one type, including those of types derived from it: a component is entered
// once for its own type and once for each base. items may hold null where a component was removed.
struct World::TypeList {
    std::vector<Component*> items;
    size_t holes = 0;
    bool queued = false;  // in holeyTypes_
};

struct World::TimerEntry {
    Ref<Component> owner;
    std::string name;
    const MessageInfo* message = nullptr;
    double due = 0;
    double rate = -1;  // < 0: once
    bool dead = false;
};

// The entry owns its handle: whoever marks it dead also destroys the handle and clears it, and
// CompactLists later drops the entry.
struct World::RoutineEntry {
    uint64_t id = 0;
    Ref<Component> owner;
    Routine::Handle handle;
    bool dead = false;
};

// builder is null until the first ProcessSceneLoad, which tells a job just requested from one
// under way. progress is shared with the caller and may outlive the job.
struct SceneLoadJob {
    std::shared_ptr<SceneLoadProgress> progress;
    std::unique_ptr<SceneBuilder> builder;
};

// Stamps a routine at the moment it suspends. until is an absolute time, so a wait of 2 seconds
// begun at time 10 ends at 12; Seconds follows the game clock and RealSeconds the real one. frame
// and stamp let ResumeRoutines tell a fresh wait from an old one.
void detail_OnRoutineSuspend(RoutineState& st, WaitKind kind, double seconds) {
    World* w = World::Current();
    st.wait = kind;
    st.stamp = w ? w->routinePass_ : 0;
    if (!w) return;
    st.frame = w->clock_.frameCount_;
    if (kind == WaitKind::Seconds) st.until = w->clock().time() + seconds;
    if (kind == WaitKind::RealSeconds) st.until = w->clock().realtimeSinceStartup() + seconds;
}

void detail::WaitAwaiter::await_suspend(Routine::Handle h) const noexcept {
    detail_OnRoutineSuspend(h.promise().state, kind, seconds);
}

// ---- construction ----

World::World(WorldOptions options)
    : name_(options.name),
      assetsDir_(options.assetsDir.empty() ? DefaultAssetsDir() : options.assetsDir),
      wallClock_(options.wallClock),
      drawsNothing_(options.drawsNothing),
      maxFixedSteps_(std::max(1, options.maxFixedStepsPerFrame)),
      random_(options.seed),
      preferences_(options.preferences ? std::move(options.preferences) : std::make_unique<MemoryPreferences>()),
      logger_(MakeWorldLogger(options.name)),
      audit_(MakeWorldLogger(options.name + ".audit")),
      started_(std::chrono::steady_clock::now()) {
    templates_ = std::make_unique<TemplateLibrary>(*this, assetsDir_);
}

World::~World() {
    Scope scope(*this);
    // Quit comes first so OnApplicationQuit still finds the objects whole. It also shuts the
    // systems down, yet they stay allocated and still get ObjectDestroyed during the teardown
    // below.
    Quit();
    // Tear down objects before systems: components may unregister from systems.
    for (size_t i = 0; i < objects_.size(); ++i)
        if (SceneObject* o = objects_[i].get(); o && !o->transform().parent()) DestroyNow(*o);
    objects_.clear();
    for (auto& r : routines_)
        if (r->handle) r->handle.destroy();
    routines_.clear();
    templates_.reset();
    systems_.clear();
}

World* World::Current() { return g_current; }
World::Scope::Scope(World& w) : previous_(g_current) { g_current = &w; }
World::Scope::~Scope() { g_current = previous_; }

void World::SetPreferences(std::unique_ptr<Preferences> p) {
    preferences_ = p ? std::move(p) : std::make_unique<MemoryPreferences>();
}

// Runs once: the flag goes up before the callbacks, so a Quit from inside OnApplicationQuit, or
// the later one from the destructor, returns at once.
void World::Quit() {
    if (quitting_) return;
    quitting_ = true;
    Scope scope(*this);
    for (size_t i = 0; i < components_.size(); ++i)
        if (Component* c = components_[i]; c && !c->destroyed()) c->OnApplicationQuit();
    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->Shutdown();
}

// ---- the frame ----

void World::Tick(float dt) {
    Scope scope(*this);
    // While this is set LoadScene just notes the name, because switching scenes here would destroy
    // objects whose methods are still running.
    inTick_ = true;
    if (!(dt >= 0)) dt = 0;  // also catches NaN
    double realBefore = clock_.realtime_;
    // With the wall clock dt is ignored and the step is the real time since the last frame;
    // without it real time is the sum of the given steps and doesn't depend on the machine's
    // clock.
    if (wallClock_) {
        clock_.realtime_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    } else {
        clock_.realtime_ += dt;
    }
    float unscaled = wallClock_ ? float(clock_.realtime_ - realBefore) : dt;
    clock_.unscaledDelta_ = unscaled;
    // A pause or a time scale of 0 gives a delta of 0: time_ stands still, so timers and Seconds
    // waits don't advance, yet Update, LateUpdate and OnGUI still run.
    float scaled = clock_.paused_ ? 0.0f : unscaled * clock_.timeScale_;
    clock_.deltaTime_ = scaled;
    clock_.frameCount_++;

    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->BeginFrame();
    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->NetworkReceive();

    RunStarts();
    RunFixedSteps(scaled);
    clock_.time_ += scaled;

    RunStarts();
    RunStep(0, [](Component& c) { c.Update(); });
    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->Frame();

    RunTimers();
    ResumeRoutines(WaitKind::NextFrame);
    ResumeRoutines(WaitKind::Seconds);
    ResumeRoutines(WaitKind::RealSeconds);

    RunStep(2, [](Component& c) { c.LateUpdate(); });

    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->Gui();
    RunStep(3, [](Component& c) { c.OnGUI(); });
    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->AfterGui();
    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->Render();

    ResumeRoutines(WaitKind::EndOfFrame);
    // Done late in the frame, so an object passed to Destroy in Update still gets its LateUpdate,
    // OnGUI and end-of-frame routines first.
    ProcessDestroys();
    inTick_ = false;
    if (!pendingSceneLoad_.empty()) {
        std::string name = std::move(pendingSceneLoad_);
        pendingSceneLoad_.clear();
        // Outside a frame LoadScene throws to its caller; here that caller has long returned, so
        // the failure is logged and passed to the systems.
        try {
            LoadSceneNow(name);
        } catch (const std::exception& e) {
            logger_->error("{}", e.what());
            for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->SceneLoadFailed(name, e.what());
        }
    }
    ProcessSceneLoad();
    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->EndOfFrame();
    CompactLists();
}

// step picks the list: 0 Update, 1 FixedUpdate, 2 LateUpdate, 3 OnGUI. The same numbers are the
// bit positions in a type's steps mask.
template <class Fn>
void World::RunStep(int step, Fn&& fn) {
    // Components added during the pass take their first step next time.
    const std::vector<Component*>& list = stepLists_[step];
    // n is fixed at the start, so the bound holds while the list grows. Removal leaves a null
    // instead of shifting entries, so no component is skipped or run twice when another goes away
    // in mid-pass.
    for (size_t i = 0, n = list.size(); i < n; ++i) {
        Component* c = list[i];
        // Listed means alive (destroying unlists); the rest of isActiveAndEnabled, inline.
        if (c && c->started_ && c->enabled_ && c->object_->activeInHierarchy_) fn(*c);
    }
}

void World::IndexSteps(Component& c) {
    // A subclass without a table of its own may have steps its table's class lacks.
    const TypeInfo& type = c.GetType();
    // A type table that describes this exact class gives the steps; otherwise the component goes
    // into all four lists, where 0xF may cost empty calls but misses no override.
    const uint8_t steps = type.cppType && *type.cppType == typeid(c) ? type.steps : 0xF;
    for (int k = 0; k < 4; ++k)
        if (steps & (1u << k)) {
            c.stepIndex_[k] = uint32_t(stepLists_[k].size());
            stepLists_[k].push_back(&c);
        }
}

void World::UnindexSteps(Component& c) {
    for (int k = 0; k < 4; ++k) {
        const uint32_t i = c.stepIndex_[k];
        if (i < stepLists_[k].size() && stepLists_[k][i] == &c) {
            stepLists_[k][i] = nullptr;
            ++stepHoles_[k];
        }
        c.stepIndex_[k] = UINT32_MAX;
    }
}

void World::RunStarts() {
    if (pendingStarts_.empty()) return;
    // Starts may create components; those start on the next pass.
    std::vector<Component*> batch;
    batch.swap(pendingStarts_);
    // The Refs turn null when an earlier Start in the batch destroys a later component at once, so
    // that one is skipped.
    std::vector<Ref<Component>> refs(batch.begin(), batch.end());
    for (auto& r : refs) {
        Component* c = r.get();
        if (!c || c->started_) continue;
        if (!c->isActiveAndEnabled()) {
            // Parked: enabling it or activating its object queues it again, so inactive
            // parts of a level cost nothing per frame.
            c->pendingStart_ = false;
            continue;
        }
        c->started_ = true;
        c->pendingStart_ = false;
        c->Start();
    }
}

void World::RunFixedSteps(float scaled) {
    float step = clock_.fixedDeltaTime_;
    clock_.accumulator_ += scaled;
    int steps = 0;
    // With a step of 0.02 and 0.05 of scaled time, two steps run and 0.01 stays for the next
    // frame. The 1e-6 lets a remainder that rounding left just short of a step still count as one.
    while (clock_.accumulator_ + 1e-6 >= step && steps < maxFixedSteps_) {
        clock_.accumulator_ -= step;
        ++steps;
        clock_.inFixedStep_ = true;
        for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->FixedStep(step);
        RunStep(1, [](Component& c) { c.FixedUpdate(); });
        for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->AfterFixedStep(step);
        clock_.fixedTime_ += step;
        ResumeRoutines(WaitKind::NextFixedStep);
        clock_.inFixedStep_ = false;
    }
    // When the limit is reached and more than a step is still owed, the debt is dropped: with a
    // step of 0.02 and a limit of 5, a 0.5 s frame runs 0.1 s of steps and forgets 0.4 s.
    if (steps == maxFixedSteps_ && clock_.accumulator_ > step) clock_.accumulator_ = 0;  // don't spiral
}

// ---- objects ----

std::unique_ptr<SceneObject> World::NewDetachedObject(std::string name) {
    return std::make_unique<SceneObject>(*this, std::move(name));
}

// Takes ownership and enters the object and its components in the lookup lists without waking
// anything; callers wake the components with ActivateAll once the whole group is in. worldIndex_
// is the slot in objects_ or components_, so removal finds it without a search.
SceneObject& World::Adopt(std::unique_ptr<SceneObject> obj) {
    SceneObject& ref = *obj;
    ref.worldIndex_ = uint32_t(objects_.size());
    ref.live_ = true;
    if (ref.scene_.empty() && !ref.persistent_) ref.scene_ = activeScene_;
    byTag_[ref.tag_].push_back(&ref);
    objects_.push_back(std::move(obj));
    ++objectCount_;
    for (auto& c : ref.components_) {
        c->worldIndex_ = uint32_t(components_.size());
        components_.push_back(c.get());
        IndexSteps(*c);
        for (const TypeInfo* t = &c->GetType(); t; t = t->base) {
            auto& list = byType_[t];
            if (!list) list = std::make_unique<TypeList>();
            list->items.push_back(c.get());
        }
    }
    return ref;
}

// The component is listed before Awake, so lookups made there already find it. On an inactive
// object Awake waits for activation, yet the component is queued for Start all the same; RunStarts
// then parks it.
void World::RegisterComponent(Component& c) {
    c.worldIndex_ = uint32_t(components_.size());
    components_.push_back(&c);
    IndexSteps(c);
    for (const TypeInfo* t = &c.GetType(); t; t = t->base) {
        auto& list = byType_[t];
        if (!list) list = std::make_unique<TypeList>();
        list->items.push_back(&c);
    }
    Scope scope(*this);
    if (c.object().activeInHierarchy()) {
        c.awoken_ = true;
        c.Awake();
        if (c.enabled_ && !c.destroyed()) EnableComponent(c);
    }
    if (!c.started_ && !c.pendingStart_) {
        c.pendingStart_ = true;
        pendingStarts_.push_back(&c);
    }
}

// Wakes a group of objects together: Awake and OnEnable run for one component after the other, and
// Starts are queued after the last of them. The Refs are gathered up front because an Awake may
// destroy or add components. awoken_ is tested inside the loop since an earlier Awake may have
// activated, and so woken, a later object.
void World::ActivateAll(const std::vector<SceneObject*>& nodes) {
    Scope scope(*this);
    std::vector<Ref<Component>> comps;
    for (SceneObject* o : nodes)
        for (auto& c : o->components_) comps.emplace_back(c.get());
    for (auto& r : comps) {
        Component* c = r.get();
        if (!c || !c->object().activeInHierarchy() || c->awoken_) continue;
        c->awoken_ = true;
        c->Awake();
        if (c->enabled_ && !c->destroyed() && c->object().activeInHierarchy()) EnableComponent(*c);
    }
    for (auto& r : comps)
        if (Component* c = r.get(); c && !c->started_ && !c->pendingStart_) {
            c->pendingStart_ = true;
            pendingStarts_.push_back(c);
        }
}

void World::Activate(SceneObject& root) {
    std::vector<SceneObject*> nodes;
    root.VisitHierarchy(true, [&](SceneObject& o) {
        nodes.push_back(&o);
        return true;
    });
    ActivateAll(nodes);
}

SceneObject& World::CreateObject(std::string name, SceneObject* parent) {
    auto obj = NewDetachedObject(std::move(name));
    SceneObject& ref = Adopt(std::move(obj));
    if (parent) ref.transform().SetParent(&parent->transform(), false);
    return ref;
}

namespace {
// The first node has to be the clone's root. It is parented and placed while still detached, so
// when the caller runs ActivateAll, Awake sees the final place.
void ActivateClone(World& w, std::vector<std::unique_ptr<SceneObject>> nodes, SceneObject* parent, const Vec3* pos,
                   const Quat* rot, SceneObject*& rootOut) {
    SceneObject* root = nodes.front().get();
    if (parent) root->transform().SetParent(&parent->transform(), false);
    if (pos) root->transform().SetPosition(*pos);
    if (rot) root->transform().SetRotation(*rot);
    for (auto& n : nodes) w.Adopt(std::move(n));
    rootOut = root;
}
}  // namespace

SceneObject& World::Instantiate(const TemplateRef& tmpl, const Vec3& position, const Quat& rotation,
                                SceneObject* parent) {
    SceneObject& proto = templates_->Prototype(tmpl.path);
    auto nodes = templates_->Clone(proto);
    std::vector<SceneObject*> raw;
    for (auto& n : nodes) raw.push_back(n.get());
    SceneObject* root = nullptr;
    ActivateClone(*this, std::move(nodes), parent, &position, &rotation, root);
    ActivateAll(raw);
    return *root;
}

SceneObject& World::Instantiate(const TemplateRef& tmpl) {
    SceneObject& proto = templates_->Prototype(tmpl.path);
    return Instantiate(tmpl, proto.transform().localPosition(), proto.transform().localRotation());
}

SceneObject& World::Instantiate(SceneObject& original, const Vec3& position, const Quat& rotation,
                                SceneObject* parent) {
    auto nodes = templates_->Clone(original);
    std::vector<SceneObject*> raw;
    for (auto& n : nodes) raw.push_back(n.get());
    SceneObject* root = nullptr;
    ActivateClone(*this, std::move(nodes), parent, &position, &rotation, root);
    ActivateAll(raw);
    return *root;
}

// Destruction is put off to ProcessDestroys, so obj stays usable until then. An object that was
// not adopted has live_ false and is ignored. destroyPending_ keeps an object from being queued
// twice; a delayed request doesn't set it, so a later one without delay can still overtake it.
void World::Destroy(SceneObject& obj, float delay) {
    if (!obj.live_ || obj.destroyed()) return;
    if (delay > 0) {
        delayedDestroys_.emplace_back(clock_.time() + delay, Ref<SceneObject>(obj));
        return;
    }
    if (obj.destroyPending_) return;
    obj.destroyPending_ = true;
    destroyQueue_.emplace_back(obj);
}

// Needs no pending flag: after the first of two requests is carried out the token is dead, and the
// second Ref reads null.
void World::Destroy(Component& c, float delay) {
    if (delay > 0) {
        delayedComponentDestroys_.emplace_back(clock_.time() + delay, Ref<Component>(c));
        return;
    }
    componentDestroyQueue_.emplace_back(c);
}

void World::DestroyImmediate(SceneObject& obj) {
    if (obj.destroyed()) return;
    if (!obj.live_) return;
    DestroyNow(obj);
}

// The flag goes on the root because UnloadSceneObjects tests roots alone; a persistent child would
// go down with its parent.
void World::DontDestroyOnLoad(SceneObject& obj) {
    SceneObject& root = obj.root();
    root.persistent_ = true;
    root.VisitHierarchy(true, [](SceneObject& o) {
        o.scene_.clear();
        return true;
    });
}

// enabledCalled_ pairs OnEnable with OnDisable, whether the component is switched, its object is
// switched or it is destroyed. It is set before the call, so coming back here from inside OnEnable
// does nothing.
void World::EnableComponent(Component& c) {
    if (c.enabledCalled_) return;
    c.enabledCalled_ = true;
    c.OnEnable();
}

void World::DisableComponent(Component& c) {
    if (!c.enabledCalled_) return;
    c.enabledCalled_ = false;
    c.OnDisable();
}

void World::OnComponentEnabledChanged(Component& c) {
    Scope scope(*this);
    // On an inactive object the change is just remembered in enabled_; OnActiveChanged acts on it
    // later.
    if (!c.object().activeInHierarchy()) return;
    if (c.enabled_) {
        if (!c.awoken_) {
            c.awoken_ = true;
            c.Awake();
        }
        EnableComponent(c);
        if (!c.started_ && !c.pendingStart_) {
            c.pendingStart_ = true;
            pendingStarts_.push_back(&c);
        }
    } else {
        DisableComponent(c);
    }
}

void World::OnActiveChanged(SceneObject& obj, bool wasActive) {
    Scope scope(*this);
    std::vector<Ref<Component>> comps;
    for (auto& c : obj.components_) comps.emplace_back(c.get());
    if (!wasActive) {
        for (auto& r : comps) {
            Component* c = r.get();
            if (!c || !obj.activeInHierarchy()) continue;
            if (!c->awoken_) {
                c->awoken_ = true;
                c->Awake();
            }
            if (c->enabled_) EnableComponent(*c);
            if (!c->started_ && !c->pendingStart_) {
                c->pendingStart_ = true;
                pendingStarts_.push_back(c);
            }
        }
    } else {
        // Deactivating the object ends its routines for good, while disabling a component, in
        // OnComponentEnabledChanged, leaves them running.
        for (auto& r : comps) {
            Component* c = r.get();
            if (!c) continue;
            DisableComponent(*c);
            StopRoutines(*c);
        }
    }
}

// Expects obj.tag_ to hold the new tag already.
void World::OnTagChanged(SceneObject& obj, const std::string& oldTag) {
    auto& oldList = byTag_[oldTag];
    oldList.erase(std::remove(oldList.begin(), oldList.end(), &obj), oldList.end());
    byTag_[obj.tag_].push_back(&obj);
}

void World::ProcessDestroys() {
    if (!delayedDestroys_.empty()) {
        double now = clock_.time();
        auto due = std::stable_partition(delayedDestroys_.begin(), delayedDestroys_.end(),
                                         [now](auto& d) { return d.first > now; });
        for (auto it = due; it != delayedDestroys_.end(); ++it)
            if (SceneObject* o = it->second.get(); o && !o->destroyPending_) {
                o->destroyPending_ = true;
                destroyQueue_.emplace_back(*o);
            }
        delayedDestroys_.erase(due, delayedDestroys_.end());
    }
    if (!delayedComponentDestroys_.empty()) {
        double now = clock_.time();
        auto due = std::stable_partition(delayedComponentDestroys_.begin(), delayedComponentDestroys_.end(),
                                         [now](auto& d) { return d.first > now; });
        for (auto it = due; it != delayedComponentDestroys_.end(); ++it)
            if (Component* c = it->second.get()) componentDestroyQueue_.emplace_back(*c);
        delayedComponentDestroys_.erase(due, delayedComponentDestroys_.end());
    }
    // Repeats until no callback queues more, so a component destroyed from an OnDestroy in this
    // loop goes in the same frame. Taking the batch out first keeps the vector being walked from
    // growing.
    while (!componentDestroyQueue_.empty()) {
        auto batch = std::move(componentDestroyQueue_);
        componentDestroyQueue_.clear();
        for (auto& r : batch) {
            Component* c = r.get();
            if (!c) continue;
            SceneObject& o = c->object();
            DisableComponent(*c);
            c->OnDestroy();
            StopRoutines(*c);
            UnindexComponent(*c);
            // pendingStarts_ holds plain pointers, so it must let go before the erase below frees
            // the component.
            pendingStarts_.erase(std::remove(pendingStarts_.begin(), pendingStarts_.end(), c), pendingStarts_.end());
            auto& list = o.components_;
            list.erase(std::remove_if(list.begin(), list.end(), [c](auto& p) { return p.get() == c; }), list.end());
            // Cached message receivers are positions in this list, which has just shifted.
            o.ComponentsChanged();
        }
    }
    while (!destroyQueue_.empty()) {
        auto batch = std::move(destroyQueue_);
        destroyQueue_.clear();
        for (auto& r : batch)
            if (SceneObject* o = r.get()) DestroyNow(*o);
    }
}

void World::DestroyNow(SceneObject& obj) {
    Scope scope(*this);
    std::vector<SceneObject*> nodes;
    obj.VisitHierarchy(true, [&](SceneObject& o) {
        nodes.push_back(&o);
        return true;
    });
    std::vector<Ref<SceneObject>> refs(nodes.begin(), nodes.end());
    // One stage at a time over the whole tree: OnDisable, OnDestroy, then the systems, and after
    // that the memory is freed, so a callback can still reach the other objects of the tree. The
    // Refs are read anew in each stage, because a callback may have destroyed some already.
    for (auto& r : refs)
        if (SceneObject* o = r.get())
            for (size_t i = 0; i < o->components_.size(); ++i) DisableComponent(*o->components_[i]);
    for (auto& r : refs)
        if (SceneObject* o = r.get())
            for (size_t i = 0; i < o->components_.size(); ++i) {
                Component& c = *o->components_[i];
                if (c.awoken_) c.OnDestroy();
            }
    for (auto& r : refs)
        if (SceneObject* o = r.get())
            for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->ObjectDestroyed(*o);
    if (obj.transform().parent()) {
        auto& sib = obj.transform().parent()->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), &obj.transform()), sib.end());
        obj.transform().parent_ = nullptr;
        obj.transform().Touch();
    }
    // Unregister and free, deepest first so parents outlive their children.
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
        SceneObject* o = it->get();
        if (!o) continue;
        // Routines and timers of the dead components aren't touched here: their owner Ref reads
        // null from now on and the next pass over them ends them.
        Unregister(*o);
        uint32_t idx = o->worldIndex_;
        if (idx < objects_.size() && objects_[idx].get() == o) objects_[idx].reset();
    }
}

void World::UnindexComponent(Component& c) {
    c.token_->alive = false;
    if (c.worldIndex_ < components_.size() && components_[c.worldIndex_] == &c) {
        components_[c.worldIndex_] = nullptr;
        ++componentHoles_;
    }
    UnindexSteps(c);
    for (const TypeInfo* t = &c.GetType(); t; t = t->base)
        if (auto it = byType_.find(t); it != byType_.end()) {
            auto& items = it->second->items;
            // Recently created components sit at the back.
            for (size_t i = items.size(); i-- > 0;)
                if (items[i] == &c) {
                    items[i] = nullptr;
                    // The comma counts the hole each time and then tests queued, so a list enters
                    // holeyTypes_ once however many holes it gains.
                    if (++it->second->holes, !it->second->queued) {
                        it->second->queued = true;
                        holeyTypes_.push_back(it->second.get());
                    }
                    break;
                }
        }
}

void World::Unregister(SceneObject& o) {
    for (auto& c : o.components_) UnindexComponent(*c);
    if (!pendingStarts_.empty()) {
        pendingStarts_.erase(std::remove_if(pendingStarts_.begin(), pendingStarts_.end(),
                                            [&](Component* c) { return &c->object() == &o; }),
                             pendingStarts_.end());
    }
    auto& tagList = byTag_[o.tag_];
    tagList.erase(std::remove(tagList.begin(), tagList.end(), &o), tagList.end());
    o.token_->alive = false;
    o.live_ = false;
    --objectCount_;
}

// Runs at the end of Tick, where no pass holds an index. The component and step lists are rebuilt
// once they have more than 64 holes and these fill over half of the list: of 200 entries 100 holes
// stay, 101 are closed. Live entries keep their order, and with it the order of updates.
void World::CompactLists() {
    if (componentHoles_ > 64 && componentHoles_ * 2 > components_.size()) {
        size_t w = 0;
        for (Component* c : components_)
            if (c) {
                c->worldIndex_ = uint32_t(w);
                components_[w++] = c;
            }
        components_.resize(w);
        componentHoles_ = 0;
    }
    for (int k = 0; k < 4; ++k) {
        if (stepHoles_[k] <= 64 || stepHoles_[k] * 2 <= stepLists_[k].size()) continue;
        std::vector<Component*>& list = stepLists_[k];
        size_t w = 0;
        for (Component* c : list)
            if (c) {
                c->stepIndex_[k] = uint32_t(w);
                list[w++] = c;
            }
        list.resize(w);
        stepHoles_[k] = 0;
    }
    // Only lists that gained holes since the last look can have crossed the mark.
    for (TypeList* list : holeyTypes_) {
        list->queued = false;
        if (list->holes > 16 && list->holes * 2 > list->items.size()) {
            auto& v = list->items;
            v.erase(std::remove(v.begin(), v.end(), nullptr), v.end());
            list->holes = 0;
        }
    }
    holeyTypes_.clear();
    size_t live = objectCount_;
    if (objects_.size() > 64 && live * 2 < objects_.size()) {
        size_t w = 0;
        for (auto& o : objects_)
            if (o) {
                o->worldIndex_ = uint32_t(w);
                objects_[w++] = std::move(o);
            }
        objects_.resize(w);
    }
    if (routines_.size() > 0) {
        // Dead entries are swept here and not where they die, because ResumeRoutines may be
        // walking the vector by index.
        routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](auto& r) { return r->dead; }),
                        routines_.end());
    }
}

// ---- lookups ----

Component* World::FindFirst(const TypeInfo& type, bool includeInactive) const {
    auto it = byType_.find(&type);
    if (it == byType_.end()) return nullptr;
    for (Component* c : it->second->items)
        if (c && !c->destroyed() && (includeInactive || c->isActiveAndEnabled())) return c;
    return nullptr;
}

void World::ForEachOfType(const TypeInfo& type, bool includeInactive, const std::function<void(Component*)>& fn) const {
    auto it = byType_.find(&type);
    if (it == byType_.end()) return;
    std::vector<Component*> snapshot;
    for (Component* c : it->second->items)
        if (c && !c->destroyed() && (includeInactive || c->isActiveAndEnabled())) snapshot.push_back(c);
    for (Component* c : snapshot) fn(c);
}

SceneObject* World::FindWithTag(std::string_view tag) const {
    auto it = byTag_.find(std::string(tag));
    if (it == byTag_.end()) return nullptr;
    for (SceneObject* o : it->second)
        if (o->activeInHierarchy() && !o->destroyed()) return o;
    return nullptr;
}

std::vector<SceneObject*> World::FindObjectsWithTag(std::string_view tag) const {
    std::vector<SceneObject*> out;
    auto it = byTag_.find(std::string(tag));
    if (it == byTag_.end()) return out;
    for (SceneObject* o : it->second)
        if (o->activeInHierarchy() && !o->destroyed()) out.push_back(o);
    return out;
}

std::vector<SceneObject*> World::RootObjects() const {
    std::vector<SceneObject*> out;
    for (auto& o : objects_)
        if (o && !o->transform().parent()) out.push_back(o.get());
    return out;
}

SceneObject* World::Find(std::string_view path) const {
    // "Menu/Panel" is split into the root name "Menu" and the path "Panel". When several roots
    // share the name, the next is tried if the first has no such child. Unlike in the tag lookups,
    // an inactive root is found too.
    size_t slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    for (auto& o : objects_) {
        if (!o || o->transform().parent() || o->name() != first) continue;
        if (slash == std::string_view::npos) return o.get();
        if (Transform* t = o->transform().Find(path.substr(slash + 1))) return &t->object();
    }
    return nullptr;
}

// ---- messages ----

int World::SendMessage(SceneObject& obj, std::string_view name, SendOptions opt) {
    return DispatchMessage(obj, name, typeid(void), nullptr, opt);
}

// Calls the receivers of one message on the object and returns how many ran. The receivers are
// cached under the name, even when there are none, so a message nobody takes costs a short search.
// A receiver may add or remove components or destroy the object, so the loops check token and
// version before each call.
int World::DispatchMessage(SceneObject& obj, std::string_view name, std::type_index argType, const void* arg,
                           SendOptions opt) {
    int called = 0;
    if (!obj.destroyed()) {
        // The receivers are looked up once per object and message name, not on every send.
        // By index: a receiver sending another message may grow the list under us.
        size_t entry = 0;
        while (entry < obj.receivers_.size() && obj.receivers_[entry].name != name) ++entry;
        if (entry == obj.receivers_.size()) {
            SceneObject::MessageReceivers r{std::string(name), FindMessageId(name), {}};
            for (size_t i = 0; r.id != 0 && i < obj.components_.size(); ++i)
                if (obj.components_[i]->GetType().FindMessage(r.id)) r.at.push_back(uint32_t(i));
            obj.receivers_.push_back(std::move(r));
        }
        const MessageId id = obj.receivers_[entry].id;  // 0: no kind receives it at all
        const uint32_t version = obj.componentsVersion_;
        auto token = obj.lifeToken();
        auto deliver = [&](Component* c, const MessageInfo* m) {
            // A receiver without a parameter takes the message with any value, which is dropped.
            // One with a different type, or with a parameter when no value was sent, is logged and
            // not counted.
            if (m->arg == typeid(void)) {
                m->invoke(c, nullptr);
            } else if (arg && m->arg == argType) {
                m->invoke(c, arg);
            } else {
                logger_->error("SendMessage {} to {}: {} takes another argument type", name, obj.name(),
                               c->GetType().name);
                return;
            }
            ++called;
        };
        size_t next = obj.components_.size();  // where a scan goes on when a receiver changed the list
        // The token outlives the object, so its flag is read before obj is touched.
        for (size_t k = 0; id != 0 && token->alive; ++k) {
            if (obj.componentsVersion_ != version) break;
            const std::vector<uint32_t>& at = obj.receivers_[entry].at;
            if (k >= at.size()) {
                next = obj.components_.size();
                break;
            }
            const uint32_t i = at[k];
            // Say receivers sit at 0, 2 and 4 and the one at 2 adds a component: next is 3, the
            // version check ends this loop, and the scan below goes on from 3 without calling 0 or
            // 2 again.
            next = i + 1;
            Component* c = obj.components_[i].get();
            if (!c->destroyed()) deliver(c, c->GetType().FindMessage(id));
        }
        // A receiver added (or removed) components: the ones after it are found the slow way.
        for (size_t i = next; id != 0 && token->alive && obj.componentsVersion_ != version &&
                              i < obj.components_.size();
             ++i) {
            Component* c = obj.components_[i].get();
            if (c->destroyed()) continue;
            if (const MessageInfo* m = c->GetType().FindMessage(id)) deliver(c, m);
        }
    }
    if (called == 0 && opt == SendOptions::RequireReceiver) ReportNoReceiver(obj, name);
    return called;
}

void World::ReportNoReceiver(SceneObject& obj, std::string_view name) {
    logger_->error("SendMessage {} has no receiver! (receiver required, object \"{}\")", name, obj.name());
}

// ---- timers and routines ----

void World::AddInvoke(Component& owner, std::string_view name, double delay, double rate) {
    const MessageInfo* m = owner.GetType().FindMessage(name);
    if (!m || m->arg != typeid(void)) {
        logger_->warn("Invoke: {} has no receiver {} without argument", owner.GetType().name, name);
        return;
    }
    auto t = std::make_unique<TimerEntry>();
    t->owner.Reset(&owner);
    t->name = std::string(name);
    t->message = m;
    t->due = clock_.time() + std::max(0.0, delay);
    t->rate = rate;
    timers_.push_back(std::move(t));
}

void World::CancelInvoke(const Component& owner, std::string_view name) {
    // An empty name means all timers of the owner. They are just marked, since this may be called
    // from a timer; RunTimers erases them.
    for (auto& t : timers_)
        if (t->owner.get() == &owner && (name.empty() || t->name == name)) t->dead = true;
}

bool World::IsInvoking(const Component& owner, std::string_view name) const {
    for (auto& t : timers_)
        if (!t->dead && t->owner.get() == &owner && (name.empty() || t->name == name)) return true;
    return false;
}

void World::RunTimers() {
    double now = clock_.time();
    // Timers added by a callback lie beyond n and wait for the next frame.
    for (size_t i = 0, n = timers_.size(); i < n; ++i) {
        TimerEntry* t = timers_[i].get();
        if (t->dead) continue;
        Component* c = t->owner.get();
        if (!c) {
            t->dead = true;
            continue;
        }
        // A timer on an inactive object isn't lost: it stays due and fires once the object is
        // active again. The timers of a disabled component go on.
        if (!c->object().activeInHierarchy() || now + 1e-6 < t->due) continue;
        // Settled before the call, so a one-shot can schedule itself again and IsInvoking no
        // longer counts it. A rate of 0 still moves due by half a fixed step. A late repeating
        // timer fires once per frame until it has caught up.
        if (t->rate < 0) t->dead = true;
        else t->due += std::max(t->rate, double(clock_.fixedDeltaTime_) * 0.5);
        t->message->invoke(c, nullptr);
    }
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](auto& t) { return t->dead; }), timers_.end());
}

RoutineId World::StartRoutine(Component& owner, Routine routine) {
    // Takes the coroutine over and runs it at once up to its first wait. One that ends within that
    // first run is freed and not listed; its id then matches nothing. A disabled component may
    // start routines as long as its object is active.
    Routine::Handle h = routine.release();
    if (!h) return {};
    if (!owner.isActiveAndEnabled() && !owner.object().activeInHierarchy()) {
        logger_->warn("StartRoutine on inactive object {} ignored", owner.object().name());
        h.destroy();
        return {};
    }
    Scope scope(*this);
    uint64_t id = nextRoutineId_++;
    h.resume();
    if (h.done()) {
        h.destroy();
        return {id};
    }
    auto e = std::make_unique<RoutineEntry>();
    e->id = id;
    e->owner.Reset(&owner);
    e->handle = h;
    routines_.push_back(std::move(e));
    return {id};
}

void World::StopRoutine(RoutineId id) {
    for (auto& r : routines_)
        if (r->id == id.value && !r->dead) {
            r->dead = true;
            if (r->handle) r->handle.destroy();
            r->handle = nullptr;
        }
}

void World::StopRoutines(Component& owner) {
    for (auto& r : routines_)
        if (!r->dead && r->owner.get() == &owner) {
            r->dead = true;
            if (r->handle) r->handle.destroy();
            r->handle = nullptr;
        }
}

void World::ResumeRoutines(WaitKind kind) {
    // The counter is raised first, so a wait made during this pass gets a higher stamp: with the
    // counter at 7, pass is 7 and new waits are stamped 8. NextFrame and the timed kinds compare
    // frames instead, so a wait begun in frame 10 goes on in frame 11 at the earliest.
    uint64_t pass = routinePass_++;
    double now = clock_.time();
    double real = clock_.realtimeSinceStartup();
    for (size_t i = 0, n = routines_.size(); i < n; ++i) {
        RoutineEntry* r = routines_[i].get();
        if (r->dead) continue;
        Component* c = r->owner.get();
        if (!c || !c->object().activeInHierarchy()) {
            r->dead = true;
            if (r->handle) r->handle.destroy();
            r->handle = nullptr;
            continue;
        }
        RoutineState& st = r->handle.promise().state;
        if (st.wait != kind) continue;
        if (kind == WaitKind::EndOfFrame || kind == WaitKind::NextFixedStep) {
            if (st.stamp > pass) continue;  // suspended during this very pass
        } else if (st.frame >= clock_.frameCount_) {
            continue;  // suspended this frame: wait for the next one
        }
        if (kind == WaitKind::Seconds && now + 1e-6 < st.until) continue;
        if (kind == WaitKind::RealSeconds && real + 1e-6 < st.until) continue;
        st.wait = WaitKind::None;
        r->handle.resume();
        // The resumed code may have started routines (vector may have grown) or stopped this one.
        r = routines_[i].get();
        if (!r->dead && r->handle && r->handle.done()) {
            r->dead = true;
            r->handle.destroy();
            r->handle = nullptr;
        }
    }
}

// ---- scenes ----

void World::LoadScene(const std::string& name) {
    if (inTick_) {
        pendingSceneLoad_ = name;
        return;
    }
    LoadSceneNow(name);
}

void World::LoadSceneNow(const std::string& name) {
    Scope scope(*this);
    // Built before anything is unloaded, so when building throws the old scene is still in place.
    auto objects = templates_->BuildScene(name);
    FinishSceneLoad(name, std::move(objects));
}

std::shared_ptr<const SceneLoadProgress> World::LoadSceneAsync(const std::string& name) {
    auto job = std::make_unique<SceneLoadJob>();
    job->progress = std::make_shared<SceneLoadProgress>();
    job->progress->scene = name;
    auto progress = job->progress;
    // There is one load at a time. The old caller may still hold its progress, which is marked
    // failed and done so that waiting for it ends.
    if (loadJob_) {
        loadJob_->progress->failed = true;
        loadJob_->progress->done = true;
        loadJob_->progress->error = "replaced by the load of " + name;
    }
    loadJob_ = std::move(job);
    return progress;
}

void World::ProcessSceneLoad() {
    if (!loadJob_) return;
    Scope scope(*this);
    auto& job = *loadJob_;
    try {
        if (!job.builder) {
            job.builder = templates_->BeginScene(job.progress->scene);
            job.progress->progress = 0.05f;
            return;
        }
        bool complete = job.builder->Step(16);
        size_t total = std::max<size_t>(1, job.builder->total());
        // Building takes the value from 0.05 to 0.90: with 50 of 200 built it is 0.05 + 0.85 *
        // 0.25 = 0.2625. The last tenth comes when the scene has been switched.
        job.progress->progress = 0.05f + 0.85f * float(job.builder->built()) / float(total);
        if (!complete) return;
        auto objects = job.builder->Finish();
        auto progress = job.progress;
        // The slot is freed before the switch, so a load requested by an Awake or by SceneLoaded
        // isn't thrown away by this reset. progress was copied because the job dies here.
        loadJob_.reset();
        FinishSceneLoad(progress->scene, std::move(objects));
        progress->progress = 1.0f;
        progress->done = true;
    } catch (const std::exception& e) {
        job.progress->failed = true;
        job.progress->done = true;
        job.progress->error = e.what();
        logger_->error("{}", e.what());
        std::string scene = job.progress->scene, error = e.what();
        loadJob_.reset();
        for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->SceneLoadFailed(scene, error);
    }
}

void World::UnloadSceneObjects() {
    std::vector<Ref<SceneObject>> roots;
    for (auto& o : objects_)
        if (o && !o->transform().parent() && !o->persistent_) roots.emplace_back(*o);
    for (auto& r : roots)
        if (SceneObject* o = r.get()) DestroyNow(*o);
    delayedDestroys_.erase(std::remove_if(delayedDestroys_.begin(), delayedDestroys_.end(),
                                          [](auto& d) { return !d.second.get(); }),
                           delayedDestroys_.end());
}

void World::FinishSceneLoad(const std::string& name, std::vector<std::unique_ptr<SceneObject>> objects) {
    // The old scene goes before the new objects come in, so lookups in their Awake find new and
    // persistent objects.
    UnloadSceneObjects();
    activeScene_ = name;
    clock_.levelLoadTime_ = clock_.time_;
    std::vector<SceneObject*> raw;
    for (auto& o : objects) {
        raw.push_back(o.get());
        o->scene_ = o->persistent_ ? std::string() : name;
    }
    // The whole scene is listed before any of it wakes, so an Awake can find objects that come
    // later in the scene.
    for (auto& o : objects) Adopt(std::move(o));
    ActivateAll(raw);
    // Awake and OnEnable have run by now on the active objects, but Start waits for the next Tick.
    for (size_t si = 0; si < systems_.size(); ++si) systems_[si]->SceneLoaded(name);
}

}  // namespace vantor
