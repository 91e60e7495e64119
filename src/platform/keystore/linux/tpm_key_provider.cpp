/*
 * Creates, reloads and signs with P-256 keys inside a TPM, keeping each one on disk only in the
 * wrapped form the TPM returns. connect() opens a session that the provider and its keys share
 * through a shared_ptr, so the connection lasts until the last of them is gone. create_key() and
 * open_key() both end in a key loaded in the TPM, whose handle a TpmStoredKey holds and flushes
 * when destroyed. A new key reaches the disk only when finalize() is called; open_key() parses
 * what finalize() wrote, so the two must agree on the layout. The session's mutex is taken by the
 * callers of create_parent(), flush() and load_key(), not inside them.
 */
#include "platform/keystore/linux/tpm_key_provider.h"

#include <sys/stat.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/keystore/linux/private_file.h"

namespace pallacor::platform::keystore::linux_store {

namespace {

constexpr std::string_view kDeviceTctiPrefix = "device:";
// First bytes of a key file, so a foreign file is refused before the TPM sees it.
constexpr std::string_view kBlobMagic = "PALLACOR-TPMKEY1";
// TSS base error for a malformed key file.
constexpr std::uint32_t kBlobCorrupted = TSS2_ESYS_RC_MALFORMED_RESPONSE;

SystemError tss_error(TSS2_RC rc) {
  // The decoded text belongs to the TSS library: it is copied here and not freed. The null check
  // matters because a std::string cannot be built from a null pointer.
  const char* message = Tss2_RC_Decode(rc);
  return SystemError{message ? message : "", rc};
}

template <class T>
struct EsysFree {
  // ESAPI allocates its output structures itself, so they go back through Esys_Free, not delete.
  void operator()(T* p) const { Esys_Free(p); }
};
template <class T>
using EsysPtr = std::unique_ptr<T, EsysFree<T>>;

// The storage root key's template: an ECC P-256 restricted decryption key
// under the owner hierarchy. The TPM derives it from its owner seed, so the
// same template gives the same parent on every start without storing it.
TPM2B_PUBLIC storage_root_template() {
  TPM2B_PUBLIC pub{};
  TPMT_PUBLIC& area = pub.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  // RESTRICTED with DECRYPT is what makes this a storage key that can be a parent. The TPM derives
  // the key from the whole template, so changing a field here gives another parent, under which
  // key files already written no longer load.
  area.objectAttributes = TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM |
                          TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                          TPMA_OBJECT_NODA;
  // A storage parent must name the symmetric cipher that wraps its children; its signing scheme
  // and KDF stay null.
  area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
  area.parameters.eccDetail.symmetric.keyBits.aes = 128;
  area.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  area.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return pub;
}

// The device key's template: an ECDSA-with-SHA-256 signing key on P-256 that
// cannot be duplicated out of this TPM.
TPM2B_PUBLIC signing_key_template() {
  TPM2B_PUBLIC pub{};
  TPMT_PUBLIC& area = pub.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  // RESTRICTED is left out on purpose: sign_digest() hands in digests computed outside the TPM.
  // NODA keeps the key out of the TPM's dictionary-attack lockout.
  area.objectAttributes = TPMA_OBJECT_SIGN_ENCRYPT | TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                          TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA;
  area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
  // The scheme is fixed in the key, so the one sign_digest() passes must match it.
  area.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
  area.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return pub;
}

// Writes a big-endian number right-aligned into 32 bytes. A 31-byte coordinate leaves out32[0] at
// 0 and fills out32[1] to out32[31]; one longer than 32 bytes is refused before anything is
// written.
bool copy_coordinate(const TPM2B_ECC_PARAMETER& in, std::uint8_t* out32) {
  if (in.size > 32) return false;
  std::memset(out32, 0, 32);
  std::memcpy(out32 + (32 - in.size), in.buffer, in.size);
  return true;
}

}  // namespace

// One connection to the TPM. ESAPI contexts are not thread-safe, so every
// call goes through the session's lock; keys share the session of the
// provider that made them.
class TpmSession {
 public:
  TpmSession(TSS2_TCTI_CONTEXT* tcti, ESYS_CONTEXT* esys) : tcti_(tcti), esys_(esys) {}
  // The ESAPI context talks through the TCTI context, so it is finalized first.
  ~TpmSession() {
    Esys_Finalize(&esys_);
    Tss2_TctiLdr_Finalize(&tcti_);
  }
  // A copy would finalize the same two contexts a second time.
  TpmSession(const TpmSession&) = delete;
  TpmSession& operator=(const TpmSession&) = delete;

