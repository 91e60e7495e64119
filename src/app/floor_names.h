// The roof wires the floor's application handle, logging and errors into
// everything else; inside src/app their names need no `lib::` prefix.
#pragma once

namespace pallacor::lib {}

namespace pallacor::app {
using namespace pallacor::lib;
}  // namespace pallacor::app
