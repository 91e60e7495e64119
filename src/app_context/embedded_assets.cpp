/*
 * Builds the one provider over UI asset and page-script tables defined elsewhere, passing the
 * bridge script along with them.
 */
#include "app_context/asset_provider.h"
#include "embedded/ipc_bridge_js.h"

namespace pallacor::embedded {
extern const app_context::EmbeddedAsset kUiAssets[];
extern const std::size_t kUiAssetCount;
extern const app_context::PageScript kUiPageScripts[];
extern const std::size_t kUiPageScriptCount;
}  // namespace pallacor::embedded

namespace pallacor::app_context {

const AssetProvider& AssetProvider::embedded() {
  // Built on the first call, with concurrent first calls waiting for it; later calls return the
  // same object.
  static const AssetProvider provider(
      std::span<const EmbeddedAsset>(embedded::kUiAssets, embedded::kUiAssetCount), {embedded::ipc_bridge_js},
      std::span<const PageScript>(embedded::kUiPageScripts, embedded::kUiPageScriptCount));
  return provider;
}

}  // namespace pallacor::app_context
