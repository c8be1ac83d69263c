#pragma once
// Weak handles between components and objects: a destroyed target reads as absent.
#include <memory>

namespace vantor {

// Shared by a live thing and every handle to it; cleared when the thing is destroyed.
struct LifeToken {
    bool alive = true;
};

class RefBase {
public:
    bool alive() const { return token_ && token_->alive; }

protected:
    RefBase() = default;
    explicit RefBase(std::shared_ptr<const LifeToken> token) : token_(std::move(token)) {}
    std::shared_ptr<const LifeToken> token_;
};

// Anything that can be pointed at by Ref<T> exposes `const std::shared_ptr<LifeToken>& lifeToken() const`.
template <class T>
class Ref : public RefBase {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* target) { Reset(target); }
    Ref(T& target) { Reset(&target); }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& other) {
        Reset(other.get());
    }

    void Reset(T* target = nullptr) {
        ptr_ = target;
        token_ = target ? target->lifeToken() : nullptr;
    }

    T* get() const { return alive() ? ptr_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

    friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
    friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }
    friend bool operator==(const Ref& a, std::nullptr_t) { return a.get() == nullptr; }

private:
    T* ptr_ = nullptr;
};

}  // namespace vantor
