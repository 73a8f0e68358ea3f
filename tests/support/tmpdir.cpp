/*
 * Creates a uniquely named directory under the system temporary directory with mkdtemp, which
 * fills in the XXXXXX in place, and removes it with all its contents when the TempDir is
 * destroyed. The write and read methods move whole files in binary mode.
 */
#include "support/tmpdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ondrix::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kolvane-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const auto p = path_ / name;
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace ondrix::test
