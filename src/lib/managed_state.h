// The registry of managed objects: one shared object per type, registered
// once at start-up before the application is built and looked up later by the
// setup step, the commands, the sign-in completion and the exit clean-up.
// Commands receive each object under an argument name ("brand", "vpn", ...).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace pallacor::lib {

// Readable name of a C++ type, for the message of a failed look-up.
std::string type_display_name(const std::type_info& type);

// A look-up of a type that was never registered is a start-up fault: the
// process stops with a message naming the type.
[[noreturn]] void missing_managed_state(const std::type_info& type);

class ManagedStates {
 public:
  struct Entry {
    std::string arg_name;  // the command argument name ("brand", "auth", ...)
    std::type_index type;
    std::shared_ptr<void> value;
  };

  // Registers `value` as the one object of type T. Returns false, and keeps
  // the object registered first, when T already has one.
  template <class T>
  bool manage(std::string arg_name, std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    const std::type_index type(typeid(T));
    for (const auto& e : entries_)
      if (e.type == type) return false;
    entries_.push_back(Entry{std::move(arg_name), type, std::static_pointer_cast<void>(std::move(value))});
    return true;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mu_);
    const std::type_index type(typeid(T));
    for (const auto& e : entries_)
      if (e.type == type) return std::static_pointer_cast<T>(e.value);
    return nullptr;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) missing_managed_state(typeid(T));
    return value;
  }

  // Registers every object of `other` in its order (types already
  // registered here keep their object).
  void absorb(const ManagedStates& other);

  // The object registered under a command argument name, or nullptr.
  std::optional<Entry> by_arg_name(std::string_view arg_name) const;

  // Argument names in registration order.
  std::vector<std::string> arg_names() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace pallacor::lib