  // Hold this around create_parent(), flush() and every use of esys(). It is not recursive, so
  // code that already holds it must not destroy a TpmStoredKey, whose destructor locks it again.
  std::mutex mu;
  ESYS_CONTEXT* esys() { return esys_; }

  // Creates the storage root key; the caller flushes it.
  Expected<ESYS_TR, SystemError> create_parent() {
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_PUBLIC tmpl = storage_root_template();
    const TPM2B_DATA outside{};
    const TPML_PCR_SELECTION pcrs{};
    ESYS_TR parent = ESYS_TR_NONE;
    TPM2B_PUBLIC* out_public = nullptr;
    TPM2B_CREATION_DATA* creation_data = nullptr;
    TPM2B_DIGEST* creation_hash = nullptr;
    TPMT_TK_CREATION* creation_ticket = nullptr;
    const TSS2_RC rc =
        Esys_CreatePrimary(esys_, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &tmpl,
                           &outside, &pcrs, &parent, &out_public, &creation_data, &creation_hash, &creation_ticket);
    // The outputs are not needed, only the handle. Esys_Free accepts null, so they are released
    // before rc is checked, whether or not the call succeeded.
    Esys_Free(out_public);
    Esys_Free(creation_data);
    Esys_Free(creation_hash);
    Esys_Free(creation_ticket);
    if (rc != TSS2_RC_SUCCESS) return unexpected(tss_error(rc));
    return parent;
  }

  // Frees the TPM slot behind a transient handle. ESYS_TR_NONE is skipped, and the result of the
  // flush is not reported.
  void flush(ESYS_TR handle) {
    if (handle != ESYS_TR_NONE) Esys_FlushContext(esys_, handle);
  }

 private:
  TSS2_TCTI_CONTEXT* tcti_;
  ESYS_CONTEXT* esys_;
};

namespace {

// One key loaded in the TPM: the handle serves signing, while the public and wrapped private parts
// are kept for the key file and the public blob.
class TpmStoredKey final : public StoredKey {
 public:
  TpmStoredKey(std::shared_ptr<TpmSession> session, ESYS_TR handle, TPM2B_PUBLIC pub, TPM2B_PRIVATE priv,
               std::filesystem::path folder, std::string file_name)
      : session_(std::move(session)),
        handle_(handle),
        public_(pub),
        private_(priv),
        folder_(std::move(folder)),
        file_name_(std::move(file_name)) {}

  // The lock is released at the end of this body, before the member session_ lets go of the
  // session. That order matters for the last owner, since the mutex lives inside the session.
  ~TpmStoredKey() override {
    std::lock_guard lock(session_->mu);
    session_->flush(handle_);
  }

  Expected<void, SystemError> finalize() override {
    std::vector<std::uint8_t> blob(kBlobMagic.begin(), kBlobMagic.end());
    const std::size_t header = blob.size();
    // The structure sizes serve as room for the marshalled forms, which are more compact. The
    // magic takes 16 bytes, so offset starts at 16 and each marshal call moves it past what it
    // wrote.
    blob.resize(header + sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE));
    std::size_t offset = header;
    TSS2_RC rc = Tss2_MU_TPM2B_PUBLIC_Marshal(&public_, blob.data(), blob.size(), &offset);
    if (rc == TSS2_RC_SUCCESS) rc = Tss2_MU_TPM2B_PRIVATE_Marshal(&private_, blob.data(), blob.size(), &offset);
    if (rc != TSS2_RC_SUCCESS) return unexpected(tss_error(rc));
    // Cuts off the unused room; open_key() refuses a file with bytes left over.
    blob.resize(offset);
    return write_private_file(folder_, file_name_,
                              std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  }

  Expected<std::vector<std::uint8_t>, SystemError> export_public_blob() override {
    std::uint8_t x[32];
    std::uint8_t y[32];
    const auto& point = public_.publicArea.unique.ecc;
    // The type is checked first because unique is a union, whose ecc member means something only
    // for an ECC key. No TPM call is made, so no lock is needed.
    if (public_.publicArea.type != TPM2_ALG_ECC || !copy_coordinate(point.x, x) || !copy_coordinate(point.y, y)) {
      return unexpected(SystemError{"not an ECC key", kBlobCorrupted});
    }
    return ecc_p256_public_blob(std::span<const std::uint8_t, 32>(x), std::span<const std::uint8_t, 32>(y));
  }

