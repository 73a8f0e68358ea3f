#include "support/run_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace ondrix::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string mask_run_text(std::string text) {
  static const std::vector<std::pair<std::regex, std::string>> rules = {
      {std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun) \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})"), "<DATE>"},
      {std::regex(R"(<DATE> \(\d+\))"), "<DATE> (<EPOCH>)"},
      {std::regex(R"(Time: \S+ \[(s|min|h)\])"), "Time: <ELAPSED>"},
      {std::regex(R"(_\d{6,}\.)"), "_<STAMP>."},
      {std::regex(R"('/[^'\n]*/([^/'\n]+)')"), "'<DIR>/$1'"},
  };
  // Line by line, and the rules only on lines that can hold what they mask (every one
  // needs a ':', a quote or an underscore): the rows of numbers, nearly all of a data
  // file, pass untouched, which keeps the masking fast in the sanitizer build.
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    const std::string_view line(text.data() + pos, end - pos);
    pos = end;
    // The ETA report and its percentages appear only when the run is slow.
    if (line.starts_with("Trace ETA ") && !out.empty()) {
      if (nl == std::string::npos) out.pop_back();
      continue;
    }
    if (line.find_first_of(":'_") == std::string_view::npos) {
      out += line;
      continue;
    }
    std::string masked(line);
    for (const auto& [pattern, replacement] : rules)
      masked = std::regex_replace(masked, pattern, replacement);
    out += masked;
  }
  return out;
}

// The checkpoint, its shares under MPI and the lock: not the run's data.
bool bookkeeping(const std::filesystem::path& name) {
  const std::string n = name.string();
  return n == "ondrix.checkpoint" || n.starts_with("ondrix.checkpoint.") || n == "ondrix.lock";
}

std::map<std::string, std::string> masked_run_files(const std::filesystem::path& dir) {
  static const std::regex stamp(R"(_\d{6,}\.)");
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (!bookkeeping(entry.path().filename()))
      files[std::regex_replace(entry.path().filename().string(), stamp, ".")] =
          mask_run_text(read_file(entry.path()));
  return files;
}

std::map<std::string, std::string> raw_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = read_file(e.path());
  return files;
}

namespace {

// mask_run_text, which is slow on megabytes, on the header lines only: below them only the
// time stamps of file names (in the array headers) change from run to run.
std::string masked_data_set(const std::string& text) {
  const std::size_t data = text.find("\n# Data [");
  if (data == std::string::npos) return mask_run_text(text);
  std::string out = mask_run_text(text.substr(0, data));
  for (std::size_t i = data; i < text.size(); ++i) {
    std::size_t digits = 0;
    while (text[i] == '_' && i + 1 + digits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[i + 1 + digits])))
      ++digits;
    if (digits >= 6 && i + 1 + digits < text.size() && text[i + 1 + digits] == '.') {
      out += "_<STAMP>";
      i += digits;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> last_data_sets(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files = raw_files(dir);
  std::erase_if(files, [](const auto& file) { return bookkeeping(file.first); });
  std::map<std::string, std::string> sets;
  for (auto& [name, text] : files) {
    // HDF5 files hold the times they were made; tests compare them through the library.
    const std::filesystem::path path(name);
    if (path.extension() == ".h5" || path.extension() == ".nxspe") {
      sets[name] = "(HDF5)";
      continue;
    }
    const std::string head = name == "ondrix.sim" ? "simulation description file" : "# Format:";
    const std::size_t at = text.rfind(head);
    if (at != std::string::npos) text = text.substr(text.rfind('\n', at) + 1);
    sets[mask_run_text(name)] = masked_data_set(text);
  }
  return sets;
}

void expect_data_sets(const std::map<std::string, std::string>& want,
                      const std::filesystem::path& dir) {
  const auto got = last_data_sets(dir);
  ASSERT_EQ(want.size(), 12u);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, text] : want) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_TRUE(got.at(name) == text) << name << " differs from the uninterrupted run's";
  }
}

double committed_rays(const std::string& out, std::size_t end) {
  const std::string head = out.substr(0, end);
  const std::size_t at = head.rfind("% (");
  return at == std::string::npos ? -1 : std::stod(head.substr(at + 3));
}

std::vector<std::vector<double>> array_of(const std::string& text, const std::string& name) {
  const std::size_t at = text.rfind("# " + name + " [");
  std::vector<std::vector<double>> rows;
  if (at == std::string::npos) return rows;
  std::istringstream in(text.substr(text.find('\n', at) + 1));
  for (std::string line; std::getline(in, line) && !line.empty() && line[0] != '#';) {
    std::istringstream cells(line);
    rows.emplace_back();
    for (double v; cells >> v;) rows.back().push_back(v);
  }
  return rows;
}

}  // namespace ondrix::test
