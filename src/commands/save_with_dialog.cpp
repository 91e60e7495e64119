#include "commands/save_with_dialog.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "lib/coded_error.h"
#include "runtime/spawn_blocking.h"
#include "util/json.h"
#include "util/private_file.h"
#include "util/utf8.h"

namespace pallacor::commands {

namespace fs = std::filesystem;

boost::asio::awaitable<Expected<std::optional<fs::path>>> save_with_dialog(
    std::shared_ptr<platform::dialog::SaveDialog> dialog, platform::dialog::SaveDialogRequest request,
    std::string bytes, std::string code_prefix) {
  const std::string dialog_failed = code_prefix + ".dialog_failed";
  if (!dialog) co_return unexpected(lib::coded_error(dialog_failed, "no save dialog"));
  auto show = [dialog, request] { return dialog->show(request); };
  auto shown = co_await runtime::spawn_blocking(std::move(show));
  if (!shown) co_return unexpected(lib::coded_error(dialog_failed, shown.error()));
  if (!*shown) co_return unexpected(lib::coded_error(dialog_failed, shown->error()));
  const platform::dialog::SaveChoice& choice = **shown;
  if (choice.kind == platform::dialog::SaveChoice::Kind::cancelled) co_return std::optional<fs::path>();
  fs::path path = choice.value;
  if (choice.kind == platform::dialog::SaveChoice::Kind::url) {
    auto local = platform::dialog::file_url_to_path(choice.value);
    if (!local) co_return unexpected(lib::coded_error(code_prefix + ".path_invalid", "URL is not a valid path"));
    path = *local;
  }
  // A private file written beside the name and renamed to it: a link the
  // user's folder holds at the name is replaced, not written through, and a
  // failed write leaves an earlier file whole.
  auto write = [path, bytes = std::move(bytes)] { return util::replace_file_privately(path, bytes); };
  auto written = co_await runtime::spawn_blocking(std::move(write));
  const std::string save_failed = code_prefix + ".save_failed";
  if (!written) co_return unexpected(lib::coded_error(save_failed, written.error()));
  if (!*written) co_return unexpected(lib::coded_error(save_failed, written->error()));
  co_return std::optional<fs::path>(std::move(path));
}

std::string saved_path_json(const std::optional<fs::path>& path) {
  if (!path) return "null";
  return util::to_text(util::JsonValue(util::utf8_lossy(path->string())));
}

}  // namespace pallacor::commands
