#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace sonvaro::score {

// An optional value kept on the heap: a pointer's room where it is absent. For the parts a few
// notes carry (a chord name) in a model that holds millions of notes; it reads like
// std::optional and copies and compares as a value.
template <class T>
class Boxed {
public:
    Boxed() = default;
    Boxed(const T& value) : value_(std::make_unique<T>(value)) {}        // NOLINT: a value boxes itself
    Boxed(T&& value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    ~Boxed() = default;

    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed& operator=(const T& value) {
        value_ = std::make_unique<T>(value);
        return *this;
    }
    Boxed& operator=(T&& value) {
        value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    Boxed& operator=(std::optional<T>&& value) {
        value_ = value ? std::make_unique<T>(std::move(*value)) : nullptr;
        return *this;
    }

    bool has_value() const { return value_ != nullptr; }  // NOLINT: as std::optional says it
    explicit operator bool() const { return has_value(); }
    void reset() { value_.reset(); }

    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        return a.value_ ? (b.value_ && *a.value_ == *b.value_) : !b.value_;
    }

private:
    std::unique_ptr<T> value_;
};

}  // namespace sonvaro::score
