#!/usr/bin/env python3
"""Writes the main menu's screens into assets/scenes/mainmenu.json (the objects it owns: the
menu canvas, the character manager, the player save and the advertisements) and the templates
of the menu's list entries into assets/templates/ui. The backdrop, popup and focus objects of
the scene stay as they are. `--check` only compares."""
import argparse
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "assets")

# Palette (LOOK.md)
PANEL = [0.078, 0.094, 0.125, 0.85]
BORDER = [0.227, 0.259, 0.314, 0.85]
BUTTON = dict(normalColor=[0.165, 0.192, 0.251], highlightedColor=[0.227, 0.29, 0.376],
              pressedColor=[0.118, 0.141, 0.188], disabledColor=[0.165, 0.192, 0.251, 0.5])
FIELD = dict(normalColor=[0.055, 0.067, 0.09], highlightedColor=[0.102, 0.125, 0.169],
             pressedColor=[0.039, 0.047, 0.063])
TEXT = [0.94, 0.94, 0.94, 1]
DIM = [0.659, 0.69, 0.737, 1]
FAINT = [0.416, 0.447, 0.502, 1]
GOLD = [0.878, 0.69, 0.251, 1]
LEFT, CENTRE, MIDLEFT = 0, 4, 3


def rect(pos, size, anchor=(0, 1), pivot=None, stretch=False):
    if stretch:
        return {"type": "UiRect", "anchorMin": [0, 0], "anchorMax": [1, 1], "pivot": [0.5, 0.5],
                "anchoredPosition": list(pos), "sizeDelta": list(size)}
    return {"type": "UiRect", "anchorMin": list(anchor), "anchorMax": list(anchor),
            "pivot": list(pivot if pivot else anchor), "anchoredPosition": list(pos), "sizeDelta": list(size)}


def node(name, comps, children=None):
    o = {"name": name, "components": comps}
    if children:
        o["children"] = children
    return o


def image(color, ray=False, sprite=None):
    c = {"type": "UiImage", "color": list(color), "raycastTarget": ray}
    if sprite:
        c["sprite"] = sprite
        c["preserveAspect"] = True
    return c


def text(t, size=18, color=TEXT, align=LEFT, wrap=True):
    return {"type": "UiText", "text": t, "fontSize": size, "color": list(color), "alignment": align,
            "raycastTarget": False, "wordWrap": wrap}


def label(name, t, pos, size, fsize=18, color=TEXT, align=LEFT, anchor=(0, 1)):
    return node(name, [rect(pos, size, anchor), text(t, fsize, color, align)])


def action(target, method, component=None, argument=None):
    a = {"target": target, "method": method}
    if component:
        a["component"] = component
    if argument is not None:
        a["argument"] = argument
    return a


def button(name, caption, pos, actions, size=(240, 44), anchor=(0, 1)):
    b = {"type": "UiButton", "OnClick": actions}
    b.update(BUTTON)
    return node(name, [rect(pos, size, anchor), image([1, 1, 1, 1], True), b],
                [node("Label", [rect((0, 0), (0, 0), stretch=True), text(caption, 18, TEXT, CENTRE)])])


def field(path, name, pos, size, placeholder, end_edit=None, value=""):
    f = {"type": "UiInputField", "text": value, "characterLimit": 64, "textComponent": path + "/" + name + "/Text",
         "placeholder": path + "/" + name + "/Placeholder"}
    f.update(FIELD)
    if end_edit:
        f["OnEndEdit"] = end_edit
    return node(name, [rect(pos, size), image([1, 1, 1, 1], True), f], [
        node("Text", [rect((0, 0), (-20, 0), stretch=True), text("", 18, TEXT, MIDLEFT, False)]),
        node("Placeholder", [rect((0, 0), (-20, 0), stretch=True), text(placeholder, 18, FAINT, MIDLEFT, False)]),
    ])


