// A value or an error, as std::expected (C++23) has it; g++ 12 in C++20 mode
// lacks std::expected, so this small stand-in keeps its names and meaning.
#pragma once

#include <cassert>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pallacor {

// Marks its content as an error, so that returning it cannot be mistaken for returning a value,
// even where T and E are the same type.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// unexpected("text") deduces std::string, not a char array.
inline Unexpected<std::string> unexpected(const char* e) { return Unexpected<std::string>(e); }
// Decaying makes the wrapper own its error: passing a const std::string& still gives
// Unexpected<std::string>, not a wrapper around a reference.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

class BadExpectedAccess : public std::logic_error {
 public:
  BadExpectedAccess() : std::logic_error("bad expected access") {}
};

template <class T, class E = std::string>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // Takes anything T can be built from. Expected itself is excluded so that copies and moves keep
  // to their own constructors.
  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> && std::is_constructible_v<T, U&&>) Expected(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // G may differ from E, so an Unexpected<std::string> fits each E that a string can construct.
  template <class G>
  requires std::is_constructible_v<E, const G&> Expected(const Unexpected<G>& u)
      : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  requires std::is_constructible_v<E, G&&> Expected(Unexpected<G>&& u)
      : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    check();
    return std::get<0>(v_);
  }
  const T& value() const& {
    check();
    return std::get<0>(v_);
  }
  T&& value() && {
    check();
    return std::get<0>(std::move(v_));
  }
  // Dereferencing goes through value() and so throws BadExpectedAccess on an error, where
  // std::expected would leave the behaviour undefined.
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Precondition: there is an error. With asserts compiled out, std::get still throws
  // std::bad_variant_access when a value is held.
  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }

  // Copies the held value, and the caller evaluates the fallback even when it is not needed.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check() const {
    if (!has_value()) throw BadExpectedAccess();
  }
  // Index 0 is the value and index 1 the error. Access goes by index because T and E may be the
  // same type.
  std::variant<T, E> v_;
};

// Success without a value: a variant cannot hold void, so a flag tells the two states apart.
template <class E>
class Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  requires std::is_constructible_v<E, const G&> Expected(const Unexpected<G>& u) : error_(u.error()), ok_(false) {}
  template <class G>
  requires std::is_constructible_v<E, G&&> Expected(Unexpected<G>&& u) : error_(std::move(u).error()), ok_(false) {}

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void value() const {
    if (!ok_) throw BadExpectedAccess();
  }
  const E& error() const& {
    assert(!ok_);
    return error_;
  }
  E&& error() && {
    assert(!ok_);
    return std::move(error_);
  }

 private:
  // Present on success too, so E must be default-constructible.
  E error_{};
  bool ok_ = true;
};

}  // namespace pallacor
