#pragma once
// Sound and renderer switches of characters.
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/reflect.h"

namespace vantor {
class Random;
class SceneObject;
}  // namespace vantor

namespace vantor::game {

// The audio source on `obj`, or nullptr.
Component* FindAudioSource(SceneObject& obj);
// Plays one clip chosen uniformly at random once on `source` at full volume. `source` is an
// AudioSource, or any component with a "PlayOneShot" receiver taking the clip. False when there
// is no source or no clip.
bool PlayRandomClip(Component* source, const std::vector<AssetRef>& clips, Random& random);
// Enables or disables every mesh renderer on `root` and its active descendants.
void SetRenderersEnabled(SceneObject& root, bool on);
// Enables or disables the first component of the named kind on `obj`; false when none.
bool SetKindEnabled(SceneObject& obj, std::string_view typeName, bool on);

}  // namespace vantor::game