def list_view(name, pos, size, horizontal=False, content_size=None):
    """A masked, scrolling view; its content rectangle (the entries' parent) is <name>/Content."""
    cs = content_size if content_size else (size[0], 0)
    content = node("Content", [rect((0, 0), cs, (0, 1) if not horizontal else (0, 0))])
    return node(name, [rect(pos, size), image([0.04, 0.05, 0.07, 0.6], True), {"type": "UiMask"},
                       {"type": "UiScrollRect", "content": None, "horizontal": horizontal,
                        "vertical": not horizontal}], [content])


def fix_scroll(view, path):
    for c in view["components"]:
        if c["type"] == "UiScrollRect":
            c["content"] = path + "/Content"
    return view


M = "MainMenu"
ROW = 56
BOTTOM = -584  # the row of a panel's own buttons


def panel(name, children, extra=None):
    comps = [rect((0, 0), (0, 0), stretch=True), {"type": "PanelInstance"}]
    if extra:
        comps += extra
    o = node(name, comps, children)
    if name != "Main":
        o["active"] = False  # the menu opens on its start buttons
    return o


def main_panel():
    p = M + "/Main"
    rows = [("SinglePlayer", "Single player", [action(M, "StartSinglePlayer", "MainMenuManager")]),
            ("HostLan", "Host LAN game", [action(M, "HostGame", "MainMenuManager")]),
            ("HostOnline", "Host online game", [action(M, "HostGameOnline", "MainMenuManager")]),
            ("JoinAddress", "Join by address", [action(M, "JoinByAddress", "MainMenuManager")]),
            ("FindGame", "Find online game", [action(M, "FindInternetGame", "MainMenuManager")]),
            ("Settings", "Settings", [action(M, "OpenPanelByName", "MainMenuManager", "Settings")]),
            ("Quit", "Quit", [action(M, "ExitGame", "MainMenuManager")])]
    kids = [button(n, c, (64, -184 - i * ROW), a) for i, (n, c, a) in enumerate(rows)]
    addr = field(p, "Address", (320, -184 - 3 * ROW), (224, 44), "host:port", value="127.0.0.1:7777")
    kids.insert(4, addr)
    return panel("Main", kids)


def chosen_line(name, y):
    return [label(name + "Caption", "Playing as", (64, y), (120, 28), 18, DIM),
            label(name, "", (184, y), (380, 28), 18, GOLD)]


def load_character_panel():
    p = M + "/LoadCharacter"
    view = fix_scroll(list_view("List", (64, -264), (512, 300)), p + "/List")
    kids = [label("Heading", "Characters", (64, -184), (480, 36), 28),
            *chosen_line("ChosenName", -226),
            view,
            label("Empty", "Make a character with New character.", (80, -280), (480, 28), 18, FAINT),
            button("New", "New character", (64, BOTTOM), [action(M, "OpenPanelByName", "MainMenuManager", "ChoosePreset")]),
            button("Back", "Back", (336, BOTTOM), [action(M, "OpenPanelByName", "MainMenuManager", "Main")])]
    return panel("LoadCharacter", kids, [{"type": "CharactersBadgesRefresher", "characterCreator": M}])


def choose_preset_panel():
    p = M + "/ChoosePreset"
    view = fix_scroll(list_view("Strip", (64, -228), (512, 250), True, (512, 250)), p + "/Strip")
    kids = [label("Heading", "Choose a preset", (64, -184), (480, 36), 28), view,
            label("Description", "Point at a preset to read about it.", (64, -492), (512, 56), 18, DIM),
            button("Back", "Back", (64, BOTTOM), [action(M, "OpenPreviousPanel", "MainMenuManager")])]
    loader = {"type": "GUICharacterPresetLoader", "CharacterPresetPrefab": "ui/preset_entry",
              "Canvas": p + "/Strip/Content", "View": p + "/Strip", "Description": p + "/Description"}
    return panel("ChoosePreset", kids, [loader])


