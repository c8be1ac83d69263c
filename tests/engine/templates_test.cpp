// Templates, scenes and their loading errors.
#include <gtest/gtest.h>

#include "engine/templates.h"
#include "engine/world.h"

namespace vantor {
namespace {

// Serves as the target of references from Car and from another Seat, so the tests can tell whether
// a reference inside a template lands on the right copy.
class Seat : public Component {
    VANTOR_COMPONENT(Seat, Component)
public:
    int index = 0;
    Ref<Seat> next;  // a reference to its own kind
    static void Reflect(Reflector<Seat>& r) {
        r.field("index", &Seat::index);
        r.field("next", &Seat::next);
    }
};

// A plain record held by value inside Car::gears, not a component. A key left out of the JSON
// leaves the member's default, as with the second gear of kCar, which gives a ratio but no label.
struct Gear {
    VANTOR_RECORD(Gear)
    float ratio = 1;
    std::string label;
    static void Reflect(Reflector<Gear>& r) {
        r.field("ratio", &Gear::ratio);
        r.field("label", &Gear::label);
    }
};

enum class DriveType : int { Rear = 0, Front = 1, FourWheel = 2 };

class Car : public Component {
    VANTOR_COMPONENT(Car, Component)
public:
    float torque = 0;
    DriveType type = DriveType::Rear;
    Color paint;
    Vec3 centre{0, 0, 0};
    std::vector<Gear> gears;
    std::vector<Ref<Seat>> seats;      // inside the template: remapped
    Ref<SceneObject> body;             // inside the template: remapped
    TemplateRef wreck;                 // another template: shared
    // The strings are the keys that scene and template JSON must use; a key registered nowhere is
    // refused as an unknown field. The enum goes under "drive" because "type" in a component's
    // JSON already picks the component class.
    static void Reflect(Reflector<Car>& r) {
        r.field("torque", &Car::torque);
        r.field("drive", &Car::type);
        r.field("paint", &Car::paint);
        r.field("centre", &Car::centre);
        r.field("gears", &Car::gears);
        r.field("seats", &Car::seats);
        r.field("body", &Car::body);
        r.field("wreck", &Car::wreck);
    }
};

// Object paths are written from the template's root, even in a nested object: Driver's "next" is
// "Body/Passenger", not a path relative to Driver. It also points forward, to an object listed
// after it. "wreck" is the name of a template, not an object path.
constexpr const char* kCar = R"({
  "name": "Car", "tag": "Vehicle", "layer": 3,
  "components": [{"type": "Car", "torque": 600, "drive": 2, "paint": "#FF8000",
                  "centre": [0, 0.5, 0], "gears": [{"ratio": 4.3, "label": "1"}, {"ratio": 2.5}],
                  "seats": ["Body/Driver", "Body/Passenger"], "body": "Body", "wreck": "wreck"}],
  "children": [{"name": "Body", "position": [0, 1, 0], "children": [
      {"name": "Driver", "components": [{"type": "Seat", "index": 0, "next": "Body/Passenger"}]},
      {"name": "Passenger", "components": [{"type": "Seat", "index": 1}]}]}]
})";

// Defines "car" before the "wreck" it refers to, which works because a template name is looked up
// when the template is instantiated, not when it is defined. The TypeOf calls come before any JSON
// that names these components.
struct TemplatesFixture : ::testing::Test {
    World world;
    void SetUp() override {
        TypeOf<Car>();
        TypeOf<Seat>();
        world.templates().Define("car", kCar);
        world.templates().Define("wreck", R"({"name": "Wreck"})");
    }
};

using Templates = TemplatesFixture;

