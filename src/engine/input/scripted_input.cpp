/*
 * Builds input events in code and queues them until the next Poll hands the whole batch to the
 * engine in call order. Pointer events share one remembered position, so a press or wheel happens
 * where the last absolute move ended. Compound gestures such as a click are several queued events
 * that arrive in the same poll.
 */
#include "engine/input/input.h"

namespace vantor {

void ScriptedInputSource::Poll(InputPoll& out) {
    // The explicit clear matters because a moved-from container has no guaranteed contents.
    out.events = std::move(pending_);
    pending_.clear();
    // Pointers into this object, not copies, so the source must outlive their use.
    out.axisOverrides = &axes_;
    out.buttonOverrides = &buttons_;
    out.quitRequested = quit_;
    out.displayWidth = width_;
    out.displayHeight = height_;
    // Zeroed so that a display size is reported by one poll only.
    width_ = height_ = 0;
}

void ScriptedInputSource::PressKey(KeyCode key) {
    InputEvent e;
    e.type = InputEvent::Type::KeyDown;
    e.key = key;
    pending_.push_back(e);
}

void ScriptedInputSource::ReleaseKey(KeyCode key) {
    InputEvent e;
    e.type = InputEvent::Type::KeyUp;
    e.key = key;
    pending_.push_back(e);
}

void ScriptedInputSource::TapKey(KeyCode key) {
    PressKey(key);
    ReleaseKey(key);
}

void ScriptedInputSource::TypeText(std::string utf8) {
    InputEvent e;
    e.type = InputEvent::Type::Text;
    e.text = std::move(utf8);
    pending_.push_back(std::move(e));
}

void ScriptedInputSource::MovePointer(float x, float y) {
    InputEvent e;
    e.type = InputEvent::Type::PointerMove;
    e.position = {x, y};
    // Going from (10, 10) to (15, 12) gives a delta of (5, 2).
    e.delta = e.position - pointer_;
    pointer_ = e.position;
    pending_.push_back(e);
}

void ScriptedInputSource::MoveMouse(float dx, float dy) {
    InputEvent e;
    e.type = InputEvent::Type::PointerMove;
    // Relative motion leaves the remembered position alone.
    e.position = pointer_;
    e.delta = {dx, dy};
    pending_.push_back(e);
}

void ScriptedInputSource::PointerDown(int button) {
    InputEvent e;
    e.type = InputEvent::Type::PointerDown;
    e.button = button;
    e.key = MouseButtonKey(button);
    e.position = pointer_;
    pending_.push_back(e);
}

void ScriptedInputSource::PointerUp(int button) {
    InputEvent e;
    e.type = InputEvent::Type::PointerUp;
    e.button = button;
    e.key = MouseButtonKey(button);
    e.position = pointer_;
    pending_.push_back(e);
}

void ScriptedInputSource::Click(float x, float y, int button) {
    MovePointer(x, y);
    PointerDown(button);
    PointerUp(button);
}

void ScriptedInputSource::Wheel(float dy) {
    InputEvent e;
    e.type = InputEvent::Type::Wheel;
    e.position = pointer_;
    e.delta = {0, dy};
    pending_.push_back(e);
}

}  // namespace vantor
