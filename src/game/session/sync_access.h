#pragma once
// Writes a synchronised value of a component whose class is defined elsewhere, by name, so the
// change is sent like any other (hook, change bit). Plain fields of that name are set directly.
#include <string_view>

#include "engine/scene_object.h"
#include "game/core/type_lookup.h"
#include "net/network_component.h"

namespace vantor::game {

template <class T>
bool SetSyncedValue(Component* c, std::string_view name, const T& value) {
    auto* nc = dynamic_cast<NetworkComponent*>(c);
    if (!nc || nc->destroyed()) return SetFieldValue(c, name, value);
    const FieldInfo* field = c->GetType().FindField(name);
    const auto& table = nc->netTable();
    for (const net::SyncEntry* entry : table.syncs) {
        if (entry->name != name) continue;
        // The reflection field of a synchronised value carries its inner type: check before the cast.
        if (!field || field->type != &ValueTypeOf<T>()) return false;
        static_cast<SyncVar<T>*>(entry->access(c))->set(value);
        return true;
    }
    return SetFieldValue(c, name, value);
}

}  // namespace vantor::game
