/*
 * Reaches components, their messages and their fields by string name, through the type registry
 * and the reflection tables. Names are resolved anew on each call, and one that does not resolve
 * gives nullptr or false, not an exception. RawField makes the checks for StringField,
 * TemplateField and the reference getters, and the control text functions build on StringField.
 * Field pointers lead into the component itself, so they must not outlive it.
 */
#include "game/core/type_lookup.h"

#include <set>
#include <string>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor::game {

const TypeInfo* FindType(std::string_view name) { return TypeRegistry::Get().Find(name); }

void NoteMissing(std::string_view what) {
    // The transparent comparator lets contains search with a string_view without building a string
    // first.
    static std::set<std::string, std::less<>> noted;
    if (noted.contains(what)) return;
    noted.emplace(what);
    if (World* w = World::Current()) w->log().debug("'{}' is not available yet; the step that needs it is skipped", what);
}

const TypeInfo* FindTypeNoted(std::string_view name) {
    const TypeInfo* t = FindType(name);
    if (!t) NoteMissing(name);
    return t;
}

// The test runs from the component's type up to the named one: a DoorOpener is an "ObjectTrigger",
// but a plain ObjectTrigger is not a "DoorOpener".
bool IsKind(const Component* c, std::string_view typeName) {
    if (!c || c->destroyed()) return false;
    const TypeInfo* t = FindType(typeName);
    return t && c->GetType().IsA(*t);
}

Component* GetComponentByTypeName(SceneObject& obj, std::string_view typeName) {
    const TypeInfo* t = FindType(typeName);
    if (!t) return nullptr;
    for (auto& c : obj.components())
        if (!c->destroyed() && c->GetType().IsA(*t)) return c.get();
    return nullptr;
}

Component* GetComponentInChildrenByTypeName(SceneObject& obj, std::string_view typeName) {
    const TypeInfo* t = FindType(typeName);
    if (!t) return nullptr;
    Component* found = nullptr;
    obj.VisitHierarchy(true, [&](SceneObject& o) {
        for (auto& c : o.components())
            if (!c->destroyed() && c->GetType().IsA(*t)) {
                found = c.get();
                // The match is already stored in found; false ends the walk so that a later object
                // cannot replace it.
                return false;
            }
        return true;
    });
    return found;
}

Component* FindFirstByTypeName(World& world, std::string_view typeName, bool includeInactive) {
    const TypeInfo* t = FindType(typeName);
    if (!t) return nullptr;
    return world.FindFirst(*t, includeInactive);
}

bool CallMessageTyped(Component* c, std::string_view name, std::type_index arg, const void* value) {
    if (!c || c->destroyed()) return false;
    const MessageInfo* m = c->GetType().FindMessage(name);
    // The argument travels as an untyped pointer, so its type must match exactly. An int offered
    // to a float receiver is refused, not converted.
    if (!m || m->arg != arg) return false;
    m->invoke(c, value);
    return true;
}

bool CallMessage(Component* c, std::string_view name) {
    // typeid(void) marks a receiver without arguments, so one that expects a value is not invoked
    // with the null pointer.
    return CallMessageTyped(c, name, typeid(void), nullptr);
}

void* RawField(Component* c, std::string_view field, FieldKind kind) {
    if (!c || c->destroyed()) return nullptr;
    const FieldInfo* f = c->GetType().FindField(field);
    // Callers cast the returned void* by kind alone, so a mismatch has to stop here.
    if (!f || !f->type || f->type->kind != kind) return nullptr;
    return f->access(c);
}

SceneObject* ObjectRefField(Component* c, std::string_view field) {
    void* r = RawField(c, field, FieldKind::ObjectRef);
    if (!r) return nullptr;
    const FieldInfo* f = c->GetType().FindField(field);
    return static_cast<SceneObject*>(f->type->refGet(r));
}

Component* ComponentRefField(Component* c, std::string_view field) {
    void* r = RawField(c, field, FieldKind::ComponentRef);
    if (!r) return nullptr;
    // RawField succeeded, so this second lookup cannot come back null.
    const FieldInfo* f = c->GetType().FindField(field);
    return static_cast<Component*>(f->type->refGet(r));
}

std::string* StringField(Component* c, std::string_view field) {
    return static_cast<std::string*>(RawField(c, field, FieldKind::String));
}

int32_t* Int32Field(Component* c, std::string_view field) {
    if (!c || c->destroyed()) return nullptr;
    const FieldInfo* f = c->GetType().FindField(field);
    // The kind Int alone does not fix the width; the size check keeps an eight-byte integer from
    // being accessed as an int32_t.
    if (!f || !f->type || f->type->kind != FieldKind::Int || f->type->size != sizeof(int32_t)) return nullptr;
    return static_cast<int32_t*>(f->access(c));
}

TemplateRef* TemplateField(Component* c, std::string_view field) {
    return static_cast<TemplateRef*>(RawField(c, field, FieldKind::TemplateRef));
}

namespace {
// The text of a control: its own "text"/"Text" field, else that of the first component on the same
// object that has one (a reference to an object resolves to its first component, often its rectangle).
std::string* ControlTextField(Component* control) {
    auto own = [](Component* c) {
        std::string* s = StringField(c, "text");
        return s ? s : StringField(c, "Text");
    };
    if (!control || control->destroyed()) return nullptr;
    if (std::string* s = own(control)) return s;
    for (const auto& c : control->object().components())
        if (!c->destroyed())
            if (std::string* s = own(c.get())) return s;
    return nullptr;
}
}  // namespace

bool SetControlText(Component* control, std::string_view text) {
    std::string* s = ControlTextField(control);
    if (!s) return false;
    if (*s != text) *s = std::string(text);
    return true;
}

std::string GetControlText(Component* control) {
    std::string* s = ControlTextField(control);
    // An empty result means either an empty text or no text field; SetControlText's return value
    // tells the two apart.
    return s ? *s : std::string();
}

}  // namespace vantor::game