def new_character_panel():
    p = M + "/NewCharacter"
    kids = [label("Heading", "New character", (64, -184), (480, 36), 28),
            node("Portrait", [rect((64, -232), (96, 96)), image([1, 1, 1, 1])]),
            label("Preset", "", (176, -240), (400, 80), 18, DIM),
            label("NameCaption", "Name", (64, -344), (120, 28), 18, DIM),
            field(p, "Name", (64, -376), (512, 44), "type a name"),
            label("Rules", "Any name without , | ^ or _", (64, -428), (512, 24), 14, FAINT),
            button("Create", "Create", (64, BOTTOM), [action(M, "CreateCharacter", "CharacterCreatorCanvas")]),
            button("Back", "Back", (336, BOTTOM), [action(M, "OpenPreviousPanel", "MainMenuManager")])]
    return panel("NewCharacter", kids)


def show_toggle(path, name, pos, field_path):
    """A "Show" switch beside a password field: on, the field shows what was typed."""
    return node(name, [rect(pos, (100, 40)), image([0, 0, 0, 0], True),
                       {"type": "UiToggle", "isOn": False, "graphic": path + "/" + name + "/Box/Check",
                        "normalColor": [1, 1, 1, 1], "highlightedColor": [1, 1, 1, 1]},
                       {"type": "ShowPasswordToggle", "Field": field_path}], [
        node("Box", [rect((0, -4), (32, 32)), image([0.055, 0.067, 0.09, 1])],
             [node("Check", [rect((6, -6), (20, 20)), image(GOLD)])]),
        node("Label", [rect((40, 0), (60, 40)), text("Show", 18, TEXT, MIDLEFT)])])


def enter_world_panel():
    p = M + "/EnterWorld"
    y0 = -340

    def row(i, caption, fname, placeholder, setter, width=360):
        y = y0 - i * 52
        return [label(fname + "Caption", caption, (64, y - 8), (150, 28), 18, DIM),
                field(p, fname, (216, y), (width, 40), placeholder,
                      [action(p, setter, "ConnectionInfo")])]

    password = row(3, "Password", "Password", "none", "SetPassword", 250)
    for c in password[1]["components"]:
        if c["type"] == "UiInputField":
            c["masked"] = True

    kids = [label("Heading", "Enter the world", (64, -184), (480, 36), 28),
            *chosen_line("ChosenName", -226),
            label("LevelCaption", "Level", (64, -274), (120, 28), 18, DIM),
            label("Level", "", (184, -274), (200, 28), 18, GOLD),
            button("ChangeLevel", "Change level", (376, -264), [action(M, "OpenPanelByName", "MainMenuManager", "ChooseLevel")], (200, 44)),
            *row(0, "Address", "Address", "127.0.0.1", "SetServerIP"),
            *row(1, "Port", "Port", "7777", "SetPort"),
            *row(2, "Match name", "MatchName", "Vantor", "SetServerName"),
            *password, show_toggle(p, "ShowPassword", (476, y0 - 3 * 52), p + "/Password"),
            button("Enter", "Enter world", (64, BOTTOM), [action(M, "EnterWorld", "MainMenuManager")]),
            button("Back", "Back", (336, BOTTOM), [action(M, "OpenPanelByName", "MainMenuManager", "LoadCharacter")])]
    info = {"type": "ConnectionInfo", "ServerIPText": p + "/Address", "PortText": p + "/Port",
            "ServerNameText": p + "/MatchName", "PaasswordText": p + "/Password"}
    return panel("EnterWorld", kids, [info])


def choose_level_panel():
    p = M + "/ChooseLevel"
    view = fix_scroll(list_view("List", (64, -228), (512, 330)), p + "/List")
    kids = [label("Heading", "Choose a level", (64, -184), (480, 36), 28), view,
            button("Back", "Back", (64, BOTTOM), [action(M, "OpenPreviousPanel", "MainMenuManager")])]
    loader = {"type": "GUILevelPresetsLoader", "LevelPrefab": "ui/level_entry", "Canvas": p + "/List/Content"}
    return panel("ChooseLevel", kids, [loader])


