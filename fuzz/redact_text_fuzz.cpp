// Redaction against arbitrary bytes (log files may hold anything): it must
// never crash, must keep every line ending, and must leave no private-key
// begin marker in a line it passed through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "redact/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = pallacor::redact::redact_text(text);
  if (std::count(out.begin(), out.end(), '\n') != std::count(text.begin(), text.end(), '\n')) std::abort();
  if (text.empty() != out.empty()) std::abort();
  if (out.find("-----BEGIN PRIVATE KEY-----") != std::string::npos) std::abort();
  // The same bytes as a JSON string value go through the JSON walk.
  pallacor::util::JsonValue v = pallacor::util::JsonValue::object();
  v["note"] = std::string(text);
  v["token"] = std::string(text);
  pallacor::redact::redact_json(v);
  if (v["token"] != "[redacted]" && !text.empty()) std::abort();
  return 0;
}
