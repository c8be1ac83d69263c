/*
 * Applies an item to its holder by creating Item under the character's object, then takes one unit
 * from the stock.
 */
#include "game/combat/fps_item_using.h"

#include <exception>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"

namespace vantor::game {

void FPSItemUsing::Use() {
    world().log().debug("Use item");
    FPSItemAction::Use();
}

void FPSItemUsing::OnAction() {
    CharacterSystem* ch = character.get();
    if (!Item.empty() && ch) {
        // A template that cannot be created is logged here and the exception goes no further.
        try {
            world().Instantiate(Item, transform().position(), transform().rotation(), &ch->object());
        } catch (const std::exception& e) {
            Debug::LogError(e.what());
        }
        Play(SoundUse);
    }
    Consume();
}

}  // namespace vantor::game
