#pragma once
#include "engine/component.h"

namespace vantor::game {

// Markers on sticker models; they carry nothing.
class StickerEffect : public Component {
    VANTOR_COMPONENT(StickerEffect, Component)
};

class WeaponEffect : public StickerEffect {
    VANTOR_COMPONENT(WeaponEffect, StickerEffect)
};

}  // namespace vantor::game
