// The system's "save as" dialog: a proposed file name, one named filter and
// a starting folder; the user picks a path (some dialogs answer a URL) or
// cancels. Showing it blocks until the user closes it: call it on the
// blocking pool.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/expected.h"

namespace pallacor::platform::dialog {

struct SaveDialogRequest {
  std::string file_name;
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dot: "age", "rdp"
  std::optional<std::filesystem::path> start_folder;
};

struct SaveChoice {
  enum class Kind { cancelled, path, url };
  Kind kind = Kind::cancelled;
  std::string value;  // the path or the URL
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // The user's choice; an error when the dialog itself failed.
  virtual Expected<SaveChoice> show(const SaveDialogRequest& request) = 0;
};

// The user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else
// ~/Desktop); none when the home folder is unknown.
std::optional<std::filesystem::path> desktop_folder();

// A local file URL ("file:///p" or "file://localhost/p") as a path; none for
// any other URL.
std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

}  // namespace pallacor::platform::dialog
