// The JSON-lines driver's input: the framing of the bytes into lines, read
// by reads of a size the first byte picks with a line limit the second byte
// picks, and each line's reading as a call. None may crash; every line of
// the input comes out once, whole when it fits the limit and marked too long
// when not, whatever the reads; a call taken names the command the line names.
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
  std::vector<app::DriverLine> lines;
  for (std::string_view rest = input; !rest.empty();) {
    const std::string_view read = rest.substr(0, chunk);
    rest.remove_prefix(read.size());
    for (auto& line : framer.add(read)) lines.push_back(std::move(line));
  }
  if (auto last = framer.finish()) lines.push_back(std::move(*last));

  // Each line of the input comes out once, in order: whole (without its LF
  // or CRLF) when it fits the limit, else marked too long with nothing kept.
  std::vector<app::DriverLine> expected;
  for (std::string_view rest = input; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view text = rest.substr(0, nl);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() <= max_line)
      expected.push_back({std::string(text), false});
    else
      expected.push_back({"", true});
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  if (lines != expected) __builtin_trap();

  std::int64_t number = 0;
  for (const auto& line : lines) check_call(line.text, ++number);
  return 0;
}
