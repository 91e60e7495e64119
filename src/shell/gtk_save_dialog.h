// The save dialog on Linux: GTK's native file chooser (the desktop portal's
// dialog where there is one), shown on the GTK thread over the main window.
#pragma once

#include <memory>

#include "platform/dialog/save_dialog.h"

namespace pallacor::shell {

// show() blocks its caller until the user closes the dialog: call it on the
// blocking pool, never on the GTK thread (it refuses there).
std::shared_ptr<platform::dialog::SaveDialog> make_gtk_save_dialog();

}  // namespace pallacor::shell
