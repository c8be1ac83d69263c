#include "game/characters/presentation.h"

#include "engine/random.h"
#include "engine/scene_object.h"
#include "game/core/type_lookup.h"

namespace vantor::game {

Component* FindAudioSource(SceneObject& obj) { return GetComponentByTypeName(obj, "AudioSource"); }

bool PlayRandomClip(Component* source, const std::vector<AssetRef>& clips, Random& random) {
    if (!source || source->destroyed() || clips.empty()) return false;
    const AssetRef& clip = clips[static_cast<size_t>(random.Range(0, static_cast<int>(clips.size())))];
    return CallMessage(source, "PlayOneShot", clip);
}

void SetRenderersEnabled(SceneObject& root, bool on) {
    const TypeInfo* renderer = FindType("Renderer");
    if (!renderer) return;
    root.VisitHierarchy(false, [&](SceneObject& o) {
        for (auto& c : o.components())
            if (!c->destroyed() && c->GetType().IsA(*renderer)) c->SetEnabled(on);
        return true;
    });
}

bool SetKindEnabled(SceneObject& obj, std::string_view typeName, bool on) {
    Component* c = GetComponentByTypeName(obj, typeName);
    if (!c) return false;
    c->SetEnabled(on);
    return true;
}

}  // namespace vantor::game
