// The JSON-lines driver's input: the framing of the bytes into lines, read
// by reads of a size the first byte picks with a line limit the second byte
// picks, and each line's reading as a call. None may crash; no line holds a
// line feed or grows far past the limit; input whose lines all fit comes out
// exactly as its lines; a call taken names the command the line names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_lines_driver.h"
#include "util/json_reader.h"

using namespace pallacor;

namespace {

void check_call(const std::string& line, std::int64_t number) {
  const auto call = app::parse_driver_line(line, number);
  if (!call) return;
  const auto tree = util::read_json_tree(line);
  if (!tree) __builtin_trap();
  const util::JsonNode* cmd = tree->find("cmd");
  if (!cmd || cmd->kind() != util::JsonKind::kString || cmd->string() != call->cmd) __builtin_trap();
  const auto args = util::read_json_value(call->args_json);
  if (!args || !args->is_object()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::size_t max_line = 1 + data[1] % 128;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  app::DriverInputLines framer(max_line);
  std::vector<std::string> lines;
  for (std::string_view rest = input; !rest.empty();) {
    const std::string_view read = rest.substr(0, chunk);
    rest.remove_prefix(read.size());
    for (auto& line : framer.add(read)) {
      if (line.find('\n') != std::string::npos || line.size() > max_line + chunk) __builtin_trap();
      lines.push_back(std::move(line));
    }
  }
  if (auto last = framer.finish()) {
    if (last->empty() || last->find('\n') != std::string::npos || last->size() > max_line) __builtin_trap();
    lines.push_back(std::move(*last));
  }

  // Lines that all fit the limit are never cut, joined or dropped.
  std::vector<std::string> expected;
  bool all_fit = true;
  for (std::string_view rest = input; !rest.empty();) {
    const auto nl = rest.find('\n');
    expected.emplace_back(rest.substr(0, nl));
    all_fit = all_fit && expected.back().size() <= max_line;
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  if (all_fit && lines != expected) __builtin_trap();

  std::int64_t number = 0;
  for (const auto& line : lines) check_call(line, ++number);
  return 0;
}
