#include "game/items/item_data.h"

namespace vantor::game {

// The label is drawn by the immediate-mode GUI where a main camera exists; headless worlds have none.
void DrawPickupLabel(ItemData&) {}

}  // namespace vantor::game