// Covers one field of each kind: number, enum, colour, vector, list of records. The null check is
// an ASSERT because the lines after it dereference the component.
TEST_F(Templates, InstantiationLoadsFieldsOfEveryKind) {
    auto& car = world.Instantiate(TemplateRef{"car"}, {5, 0, 0}, QuatIdentity());
    auto* c = car.GetComponent<Car>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(car.tag(), "Vehicle");
    EXPECT_EQ(car.layer(), 3);
    EXPECT_FLOAT_EQ(c->torque, 600);
    EXPECT_EQ(c->type, DriveType::FourWheel);
    // The green byte of #FF8000 is 0x80, which is 128 of 255.
    EXPECT_FLOAT_EQ(c->paint.g, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c->centre.y, 0.5f);
    ASSERT_EQ(c->gears.size(), 2u);
    EXPECT_FLOAT_EQ(c->gears[0].ratio, 4.3f);
    EXPECT_EQ(c->gears[0].label, "1");
    // Body sits at x 0 within the car and the car was placed at x 5, so a world position of 5
    // shows that the children follow the root's placement.
    EXPECT_FLOAT_EQ(car.transform().Find("Body")->position().x, 5);
}

// Two copies of one template live side by side, so a reference that still pointed at the template
// or at the first copy would show up in the second.
TEST_F(Templates, CopiesRemapInternalReferencesAndShareExternalOnes) {
    auto& a = world.Instantiate(TemplateRef{"car"}, {0, 0, 0}, QuatIdentity());
    auto& b = world.Instantiate(TemplateRef{"car"}, {10, 0, 0}, QuatIdentity());
    auto* ca = a.GetComponent<Car>();
    auto* cb = b.GetComponent<Car>();
    ASSERT_EQ(ca->seats.size(), 2u);
    // The path is resolved again inside each copy and compared by address, so an equal Seat
    // belonging to the other copy would not pass.
    EXPECT_EQ(ca->seats[1].get(), a.transform().Find("Body/Passenger")->object().GetComponent<Seat>());
    EXPECT_EQ(cb->seats[1].get(), b.transform().Find("Body/Passenger")->object().GetComponent<Seat>());
    EXPECT_NE(ca->seats[0].get(), cb->seats[0].get());
    EXPECT_EQ(ca->body.get(), &a.transform().Find("Body")->object());
    // The reference held by a component deep in the hierarchy is remapped too, not just those on
    // the root.
    EXPECT_EQ(ca->seats[0]->next.get(), ca->seats[1].get());
    EXPECT_EQ(cb->seats[0]->next.get(), cb->seats[1].get());
    EXPECT_EQ(ca->wreck, cb->wreck);
    EXPECT_EQ(ca->wreck.path, "wreck");

    // Copying a live object remaps the same way.
    ca->torque = 900;
    // This overload takes a live object instead of a template name. Torque 900 in the result shows
    // that the copy takes the object's current values, since the template itself says 600.
    auto& c = world.Instantiate(a, {20, 0, 0}, QuatIdentity());
    EXPECT_FLOAT_EQ(c.GetComponent<Car>()->torque, 900);
    EXPECT_EQ(c.GetComponent<Car>()->body.get(), &c.transform().Find("Body")->object());
}

