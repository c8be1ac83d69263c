// Feeds arbitrary text to the readers of the engine's own data files: input bindings, GUI skin,
// animator controller and colour markup. Bad files must come back as an error, never a crash;
// markup must give the same text back once its tags are stripped.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/animation/animator.h"
#include "engine/gui/gui_style.h"
#include "engine/gui/markup.h"
#include "engine/input/input.h"
#include "engine/log.h"

using namespace vantor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogLevel("off");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)InputBindings::Parse(text, "fuzz");
    } catch (const std::exception&) {
    }
    try {
        (void)GuiSkin::Parse(text, "fuzz");
    } catch (const std::exception&) {
    }
    try {
        (void)AnimatorController::Parse(text, "fuzz");
    } catch (const std::exception&) {
    }
    const Color base{1, 1, 1, 1};
    std::string shown;
    for (const TextRun& run : ParseMarkup(text, base)) shown += run.text;
    if (shown != StripMarkup(text)) __builtin_trap();
    Color c;
    (void)ParseColor(text, c);
    return 0;
}
