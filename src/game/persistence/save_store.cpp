/*
 * Lays the save data out as flat keys in the preferences store. The character list holds only
 * keys, which lead to the details under prefixed names. Each write runs through Guarded, which
 * turns a store failure into a logged error and false, while reads run without it. Level records
 * are in no list and are reached only by their full save key.
 */
#include "game/persistence/save_store.h"

#include "engine/log.h"
#include "engine/preferences.h"
#include "engine/text.h"

namespace vantor::game {

namespace {

// A store that cannot write (disk full, file gone) loses this write only; play goes on.
template <class F>
bool Guarded(F&& write) {
    // Only PreferencesError is absorbed; any other exception passes through to the caller.
    try {
        write();
        return true;
    } catch (const PreferencesError& e) {
        Debug::LogError(std::string("player save not written: ") + e.what());
        return false;
    }
}

}  // namespace

std::string SaveStore::PlayerId() {
    std::string uid = prefs_.GetString("UID");
    if (uid.empty()) {
        uid = NewUniqueId();
        Guarded([&] { prefs_.SetString("UID", uid); });
        Debug::Log("UID is generated " + uid);
    } else {
        Debug::Log("UID is " + uid);
    }
    return uid;
}

// False means either already registered or not written. Each id is followed by a comma: "a,b,"
// plus c becomes "a,b,c,".
bool SaveStore::PlayersRegister(const std::string& uid) {
    const std::string players = prefs_.GetString("PLAYERS");
    for (const std::string& p : Split(players, ','))
        if (!p.empty() && p == uid) return false;
    return Guarded([&] { prefs_.SetString("PLAYERS", players + uid + ","); });
}

void SaveStore::WriteData(const PlayerSaveData& ps, const std::string& level) {
    const std::string k = SaveKey(ps.UID, level, ps.CharacterKey, ps.PlayerName);
    using V = Preferences::Value;
    // One transaction: a crash never leaves one save's items with another's position.
    Guarded([&] {
        // For player U1, level Town and character K1 named Ann, the keys end in U1_Town_K1_Ann.
        // Some prefixes end in an underscore and others do not; ReadData must spell each one the
        // same way or the field is not found again.
        prefs_.SetValues({{"PLAYER_" + k, V(ps.UID)},
                          {"NAME_" + k, V(ps.PlayerName)},
                          {"CHARACTERKEY_" + k, V(ps.CharacterKey)},
                          {"ITEM_" + k, V(ps.ItemData)},
                          {"EQUIP_" + k, V(ps.EquipData)},
                          {"FPSINDEX" + k, V(int(ps.FPSItemIndex))},
                          {"POS" + k, V(ps.Position)},
                          {"LEVELNAME" + k, V(ps.LevelName)},
                          {"FOOD" + k, V(int(ps.Food))},
                          {"WATER" + k, V(int(ps.Water))},
                          {"HEALTH" + k, V(int(ps.Health))}});
    });
}

PlayerSaveData SaveStore::ReadData(const std::string& k) const {
    PlayerSaveData ps;
    ps.UID = prefs_.GetString("PLAYER_" + k);
    ps.PlayerName = prefs_.GetString("NAME_" + k);
    ps.CharacterKey = prefs_.GetString("CHARACTERKEY_" + k);
    ps.ItemData = prefs_.GetString("ITEM_" + k);
    ps.EquipData = prefs_.GetString("EQUIP_" + k);
    ps.FPSItemIndex = prefs_.GetInt("FPSINDEX" + k);
    ps.Position = prefs_.GetString("POS" + k);
    ps.LevelName = prefs_.GetString("LEVELNAME" + k);
    ps.Food = prefs_.GetInt("FOOD" + k);
    ps.Water = prefs_.GetInt("WATER" + k);
    ps.Health = prefs_.GetInt("HEALTH" + k);
    return ps;
}

bool SaveStore::SaveCharacter(const CharacterSaveData& c) {
    // An existing key is never overwritten, so this stores new characters only. Adding to the list
    // is left to CreateCharacter.
    if (prefs_.HasKey("CHARACTER_" + c.CharacterKey)) return false;
    return Guarded([&] {
        prefs_.SetString("CHARACTER_" + c.CharacterKey, c.PlayerName);
        prefs_.SetInt("CharacterIndex_" + c.CharacterKey, c.CharacterIndex);
    });
}

CreateResult SaveStore::CreateCharacter(CharacterSaveData c, std::string* problem) {
    CreateResult result;
    result.CharacterKey = NewUniqueId();
    // The result already carries a key when the name is refused, so callers must go by IsSuccess
    // and not by the key.
    if (std::string why = NameProblem(c.PlayerName); !why.empty()) {
        if (problem) *problem = why;
        return result;
    }
    c.CharacterKey = result.CharacterKey;
    // Details first, list entry last: if the details cannot be written, no entry points to them.
    if (!SaveCharacter(c)) return result;
    result.IsSuccess =
        Guarded([&] { prefs_.SetString("CHARACTERS", prefs_.GetString("CHARACTERS") + "," + c.CharacterKey); });
    return result;
}

void SaveStore::RemoveCharacter(const CharacterSaveData& c) {
    std::string rest;
    for (const std::string& key : Split(prefs_.GetString("CHARACTERS"), ','))
        if (!key.empty() && key != c.CharacterKey) rest += "," + key;
    // The list is written first; if that throws, the deletes are skipped and the character stays
    // complete. Removing K2 from ",K1,K2,K3" writes ",K1,K3".
    Guarded([&] {
        prefs_.SetString("CHARACTERS", rest);
        prefs_.DeleteKey("CHARACTER_" + c.CharacterKey);
        prefs_.DeleteKey("CharacterIndex_" + c.CharacterKey);
    });
}

CharacterSaveData SaveStore::LoadCharacter(const std::string& key) const {
    if (!prefs_.HasKey("CHARACTER_" + key)) return {};
    return CharacterSaveData{prefs_.GetString("CHARACTER_" + key), key, prefs_.GetInt("CharacterIndex_" + key)};
}

std::vector<CharacterSaveData> SaveStore::LoadAllCharacters() const {
    std::vector<CharacterSaveData> out;
    for (const std::string& key : Split(prefs_.GetString("CHARACTERS"), ',')) {
        if (key.empty()) continue;
        CharacterSaveData c = LoadCharacter(key);
        // A list entry without stored details comes back with an empty key and is skipped.
        if (!c.CharacterKey.empty() && !c.PlayerName.empty()) out.push_back(std::move(c));
    }
    return out;
}

CharacterSaveData SaveStore::FirstOrNewCharacter(const std::string& name) {
    std::vector<CharacterSaveData> all = LoadAllCharacters();
    if (!all.empty()) return all.front();
    CharacterSaveData c{name.empty() || !NameProblem(name).empty() ? "Player" : name, "", 0};
    CreateResult made = CreateCharacter(c);
    if (!made.IsSuccess) return {};
    // CreateCharacter fills in its own copy, so the new key is carried over here.
    c.CharacterKey = made.CharacterKey;
    return c;
}

}  // namespace vantor::game
