// The command dispatcher: the one function the shell hands every call of the
// web interface. It knows the application's command names; the commands
// whose bodies exist here run, every other name is left to the shell, which
// answers it as not found.
#pragma once

#include "commands/command_call.h"

namespace pallacor::commands {

// True when the call was taken (it is then answered), false for any name
// this dispatcher does not run.
bool invoke_handler(const CommandCall& call);

}  // namespace pallacor::commands
