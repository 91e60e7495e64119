// How the one main window and the tray icon behave once the event loop runs:
// closing hides to the tray, the tray and a second start restore the window.
// Everything here runs on the event-loop thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "app/floor_names.h"

namespace pallacor::app {

// Brings the main window to the front: un-minimize, show, lift above other
// windows for a moment, focus; flashes the task-bar button when the focus
// did not arrive. Every failure is logged and the remaining steps still run.
void restore_main_window(AppHandle& app);

// Every event of window "main": a close request hides the window instead; a
// theme change swaps the icons.
void on_main_window_event(AppHandle& app, WindowEvent& event);

// A second start of the executable handed over: restore the window.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Tray menu item "show" restores, "quit" asks for exit code 0; other ids do nothing.
void on_tray_menu_event(AppHandle& app, const std::string& item_id);

// A left click on the tray icon (on release) restores the window.
void on_tray_left_click(AppHandle& app);

}  // namespace pallacor::app