// Each case is broken in one place and must be reported with the JSON path of that place and a
// readable text. Indexes in the paths count from 0, so the first component of the first child is
// /children/0/components/0.
TEST_F(Templates, LoadErrorsNameTheFileAndTheJsonPath) {
    struct Case {
        const char* json;
        const char* expectPath;
        const char* expectText;
    };
    // The two oversized numbers fail at different stages. 1e3300 fits no double, so parsing itself
    // fails and there is no path to give; 1e300 is a valid double, so the document parses and the
    // error comes from the enum field with its path.
    const Case cases[] = {
        {R"({"components": [{"type": "Nope"}]})", "/components/0/type", "unknown component type 'Nope'"},
        {R"({"components": [{"type": "Car", "torq": 1}]})", "/components/0/torq", "unknown field 'torq'"},
        {R"({"components": [{"type": "Car", "torque": "fast"}]})", "/components/0/torque", "expected a number"},
        {R"({"components": [{"type": "Car", "wreck": "missing"}]})", "/components/0/wreck", "unknown template 'missing'"},
        {R"({"children": [{"components": [{"type": "Car", "body": "Nowhere"}]}]})", "/children/0/components/0/body",
         "no object at 'Nowhere'"},
        {R"({"colour": 1})", "/colour", "unknown key"},
        {R"({"components": [)", "", "invalid JSON"},
        {R"({"position": [1e3300, 0, 0]})", "", "invalid JSON"},  // a number no double holds
        {R"({"components": [{"type": "Car", "drive": 1e300}]})", "/components/0/drive", "expected a whole number"},
    };
    for (const Case& c : cases) {
        // Define stands outside the try block, so it has to accept even malformed JSON; the error
        // is expected from Instantiate. Defining "bad" again replaces the previous case.
        world.templates().Define("bad", c.json);
        try {
            world.Instantiate(TemplateRef{"bad"});
            // ADD_FAILURE does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.json;
        } catch (const LoadError& e) {
            EXPECT_EQ(e.jsonPath(), c.expectPath) << c.json;
            EXPECT_NE(std::string(e.what()).find(c.expectText), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("template bad"), std::string::npos) << e.what();
        }
    }
    // A name that climbs through parent directories must end in LoadError like any other name that
    // cannot be loaded.
    EXPECT_THROW(world.Instantiate(TemplateRef{"../../etc/passwd"}), LoadError);
}

// A scene change removes the objects of the old scene as well as those created at run time;
// "keepAlive" exempts an object. An override key is a component type for the root, or an object
// path, a colon and a type for a descendant, as in "Body/Driver:Seat".
TEST_F(Templates, SceneLoadKeepsOnlyKeptAliveObjects) {
    world.templates().DefineScene("one", R"({"objects": [
        {"name": "Manager", "keepAlive": true},
        {"name": "Ground"},
        {"template": "car", "name": "Pickup", "position": [1, 2, 3], "overrides": {"Car": {"torque": 50}, "Body/Driver:Seat": {"index": 7}}}
    ]})");
    world.templates().DefineScene("two", R"({"objects": [{"name": "Hill"}]})");
    world.LoadScene("one");
    EXPECT_EQ(world.activeScene(), "one");
    auto* pickup = world.Find("Pickup");
    ASSERT_NE(pickup, nullptr);
    // The override wins over the template: 50 instead of 600, and below it seat index 7 instead of
    // 0.
    EXPECT_FLOAT_EQ(pickup->GetComponent<Car>()->torque, 50);
    EXPECT_EQ(world.Find("Pickup/Body/Driver")->GetComponent<Seat>()->index, 7);
    EXPECT_FLOAT_EQ(pickup->transform().position().z, 3);
    auto& spawned = world.CreateObject("SpawnedAtRuntime");
    // The plain reference `spawned` dangles once the next scene is loaded. Ref notices that its
    // object is gone and turns false, so it is the one to ask afterwards.
    Ref<SceneObject> spawnedRef(spawned);

    world.LoadScene("two");
    EXPECT_EQ(world.activeScene(), "two");
    EXPECT_NE(world.Find("Manager"), nullptr);
    EXPECT_NE(world.Find("Hill"), nullptr);
    EXPECT_EQ(world.Find("Ground"), nullptr);
    EXPECT_EQ(world.Find("Pickup"), nullptr);
    EXPECT_FALSE(spawnedRef);
}

