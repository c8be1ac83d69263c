#pragma once
// The player save's keys in the device's preferences store: the player id, the registered
// players, the character list and the per-character-and-level records. No state of its own.
#include <string>
#include <vector>

#include "game/characters/character_services.h"
#include "game/persistence/save_text.h"

namespace vantor {
class Preferences;
}

namespace vantor::game {

class SaveStore {
public:
    explicit SaveStore(Preferences& prefs) : prefs_(prefs) {}

    // The stored "UID", made and stored the first time; logs as the boot does.
    std::string PlayerId();
    bool PlayersRegister(const std::string& uid);
    // The eleven keys of the record's save key in `level`, in one transaction.
    void WriteData(const PlayerSaveData& ps, const std::string& level);
    PlayerSaveData ReadData(const std::string& hasKey) const;

    bool SaveCharacter(const CharacterSaveData& c);
    // A new key for `c`; refused (nothing stored, `problem` says why) for a name the texts
    // cannot carry.
    CreateResult CreateCharacter(CharacterSaveData c, std::string* problem = nullptr);
    // Drops the character from the list and its two keys (its level records stay).
    void RemoveCharacter(const CharacterSaveData& c);
    CharacterSaveData LoadCharacter(const std::string& key) const;
    std::vector<CharacterSaveData> LoadAllCharacters() const;

    // The first character of the list, or a new one of preset 0 called `name` (or "Player"
    // when that name cannot be stored). Empty key when nothing could be stored.
    CharacterSaveData FirstOrNewCharacter(const std::string& name);

private:
    Preferences& prefs_;
};

}  // namespace vantor::game