def find_game_panel():
    p = M + "/FindGame"
    view = fix_scroll(list_view("List", (64, -284), (512, 276)), p + "/List")
    kids = [label("Heading", "Online games", (64, -184), (480, 36), 28),
            label("FilterCaption", "Name filter", (64, -236), (120, 28), 18, DIM),
            field(p, "Filter", (184, -228), (240, 40), "any", [action(p, "SetServerNameFillter", "ConnectionInfo")]),
            button("Refresh", "Refresh", (436, -228), [action(p, "Refresh", "GUIGameRoomLoader")], (140, 40)),
            view,
            label("Status", "", (64, -568), (512, 24), 16, DIM),
            button("Back", "Back", (64, BOTTOM - 16), [action(M, "StopFindGame", "MainMenuManager"),
                                                       action(M, "OpenPanelByName", "MainMenuManager", "Main")])]
    loader = {"type": "GUIGameRoomLoader", "GameRoomPrefab": "ui/room_entry", "Canvas": p + "/List/Content",
              "TimeOut": 10, "StatusText": p + "/Status"}
    info = {"type": "ConnectionInfo", "ServerNameFillterText": p + "/Filter"}
    return panel("FindGame", kids, [loader, info])


def connecting_panel():
    p = M + "/Connecting"
    dots = [node("Dot%d" % i, [rect((64 + i * 24, -320), (14, 14)), image(GOLD)]) for i in range(3)]
    kids = [label("Heading", "Connecting", (64, -184), (480, 36), 28),
            label("Info", "", (64, -232), (512, 80), 18, TEXT),
            node("Preloading", [rect((0, 0), (0, 0), stretch=True)], dots),
            button("Cancel", "Cancel", (64, BOTTOM), [action(M, "ConnectingDeny", "MainMenuManager"),
                                                      action(M, "OpenPanelByName", "MainMenuManager", "Main")])]
    ev = {"type": "ConnectingEvent", "TextInfo": p + "/Info", "Timeout": 10, "Preloading": p + "/Preloading"}
    return panel("Connecting", kids, [ev])


def settings_panel():
    p = M + "/Settings"
    toggle = node("Ads", [rect((64, -232), (512, 40)), image([0, 0, 0, 0], True),
                          {"type": "UiToggle", "isOn": True, "graphic": p + "/Ads/Box/Check",
                           "OnValueChanged": [action("AdsManager", "SetAdsEnabled", "AdsManager")],
                           "normalColor": [1, 1, 1, 1], "highlightedColor": [1, 1, 1, 1]}], [
        node("Box", [rect((0, -4), (32, 32)), image([0.055, 0.067, 0.09, 1])],
             [node("Check", [rect((6, -6), (20, 20)), image(GOLD)])]),
        node("Label", [rect((44, 0), (460, 40)), text("Show advertisements", 18, TEXT, MIDLEFT)]),
    ])
    kids = [label("Heading", "Settings", (64, -184), (480, 36), 28), toggle,
            label("AdsNote", "A banner at the top, and full-screen ones when asked for.", (64, -280), (512, 24), 14, FAINT),
            button("ShowAd", "Show an advertisement", (64, -320), [action("AdsManager", "ShowInterstitial", "AdsManager")], (300, 44)),
            button("Video", "Watch a video for a reward", (64, -376), [action("AdsManager", "ShowVideoReward", "AdsManager")], (300, 44)),
            button("Shadows", "Shadows: High", (64, -432), [action(p + "/Shadows", "Cycle", "ShadowSetting")], (300, 44)),
            button("Back", "Back", (64, BOTTOM), [action(M, "OpenPanelByName", "MainMenuManager", "Main")])]
    kids[-2]["components"].append({"type": "ShadowSetting", "Label": p + "/Shadows/Label"})
    return panel("Settings", kids)


PANELS = ["Main", "LoadCharacter", "ChoosePreset", "NewCharacter", "EnterWorld", "ChooseLevel", "FindGame",
          "Connecting", "Settings"]


