/*
 * Signs payloads by running the minisign tool on files in the object's temporary folder. The
 * constructor generates the key pair and keeps the public key file's text; sign writes the
 * payload, runs the tool with the secret key and reads the signature file back. A failed run
 * throws before any result is read.
 */
#include "minisign_signer.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "platform/process/process_runner.h"
#include "update/release_comment.h"
#include "util/base64.h"

namespace pallacor::peers {
namespace {

using platform::process::ProcessRequest;

void run_tool(std::vector<std::string> args) {
  const auto result = platform::process::system_process_runner()->run(
      ProcessRequest{kMinisignTool, std::move(args), {}, std::chrono::seconds(30)});
  if (!result.success()) throw std::runtime_error("minisign failed: " + result.err + result.error);
}

}  // namespace

MinisignSigner::MinisignSigner()
    : public_key_path_(dir_.path() / "update.pub"), secret_key_path_(dir_.path() / "update.key") {
  // -W creates the secret key without a password, so signing needs no prompt.
  run_tool({"-G", "-W", "-p", public_key_path_.string(), "-s", secret_key_path_.string()});
  public_key_file_ = dir_.read("update.pub");
}

std::string MinisignSigner::public_key_setting() const { return util::base64_encode(public_key_file_); }

std::string MinisignSigner::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
  // Shared by all signers and atomic, so concurrent calls get distinct names: the first uses
  // payload-0 and payload-0.minisig.
  static std::atomic<int> counter{0};
  const std::string name = "payload-" + std::to_string(counter++);
  const auto file = dir_.write(name, bytes);
  const auto sig = dir_.path() / (name + ".minisig");
  std::vector<std::string> args = {
      "-S", "-s", secret_key_path_.string(), "-m", file.string(), "-x", sig.string(), "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  run_tool(std::move(args));
  return dir_.read(name + ".minisig");
}

std::string MinisignSigner::sign_release(const std::string& bytes, const std::string& version) const {
  return sign(bytes, "timestamp:0\t" + update::release_trusted_comment(version));
}

}  // namespace pallacor::peers
