/*
 * Parses JSON while tracking the chain of open containers, so nesting is bounded and an excess can
 * be reported by path. The parser callback pushes a level at each start event and pops it at the
 * end event.
 */
#include "engine/json_parse.h"

#include <vector>

namespace vantor {

JsonTooDeep::JsonTooDeep(std::string path, int limit)
    : std::runtime_error("nested deeper than " + std::to_string(limit) + " levels" +
                         (path.empty() ? std::string() : " at " + path)),
      path_(std::move(path)) {}

nlohmann::json ParseJson(std::string_view text, int maxDepth) {
    using json = nlohmann::json;
    // An array level uses index and an object level uses key.
    struct Level {
        bool array;
        size_t index;
        std::string key;
    };
    std::vector<Level> levels;
    auto where = [&] {
        std::string p;
        for (const Level& l : levels) p += "/" + (l.array ? std::to_string(l.index) : l.key);
        return p;
    };
    auto nextElement = [&] {
        if (!levels.empty() && levels.back().array) ++levels.back().index;
    };
    json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // Depth counts the containers already open: with a limit of 1, [1,[2]] throws at
                // the second bracket with path "/1".
                if (depth >= maxDepth) throw JsonTooDeep(where(), maxDepth);
                levels.push_back({event == json::parse_event_t::array_start, 0, {}});
                break;
            case json::parse_event_t::key:
                if (!levels.empty()) levels.back().key = parsed.get<std::string>();
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!levels.empty()) levels.pop_back();
                // The closed container was itself an element of its parent, so the parent's index
                // advances after the pop.
                nextElement();
                break;
            case json::parse_event_t::value: nextElement(); break;
        }
        return true;
    };
    return json::parse(text.begin(), text.end(), cb);
}

}  // namespace vantor
