// The main of every test executable. It ends the process the way the client
// ends: through lib::exit_process, which flushes the logs and skips static
// destructors. The process-wide runtime's threads may still be finishing
// work when the last test returns (a look-up in flight logging its
// failure); destroying the log registry under them crashed the executable
// after every test had passed.
#include <gtest/gtest.h>

#include "lib/process_exit.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  pallacor::lib::exit_process(RUN_ALL_TESTS());
}
