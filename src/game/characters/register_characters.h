#pragma once

namespace vantor::game {

// Makes the character component kinds known by name to scenes and templates.
void RegisterCharacterTypes();

}  // namespace vantor::game