def main_menu():
    kids = [node("BackingBorder", [rect((39, -39), (562, 642)), image(BORDER)]),
            node("Backing", [rect((40, -40), (560, 640)), image(PANEL)]),
            node("TitleShadow", [rect((67, -67), (420, 80)), text("VANTOR", 64, [0, 0, 0, 0.55])]),
            node("Title", [rect((64, -64), (420, 80)), text("VANTOR", 64, [0.949, 0.918, 0.847, 1])]),
            node("Subtitle", [rect((66, -140), (440, 24)), text("Survive the grey fields together.", 18, DIM)]),
            main_panel(), load_character_panel(), choose_preset_panel(), new_character_panel(),
            enter_world_panel(), choose_level_panel(), find_game_panel(), connecting_panel(), settings_panel(),
            node("Hint", [rect((66, -644), (440, 20)), text("Tab or arrows to move, Enter to choose", 14, [0.478, 0.51, 0.565, 1])]),
            node("Version", [rect((-16, 10), (320, 24), (1, 0)), text("", 14, [1, 1, 1, 0.7], 8)])]
    mgr = {"type": "MainMenuManager", "SceneStart": "greyfield", "Pages": [M + "/" + n for n in PANELS],
           "AddressField": M + "/Main/Address", "VersionText": M + "/Version",
           "CharacterNames": [M + "/LoadCharacter/ChosenName", M + "/EnterWorld/ChosenName"],
           "LevelText": M + "/EnterWorld/Level", "EmptyListText": M + "/LoadCharacter/Empty",
           "AdsToggle": M + "/Settings/Ads"}
    creator = {"type": "CharacterCreatorCanvas", "CharacterBadgePrefab": "ui/character_badge",
               "Canvas": M + "/LoadCharacter/List/Content", "NameText": M + "/NewCharacter/Name",
               "PresetText": M + "/NewCharacter/Preset", "PresetImage": M + "/NewCharacter/Portrait"}
    return node(M, [{"type": "UiCanvas"}, {"type": "ScreenScale"}, mgr, creator], kids)


PRESETS = [("scout", "Scout", "Quick on foot, light kit"), ("medic", "Medic", "Keeps the group alive"),
           ("builder", "Builder", "Walls, boxes and fire")]


def managers():
    cm = node("CharacterManager", [{"type": "CharacterManager", "CharacterPresets": [
        {"CharacterPrefab": "characters/" + f, "Icon": "textures/presets/" + f + ".png", "Name": n, "Description": d}
        for f, n, d in PRESETS]}])
    ps = node("PlayerSave", [{"type": "PlayerSave"}])
    a = "AdsManager"
    banner = node("Banner", [rect((0, -8), (468, 60), (0.5, 1)), image([0.85, 0.82, 0.62, 0.95])], [
        node("Label", [rect((0, 0), (0, 0), stretch=True),
                       text("Advertisement (placeholder banner)", 16, [0.1, 0.1, 0.1, 1], CENTRE)])])
    inter = node("Interstitial", [rect((0, 0), (0, 0), stretch=True), image([0.05, 0.05, 0.07, 0.96], True)], [
        node("Label", [rect((0, 40), (800, 200), (0.5, 0.5)),
                       text("Advertisement\n(placeholder: no network, nothing is tracked)", 28, TEXT, CENTRE)]),
        button("Close", "Close", (0, -120), [], (240, 44), (0.5, 0.5))])
    for c in inter["children"][1]["components"]:
        if c["type"] == "UiRect":
            c["pivot"] = [0.5, 0.5]
    video = node("Video", [rect((0, 0), (0, 0), stretch=True), image([0.04, 0.06, 0.05, 0.96], True)], [
        node("Label", [rect((0, 40), (800, 200), (0.5, 0.5)), text("Advertisement (placeholder video)", 28, TEXT, CENTRE)]),
        button("Close", "Close", (0, -120), [], (240, 44), (0.5, 0.5))])
    for c in video["children"][1]["components"]:
        if c["type"] == "UiRect":
            c["pivot"] = [0.5, 0.5]
    # Under the menu's popups and the HUD's panels, which dim it when they come up.
    ads = node(a, [{"type": "UiCanvas", "sortingOrder": 5}, {"type": "ScreenScale"},
                   {"type": "AdsManager", "BannerPanel": a + "/Banner", "InterstitialPanel": a + "/Interstitial",
                    "VideoPanel": a + "/Video", "VideoText": a + "/Video/Label",
                    "InterstitialClose": a + "/Interstitial/Close", "VideoClose": a + "/Video/Close",
                    "LoadDelay": 0.5, "RewardDelay": 3}], [banner, inter, video])
    return [cm, ps, ads]


