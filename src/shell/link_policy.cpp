/*
 * Decides from the mouse button, the modifiers and the start of the address whether a click leaves
 * the window; all three tests must pass.
 */
#include "shell/link_policy.h"

namespace pallacor::shell {

bool opens_with_system_handler(const LinkClick& click, std::string_view uri) {
  const bool plain_primary = click.button == 1 && !click.alt_or_meta;
  const bool external = click.new_window || click.ctrl_or_shift;
  const bool web_scheme =
      uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") || uri.starts_with("tel:");
  return plain_primary && external && web_scheme;
}

}  // namespace pallacor::shell
