#pragma once
// Registers every component kind of the game for scenes and templates (and, first, those of
// the layers below). Apps and tests call RegisterGameTypes() once before loading anything.

namespace vantor::game {

void RegisterGameTypes();

// One per folder of the game.
void RegisterCoreTypes();
void RegisterSessionTypes();
void RegisterPlayerTypes();
void RegisterItemTypes();
void RegisterPersistenceTypes();
void RegisterCombatTypes();
void RegisterWorldTypes();
void RegisterEnvironmentTypes();
void RegisterBuildingTypes();
void RegisterLobbyTypes();
void RegisterAdsTypes();
void RegisterHudTypes();

}  // namespace vantor::game
