/*
 * Finds embedded files by key, unpacks them, and supplies the content types and script hashes used
 * when a page is served. The hashes are computed once in the constructor and only read afterwards,
 * while file bytes are unpacked again on every request. A stream that does not unpack completely
 * yields no bytes at all, never a partial file.
 */
#include "app_context/asset_provider.h"

#include <brotli/decode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace pallacor::app_context {

namespace {
constexpr std::size_t kUnpackStepBytes = 4096;
}

std::optional<std::string> brotli_unpack(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t avail_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  for (;;) {
    const std::size_t old = out.size();
    out.resize(old + kUnpackStepBytes);
    std::size_t avail_out = kUnpackStepBytes;
    // Recomputed on each pass, since the resize above may have moved the buffer.
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data() + old);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Cuts off what the decoder left unused, so the size is always the real output so far. A
    // 10,000-byte file grows to 4096, 8192, then 12,288 trimmed to 10,000.
    out.resize(old + (kUnpackStepBytes - avail_out));
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream mean the stored data is not what
      // the build wrote.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or a stream cut short
  }
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 9> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".map", "application/json"},
  }};
  // Suffixes are compared with their case and must end the path: "app.js.map" matches ".map" and
  // not ".js", while "LOGO.PNG" falls through to the generic type.
  for (const auto& e : kTypes) {
    if (path.ends_with(e.ext)) return e.type;
  }
  return "application/octet-stream";
}

std::string script_hash_source(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr);
  // A SHA-256 digest of 32 bytes encodes to 44 characters plus a terminating NUL, which fits in
  // 64; the returned length leaves the NUL out.
  std::array<unsigned char, 64> b64{};
  const int n = EVP_EncodeBlock(b64.data(), digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

// Files, shared scripts and page keys are kept as views, so their storage must outlive the
// provider. The text of a page script is needed only here, for hashing.
AssetProvider::AssetProvider(std::span<const EmbeddedAsset> assets, std::vector<std::string_view> init_scripts,
                             std::span<const PageScript> page_scripts)
    : assets_(assets), init_scripts_(std::move(init_scripts)) {
  for (auto s : init_scripts_) script_hashes_.push_back(script_hash_source(s));
  for (const auto& p : page_scripts) page_hashes_.emplace_back(p.page, script_hash_source(p.script));
}

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // The search gives the first key not less than the wanted one, so an unknown key can land on its
  // neighbour; the equality test rejects that.
  if (it == assets_.end() || it->key != key) return std::nullopt;
  return brotli_unpack(it->compressed);
}

std::vector<std::pair<std::string, std::string>> AssetProvider::list() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : assets_) {
    // A file that fails to unpack is left out, so the list can be shorter than the table.
    if (auto bytes = brotli_unpack(a.compressed)) out.emplace_back(std::string(a.key), std::move(*bytes));
  }
  return out;
}

std::vector<std::string> AssetProvider::csp_hashes(std::string_view page_key) const {
  // A page's inline scripts are allowed on that page only; the built start
  // page loads every script from a file and adds none.
  std::vector<std::string> out = script_hashes_;
  // A page with several inline scripts has one pair for each, so the scan continues after a match.
  for (const auto& [page, hash] : page_hashes_) {
    if (page == page_key) out.push_back(hash);
  }
  return out;
}

}  // namespace pallacor::app_context
