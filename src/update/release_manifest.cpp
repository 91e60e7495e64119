/*
 * Reads the manifest's JSON and fills a Release for one platform, checking each value before it is
 * stored. The first problem ends the parse with an error starting "manifest:", so a caller gets a
 * complete Release or none. The signature is only taken over as text here, not verified.
 */
#include "update/release_manifest.h"

#include "util/json_reader.h"

namespace pallacor::update {
namespace {

// Tells a missing member from one of the wrong type. Its errors carry no "manifest:" prefix; the
// callers add it.
Expected<std::string> string_member(const util::JsonNode& object, std::string_view name) {
  const auto* node = object.find(name);
  if (node == nullptr) return unexpected(util::missing_field(object, name).to_string());
  auto value = node->as_string();
  if (!value) return unexpected(value.error().to_string());
  return std::move(*value);
}

}  // namespace

Expected<Release> parse_release_manifest(std::string_view text, std::string_view platform) {
  auto tree = util::read_json_tree(text);
  if (!tree) return unexpected("manifest: " + tree.error().to_string());
  if (tree->kind() != util::JsonKind::kObject)
    return unexpected("manifest: " + tree->invalid_type("a manifest object").to_string());
  Release release;
  auto version = string_member(*tree, "version");
  if (!version) return unexpected("manifest: " + version.error());
  // Only the parsed form is kept, so a version that does not parse ends here, with its text quoted
  // in the error.
  auto semver = parse_semver(*version);
  if (!semver) return unexpected("manifest: version \"" + *version + "\": " + semver.error());
  release.version = std::move(*semver);
  // Optional: when missing or null, Release keeps its initial notes. Any other value that is not a
  // string fails the whole manifest.
  if (const auto* notes = tree->find("notes"); notes != nullptr && !notes->is_null()) {
    auto text_notes = notes->as_string();
    if (!text_notes) return unexpected("manifest: notes: " + text_notes.error().to_string());
    release.notes = std::move(*text_notes);
  }
  const auto* platforms = tree->find("platforms");
  if (platforms == nullptr) return unexpected("manifest: " + util::missing_field(*tree, "platforms").to_string());
  if (platforms->kind() != util::JsonKind::kObject)
    return unexpected("manifest: platforms: " + platforms->invalid_type("a map").to_string());
  // Only the requested platform's entry is looked into, so a bad URL or size under another one
  // does not matter here.
  const auto* entry = platforms->find(platform);
  if (entry == nullptr) return unexpected("manifest: no release for platform " + std::string(platform));
  if (entry->kind() != util::JsonKind::kObject)
    return unexpected("manifest: " + std::string(platform) + ": " + entry->invalid_type("a map").to_string());
  auto url = string_member(*entry, "url");
  if (!url) return unexpected("manifest: " + url.error());
  if (!url->starts_with("https://")) return unexpected("manifest: installer URL is not https");
  const auto* size = entry->find("size");
  if (size == nullptr) return unexpected("manifest: " + util::missing_field(*entry, "size").to_string());
  auto size_value = size->as_u64();
  if (!size_value) return unexpected("manifest: size: " + size_value.error().to_string());
  // Zero is a valid number for as_u64, so it needs its own check.
  if (*size_value == 0) return unexpected("manifest: size: an empty installer");
  release.size = *size_value;
  auto signature = string_member(*entry, "signature");
  if (!signature) return unexpected("manifest: " + signature.error());
  // A member that is present but empty passes string_member, so it is refused separately.
  if (signature->empty()) return unexpected("manifest: empty signature");
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace pallacor::update
