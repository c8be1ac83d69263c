#pragma once
// nlohmann's tree operations (copy, compare, dump) recurse once per nesting level, so data files
// are parsed with a bound on nesting: no file can exhaust the stack. Include only from .cpp files.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantor {

constexpr int kMaxJsonDepth = 512;

class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep(std::string path, int limit);
    // "/"-separated path of the value that goes one level too deep ("" for the top level).
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Throws nlohmann::json::exception for bad text (out_of_range for a number too large) and
// JsonTooDeep past `maxDepth` levels.
nlohmann::json ParseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace vantor
