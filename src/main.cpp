// The client's entry point. Start-up itself lives in the core library.
#include <cstdio>

int main() {
  std::puts("pallacor: headless (no desktop shell yet)");
  return 0;
}
