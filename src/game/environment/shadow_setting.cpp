/*
 * Steps the stored shadow quality and mirrors it on a label; the component keeps no copy, so the
 * text is re-read from the world after each write.
 */
#include "game/environment/shadow_setting.h"

#include <string>

#include "engine/ui/render/render.h"
#include "engine/world.h"

namespace vantor::game {

void ShadowSetting::Start() { ShowCurrent(); }

void ShadowSetting::Cycle() {
    const ShadowQuality next = NextShadowQuality(ShadowQualityOf(world()));
    world().preferences().SetInt(kShadowQualityKey, int(next));
    ShowCurrent();
}

void ShadowSetting::ShowCurrent() {
    if (UiText* t = Label.get()) t->text = std::string("Shadows: ") + ShadowQualityName(ShadowQualityOf(world()));
}

}  // namespace vantor::game
