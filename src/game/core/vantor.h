#pragma once
// The game's service registry: one non-owning entry per single manager. Reads and writes look
// static (`Vantor::gameManager->UserName`) but resolve in the current world, so several peers
// in one process keep their own registries. An entry whose component is gone reads as absent.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/component.h"
#include "engine/ref.h"

namespace vantor::game {

class AIManager;
class GameNetwork;
class GameManager;
class CharacterManager;
class ItemManager;
class ItemCrafterManager;
class PlayerManager;
class PlayerSave;
class LevelManager;
class CharacterHUDCanvas;
class NetworkSyncObject;

namespace registry {
inline constexpr size_t kEntries = 10;
struct Storage {
    std::array<Ref<Component>, kEntries> entries;
    std::string GameKeyVersion;
};
// The current world's registry (a detached one when no world is current).
Storage& Current();
Component* Read(size_t slot);
void Write(size_t slot, Component* c);
}  // namespace registry

// One entry. T may be a kind that is defined elsewhere; only the uses need it complete.
template <class T>
class RegistryEntry {
public:
    constexpr RegistryEntry(const char* typeName, size_t slot) : typeName_(typeName), slot_(slot) {}
    RegistryEntry(const RegistryEntry&) = delete;

    T* get() const { return static_cast<T*>(registry::Read(slot_)); }
    // The entry as its component base, for kinds not visible here.
    Component* component() const { return registry::Read(slot_); }
    T* operator->() const { return get(); }
    explicit operator bool() const { return registry::Read(slot_) != nullptr; }
    bool operator==(std::nullptr_t) const { return registry::Read(slot_) == nullptr; }

    RegistryEntry& operator=(T* c) {
        registry::Write(slot_, c);
        return *this;
    }
    RegistryEntry& operator=(std::nullptr_t) {
        registry::Write(slot_, nullptr);
        return *this;
    }
    void SetComponent(Component* c) { registry::Write(slot_, c); }

    const char* typeName() const { return typeName_; }
    size_t slot() const { return slot_; }

private:
    const char* typeName_;
    size_t slot_;
};

class VersionEntry {
public:
    VersionEntry() = default;
    VersionEntry(const VersionEntry&) = delete;
    const std::string& get() const { return registry::Current().GameKeyVersion; }
    operator const std::string&() const { return get(); }
    VersionEntry& operator=(std::string_view v) {
        registry::Current().GameKeyVersion = std::string(v);
        return *this;
    }
    bool operator==(std::string_view v) const { return get() == v; }
};

class Vantor {
public:
    Vantor() = delete;

    static inline RegistryEntry<AIManager> aiManager{"AIManager", 0};
    static inline RegistryEntry<GameNetwork> gameNetwork{"GameNetwork", 1};
    static inline RegistryEntry<GameManager> gameManager{"GameManager", 2};
    static inline RegistryEntry<CharacterManager> characterManager{"CharacterManager", 3};
    static inline RegistryEntry<ItemManager> itemManager{"ItemManager", 4};
    static inline RegistryEntry<ItemCrafterManager> itemCraftManager{"ItemCrafterManager", 5};
    static inline RegistryEntry<PlayerManager> playerManager{"PlayerManager", 6};
    static inline RegistryEntry<PlayerSave> playerSave{"PlayerSave", 7};
    static inline RegistryEntry<LevelManager> levelManager{"LevelManager", 8};
    static inline RegistryEntry<CharacterHUDCanvas> Hud{"CharacterHUDCanvas", 9};
    static inline VersionEntry GameKeyVersion;

    // The session's shared object, searched for in the loaded scenes on every call; nullptr when none.
    static NetworkSyncObject* NetworkObject();

    // Fills every entry from the loaded scenes (absent when a kind has no active component).
    static void Boot(World& world);
};

}  // namespace vantor::game
