// The settings of the demo client: the client built against the local
// peers (the OpenID provider peer, the gateway double and the VPN service
// double) on loopback. They are fixed by the demo build target; nothing here
// is read from the environment, and the release executable does not contain
// this file.
#pragma once

#include "app/startup.h"

namespace pallacor::demo {

// Trusts the CA file of the demo's peers (written by scripts/run.sh into the
// demo's run folder) for the identity provider, the gateway and the
// WAN-address lookup, sends the gateway's host name to the gateway double's
// port, and takes the service double's socket, accepted only when the demo
// user's uid owns it; points the update check at the update server double
// (its manifest, CA and key from the run folder). Stops with a message when
// the CA file is missing.
void apply_demo_settings(app::ClientParts& parts);

}  // namespace pallacor::demo
