/*
 * Turns names into the numbers and tables the engine works with: message names into ids, component
 * names into type tables, field and message names into a class's own or inherited entries. Message
 * ids come from one process-wide map guarded by a mutex. Each table answers message lookups from a
 * cache filled on the first one, so its receivers must all be declared before that. Field lookups
 * and IsA walk the base chain on each call.
 */
#include "engine/reflect.h"

#include "engine/component.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace vantor {

namespace {
// Together with std::equal_to<>, lets find take a string_view without building a std::string.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct MessageNames {
    std::mutex mutex;
    std::unordered_map<std::string, MessageId, NameHash, std::equal_to<>> ids;
};
MessageNames& Names() {
    static MessageNames names;
    return names;
}
}  // namespace

MessageId InternMessageName(std::string_view name) {
    MessageNames& n = Names();
    std::lock_guard lock(n.mutex);
    // The number is worked out before the insertion, so the first name gets 1 and the second 2,
    // leaving 0 for unknown names. A name already present keeps its id.
    auto [it, added] = n.ids.try_emplace(std::string(name), static_cast<MessageId>(n.ids.size() + 1));
    return it->second;
}

MessageId FindMessageId(std::string_view name) {
    MessageNames& n = Names();
    std::lock_guard lock(n.mutex);
    auto it = n.ids.find(name);
    return it == n.ids.end() ? 0 : it->second;
}

const MessageInfo* TypeInfo::FindMessage(std::string_view name) const { return FindMessage(FindMessageId(name)); }

const MessageInfo* TypeInfo::FindMessage(MessageId id) const {
    if (!messageCacheBuilt_) {
        // Bases first so a kind's own receiver replaces its base's.
        std::vector<const TypeInfo*> chain;
        for (const TypeInfo* t = this; t; t = t->base) chain.push_back(t);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (const MessageInfo& m : (*it)->messages) {
                auto found = std::find_if(messageCache_.begin(), messageCache_.end(),
                                          [&](const auto& e) { return e.first == m.id; });
                if (found != messageCache_.end()) found->second = &m;
                else messageCache_.emplace_back(m.id, &m);
            }
        // Ids are unique here, so the order is by id alone, as the binary search below needs.
        std::sort(messageCache_.begin(), messageCache_.end());
        messageCacheBuilt_ = true;
    }
    if (id == 0) return nullptr;
    auto it = std::lower_bound(messageCache_.begin(), messageCache_.end(), id,
                               [](const auto& e, MessageId v) { return e.first < v; });
    return it != messageCache_.end() && it->first == id ? it->second : nullptr;
}

const FieldInfo* TypeInfo::FindField(std::string_view name) const {
    // Starts at the class itself, so its own field hides a base's field of the same name.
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

// A later type with the same name replaces the earlier one.
void TypeRegistry::Add(const TypeInfo& type) { byName_[type.name] = &type; }

const TypeInfo* TypeRegistry::Find(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

namespace detail {
void RegisterComponentType(const TypeInfo& type) { TypeRegistry::Get().Add(type); }
}  // namespace detail

}  // namespace vantor