// An asynchronous load advances inside Tick, and the old scene has to stay whole until the frame
// in which the new one is complete.
TEST_F(Templates, AsyncSceneLoadReportsProgressAndSwapsWhenComplete) {
    std::string objects;
    // Builds forty objects, o0 to o39, with a comma before each but the first. The last one, o39,
    // is looked up at the end to show that the list was loaded to its end.
    for (int i = 0; i < 40; ++i) objects += std::string(i ? "," : "") + R"({"name": "o)" + std::to_string(i) + "\"}";
    world.templates().DefineScene("big", R"({"objects": [)" + objects + "]}");
    world.templates().DefineScene("small", R"({"objects": [{"name": "old"}]})");
    world.LoadScene("small");
    auto progress = world.LoadSceneAsync("big");
    int frames = 0;
    // Starts below any real progress, so a first report of 0 passes; after that the value may
    // stand still but not fall.
    float last = -1;
    // The frame limit turns a load that never finishes into a failed check instead of a hang.
    while (!progress->done && frames < 100) {
        world.Tick(0.02f);
        EXPECT_GE(progress->progress, last);
        last = progress->progress;
        if (!progress->done) {
            EXPECT_NE(world.Find("old"), nullptr);
        }
        ++frames;
    }
    EXPECT_TRUE(progress->done);
    EXPECT_FALSE(progress->failed);
    // More than two frames shows that the work was spread over ticks and not done in one go.
    EXPECT_GT(frames, 2);
    EXPECT_EQ(world.activeScene(), "big");
    EXPECT_EQ(world.Find("old"), nullptr);
    EXPECT_NE(world.Find("o39"), nullptr);
}

// "broken" fails while its objects are being built, and the other name fails because no such scene
// exists. Either way the old scene's objects and the active scene's name must be untouched, so
// nothing may be removed before the new scene is known to load.
TEST_F(Templates, FailedSceneLoadLeavesTheOldSceneInPlace) {
    world.templates().DefineScene("ok", R"({"objects": [{"name": "keep"}]})");
    world.templates().DefineScene("broken", R"({"objects": [{"name": "x", "components": [{"type": "Nope"}]}]})");
    world.LoadScene("ok");
    EXPECT_THROW(world.LoadScene("broken"), LoadError);
    EXPECT_THROW(world.LoadScene("does-not-exist"), LoadError);
    EXPECT_EQ(world.activeScene(), "ok");
    EXPECT_NE(world.Find("keep"), nullptr);
}

// `levels` objects each the only child of the one before.
std::string Chain(int levels) {
    // The first loop opens the objects and the second closes them, innermost first; the outermost
    // gets a brace without a bracket. Chain(2) gives {"name": "n0", "children": [{"name": "n1"}]}.
    std::string s;
    for (int i = 0; i < levels; ++i) s += std::string(i ? R"(, "children": [)" : "") + R"({"name": "n)" + std::to_string(i) + "\"";
    for (int i = 0; i < levels; ++i) s += i + 1 < levels ? "}]" : "}";
    return s;
}

