// What the window's process sets in its environment before WebKit loads,
// for itself and for the web and network processes it starts (they inherit
// it). Header only and free of GTK: the launcher, which never loads GTK or
// WebKit, sets it before it hands over to the window executable, while it
// still has one thread (setenv is not safe beside threads that read the
// environment). A value the user set wins.
#pragma once

#include <cstdlib>

namespace pallacor::shell {

struct EnvironmentSetting {
  const char* name;
  const char* value;
  bool under_automation;  // also set when WebDriver drives the window
};

inline constexpr EnvironmentSetting kWebProcessEnvironment[] = {
    // The web view draws one small local page: WebKit's DMA-BUF renderer
    // brings GL into the client and web processes (tens of MB each) for
    // nothing it needs. Under WebDriver the default renderer stays: its
    // screenshot never answers with this one off.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1", false},
};

inline void set_web_process_environment(bool automation) {
  for (const auto& setting : kWebProcessEnvironment) {
    if (automation && !setting.under_automation) continue;
    ::setenv(setting.name, setting.value, 0);
  }
}

}  // namespace pallacor::shell
