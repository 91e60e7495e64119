#include "app_context/access_list.h"

#include <algorithm>

namespace pallacor::app_context {

namespace {
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

bool is_host_operation(std::string_view call) { return call.starts_with("plugin:"); }

std::optional<std::string> AccessList::refuse(std::string_view call, const CallOrigin& origin, CallKind* kind) const {
  // A page that is not ours (a navigation away from the embedded files, a
  // frame) must not reach the core at all: it could start a sign-in, a
  // connect or read the brand.
  if (!origin.embedded || origin.window_label != "main") {
    return std::string(call) + " not allowed: the calling page is not the application's own";
  }
  if (is_host_operation(call)) {
    if (!contains(kAllowedHostOperations, call)) return std::string(call) + " not allowed";
    if (kind) *kind = CallKind::HostOperation;
    return std::nullopt;
  }
  // Application commands carry no permissions of their own; the dispatcher
  // answers names it does not know.
  if (kind) *kind = CallKind::AppCommand;
  return std::nullopt;
}

}  // namespace pallacor::app_context
