/*
 * Makes the component kinds of the players folder known to the type system, one TypeOf call per
 * kind, so that scenes and templates can use them.
 */
#include "game/players/chat_log.h"
#include "game/players/players_manager.h"
#include "game/players/score_screens.h"
#include "game/register.h"

namespace vantor::game {

void RegisterPlayerTypes() {
    TypeOf<PlayersManager>();
    TypeOf<ScoreManager>();
    TypeOf<ChatLog>();
    TypeOf<GUIKillBadge>();
    TypeOf<GUIKillBadgeManager>();
    TypeOf<GUIScoreBar>();
    TypeOf<GUITeamBar>();
    TypeOf<GUIScoreBarLoader>();
    TypeOf<ScoreboardKey>();
    TypeOf<DeathMatchMod>();
}

}  // namespace vantor::game
