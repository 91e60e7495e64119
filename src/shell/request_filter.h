// WebKit's own refusal of every request of the page that is not for the
// client's scheme. The window and the bare web view of bench/ share it, so
// that the bench can measure what the filter costs inside WebKit.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace pallacor::shell {

// Compiles the rules into `store_folder` and adds them to the view's content
// manager, then calls `done` on the GTK thread with an empty text, or with
// WebKit's error when the filter could not be built. The page must load only
// after `done` reported success.
void add_request_filter(WebKitWebView* view, const std::filesystem::path& store_folder,
                        std::function<void(const std::string& error)> done);

}  // namespace pallacor::shell
