// WebKit set for one small local page rather than for browsing the web: the
// web context (caches, memory limits) and the view's settings. The window
// and the bare web view of bench/ share them, so that the bench measures
// WebKit with exactly the window's settings.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace pallacor::shell {

// A web context keeping its data and caches in the given folders.
WebKitWebContext* make_web_context(const std::filesystem::path& data, const std::filesystem::path& cache);

// Everything the page does not use turned off. `automation`: under WebDriver
// the renderer keeps WebKit's defaults (see the definition).
void tune_web_view_settings(WebKitSettings* settings, bool automation);

}  // namespace pallacor::shell