  Expected<std::vector<std::uint8_t>, SystemError> sign_digest(const Digest256& digest) override {
    TPM2B_DIGEST in{};
    in.size = static_cast<UINT16>(digest.size());
    std::memcpy(in.buffer, digest.data(), digest.size());
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_ECDSA;
    scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    // A null ticket: the key is not restricted, so the TPM signs a digest it
    // did not compute itself.
    TPMT_TK_HASHCHECK validation{};
    validation.tag = TPM2_ST_HASHCHECK;
    validation.hierarchy = TPM2_RH_NULL;
    TPMT_SIGNATURE* raw_signature = nullptr;
    TSS2_RC rc;
    {
      // Only the TPM call needs the lock; the signature is unpacked from local memory afterwards.
      std::lock_guard lock(session_->mu);
      rc = Esys_Sign(session_->esys(), handle_, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &in, &scheme, &validation,
                     &raw_signature);
    }
    EsysPtr<TPMT_SIGNATURE> signature(raw_signature);
    if (rc != TSS2_RC_SUCCESS) return unexpected(tss_error(rc));
    // r fills bytes 0 to 31 and s bytes 32 to 63, each padded on the left by copy_coordinate().
    std::vector<std::uint8_t> rs(64);
    if (signature->sigAlg != TPM2_ALG_ECDSA || !copy_coordinate(signature->signature.ecdsa.signatureR, rs.data()) ||
        !copy_coordinate(signature->signature.ecdsa.signatureS, rs.data() + 32)) {
      return unexpected(SystemError{"unexpected signature form", kBlobCorrupted});
    }
    return rs;
  }

  // Removes the file only: the key stays loaded and can still sign until this object is destroyed.
  Expected<void, SystemError> destroy() override { return remove_private_file(folder_ / file_name_); }

