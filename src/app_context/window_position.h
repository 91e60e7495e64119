// The main window's position as the shell keeps it between runs, in the
// file ".window-state.json" of the per-user configuration folder:
// {"main": {"x": <int>, "y": <int>}}.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace pallacor::app_context {

inline constexpr const char* kWindowStateFileName = ".window-state.json";
// The file holds two numbers; anything larger was not written by the client.
inline constexpr std::size_t kMaxWindowStateBytes = 4096;

struct WindowPosition {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPosition&) const = default;
};

// The saved position, or none when there is no usable one. Read on the
// window's thread at start-up, so it never waits: a link, a FIFO or a
// device at the name, a file over kMaxWindowStateBytes and malformed text
// all give none, and the window is centred instead.
std::optional<WindowPosition> read_window_position(const std::filesystem::path& file);

}  // namespace pallacor::app_context
