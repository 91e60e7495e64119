// The embedded interface files: each stored as one brotli stream under its
// path key ("/index.html", "/assets/..."), unpacked only when asked for.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallacor::app_context {

struct EmbeddedAsset {
  std::string_view key;         // "/index.html"
  std::string_view compressed;  // brotli stream
};

// One inline script of a built page, by the page's key.
struct PageScript {
  std::string_view page;    // "/index.html"
  std::string_view script;  // the script's text as the page holds it
};

class AssetProvider {
 public:
  // `assets` must be sorted by key; `init_scripts` are the scripts the shell
  // injects into every page, whose hashes every page's policy must allow;
  // `page_scripts` are the pages' own inline scripts, allowed only on their page.
  AssetProvider(std::span<const EmbeddedAsset> assets, std::vector<std::string_view> init_scripts,
                std::span<const PageScript> page_scripts = {});

  // The embedded interface files of this build.
  static const AssetProvider& embedded();

  // The unpacked bytes for a key, or nothing for an unknown key or a stream
  // that fails to unpack.
  std::optional<std::string> get(std::string_view key) const;
  // Every file, key and unpacked bytes.
  std::vector<std::pair<std::string, std::string>> list() const;
  // The shared script hashes followed by the page's own.
  std::vector<std::string> csp_hashes(std::string_view page_key) const;

  const std::vector<std::string_view>& init_scripts() const { return init_scripts_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::vector<std::string_view> init_scripts_;
  std::vector<std::string> script_hashes_;
  std::vector<std::pair<std::string_view, std::string>> page_hashes_;
};

// Unpacks one brotli stream, in 4,096-byte steps into a growing buffer.
std::optional<std::string> brotli_unpack(std::string_view compressed);

// The content type for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// "'sha256-" + base64(SHA-256(script)) + "'".
std::string script_hash_source(std::string_view script);

}  // namespace pallacor::app_context
