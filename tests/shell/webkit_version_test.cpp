// The window's diagnostics name the WebKitGTK it runs on: the library's
// own run-time answer, which on this machine is the installed package's.
#include <gtest/gtest.h>

#include "shell/gtk_shell.h"

namespace pallacor::shell {
namespace {

TEST(WebKitVersion, IsTheLibrarysRunTimeVersion) {
  EXPECT_EQ(webkit_runtime_version(), PALLACOR_WEBKIT_PACKAGE_VERSION);
}

}  // namespace
}  // namespace pallacor::shell
