#include "engine/reflect.h"

#include "engine/component.h"

namespace vantor {

const MessageInfo* TypeInfo::FindMessage(std::string_view name) const {
    if (!messageCacheBuilt_) {
        // Bases first so a kind's own receiver replaces its base's.
        std::vector<const TypeInfo*> chain;
        for (const TypeInfo* t = this; t; t = t->base) chain.push_back(t);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (const MessageInfo& m : (*it)->messages) messageCache_[m.name] = &m;
        messageCacheBuilt_ = true;
    }
    auto it = messageCache_.find(name);
    return it == messageCache_.end() ? nullptr : it->second;
}

const FieldInfo* TypeInfo::FindField(std::string_view name) const {
    for (const TypeInfo* t = this; t; t = t->base)
        for (const FieldInfo& f : t->fields)
            if (f.name == name) return &f;
    return nullptr;
}

bool TypeInfo::IsA(const TypeInfo& other) const {
    for (const TypeInfo* t = this; t; t = t->base)
        if (t == &other) return true;
    return false;
}

TypeRegistry& TypeRegistry::Get() {
    static TypeRegistry registry;
    return registry;
}

void TypeRegistry::Add(const TypeInfo& type) { byName_[type.name] = &type; }

const TypeInfo* TypeRegistry::Find(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

namespace detail {
void RegisterComponentType(const TypeInfo& type) { TypeRegistry::Get().Add(type); }
}  // namespace detail

}  // namespace vantor
