// Items lying in the world: the drop set-up, the label, pick-ups and link items.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/gui/gui.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/items/item_backpack.h"
#include "game/items/item_data.h"
#include "game/items/item_equipment.h"
#include "game/items/link_active.h"
#include "game/items/catalogue_fixture.h"

namespace vantor::game {
namespace {

using testing::CatalogueFixture;

// Stands in for the character: records the callbacks a pick-up delivers.
class PickupProbe : public Component {
    VANTOR_COMPONENT(PickupProbe, Component)
public:
    std::vector<std::string> items;
    std::vector<std::string> bags;
    // The text is built during the callback because the item's object is destroyed soon after a
    // pick-up. Six units of KD1 become "KD1 x6".
    void OnItem(ItemData* item) { items.push_back(item->ItemID + " x" + std::to_string(item->Quantity.get())); }
    void OnBag(ItemBackpack* bag) { bags.push_back(bag->SyncItemdata); }
    // A pick-up reaches the probe through these message names, so the strings must match what the
    // items send. The method names themselves are free.
    static void Reflect(Reflector<PickupProbe>& r) {
        r.message("PickupItemCallback", &PickupProbe::OnItem);
        r.message("PickupItemBackpackCallback", &PickupProbe::OnBag);
    }
};

struct WorldItems : CatalogueFixture {
    PickupProbe* probe = nullptr;
    // The base set-up comes first because the lines below need its world. The bag and guide
    // templates are added here for the tests further down.
    void SetUp() override {
        CatalogueFixture::SetUp();
        TypeOf<PickupProbe>();
        probe = &world.CreateObject("Picker").AddComponent<PickupProbe>();
        world.templates().Define("t/bag", R"({"name": "Bag", "components": [{"type": "NetworkIdentity"},
            {"type": "ItemBackpack", "ItemName": "Bag"}]})");
        world.templates().Define("t/guide", R"({"name": "Guide", "components": [{"type": "NetworkIdentity"},
            {"type": "LinkActive", "ItemName": "Field Guide", "Link": "guide/index.html"}]})");
    }
    SceneObject& Spawn(const std::string& path) { return world.Instantiate(TemplateRef{path}, {0, 0, 0}, QuatIdentity()); }
};

TEST_F(WorldItems, ADropShowsItsNameAndUnitsOnTheLabel) {
    auto* item = Spawn("t/food").GetComponent<ItemData>();
    // The first argument ends up in NumTag and the second in Quantity, which the label prints
    // after the name as " x 3".
    item->SetupDrop(7, 3);
    EXPECT_EQ(item->NumTag, 7);
    EXPECT_EQ(item->Quantity, 3);
    EXPECT_EQ(item->PickupLabelText(), "Press F to pick up\nCanned Food x 3");
}

TEST_F(WorldItems, TheLabelShowsOnlyWhileTheAimKeepsReportingIt) {
    SceneObject& obj = Spawn("t/food");
    auto* item = obj.GetComponent<ItemData>();
    // One report sets the flag, and a physics step clears it again. The aim therefore has to
    // repeat GetInfo for the label to stay up.
    world.SendMessage(obj, "GetInfo");
    EXPECT_TRUE(item->ShowInfo);
    world.Tick(0.05f);  // at least one physics step
    EXPECT_FALSE(item->ShowInfo);
}

TEST_F(WorldItems, TheLabelIsDrawnWhereACameraSeesTheItem) {
    world.AddSystem<GuiSystem>(world);
    SceneObject& camera = world.CreateObject("Camera");
    camera.SetTag("MainCamera");
    camera.AddComponent<Camera>();
    SceneObject& obj = Spawn("t/food");
    // The camera keeps its default place, so the item is moved 5 units along z to stand apart from
    // it.
    obj.transform().SetPosition({0, 0, 5});
    obj.GetComponent<ItemData>()->GetInfo();
    world.Tick(0.001f);  // shorter than a physics step: the flag is still set in the GUI pass
    EXPECT_TRUE(obj.GetComponent<ItemData>()->ShowInfo);
    world.Tick(0.05f);
    EXPECT_FALSE(obj.GetComponent<ItemData>()->ShowInfo);
}

TEST_F(WorldItems, PickupHandsTheItemToTheCharacterAndRemovesIt) {
    SceneObject& obj = Spawn("t/wood");
    // The Ref turns false once the object is destroyed, so it can still be asked when obj no
    // longer refers to a live object.
    Ref<SceneObject> alive(obj);
    obj.GetComponent<ItemData>()->SetupDrop(-1, 6);
    // The message argument is sent with the static type Component*, not PickupProbe*.
    Component* who = probe;
    world.SendMessage(obj, "Pickup", who);
    ASSERT_EQ(probe->items.size(), 1u);
    EXPECT_EQ(probe->items[0], "KD1 x6");
    // Removal is checked only after a frame has run, while the callback has already arrived by the
    // time SendMessage returns.
    Frame();
    EXPECT_FALSE(alive);
}

