// Set once the VPN service has accepted an installer, right before the
// updater asks the application to exit: the exit then skips the VPN clean-up,
// since the installer is about to replace the client and the service.
#pragma once

namespace pallacor::diagnostics {

// Sets the flag; it is never cleared.
void set_updater_exit_requested();
bool updater_exit_requested();

}  // namespace pallacor::diagnostics
