// What a release signature says it signed. The minisign trusted comment is
// covered by the global signature, so it binds the installer to its name and
// version: a genuine older installer offered under a newer version in the
// manifest is refused. The release signer writes
//   minisign -S -m setup.exe -t "file:setup.exe version:1.2.3"
// Fields are separated by blanks or tabs; fields other than "file" and
// "version" (minisign's own "timestamp:...") are ignored.
#pragma once

#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::update {

// The trusted comment of the release `version`'s installer.
std::string release_trusted_comment(std::string_view version);

// Succeeds only when `trusted_comment` names the installer file once and
// exactly `version` once. Check it only after the global signature verified.
Expected<void> check_release_comment(std::string_view trusted_comment, std::string_view version);

}  // namespace pallacor::update
