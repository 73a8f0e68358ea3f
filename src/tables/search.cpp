// tables/search.cpp: where input files are looked for.
#include "tables/table.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/banner.h"
#include "runtime/run.h"

namespace ondrix::tables {

namespace {

// Directory part of `path` including its last "/", or "" when it has none.
std::string dir_part(const char* path) {
  if (path == nullptr) return {};
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return {};
  return std::string(path, static_cast<std::size_t>(slash - path + 1));
}

// Appends `path` unless it needs more than PATH_LIMIT characters with its terminator:
// a shortened path would name a different file.
void add(std::vector<std::string>& out, std::string path, bool* too_long) {
  if (path.size() >= PATH_LIMIT) {
    if (too_long != nullptr) *too_long = true;
    return;
  }
  out.push_back(std::move(path));
}

}  // namespace

SearchContext process_search_context() {
  SearchContext ctx;
  ctx.source = zqinstrument_source;
  ctx.exe = zqrun().zqinstrument_exe;
  ctx.home = std::getenv("HOME");
  ctx.install = std::getenv("VELMORA");
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    ctx.program_dir = self.parent_path().string();
  } else {
    std::string dir = dir_part(zqrun().zqinstrument_exe);
    if (!dir.empty()) dir.pop_back();
    ctx.program_dir = dir;
  }
  return ctx;
}

std::vector<std::string> search_candidates(const char* name, const SearchContext& ctx,
                                           bool* too_long) {
  std::vector<std::string> out;
  if (too_long != nullptr) *too_long = false;
  if (name == nullptr) return out;
  const std::string n(name);
  out.push_back(n);  // opened as given, whatever its length
  if (const std::string dir = dir_part(ctx.source); !dir.empty()) add(out, dir + "/" + n, too_long);
  if (const std::string dir = dir_part(ctx.exe); !dir.empty()) add(out, dir + "/" + n, too_long);
  add(out, std::string(ctx.home != nullptr ? ctx.home : ".") + "/" + n, too_long);
  const std::string install = ctx.install != nullptr ? ctx.install : ZQ_INSTALL_DIR;
  add(out, install + "/data/" + n, too_long);
  add(out, install + "/contrib/" + n, too_long);
  // The project's own data files: next to an installed program, in the source tree seen
  // from a build tree (build/<config>/src/kolvane), then the configured directories.
  if (!ctx.program_dir.empty()) {
    add(out, ctx.program_dir + "/../share/kolvane/data/" + n, too_long);
    add(out, ctx.program_dir + "/../../../data/" + n, too_long);
  }
#ifdef KOLVANE_INSTALLED_DATA_DIR
  add(out, std::string(KOLVANE_INSTALLED_DATA_DIR) + "/" + n, too_long);
#endif
#ifdef KOLVANE_SOURCE_DATA_DIR
  add(out, std::string(KOLVANE_SOURCE_DATA_DIR) + "/" + n, too_long);
#endif
  return out;
}

}  // namespace ondrix::tables
