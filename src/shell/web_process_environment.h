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
    // WebKit's system memory monitor is a thread of the window's process
    // that reads /proc/meminfo and the cgroup's files every 1 to 5 s, the
    // bulk of the window's wake-ups at rest. The web and network processes
    // keep their own limit from the web context's memory-pressure settings,
    // checked once a minute, and give back what they cached above it.
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", true},
    // The page is a few hundred kB of our own script that waits for events:
    // the interpreter serves it, and without the JIT tiers the web process
    // keeps no compiled code, compiler threads or their memory (about 5 MB
    // less, measured with bench/window_idle.sh), and writable-executable
    // memory is never used.
    {"JSC_useJIT", "0", true},
};

inline void set_web_process_environment(bool automation) {
  for (const auto& setting : kWebProcessEnvironment) {
    if (automation && !setting.under_automation) continue;
    ::setenv(setting.name, setting.value, 0);
  }
}

}  // namespace pallacor::shell
