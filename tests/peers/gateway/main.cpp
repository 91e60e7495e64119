// The gateway double on its own, for the local demo and manual checks:
//   gateway_double [--port N] [--ca-out FILE]
// Prints the port it listens on (127.0.0.1) and serves the default healthy
// script until standard input closes.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "gateway_double.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string ca_out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--port") port = std::atoi(argv[i + 1]);
    else if (arg == "--ca-out") ca_out = argv[i + 1];
    else {
      std::cerr << "usage: gateway_double [--port N] [--ca-out FILE]\n";
      return 2;
    }
  }
  pallacor::peers::GatewayDouble gateway;
  gateway.start(port);
  if (!ca_out.empty()) std::ofstream(ca_out) << gateway.ca_pem();
  std::cout << "gateway double listening on 127.0.0.1:" << gateway.port() << " as "
            << pallacor::peers::kGatewayHost << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  gateway.stop();
  return 0;
}
