// Saving bytes at a place the user picks in the save dialog: the dialog and
// the write run on the blocking pool, so the runtime never waits for the
// user or the disk. Shared by every command that saves a file.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialog/save_dialog.h"
#include "util/expected.h"

namespace pallacor::commands {

// The saved path, or none when the user cancelled (nothing written). Errors,
// after the command's `code_prefix` ("rdp", "diag"): ".dialog_failed: <e>",
// ".path_invalid: URL is not a valid path", ".save_failed: <e>".
boost::asio::awaitable<Expected<std::optional<std::filesystem::path>>> save_with_dialog(
    std::shared_ptr<platform::dialog::SaveDialog> dialog, platform::dialog::SaveDialogRequest request,
    std::string bytes, std::string code_prefix);

// The saved path as a JSON text (characters that cannot be shown replaced),
// or "null" for none.
std::string saved_path_json(const std::optional<std::filesystem::path>& path);

}  // namespace pallacor::commands
