#pragma once
// The presentation layer's component types and per-world systems, for apps and tests.
#include <memory>

namespace vantor {

class World;
class InputSource;

// Names every input, audio, animation, GUI, UI and render component type for scene loading.
void RegisterClientTypes();

// Input polling and the GUI frame for a world. With no source the world's input reads as
// released (headless); the windowed client passes its own. Safe to call more than once.
void AddClientSystems(World& world, std::shared_ptr<InputSource> source = nullptr);

}  // namespace vantor