TEST_F(WorldItems, ABackpackHandsOverItsItemListText) {
    SceneObject& obj = Spawn("t/bag");
    Ref<SceneObject> alive(obj);
    obj.GetComponent<ItemBackpack>()->SetDropItem("KD0,|2,|-1,|-1,");
    // The template lists only an ItemBackpack, so looking up ItemData finds the bag through its
    // base type. Pickup then delivers the list text through the bag callback and leaves the item
    // callback unused.
    obj.GetComponent<ItemData>()->Pickup(probe);
    EXPECT_TRUE(probe->items.empty());
    ASSERT_EQ(probe->bags.size(), 1u);
    EXPECT_EQ(probe->bags[0], "KD0,|2,|-1,|-1,");
    Frame();
    EXPECT_FALSE(alive);
}

TEST_F(WorldItems, ALinkItemOpensItsAddressOnceThenIsPickedUp) {
    std::vector<std::string> opened;
    // The replaced opener records the address, so the test starts no real viewer.
    LinkActive::SetOpener(world, [&](const std::string& a) { opened.push_back(a); });
    SceneObject& obj = Spawn("t/guide");
    obj.GetComponent<ItemData>()->Pickup(probe);
    ASSERT_EQ(opened.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check. The relative link has become a file address.
    EXPECT_EQ(opened[0].rfind("file://", 0), 0u);
    EXPECT_NE(opened[0].find("/guide/index.html"), std::string::npos);
    EXPECT_EQ(probe->items.size(), 1u);
}

TEST_F(WorldItems, AddressesWithASchemeAreKept) {
    SceneObject& obj = Spawn("t/guide");
    auto* link = obj.GetComponent<LinkActive>();
    link->Link = "https://example.org/guide?a=1&b=$(x)";
    EXPECT_EQ(link->ResolvedLink(), "https://example.org/guide?a=1&b=$(x)");
}

TEST(LinkOpener, HandsTheAddressToTheOpenerAsOneArgumentWithoutAShell) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vantor-opener-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string record = dir + "/args";
    {
        std::ofstream script(dir + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record << "'\n";
    }
    ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0755), 0);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    // A shell would split this at the blank and the semicolon and would run the touch and id
    // commands. Passed as one plain argument, it arrives unchanged and no pwned file appears.
    const std::string address = "https://example.org/a b;touch " + dir + "/pwned&x=$(id)";
    const bool started = LinkActive::OpenWithPlatform(address);
    // PATH is restored before the assertion, so a failed start does not leave the changed value to
    // later tests.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(started);
    std::string got;
    // The opener runs on its own, so the record is polled for up to 250 times 20 ms, which is 5
    // seconds.
    for (int i = 0; i < 250 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(record);
        std::getline(in, got, '\0');
    }
    EXPECT_EQ(got, "1|" + address);
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
    std::filesystem::remove_all(dir);
}

TEST(LinkOpener, RefusesAddressesThatCouldPassForOptions) {
    EXPECT_FALSE(LinkActive::OpenWithPlatform(""));
    // A leading dash would be read as an option by the program that receives the address. Empty
    // text and text with a line break are refused as well.
    EXPECT_FALSE(LinkActive::OpenWithPlatform("--help"));
    EXPECT_FALSE(LinkActive::OpenWithPlatform("https://a\n.org"));
}

using EquipmentModels = CatalogueFixture;

TEST_F(EquipmentModels, AToggleModelShowsOrHidesItsObjectOnEveryAction) {
    world.templates().Define("t/lamp", R"({"name": "Lamp", "components": [{"type": "ItemToggleEquipment",
        "itemType": 2, "ItemToggle": "Light"}], "children": [{"name": "Light"}]})");
    SceneObject& lamp = world.Instantiate(TemplateRef{"t/lamp"}, {0, 0, 0}, QuatIdentity());
    auto* toggle = lamp.GetComponent<ItemToggleEquipment>();
    SceneObject* light = toggle->ItemToggle.get();
    ASSERT_NE(light, nullptr);
    // Action applies IsActive and does not flip the light. Two calls with the initial value both
    // leave it hidden, and it shows only after IsActive is set to true.
    toggle->Action();
    EXPECT_FALSE(light->activeSelf());
    toggle->Action();
    EXPECT_FALSE(light->activeSelf());
    toggle->IsActive = true;
    toggle->Action();
    EXPECT_TRUE(light->activeSelf());
}

TEST_F(EquipmentModels, AWeaponModelShowsItsMuzzleFlashForTwoSeconds) {
    world.templates().Define("t/flash", R"({"name": "Flash"})");
    world.templates().Define("t/gun", R"({"name": "Gun", "components": [{"type": "ItemWeaponEquipment",
        "itemType": 1, "MuzzleFX": "t/flash"}]})");
    SceneObject& gun = world.Instantiate(TemplateRef{"t/gun"}, {0, 0, 0}, QuatIdentity());
    gun.GetComponent<ItemWeaponEquipment>()->Action();
    ASSERT_EQ(gun.transform().childCount(), 1u);
    // 90 ticks of 0.02 s make 1.8 s, just short of the two seconds. The 20 ticks after that reach
    // 2.2 s, when the flash must be gone.
    for (int i = 0; i < 90; ++i) world.Tick(0.02f);
    EXPECT_EQ(gun.transform().childCount(), 1u);
    for (int i = 0; i < 20; ++i) world.Tick(0.02f);
    EXPECT_EQ(gun.transform().childCount(), 0u);
}

}  // namespace
}  // namespace vantor::game
