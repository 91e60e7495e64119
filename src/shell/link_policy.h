// Which of the page's navigations leave the window for the system's
// handler: a link the user clicks to the web (target "_blank", or any link
// with Ctrl or Shift held) with the primary button and neither Alt nor Meta,
// when its scheme is http, https, mailto or tel. Every other navigation away
// from the embedded files is dropped.
#pragma once

#include <string_view>

namespace pallacor::shell {

struct LinkClick {
  bool new_window = false;  // the link's target is "_blank"
  unsigned button = 0;      // 1: primary
  bool alt_or_meta = false;
  bool ctrl_or_shift = false;
};

bool opens_with_system_handler(const LinkClick& click, std::string_view uri);

}  // namespace pallacor::shell
