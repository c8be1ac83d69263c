// Feeds arbitrary text to the number and address readers: what they accept must read back the
// same after formatting, and whatever they refuse leaves the output alone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/text.h"
#include "game/app/app.h"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string_view view(text);

    double d = 0;
    if (ParseDouble(view, d) && std::isfinite(d)) {
        // A value a float holds exactly is written as the float's shortest text.
        double back = 0;
        if (!ParseDouble(FormatFloat(d), back)) __builtin_trap();
        if (double(float(d)) == d ? float(back) != float(d) : back != d) __builtin_trap();
        (void)FormatFixed(d, static_cast<int>(size % 20));
    }
    float f = 0;
    if (ParseFloat(view, f) && std::isfinite(f)) {
        float back = 0;
        if (!ParseFloat(FormatFloat(f), back) || back != f) __builtin_trap();
    }
    int64_t l = 0;
    if (ParseInt64(view, l)) {
        int64_t back = 0;
        if (!ParseInt64(FormatInt(l), back) || back != l) __builtin_trap();
    }
    int i = 7;
    if (ParseInt(view, i)) {
        if (ToInt(FormatInt(i), -1) != i) __builtin_trap();
    } else if (i != 7) {
        __builtin_trap();
    }
    (void)ToFloat(view, 0.5f);
    size_t pieces = Split(view, ',').size();
    size_t commas = 0;
    for (char c : text) commas += c == ',';
    if (pieces != commas + 1) __builtin_trap();
    (void)Trim(view);
    (void)ContainsIgnoreCase(view, "Host");

    std::string host = "unchanged";
    uint16_t port = 9;
    if (vantor::game::ParseHostPort(text, host, port)) {
        if (host.empty() || port == 0) __builtin_trap();
        std::string host2;
        uint16_t port2 = 0;
        if (!vantor::game::ParseHostPort(host + ":" + std::to_string(port), host2, port2) || host2 != host ||
            port2 != port)
            __builtin_trap();
    } else if (host != "unchanged" || port != 9) {
        __builtin_trap();
    }
    return 0;
}
