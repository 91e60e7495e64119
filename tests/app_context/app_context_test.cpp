/*
 * Checks what the application context gives the shell: updater settings, content security policy,
 * embedded assets and the rules for calls from the page. Most tests use the real embedded assets,
 * so a build that embeds an incomplete interface fails here. The policy and the assets meet in the
 * script hashes: the provider supplies one for each script that may run, and the context puts them
 * into "script-src". The access list is tested apart from these, with a table of calls and
 * origins.
 */
#include "app_context/app_context.h"

#include <gtest/gtest.h>

#include <string>

#include "update/minisign.h"

namespace pallacor::app_context {
namespace {

TEST(UpdaterConfig, OneHttpsManifestEndpointAndAMinisignKey) {
  const auto ctx = build_app_context(AssetProvider::embedded());
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints.front().starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints.front().ends_with("/pallacor/latest.json"));
  EXPECT_EQ(ctx.updater.public_key.size(), 152u);
  // The length alone would also pass for text that is no key, so the parser must accept it as
  // well.
  EXPECT_TRUE(update::parse_public_key_setting(ctx.updater.public_key));
}

TEST(ContentSecurityPolicy, TenDirectivesInOrderWithTheSharedScriptHashes) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; font-src 'self'; "
            "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

  // The first half checks the base policy without hashes; from here on it is the policy for one
  // page, with the hashes added.
  const auto& assets = AssetProvider::embedded();
  const auto ctx = build_app_context(assets);
  const std::string csp = ctx.csp_for("/index.html");
  // One hash per injected script, all in "script-src", none for the page itself.
  const auto& scripts = assets.init_scripts();
  // With no scripts the loop below would add nothing, and a policy lacking its hashes would pass.
  ASSERT_FALSE(scripts.empty());
  std::string expected_src = "script-src 'self'";
  for (auto s : scripts) expected_src += " " + script_hash_source(s);
  // Searching up to "; style-src" pins the end of the directive too: a surplus hash after the
  // expected ones would break the match.
  EXPECT_NE(csp.find(expected_src + "; style-src"), std::string::npos) << csp;
}

TEST(AssetProvider, ServesTheStartPageAndNothingForUnknownKeys) {
  const auto& assets = AssetProvider::embedded();
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<html"), std::string::npos);
  EXPECT_FALSE(assets.get("/nope.html").has_value());
  // Keys begin with a slash, and the lookup does not add a missing one.
  EXPECT_FALSE(assets.get("index.html").has_value());
  for (const auto& [key, bytes] : assets.list()) EXPECT_TRUE(key.starts_with("/")) << key;
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/a-1.js"), "text/javascript; charset=utf-8");
}

TEST(AssetProvider, EmbedsTheBuiltInterfaceWithEveryFileItsPageLoads) {
  const auto& assets = AssetProvider::embedded();
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<div id=\"app\"></div>"), std::string::npos) << *index;
  EXPECT_EQ(index->find("<script>"), std::string::npos);  // no inline script: no page hash
  // The count equals that of the injected scripts, so the page contributes no hash of its own.
  EXPECT_EQ(assets.csp_hashes("/index.html").size(), assets.init_scripts().size());
  // Every file the start page names is served.
  std::size_t named = 0;
  // Takes each path from "/assets/" up to the next double quote, so src="/assets/a-1.js" yields
  // /assets/a-1.js. The next search starts one character further on, or it would find the same
  // place again.
  for (std::size_t at = index->find("/assets/"); at != std::string::npos; at = index->find("/assets/", at + 1)) {
    const std::string key = index->substr(at, index->find('"', at) - at);
    EXPECT_TRUE(assets.get(key).has_value()) << key;
    ++named;
  }
  EXPECT_GE(named, 2u);  // the entry script and the style sheet at least
  EXPECT_TRUE(assets.get("/favicon.ico").has_value());
}

// Injected scripts count for every page and come first, followed by the page's own. "/c.html" has
// no script entry and gets the hash of "init()" alone; the script of "/b.html" shows up in neither
// list.
TEST(AssetProvider, AllowsAPagesInlineScriptsOnThatPageOnly) {
  const EmbeddedAsset none[] = {{"/a.html", {}}};
  const PageScript scripts[] = {{"/a.html", "console.log(1)"}, {"/b.html", "console.log(2)"}};
  const AssetProvider provider(none, {"init()"}, scripts);
  EXPECT_EQ(provider.csp_hashes("/a.html"),
            (std::vector<std::string>{script_hash_source("init()"), script_hash_source("console.log(1)")}));
  EXPECT_EQ(provider.csp_hashes("/c.html"), std::vector<std::string>{script_hash_source("init()")});
  // The known vector: SHA-256 of "alert('Hello, world.');" as browsers report it.
  EXPECT_EQ(script_hash_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

TEST(BrotliUnpack, RefusesDamagedStreams) {
  EXPECT_FALSE(brotli_unpack("not brotli at all").has_value());
  EXPECT_FALSE(brotli_unpack("").has_value());
  // A valid empty stream, then trailing bytes.
  const std::string empty_stream("\x06", 1);
  ASSERT_TRUE(brotli_unpack(empty_stream).has_value());
  EXPECT_FALSE(brotli_unpack(empty_stream + "x").has_value());
}

TEST(AccessList, OnlySixHostOperationsAndOnlyForTheEmbeddedMainWindow) {
  const AccessList access;
  const CallOrigin ours{"main", true};
  struct Case {
    const char* call;
    CallOrigin origin;
    bool refused;
    CallKind kind;
  };
  // Plugin calls must be on the list, whereas other names pass as app commands even if no such
  // command exists. The last two rows repeat permitted kinds of call from a foreign page and from
  // another window, and both are refused. The kind given in refused rows is not compared.
  const Case cases[] = {
      {"plugin:event|listen", ours, false, CallKind::HostOperation},
      {"plugin:window|toggle_maximize", ours, false, CallKind::HostOperation},
      {"plugin:window|set_size", ours, true, {}},
      {"plugin:window|set_position", ours, true, {}},
      {"plugin:updater|check", ours, true, {}},
      {"plugin:opener|open_url", ours, true, {}},
      {"plugin:window-state|save_window_state", ours, true, {}},
      {"window_fit", ours, false, CallKind::AppCommand},
      {"no_such_command", ours, false, CallKind::AppCommand},  // the dispatcher answers it
      {"get_brand", CallOrigin{"main", false}, true, {}},
      {"plugin:event|listen", CallOrigin{"other", true}, true, {}},
  };
  for (const auto& c : cases) {
    CallKind kind{};
    const auto refusal = access.refuse(c.call, c.origin, &kind);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.call;
    if (!c.refused) {
      EXPECT_EQ(kind, c.kind) << c.call;
    } else {
      // The refusal text has to name the call.
      EXPECT_NE(refusal->find(c.call), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
}  // namespace pallacor::app_context
