// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace pallacor::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to path()/name and returns the file's path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  // The content of path()/name ("" when missing).
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace pallacor::testkit