// Input that nests without end, or far too deep, must give a LoadError and not exhaust the stack.
// The reported path always belongs to the template that was instantiated, even when the trouble
// lies in one it names.
TEST_F(Templates, CyclesAndDeepNestingAreRefusedWithTheFileAndThePath) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> templates;  // the first is instantiated
        std::string expectPath;
        std::string expectText;
    };
    // The brackets balance, so the text is well-formed and its depth is the only reason to refuse
    // it.
    const std::string deepJson = std::string(20000, '[') + std::string(20000, ']');
    const Case cases[] = {
        {"names itself", {{"self", R"({"template": "self"})"}}, "/template", "'self' contains itself (self -> self)"},
        {"names itself in a child",
         {{"selfkid", R"({"name": "A", "children": [{}, {"template": "selfkid"}]})"}},
         "/children/1/template",
         "contains itself"},
        {"through another",
         {{"ping", R"({"children": [{"template": "pong"}]})"}, {"pong", R"({"template": "ping"})"}},
         "/children/0/template",
         "'ping' contains itself (ping -> pong -> ping)"},
        {"20000 nested children", {{"deep", Chain(20000)}}, "/children/0/children/0", "nested deeper than"},
        {"just over the object limit",
         {{"tall", Chain(TemplateLibrary::kMaxObjectDepth + 1)}},
         [] {
             // The limit is 128 objects, so the first one too many is the 129th, reached from the
             // root through "/children/0" 128 times.
             std::string p;
             for (int i = 0; i < TemplateLibrary::kMaxObjectDepth; ++i) p += "/children/0";
             return p;
         }(),
         "objects nested deeper than 128 levels"},
        {"instances stacking past the limit",
         {{"stack", R"({"children": [{"template": "tall"}]})"}, {"tall", Chain(TemplateLibrary::kMaxObjectDepth)}},
         "/children/0/template",
         "nests objects deeper than"},
        {"deep JSON in a field", {{"arr", R"({"components": [{"type": "Car", "gears": )" + deepJson + "}]}"}},
         "/components/0/gears/0/0", "nested deeper than"},
    };
    for (const Case& c : cases) {
        // Definitions stay in the world from one case to the next. The stacking case therefore
        // redefines "tall" with exactly the allowed depth, and it is the extra root of "stack"
        // that goes over the limit.
        for (const auto& [path, text] : c.templates) world.templates().Define(path, text);
        try {
            world.Instantiate(TemplateRef{c.templates.front().first});
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const LoadError& e) {
            // rfind with position 0 tests for a prefix, because the full path of a very deep error
            // can go on far beyond the part given in the table.
            EXPECT_EQ(e.jsonPath().rfind(c.expectPath, 0), 0u) << c.name << ": " << e.jsonPath();
            EXPECT_NE(std::string(e.what()).find(c.expectText), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("template " + c.templates.front().first), std::string::npos) << e.what();
        }
    }
    // The deepest allowed hierarchy still loads, and a template can be used again after a failure.
    world.templates().Define("tallest", Chain(TemplateLibrary::kMaxObjectDepth));
    EXPECT_NO_THROW(world.Instantiate(TemplateRef{"tallest"}));
    world.templates().Define("self", R"({"name": "Fixed"})");
    // "self" failed as a cycle earlier. Loading it now shows that the failure left no mark of
    // being in progress and that the new definition took effect.
    EXPECT_EQ(world.Instantiate(TemplateRef{"self"}).name(), "Fixed");
}

// No template repeats here, so the cycle check cannot catch it; a separate limit on nesting has
// to. The templates c0, c1 and so on each name the next, and the last one is a plain object.
TEST_F(Templates, AChainOfTemplatesNamingTheNextIsBounded) {
    const int n = TemplateLibrary::kMaxTemplateNesting + 5;
    for (int i = 0; i < n; ++i)
        world.templates().Define("c" + std::to_string(i), i + 1 < n ? R"({"template": "c)" + std::to_string(i + 1) + "\"}"
                                                                   : std::string(R"({"name": "End"})"));
    try {
        world.Instantiate(TemplateRef{"c0"});
        ADD_FAILURE() << "no error";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.jsonPath(), "/template");
        EXPECT_NE(std::string(e.what()).find("templates nested deeper than"), std::string::npos) << e.what();
    }
    // Starting at c10 skips ten templates and leaves kMaxTemplateNesting - 5 in the chain, which
    // is within the limit.
    EXPECT_EQ(world.Instantiate(TemplateRef{"c10"}).name(), "End");  // a shorter chain is fine
}

// The good object comes first so that the path must show index 1. The error also has to name the
// scene in file().
TEST_F(Templates, ADeeplyNestedSceneIsRefusedWithItsPath) {
    world.templates().DefineScene("deep", R"({"objects": [{"name": "ok"}, )" + Chain(20000) + "]}");
    try {
        world.LoadScene("deep");
        ADD_FAILURE() << "no error";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.jsonPath().rfind("/objects/1/children/0", 0), 0u) << e.jsonPath();
        EXPECT_NE(e.file().find("deep"), std::string::npos) << e.file();
    }
}

}  // namespace
}  // namespace vantor
