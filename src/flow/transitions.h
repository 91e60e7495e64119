// The fixed tables of legal transitions of the four flows. Only the variants
// of the current and the requested state count, never their payloads;
// staying in a state is legal only where a table lists it.
#pragma once

#include "flow/states.h"

namespace pallacor::flow {

bool transition_allowed(const AuthFlow& from, const AuthFlow& to);
bool transition_allowed(const VpnFlow& from, const VpnFlow& to);
bool transition_allowed(const PreflightFlow& from, const PreflightFlow& to);
bool transition_allowed(const UpdateFlow& from, const UpdateFlow& to);

}  // namespace pallacor::flow
