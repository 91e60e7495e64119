// Redaction against arbitrary bytes (log files may hold anything): it must
// never crash, must keep every line ending, must leave no private-key begin
// marker in a line it passed through, and must remove the line after one
// that leaves a private key open, however long that line is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "redact/redact.h"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// A line with a private key's begin marker and no end marker of any block
// kind leaves a private-key block open, whether it opened it or one was
// open already.
bool leaves_a_key_open(std::string_view line) {
  return line.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos &&
         line.find("-----END") == std::string_view::npos && line.find("</") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = pallacor::redact::redact_text(text);
  if (std::count(out.begin(), out.end(), '\n') != std::count(text.begin(), text.end(), '\n')) std::abort();
  if (text.empty() != out.empty()) std::abort();
  if (out.find("-----BEGIN PRIVATE KEY-----") != std::string::npos) std::abort();
  const auto in_lines = lines_of(text);
  const auto out_lines = lines_of(out);
  for (std::size_t i = 0; i + 1 < in_lines.size(); ++i) {
    std::string_view next = out_lines[i + 1];
    if (next.ends_with('\r')) next.remove_suffix(1);
    if (leaves_a_key_open(in_lines[i]) && next != pallacor::redact::kRedacted) std::abort();
  }
  // The same bytes as a JSON string value go through the JSON walk.
  pallacor::util::JsonValue v = pallacor::util::JsonValue::object();
  v["note"] = std::string(text);
  v["token"] = std::string(text);
  pallacor::redact::redact_json(v);
  if (v["token"] != "[redacted]" && !text.empty()) std::abort();
  return 0;
}
