#include "game/characters/player_view.h"

#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "game/characters/character_system.h"
#include "game/characters/fps_camera.h"
#include "game/characters/presentation.h"
#include "net/network_identity.h"

namespace vantor::game {

void PlayerView::Reflect(Reflector<PlayerView>& r) {
    r.field("FPScamera", &PlayerView::FPScamera);
    r.field("PlayerObjects", &PlayerView::PlayerObjects);
}

void PlayerView::Awake() {
    if (!FPScamera) FPScamera.Reset(object().GetComponentInChildren<FPSCamera>(true));
    character.Reset(object().GetComponent<CharacterSystem>());
    if (FPSCamera* cam = FPScamera.get()) cam->object().SetActive(false);
}

void PlayerView::Start() { SetActive(); }

void PlayerView::LateUpdate() { SetActive(); }

bool PlayerView::OwnersView() const {
    const CharacterSystem* ch = character.get();
    const auto* id = object().GetComponent<net::NetworkIdentity>();
    return ch && ch->IsMine && id && id->isLocalPlayer();
}

void PlayerView::SetActive() {
    const bool own = OwnersView();
    // The body parts keep their objects (and so the hit zones on them) and only stop being
    // drawn: the server's own rays must still find the host player's character. Hidden every
    // frame, so models attached to the body later are hidden too.
    for (const Ref<SceneObject>& part : PlayerObjects) {
        SceneObject* p = part.get();
        if (!p) continue;
        if (own) SetRenderersEnabled(*p, false);
        else if (shown_ != 1) SetRenderersEnabled(*p, true);
    }
    shown_ = own ? 0 : 1;
    if (FPSCamera* cam = FPScamera.get()) cam->object().SetActive(own);
}

void PlayerView::Hide(Transform& trans, bool hide) {
    std::vector<Transform*> children = trans.children();
    for (Transform* child : children) child->object().SetActive(hide);
    trans.object().SetActive(hide);
}

}  // namespace vantor::game