 private:
  std::shared_ptr<TpmSession> session_;
  ESYS_TR handle_;
  TPM2B_PUBLIC public_;
  TPM2B_PRIVATE private_;
  std::filesystem::path folder_;
  std::string file_name_;
};

// Loads a wrapped key under a fresh storage root key, which is flushed again
// at once: only the loaded key keeps a TPM slot.
Expected<ESYS_TR, SystemError> load_key(TpmSession& session, const TPM2B_PUBLIC& pub, const TPM2B_PRIVATE& priv) {
  auto parent = session.create_parent();
  if (!parent) return unexpected(parent.error());
  ESYS_TR handle = ESYS_TR_NONE;
  const TSS2_RC rc =
      Esys_Load(session.esys(), *parent, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &priv, &pub, &handle);
  // Done before rc is checked, so a failed load does not leave the parent in a slot. A loaded key
  // no longer needs its parent.
  session.flush(*parent);
  if (rc != TSS2_RC_SUCCESS) return unexpected(tss_error(rc));
  return handle;
}

}  // namespace

std::string TpmKeyProvider::file_name(std::string_view key_name) { return std::string(key_name) + ".tpmkey"; }

Expected<std::unique_ptr<TpmKeyProvider>, SystemError> TpmKeyProvider::connect(const std::string& tcti,
                                                                               std::filesystem::path folder) {
  // Without the device node there is no TPM; say so without the TSS's own
  // complaints on standard error.
  if (tcti.starts_with(kDeviceTctiPrefix)) {
    // "device:/dev/tpmrm0" gives "/dev/tpmrm0". Other TCTI texts skip this test and go straight to
    // the loader.
    const std::string device = tcti.substr(kDeviceTctiPrefix.size());
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return unexpected(errno_error(errno));
  }
  TSS2_TCTI_CONTEXT* tcti_context = nullptr;
  TSS2_RC rc = Tss2_TctiLdr_Initialize(tcti.c_str(), &tcti_context);
  if (rc != TSS2_RC_SUCCESS) return unexpected(tss_error(rc));
  ESYS_CONTEXT* esys = nullptr;
  rc = Esys_Initialize(&esys, tcti_context, nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    // No TpmSession owns the TCTI context yet, so it is released by hand here; from the next step
    // on the session's destructor does it.
    Tss2_TctiLdr_Finalize(&tcti_context);
    return unexpected(tss_error(rc));
  }
  auto session = std::make_shared<TpmSession>(tcti_context, esys);
  return std::unique_ptr<TpmKeyProvider>(new TpmKeyProvider(std::move(session), std::move(folder)));
}

Expected<std::unique_ptr<StoredKey>, SystemError> TpmKeyProvider::create_key(std::string_view name) {
  // The name becomes part of a path, so it is checked before the TPM or the disk is touched.
  if (!is_safe_key_name(name)) return unexpected(errno_error(EINVAL));
  std::lock_guard lock(session_->mu);
  auto parent = session_->create_parent();
  if (!parent) return unexpected(parent.error());
  const TPM2B_SENSITIVE_CREATE sensitive{};
  const TPM2B_PUBLIC tmpl = signing_key_template();
  const TPM2B_DATA outside{};
  const TPML_PCR_SELECTION pcrs{};
  TPM2B_PRIVATE* raw_private = nullptr;
  TPM2B_PUBLIC* raw_public = nullptr;
  TPM2B_CREATION_DATA* creation_data = nullptr;
  TPM2B_DIGEST* creation_hash = nullptr;
  TPMT_TK_CREATION* creation_ticket = nullptr;
  // Esys_Create only returns the wrapped key and does not load it, hence the separate Esys_Load
  // below.
  TSS2_RC rc =
      Esys_Create(session_->esys(), *parent, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &tmpl, &outside,
                  &pcrs, &raw_private, &raw_public, &creation_data, &creation_hash, &creation_ticket);
  EsysPtr<TPM2B_PRIVATE> priv(raw_private);
  EsysPtr<TPM2B_PUBLIC> pub(raw_public);
  Esys_Free(creation_data);
  Esys_Free(creation_hash);
  Esys_Free(creation_ticket);
  if (rc != TSS2_RC_SUCCESS) {
    session_->flush(*parent);
    return unexpected(tss_error(rc));
  }
  ESYS_TR handle = ESYS_TR_NONE;
  // Uses the parent still at hand, where load_key() would have the TPM derive it again.
  rc = Esys_Load(session_->esys(), *parent, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, priv.get(), pub.get(),
                 &handle);
  session_->flush(*parent);
  if (rc != TSS2_RC_SUCCESS) return unexpected(tss_error(rc));
  return std::unique_ptr<StoredKey>(
      std::make_unique<TpmStoredKey>(session_, handle, *pub, *priv, folder_, file_name(name)));
}

Expected<std::unique_ptr<StoredKey>, SystemError> TpmKeyProvider::open_key(std::string_view name) {
  if (!is_safe_key_name(name)) return unexpected(errno_error(EINVAL));
  auto bytes = read_private_file(folder_ / file_name(name));
  if (!bytes) {
    // A missing file gets its own code, so a caller can tell "no such key yet" from a file that
    // could not be read.
    if (bytes.error().code == ENOENT) return unexpected(SystemError{"key not found", kKeyNotFound});
    return unexpected(bytes.error());
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  TPM2B_PUBLIC pub{};
  TPM2B_PRIVATE priv{};
  std::size_t offset = kBlobMagic.size();
  // The tests run in order and stop at the first failure. Parsing starts at offset 16, after the
  // magic, and must end exactly at the file's size: one byte too many counts as damage, as does a
  // cut-off file.
  const bool parsed = bytes->size() > kBlobMagic.size() && std::string_view(*bytes).starts_with(kBlobMagic) &&
                      Tss2_MU_TPM2B_PUBLIC_Unmarshal(data, bytes->size(), &offset, &pub) == TSS2_RC_SUCCESS &&
                      Tss2_MU_TPM2B_PRIVATE_Unmarshal(data, bytes->size(), &offset, &priv) == TSS2_RC_SUCCESS &&
                      offset == bytes->size();
  if (!parsed) return unexpected(SystemError{"key file is damaged", kBlobCorrupted});
  std::lock_guard lock(session_->mu);
  // A well-formed file wrapped under another parent passes the parse and fails here with the TPM's
  // own error.
  auto handle = load_key(*session_, pub, priv);
  if (!handle) return unexpected(handle.error());
  return std::unique_ptr<StoredKey>(
      std::make_unique<TpmStoredKey>(session_, *handle, pub, priv, folder_, file_name(name)));
}

}  // namespace pallacor::platform::keystore::linux_store
