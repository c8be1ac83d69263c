// Lifecycle order, destruction, weak references and lookups of the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/world.h"

namespace vantor {
namespace {

// Each test drives a World by hand with Tick and checks what its components did. Tracer's hooks
// append strings such as "A.Start" through g_trace, which the fixture points at its own vector in
// SetUp and clears again in TearDown. Take empties that vector, so an expectation sees the steps
// recorded since the previous Take. The lookup and transform tests build a World of their own and
// check returned values, with no trace.
std::vector<std::string>* g_trace = nullptr;

class Tracer : public Component {
    VANTOR_COMPONENT(Tracer, Component)
public:
    std::string label;  // defaults to the object's name
    // Builds the entry from the label, or from the object's name when the label is empty: object
    // "T" gives "T.Update". With g_trace null the step is dropped, which covers hooks that run
    // outside a fixture test's body.
    void Log(const char* step) {
        if (g_trace) g_trace->push_back((label.empty() ? object().name() : label) + "." + step);
    }
    void Awake() override { Log("Awake"); }
    void OnEnable() override { Log("OnEnable"); }
    void Start() override { Log("Start"); }
    void Update() override { Log("Update"); }
    void FixedUpdate() override { Log("FixedUpdate"); }
    void LateUpdate() override { Log("LateUpdate"); }
    void OnGUI() override { Log("OnGUI"); }
    void OnDisable() override { Log("OnDisable"); }
    void OnDestroy() override { Log("OnDestroy"); }
};

class Spawner : public Component {
    VANTOR_COMPONENT(Spawner, Component)
public:
    void Update() override {
        // Without this guard the second Tick would spawn another pair, and its Awake and OnEnable
        // entries would appear in the second expectation.
        if (done) return;
        done = true;
        // The objects are created while the Update pass is running, so the test can see which
        // steps newcomers get in the current frame and which wait for the next one.
        for (const char* name : {"A", "B"}) world().CreateObject(name).AddComponent<Tracer>();
    }
    bool done = false;
};

struct TraceFixture : ::testing::Test {
    std::vector<std::string> trace;
    // Declared after trace, so it is destroyed first. By then TearDown has cleared g_trace and
    // nothing more is recorded.
    World world{"test"};
    void SetUp() override { g_trace = &trace; }
    void TearDown() override { g_trace = nullptr; }
    // Hands over the record and leaves an empty vector behind, so g_trace stays valid and the next
    // steps start a new record.
    std::vector<std::string> Take() { return std::exchange(trace, {}); }
};

using Lifecycle = TraceFixture;

// Kinds that have only some of the steps, and one without a table of its own.
class LateOnly : public Component {
    VANTOR_COMPONENT(LateOnly, Component)
public:
    void LateUpdate() override {
        if (g_trace) g_trace->push_back(object().name() + ".LateUpdate");
    }
};
class TracerWithoutTable : public Tracer {
public:
    // The class has no VANTOR_COMPONENT line, so its steps come from what Tracer declares. The
    // override must still be the one called, which the entry "S.OwnUpdate" proves.
    void Update() override { Log("OwnUpdate"); }
};

TEST_F(Lifecycle, TwoObjectsCreatedInOneFrameRunEachStepInCreationOrder) {
    world.CreateObject("spawner").AddComponent<Spawner>();
    world.Tick(0.02f);  // the spawner creates A and B during Update
    // Each object finishes Awake and OnEnable before the next one begins, and neither gets Start
    // or a later step in the frame that created it.
    EXPECT_EQ(Take(), (std::vector<std::string>{"A.Awake", "A.OnEnable", "B.Awake", "B.OnEnable"}));
    world.Tick(0.02f);
    // From here the order is by step and not by object: a step runs for A and B before the next
    // step begins. FixedUpdate comes before Update, once for this 0.02 s frame.
    EXPECT_EQ(Take(), (std::vector<std::string>{"A.Start", "B.Start", "A.FixedUpdate", "B.FixedUpdate", "A.Update",
                                                "B.Update", "A.LateUpdate", "B.LateUpdate", "A.OnGUI", "B.OnGUI"}));
}

// The world visits each step only in the components that have it, in creation order, also
// with components of every kind destroyed in between.
TEST_F(Lifecycle, EachStepReachesTheKindsThatHaveItInCreationOrder) {
    // LateOnly overrides LateUpdate alone, and its type must carry just that step, so that the
    // world can pass it over in the others.
    EXPECT_EQ(TypeOf<LateOnly>().steps, detail::kStepLateUpdate);
    EXPECT_EQ(TypeOf<Tracer>().steps, 0xF);
    std::vector<SceneObject*> gone;
    // These are created before L, S and T, so removing them leaves gaps ahead of the three whose
    // order is checked.
    for (int i = 0; i < 70; ++i) gone.push_back(&world.CreateObject("gone").AddComponent<Tracer>().object());
    world.CreateObject("L").AddComponent<LateOnly>();
    world.CreateObject("S").AddComponent<TracerWithoutTable>();
    world.CreateObject("T").AddComponent<Tracer>();
    // Destroy only marks the object until the frame ends, so the pointers in gone stay usable
    // throughout this loop.
    for (SceneObject* o : gone) world.Destroy(*o);
    world.Tick(0.02f);  // destroyed at the end of it: their holes are compacted away
    // Drops the first frame's entries, including the Start calls and the OnDisable and OnDestroy
    // of the 70 removed tracers.
    Take();
    world.Tick(0.02f);
    // L appears only under LateUpdate, and there it comes first because it was created before S
    // and T.
    EXPECT_EQ(Take(), (std::vector<std::string>{"S.FixedUpdate", "T.FixedUpdate", "S.OwnUpdate", "T.Update",
                                                "L.LateUpdate", "S.LateUpdate", "T.LateUpdate", "S.OnGUI", "T.OnGUI"}));
}

TEST_F(Lifecycle, DisablingAndDeactivatingCallOnDisableOnceAndStopFrameSteps) {
    auto& obj = world.CreateObject("T");
    auto& t = obj.AddComponent<Tracer>();
    world.Tick(0.02f);
    Take();
    t.SetEnabled(false);
    obj.SetActive(false);  // already disabled: no second OnDisable
    world.Tick(0.02f);
    // The single entry comes from SetEnabled. The Tick after it adds nothing, so a disabled
    // component gets no frame steps.
    EXPECT_EQ(Take(), std::vector<std::string>{"T.OnDisable"});
    t.SetEnabled(true);  // object still inactive: nothing yet
    EXPECT_TRUE(Take().empty());
    // Both conditions now hold, enabled and active, so OnEnable runs inside this call without
    // waiting for a Tick. Awake is not repeated.
    obj.SetActive(true);
    EXPECT_EQ(Take(), std::vector<std::string>{"T.OnEnable"});
}

TEST_F(Lifecycle, ComponentOnInactiveObjectAwakesOnFirstActivation) {
    auto& obj = world.CreateObject("T");
    // Switched off before the component is added, so even Awake is held back, and the Tick below
    // does not bring it.
    obj.SetActive(false);
    obj.AddComponent<Tracer>();
    world.Tick(0.02f);
    EXPECT_TRUE(Take().empty());
    obj.SetActive(true);
    world.Tick(0.02f);
    auto steps = Take();
    // Stops here when entries are missing, since the indexing below would run past the end. The
    // frame adds more steps after Start, so only the first three are compared.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0], "T.Awake");
    EXPECT_EQ(steps[1], "T.OnEnable");
    EXPECT_EQ(steps[2], "T.Start");
}

// A component that cannot start yet waits aside; each way of waking it starts it once.
TEST_F(Lifecycle, ComponentWaitingToStartStartsOnceWhicheverWayItWakes) {
    struct Case {
        const char* name;
        // sleep runs before the first Tick, when the component has not started yet, and wake later
        // undoes it. Each takes the holder, its tracer and a second object that can act as parent.
        std::function<void(SceneObject& holder, Tracer& t, SceneObject& other)> sleep, wake;
    };
    const std::vector<Case> cases = {
        {"disabled, then enabled", [](SceneObject&, Tracer& t, SceneObject&) { t.SetEnabled(false); },
         [](SceneObject&, Tracer& t, SceneObject&) { t.SetEnabled(true); }},
        {"object inactive, then active", [](SceneObject& o, Tracer&, SceneObject&) { o.SetActive(false); },
         [](SceneObject& o, Tracer&, SceneObject&) { o.SetActive(true); }},
        {"parent inactive, then active",
         [](SceneObject& o, Tracer&, SceneObject& other) {
             o.transform().SetParent(&other.transform());
             other.SetActive(false);
         },
         [](SceneObject&, Tracer&, SceneObject& other) { other.SetActive(true); }},
        {"under an inactive parent, then moved out",
         [](SceneObject& o, Tracer&, SceneObject& other) {
             o.transform().SetParent(&other.transform());
             other.SetActive(false);
         },
         [](SceneObject& o, Tracer&, SceneObject&) { o.transform().SetParent(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& other = world.CreateObject("other");
        auto& holder = world.CreateObject("T");
        auto& t = holder.AddComponent<Tracer>();
        c.sleep(holder, t, other);
        // Three frames rather than one, to show that the component keeps waiting and is not
        // started late.
        for (int i = 0; i < 3; ++i) world.Tick(0.02f);
        std::vector<std::string> steps = Take();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "T.Start"), 0);
        c.wake(holder, t, other);
        for (int i = 0; i < 3; ++i) world.Tick(0.02f);
        steps = Take();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "T.Start"), 1);
        // Start comes in the first frame after waking and ahead of that frame's Update, so three
        // frames give three Updates.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "T.Update"), 3);
        // The cases share one world. A holder left alive would also record as "T" and spoil the
        // counts of the next case. In some cases it is still a child of other, so it is marked
        // both directly and through its parent.
        world.Destroy(holder);
        world.Destroy(other);
        world.Tick(0.02f);
        Take();
    }
}

TEST_F(Lifecycle, ChildFollowsParentActivity) {
    auto& parent = world.CreateObject("p");
    auto& child = world.CreateObject("c", &parent);
    parent.SetActive(false);
    // The child's own flag is untouched by the parent. Only activeInHierarchy takes the ancestors
    // into account, so switching the parent back on restores the child without a call on it.
    EXPECT_TRUE(child.activeSelf());
    EXPECT_FALSE(child.activeInHierarchy());
    parent.SetActive(true);
    EXPECT_TRUE(child.activeInHierarchy());
}

using Destruction = TraceFixture;

TEST_F(Destruction, DestroyIsDeferredToTheEndOfTheFrame) {
    auto& obj = world.CreateObject("T");
    obj.AddComponent<Tracer>();
    Ref<SceneObject> ref(obj);
    world.Tick(0.02f);
    Take();
    world.Destroy(obj);
    EXPECT_TRUE(ref);  // still there until the frame ends
    EXPECT_TRUE(Take().empty());
    world.Tick(0.02f);
    EXPECT_FALSE(ref);
    auto steps = Take();
    // The frame may run its ordinary steps before the removal, so only the last two entries are
    // checked. The size check keeps size() - 2 from wrapping below zero.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2], "T.OnDisable");
    EXPECT_EQ(steps.back(), "T.OnDestroy");
}

TEST_F(Destruction, DestroyAfterADelayWaitsForGameTime) {
    auto& obj = world.CreateObject("o");
    Ref<SceneObject> ref(obj);
    // Half a second is 25 frames of 0.02 s. The checks fall at 20 and 26 frames, so rounding in
    // the summed time cannot decide the result.
    world.Destroy(obj, 0.5f);
    for (int i = 0; i < 20; ++i) world.Tick(0.02f);  // 0.4 s
    EXPECT_TRUE(ref);
    for (int i = 0; i < 6; ++i) world.Tick(0.02f);  // 0.52 s
    EXPECT_FALSE(ref);
}

TEST_F(Destruction, DestroyingAParentDestroysItsChildrenAndTheirRefs) {
    auto& parent = world.CreateObject("p");
    auto& child = world.CreateObject("c", &parent);
    auto& comp = child.AddComponent<Tracer>();
    Ref<Tracer> compRef(comp);
    Ref<SceneObject> childRef(child);
    // Only the parent is destroyed by hand. The child, its component and the refs to both must
    // follow from that.
    world.Destroy(parent);
    world.Tick(0.02f);
    EXPECT_FALSE(childRef);
    EXPECT_FALSE(compRef);
    EXPECT_EQ(compRef.get(), nullptr);
    EXPECT_EQ(world.objectCount(), 0u);
    EXPECT_EQ(world.FindObjectOfType<Tracer>(), nullptr);
}

TEST_F(Destruction, ObjectDestroyedDuringUpdateOfAnotherStillFinishesTheFrame) {
    struct Killer : Component {
        VANTOR_COMPONENT(Killer, Component)
    public:
        // The ref becomes empty once the victim is gone, so in the second frame get() returns null
        // and Destroy is not called on a dead object.
        Ref<SceneObject> victim;
        void Update() override {
            if (auto* v = victim.get()) world().Destroy(*v);
        }
    };
    auto& victim = world.CreateObject("v");
    victim.AddComponent<Tracer>();
    // The victim is older than the killer, so its Update comes first. Its LateUpdate is still
    // ahead when Destroy is called and must run on a live object.
    world.CreateObject("k").AddComponent<Killer>().victim = victim;
    world.Tick(0.02f);
    world.Tick(0.02f);
    EXPECT_EQ(world.objectCount(), 1u);
}

TEST(Lookups, FindByTypeIncludingKindsAndByTag) {
    struct Base : Component {
        VANTOR_COMPONENT(Base, Component)
    };
    struct Derived : Base {
        VANTOR_COMPONENT(Derived, Base)
    };
    World world;
    auto& a = world.CreateObject("a");
    a.AddComponent<Base>();
    auto& b = world.CreateObject("b");
    auto& d = b.AddComponent<Derived>();
    b.SetTag("Player");
    // A lookup by base type also counts derived kinds: the Base on a and the Derived on b make 2.
    EXPECT_EQ(world.FindObjectsOfType<Base>().size(), 2u);
    EXPECT_EQ(world.FindObjectOfType<Derived>(), &d);
    EXPECT_EQ(world.FindWithTag("Player"), &b);
    // A new tag replaces the old one, so b must leave the "Player" lookup as well as join "Enemy".
    b.SetTag("Enemy");
    EXPECT_EQ(world.FindWithTag("Player"), nullptr);
    EXPECT_EQ(world.FindObjectsWithTag("Enemy").size(), 1u);
    b.SetActive(false);
    // Components on inactive objects are skipped unless true is passed.
    EXPECT_EQ(world.FindObjectOfType<Derived>(), nullptr);
    EXPECT_EQ(world.FindObjectOfType<Derived>(true), &d);
}

TEST(Lookups, ComponentsInChildrenInHierarchyOrderAndOnTheRoot) {
    struct Part : Component {
        VANTOR_COMPONENT(Part, Component)
    public:
        int n = 0;
    };
    World world;
    auto& root = world.CreateObject("root");
    auto& c1 = world.CreateObject("c1", &root);
    auto& c2 = world.CreateObject("c2", &root);
    auto& g1 = world.CreateObject("g1", &c1);
    // Parts are added in the reverse of the expected order, so a result in creation order would
    // read 3, 2, 1. Walking the hierarchy gives c1, then its child g1, then c2.
    c2.AddComponent<Part>().n = 3;
    g1.AddComponent<Part>().n = 2;
    c1.AddComponent<Part>().n = 1;
    std::vector<int> order;
    for (auto* p : root.GetComponentsInChildren<Part>()) order.push_back(p->n);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(&g1.root(), &root);
    // The search upwards begins at the object itself: g1 has its own Part with 2, so the 1 on c1
    // is not reached.
    EXPECT_EQ(g1.GetComponentInParent<Part>()->n, 2);
    // This hides c1 and also g1 below it, leaving only the Part on c2. The path lookup at the end
    // still finds g1 under its inactive parent.
    c1.SetActive(false);
    EXPECT_EQ(root.GetComponentsInChildren<Part>().size(), 1u);
    EXPECT_EQ(root.GetComponentsInChildren<Part>(true).size(), 3u);
    EXPECT_EQ(world.Find("root/c1/g1"), &g1);
}

TEST(TransformMath, ParentingKeepsTheWorldPoseAndDirectionsFollowRotation) {
    World world;
    auto& parent = world.CreateObject("p");
    parent.transform().SetPosition({10, 0, 0});
    parent.transform().SetRotation(EulerDegrees(0, 90, 0));
    auto& child = world.CreateObject("c");
    child.transform().SetPosition({10, 0, 5});
    // By default the world pose is kept and the local values are recomputed. Had the local
    // position (10, 0, 5) been kept instead, the turned parent would put the child at (15, 0,
    // -10).
    child.transform().SetParent(&parent.transform());
    Vec3 p = child.transform().position();
    EXPECT_NEAR(p.x, 10, 1e-4);
    EXPECT_NEAR(p.z, 5, 1e-4);
    Vec3 f = parent.transform().forward();  // yaw 90: forward is +X
    EXPECT_NEAR(f.x, 1, 1e-5);
    EXPECT_NEAR(f.z, 0, 1e-5);
    Quat look = LookRotation({0, 0, -1});
    EXPECT_NEAR((look * kForward).z, -1, 1e-5);
    // Converting to a rotation and back must return the same angles. The tolerance is wider here
    // because the values are degrees.
    Vec3 e = ToEulerDegrees(EulerDegrees(30, 45, 0));
    EXPECT_NEAR(e.x, 30, 1e-3);
    EXPECT_NEAR(e.y, 45, 1e-3);
}

// The pose version moves when this object's world pose may have changed, and only then.
TEST(TransformMath, PoseVersionMovesWithOwnAndAncestorChangesOnly) {
    World world;
    auto& older = world.CreateObject("older");  // created first: the lowest stamps
    auto& grand = world.CreateObject("grand");
    auto& parent = world.CreateObject("parent", &grand);
    auto& child = world.CreateObject("child", &parent);
    auto& below = world.CreateObject("below", &child);
    auto& unrelated = world.CreateObject("unrelated");
    struct Case {
        const char* name;
        std::function<void()> act;
        bool moves;
    };
    // The cases run in this order on the same objects, and each starts from what the last one
    // left. "parented to the parent it has" passes null and counts as no change only because
    // "detached" came just before it. Changes travel downwards only, so moving below must leave
    // the version of child alone.
    const std::vector<Case> cases = {
        {"own local position", [&] { child.transform().SetLocalPosition({1, 2, 3}); }, true},
        {"own world rotation", [&] { child.transform().SetRotation(EulerDegrees(0, 30, 0)); }, true},
        {"own rotate", [&] { child.transform().Rotate({0, 10, 0}); }, true},
        {"own scale", [&] { child.transform().SetLocalScale({2, 2, 2}); }, true},
        {"parent position", [&] { parent.transform().SetPosition({5, 0, 0}); }, true},
        {"grandparent rotation", [&] { grand.transform().SetLocalRotation(EulerDegrees(10, 0, 0)); }, true},
        {"grandparent scale", [&] { grand.transform().SetLocalScale({3, 1, 1}); }, true},
        {"reparented under an older, untouched object", [&] { child.transform().SetParent(&older.transform()); }, true},
        {"back under its parent, keeping local values", [&] { child.transform().SetParent(&parent.transform(), false); },
         true},
        {"detached", [&] { child.transform().SetParent(nullptr); }, true},
        {"parented to the parent it has", [&] { child.transform().SetParent(nullptr); }, false},
        {"a child of its own moved", [&] { below.transform().SetLocalPosition({0, 9, 0}); }, false},
        {"an unrelated object moved", [&] { unrelated.transform().SetPosition({7, 7, 7}); }, false},
        {"only read", [&] { (void)child.transform().localToWorld(), (void)child.transform().forward(); }, false},
    };
    // The child was created under this parent, so this only restates the starting position of the
    // cases.
    child.transform().SetParent(&parent.transform());
    for (const Case& c : cases) {
        const uint64_t before = child.transform().poseVersion();
        EXPECT_EQ(child.transform().poseVersion(), before) << c.name;  // reading is stable
        c.act();
        // Only a difference is checked, not its size or direction: a version may jump by more than
        // one.
        EXPECT_EQ(child.transform().poseVersion() != before, c.moves) << c.name;
    }
}

}  // namespace
}  // namespace vantor
