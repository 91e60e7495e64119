// The gateway double on its own, for the local demo and manual checks:
//   gateway_double [--port N] [--ca-out FILE] [--script NAME]
// Prints the port it listens on (127.0.0.1) and serves the default healthy
// script, or the refusal that --script names (see GatewayDouble::use_script),
// until standard input closes. --help prints the usage and ends with 0. Bad
// arguments, a port that is taken or a CA file that cannot be written end it
// at once with one line that says why and a non-zero code.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include "gateway_double.h"

namespace {

constexpr const char* kUsage = "usage: gateway_double [--port N (1-65535)] [--ca-out FILE] [--script NAME]";

std::optional<int> port_number(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

void print_usage(std::ostream& out) {
  out << kUsage << "\nscripts:";
  for (const auto& name : pallacor::peers::GatewayDouble::script_names()) out << " " << name;
  out << "\n";
}

int usage(const std::string& why) {
  std::cerr << "gateway_double: " << why << "\n";
  print_usage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string ca_out;
  std::string script;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(std::cout);
      return 0;
    }
    if (arg != "--port" && arg != "--ca-out" && arg != "--script") return usage("unknown argument " + arg);
    if (i + 1 >= argc) return usage(arg + " needs a value");
    const std::string value = argv[i + 1];
    if (arg == "--port") {
      const auto parsed = port_number(value);
      if (!parsed) return usage("not a port: " + value);
      port = *parsed;
    } else if (arg == "--script") {
      const auto& names = pallacor::peers::GatewayDouble::script_names();
      if (std::find(names.begin(), names.end(), value) == names.end()) return usage("unknown script " + value);
      script = value;
    } else {
      ca_out = value;
    }
  }
  pallacor::peers::GatewayDouble gateway;
  if (!script.empty()) gateway.use_script(script);
  try {
    gateway.start(port);
  } catch (const std::exception& e) {
    std::cerr << "gateway_double: " << e.what() << "\n";
    return 1;
  }
  if (!ca_out.empty()) {
    std::ofstream out(ca_out, std::ios::trunc);
    out << gateway.ca_pem();
    out.close();
    if (!out) {
      std::cerr << "gateway_double: cannot write the CA to " << ca_out << "\n";
      gateway.stop();
      return 1;
    }
  }
  std::cout << "gateway double listening on 127.0.0.1:" << gateway.port() << " as " << pallacor::peers::kGatewayHost
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  gateway.stop();
  return 0;
}
