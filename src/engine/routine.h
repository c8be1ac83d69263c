#pragma once
// Routines: work that spans frames, written as C++20 coroutines.
//
//   Routine Door::Swing() {
//       co_await WaitSeconds{0.5f};
//       ...
//       co_await NextFrame{};
//   }
//   StartRoutine(Swing());
//
// A routine belongs to the component that started it and stops when that component's object
// is deactivated or destroyed.
#include <coroutine>
#include <exception>
#include <memory>

namespace vantor {

enum class WaitKind : uint8_t { None, NextFrame, EndOfFrame, NextFixedStep, Seconds, RealSeconds };

struct RoutineState {
    WaitKind wait = WaitKind::None;
    double until = 0.0;  // Seconds: game time; RealSeconds: real time
    uint64_t stamp = 0;  // the world's routine pass when it suspended
    uint64_t frame = 0;  // the world's frame when it suspended
};

class Routine {
public:
    struct promise_type {
        RoutineState state;
        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : handle_(h) {}
    Routine(Routine&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (handle_) handle_.destroy();
            handle_ = o.handle_;
            o.handle_ = nullptr;
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() {
        if (handle_) handle_.destroy();
    }
    Handle release() {
        Handle h = handle_;
        handle_ = nullptr;
        return h;
    }

private:
    Handle handle_;
};

namespace detail {
struct WaitAwaiter {
    WaitKind kind;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Routine::Handle h) const noexcept;
    void await_resume() const noexcept {}
};
}  // namespace detail

struct NextFrame {
    detail::WaitAwaiter operator co_await() const noexcept { return {WaitKind::NextFrame, 0}; }
};
struct EndOfFrame {
    detail::WaitAwaiter operator co_await() const noexcept { return {WaitKind::EndOfFrame, 0}; }
};
struct NextFixedStep {
    detail::WaitAwaiter operator co_await() const noexcept { return {WaitKind::NextFixedStep, 0}; }
};
// Game seconds (scaled, stop while paused).
struct WaitSeconds {
    double seconds;
    detail::WaitAwaiter operator co_await() const noexcept { return {WaitKind::Seconds, seconds}; }
};
// Real seconds (unscaled).
struct WaitRealSeconds {
    double seconds;
    detail::WaitAwaiter operator co_await() const noexcept { return {WaitKind::RealSeconds, seconds}; }
};

// Handle to a started routine, for stopping it.
struct RoutineId {
    uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
};

}  // namespace vantor
