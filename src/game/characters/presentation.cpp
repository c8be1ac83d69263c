/*
 * Lets character and combat code switch sounds and renderers through plain component pointers and
 * type names, so that callers need not include the audio or render types.
 */
#include "game/characters/presentation.h"

#include "engine/audio/audio.h"
#include "engine/random.h"
#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "game/core/type_lookup.h"

namespace vantor::game {

Component* FindAudioSource(SceneObject& obj) { return obj.GetComponent<AudioSource>(); }

bool PlayRandomClip(Component* source, const std::vector<AssetRef>& clips, Random& random) {
    // The empty check has to come before the draw, because an empty list has no valid index.
    if (!source || source->destroyed() || clips.empty()) return false;
    const AssetRef& clip = clips[static_cast<size_t>(random.Range(0, static_cast<int>(clips.size())))];
    if (auto* audio = dynamic_cast<AudioSource*>(source)) {
        audio->PlayOneShot(clip, 1.0f);
        return true;
    }
    // Other components get the clip as a message, and the result of that call becomes the return
    // value.
    return CallMessage(source, "PlayOneShot", clip);
}

void SetRenderersEnabled(SceneObject& root, bool on) {
    root.VisitHierarchy(false, [&](SceneObject& o) {
        // Only the renderers are switched; the objects stay active, so colliders on them keep
        // working.
        for (MeshRenderer* r : o.GetComponents<MeshRenderer>()) r->SetEnabled(on);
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
