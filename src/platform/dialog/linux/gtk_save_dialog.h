// The GTK native "save as" chooser (a portal dialog where the desktop offers
// one). Built into the desktop shell's library, not the core, so the core
// and its tests need no display stack.
#pragma once

#include <memory>

#include "platform/dialog/save_dialog.h"

namespace pallacor::platform::dialog {

// Shows the chooser on the GTK main loop and waits for it; fails with
// "no display" when GTK has none.
std::shared_ptr<SaveDialog> gtk_save_dialog();

}  // namespace pallacor::platform::dialog