def templates():
    badge = node("Badge", [rect((5, 0), (500, 56)), image([0.11, 0.13, 0.17, 1]),
                           {"type": "CharacterBadge", "GUIImage": "Portrait", "GUIName": "Name", "PlayButton": "Play",
                            "DeleteButton": "Delete", "ChosenMark": "Chosen"}], [
        node("Chosen", [rect((0, 0), (4, 56)), image(GOLD)]),
        node("Portrait", [rect((10, -4), (48, 48)), image([1, 1, 1, 1])]),
        node("Name", [rect((70, 0), (220, 56)), text("", 18, TEXT, MIDLEFT, False)]),
        button("Play", "Play", (290, -6), [], (110, 44)),
        button("Delete", "Delete", (406, -6), [], (88, 44))])
    preset = node("Preset", [rect((0, 5), (160, 236), (0, 0), (0.5, 0)), image([1, 1, 1, 1], True),
                             dict(type="UiButton", OnClick=[], **BUTTON),
                             {"type": "GUICharacterPreset", "GUIImage": "Portrait", "Name": "Name"}], [
        node("Portrait", [rect((16, -16), (128, 128)), image([1, 1, 1, 1])]),
        node("Name", [rect((0, -160), (160, 40), (0, 1)), text("", 24, TEXT, CENTRE)]),
        node("Pick", [rect((0, -200), (160, 24), (0, 1)), text("choose", 14, FAINT, CENTRE)])])
    room = node("Room", [rect((5, 0), (500, 44)), image([1, 1, 1, 1], True), dict(type="UiButton", OnClick=[], **BUTTON),
                         {"type": "GUIGameRoom", "RoomName": "Name"}], [
        node("Name", [rect((12, 0), (380, 44)), text("", 18, TEXT, MIDLEFT, False)]),
        node("Join", [rect((400, 0), (90, 44)), text("Join", 18, GOLD, CENTRE)])])
    level = node("Level", [rect((5, 0), (500, 72)), image([1, 1, 1, 1], True), dict(type="UiButton", OnClick=[], **BUTTON),
                           {"type": "GUILevelPresetSelector", "Icon": "Icon", "Name": "Name", "Detail": "Detail"}], [
        node("Icon", [rect((8, -8), (56, 56)), image([1, 1, 1, 1])]),
        node("Name", [rect((76, -6), (410, 30)), text("", 24, TEXT)]),
        node("Detail", [rect((76, -38), (410, 26)), text("", 16, DIM)])])
    return {"character_badge": badge, "preset_entry": preset, "room_entry": room, "level_entry": level}


def dumps(v):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import levelgen  # one layout for every generated scene
    return levelgen.dumps(v) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    scene_path = os.path.join(ASSETS, "scenes", "mainmenu.json")
    scene = json.load(open(scene_path))
    mine = [main_menu()] + managers()
    names = {o["name"] for o in mine}
    objs = [o for o in scene["objects"] if o["name"] not in names]
    at = next(i for i, o in enumerate(objs) if o["name"] == "Popup")
    scene["objects"] = objs[:at] + mine + objs[at:]
    files = {scene_path: dumps(scene)}
    for n, t in templates().items():
        files[os.path.join(ASSETS, "templates", "ui", n + ".json")] = dumps(t)
    stale = []
    for path, body in files.items():
        old = open(path).read() if os.path.exists(path) else None
        if old is not None and json.loads(old) == json.loads(body):
            continue
        if args.check:
            stale.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w").write(body)
    if stale:
        print("out of date (run scripts/menugen.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
