// The updater's readers of outside text (the release manifest and the
// minisign signature and key files the update server or the build hand
// over): they never crash, and what they accept keeps the promises the rest
// relies on. A version becomes a folder name, so it holds only the semantic
// version's characters; a trusted comment is one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/minisign.h"
#include "update/release_manifest.h"
#include "update/semver.h"

using namespace pallacor;

namespace {

bool version_chars_only(std::string_view v) {
  for (char c : v) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '+';
    if (!ok) return false;
  }
  return !v.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto sig = update::parse_signature_file(text);
      if (sig && sig->trusted_comment.find('\n') != std::string::npos) __builtin_trap();
      if (sig) {
        // Verifying against any key ends in a verdict, never a crash.
        update::MinisignPublicKey key;
        key.key_id = sig->key_id;
        (void)update::verify_signature(key, *sig, text);
      }
      break;
    }
    case 1:
      (void)update::parse_public_key_file(text);
      break;
    case 2: {
      (void)update::parse_public_key_setting(text);
      const std::string content = update::signature_file_content(std::string(text));
      if (content != text && !content.starts_with(update::kUntrustedCommentPrefix)) __builtin_trap();
      break;
    }
    case 3: {
      auto release = update::parse_release_manifest(text);
      if (release && (!version_chars_only(release->version.text) || !release->url.starts_with("https://")))
        __builtin_trap();
      break;
    }
    default: {
      auto v = update::parse_semver(text);
      if (v && (!version_chars_only(v->text) || update::compare_precedence(*v, *v) != 0)) __builtin_trap();
      break;
    }
  }
  return 0;
}
