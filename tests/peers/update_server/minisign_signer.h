// A throw-away minisign key pair made by the real `minisign -G -W` at test
// time, and signatures made with it by the real `minisign -S`. The secret
// key lives in a temporary folder that goes with the object.
#pragma once

#include <filesystem>
#include <string>

#include "testkit/temp_dir.h"

namespace pallacor::peers {

class MinisignSigner {
 public:
  // Throws std::runtime_error when the tool fails.
  MinisignSigner();

  // The text of the public-key file, and its base64 form (the updater's
  // setting).
  const std::string& public_key_file() const { return public_key_file_; }
  std::string public_key_setting() const;
  const std::filesystem::path& public_key_path() const { return public_key_path_; }

  // The text of the signature file for `bytes` (prehashed "ED", or the
  // legacy "Ed" form).
  std::string sign(const std::string& bytes, const std::string& trusted_comment = "timestamp:0\tfile:setup.exe",
                   bool legacy = false) const;
  // The signature file of the installer of release `version`, as the
  // release signer makes it.
  std::string sign_release(const std::string& bytes, const std::string& version) const;

 private:
  testkit::TempDir dir_;
  std::filesystem::path public_key_path_;
  std::filesystem::path secret_key_path_;
  std::string public_key_file_;
};

// The minisign tool's path.
inline constexpr const char* kMinisignTool = "/usr/bin/minisign";

}  // namespace pallacor::peers
