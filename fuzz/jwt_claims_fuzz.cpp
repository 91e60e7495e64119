// The claims of an access token whose signature is valid: the input is the
// token's payload, signed with a key made for this run and checked against
// the key set that publishes it. Nothing may crash; a token is refused only
// for its claims, never for its signature; and a token taken holds, as the
// full JSON reader sees its payload, the issuer, client and unexpired time
// the session expects and the user it was read as.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.h"
#include "util/base64.h"
#include "util/json_reader.h"

using namespace pallacor;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;

struct Signer {
  EVP_PKEY* key = nullptr;
  std::vector<auth::JwksKey> keys;

  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) __builtin_trap();
    EVP_PKEY_CTX_free(ctx);
    std::uint8_t pub[32];
    std::size_t pub_size = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key, pub, &pub_size) != 1) __builtin_trap();
    auto set = auth::parse_jwks(R"({"keys":[{"kty":"OKP","crv":"Ed25519","use":"sig","kid":"fuzz","x":")" +
                                util::base64url_encode(std::span<const std::uint8_t>(pub, pub_size)) + "\"}]}");
    if (!set) __builtin_trap();
    keys = std::move(*set);
  }

  std::string token(std::string_view payload) const {
    const std::string input =
        util::base64url_encode(std::string_view(R"({"alg":"EdDSA","kid":"fuzz"})")) + "." + util::base64url_encode(payload);
    std::uint8_t sig[64];
    std::size_t sig_size = sizeof sig;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md || EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(md, sig, &sig_size, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
      __builtin_trap();
    EVP_MD_CTX_free(md);
    return input + "." + util::base64url_encode(std::span<const std::uint8_t>(sig, sig_size));
  }
};

bool text_is(const util::JsonNode* node, std::string_view want) {
  return node && node->kind() == util::JsonKind::kString && node->string() == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Signer signer;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auth::JwtExpectations expect{"client", "https://issuer", kNow};
  const auto user = auth::verify_jwt(expect, signer.token(payload), signer.keys);
  if (!user) {
    const std::string& why = user.error();
    if (!(why.starts_with("JWT verification failed: ") || why.starts_with("JWT azp mismatch")) ||
        why.find("InvalidSignature") != std::string::npos || why.find("InvalidToken") != std::string::npos)
      __builtin_trap();
    return 0;
  }
  const auto tree = util::read_json_tree(payload);
  if (!tree || tree->kind() != util::JsonKind::kObject) __builtin_trap();
  const util::JsonNode* exp = tree->find("exp");
  if (!exp || !exp->is_number() || exp->number() + 60 < static_cast<double>(kNow)) __builtin_trap();
  if (!text_is(tree->find("iss"), expect.expected_issuer) || !text_is(tree->find("azp"), expect.client_id))
    __builtin_trap();
  if (!text_is(tree->find("sub"), user->sub) || !text_is(tree->find("email"), user->email)) __builtin_trap();
  if (const util::JsonNode* name = tree->find("name"); name ? !text_is(name, user->name) : !user->name.empty())
    __builtin_trap();
  const util::JsonNode* groups = tree->find("groups");
  if ((groups ? groups->elements().size() : 0) != user->groups.size()) __builtin_trap();
  return 0;
}
