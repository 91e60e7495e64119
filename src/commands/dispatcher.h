// The command dispatcher: the one function the shell hands every call of the
// web interface. It looks the name up in the command table (exactly, case
// and every byte counting), answers the three main-thread commands at once
// and runs every other one as a task of its own on the runtime. A name that
// is not in the table is left to the shell, which answers it as not found.
#pragma once

#include <memory>

#include "commands/command_call.h"
#include "commands/command_env.h"

namespace pallacor::commands {

// Installs the environment the commands run in (start-up does this once in
// its setup step, before the first call; tests install their own). A later
// install replaces it for the calls that follow.
void install_dispatcher(CommandEnv env);

// True when the call was taken (it is then answered exactly once), false
// for any name that is not a command. Called on the event-loop thread.
bool invoke_handler(const CommandCall& call);

}  // namespace pallacor::commands
