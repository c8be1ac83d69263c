#pragma once
// Reaching components of kinds that another folder defines, by their registered type name.
// Lets a step skip cleanly while that kind does not exist yet, and work once it does.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/component.h"
#include "engine/reflect.h"

namespace vantor {
class SceneObject;
class World;
}  // namespace vantor

namespace vantor::game {

const TypeInfo* FindType(std::string_view name);
// Says once per name, at debug level, that a kind or message reached by name is not built yet.
void NoteMissing(std::string_view what);
// FindType for a kind another folder may not have built yet: a missing kind is noted once per
// world at debug level, so a misspelt name shows in the log.
const TypeInfo* FindTypeNoted(std::string_view name);
// First component of the named kind (or a kind derived from it) on `obj`; nullptr when none.
Component* GetComponentByTypeName(SceneObject& obj, std::string_view typeName);
// First active component of the named kind in the world; nullptr when none or unknown kind.
Component* FindFirstByTypeName(World& world, std::string_view typeName, bool includeInactive = false);
// First component of the named kind on `obj` or below it.
Component* GetComponentInChildrenByTypeName(SceneObject& obj, std::string_view typeName);
bool IsKind(const Component* c, std::string_view typeName);

// Calls a no-argument message receiver of exactly this component. False when it has none.
bool CallMessage(Component* c, std::string_view name);
template <class A>
bool CallMessage(Component* c, std::string_view name, const A& arg);

// Field access through the reflection table (searching bases). nullptr when absent or of another kind.
std::string* StringField(Component* c, std::string_view field);
int32_t* Int32Field(Component* c, std::string_view field);
TemplateRef* TemplateField(Component* c, std::string_view field);
void* RawField(Component* c, std::string_view field, FieldKind kind);
// Targets of reference fields (Ref<SceneObject> / Ref<SomeComponent>); nullptr when absent.
SceneObject* ObjectRefField(Component* c, std::string_view field);
Component* ComponentRefField(Component* c, std::string_view field);
// Copies `value` into a field of exactly the value type V. False when no such field.
template <class V>
bool SetFieldValue(Component* c, std::string_view field, const V& value) {
    if (!c || c->destroyed()) return false;
    const FieldInfo* f = c->GetType().FindField(field);
    if (!f || f->type != &ValueTypeOf<V>()) return false;
    *static_cast<V*>(f->access(c)) = value;
    return true;
}

// Sets the text of a text control (any component with a string field "text" or "Text").
bool SetControlText(Component* control, std::string_view text);
std::string GetControlText(Component* control);

bool CallMessageTyped(Component* c, std::string_view name, std::type_index arg, const void* value);
template <class A>
bool CallMessage(Component* c, std::string_view name, const A& arg) {
    return CallMessageTyped(c, name, typeid(std::remove_cvref_t<A>), &arg);
}

}  // namespace vantor::game
