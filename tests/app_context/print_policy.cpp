// Prints the content security policy the client serves with its start page,
// so that the interface's browser tests serve the built files under exactly
// the same policy.
#include <cstdio>

#include "app_context/app_context.h"

int main() {
  using namespace pallacor::app_context;
  const auto context = build_app_context(AssetProvider::embedded());
  std::puts(context.csp_for("/index.html").c_str());
}
