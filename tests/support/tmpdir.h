// support/tmpdir.h: a fresh temporary directory per test, removed afterwards.
#ifndef KOLVANE_TESTS_SUPPORT_TMPDIR_H
#define KOLVANE_TESTS_SUPPORT_TMPDIR_H

#include <filesystem>
#include <string>

namespace ondrix::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to `name` inside the directory; returns the full path.
  std::string write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace ondrix::test

#endif
