// Taking the WAN address from the gateway's view of the running session.
// Once the tunnel exists a "/wan-ip" lookup would see the tunnel, so the
// gateway's own record of where this device connects from is used instead.
// Unlike the start-up lookup this never empties the text: an answer with
// nothing usable keeps the address found before.
#pragma once

#include <string>

#include "ccd/wire_records.h"
#include "util/expected.h"

namespace pallacor::wan_ip {

// Called with the WAN-address text locked by the caller and the outcome of
// the session request. True when the text was kept because the answer gave
// nothing usable (request error, no session, non-public address); false when
// the answer held a public address (adopted or already equal).
bool wan_ip_from_server(std::string& current, const Expected<ccd::Session>& outcome);

}  // namespace pallacor::wan_ip
