/*
 * Searches and merges the registry by linear scan under its shared mutex, and stops the process
 * with a readable type name when a required object is absent.
 */
#include "lib/managed_state.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "lib/fatal_stop.h"

namespace pallacor::lib {

std::string type_display_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  // The demangler allocates with malloc, so the caller frees the buffer; on failure it is null,
  // which free accepts.
  std::free(demangled);
  return name;
}

void missing_managed_state(const std::type_info& type) {
  fatal_stop("state not managed for type " + type_display_name(type) +
             "; register it with ManagedStates::manage before the application is built");
}

std::optional<ManagedStates::Entry> ManagedStates::by_arg_name(std::string_view arg_name) const {
  std::shared_lock lock(mu_);
  // Only types are kept unique, so if two entries share an argument name, the one registered first
  // is returned.
  for (const auto& e : entries_)
    if (e.arg_name == arg_name) return e;
  return std::nullopt;
}

void ManagedStates::absorb(const ManagedStates& other) {
  std::vector<Entry> incoming;
  {
    // Copying under the other registry's lock and releasing it first means both locks are never
    // held together, so two registries absorbing each other cannot deadlock.
    std::shared_lock lock(other.mu_);
    incoming = other.entries_;
  }
  std::unique_lock lock(mu_);
  for (auto& e : incoming) {
    bool present = false;
    for (const auto& mine : entries_) present = present || mine.type == e.type;
    if (!present) entries_.push_back(std::move(e));
  }
}

std::vector<std::string> ManagedStates::arg_names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.arg_name);
  return names;
}

}  // namespace pallacor::lib
