// sqw/sqw_check.cpp: the strict reading of an S(q,w) or powder line file that tells,
// before the set-up reads it, whether the file can be read as a whole and holds what
// physics allows.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqw/sqw.h"
#include "tables/table.h"
#include "tables/table_io.h"

namespace ondrix::sqw {
namespace {

// Characters of one comment line that the table reader keeps in a header.
constexpr std::size_t HEADER_LINE_MAX = 4096;
// Characters of a value quoted in a message.
constexpr std::size_t QUOTE_MAX = 40;

// Lines of at most DATA_LINE_MAX bytes before their line feed; a longer line is reported
// as soon as it passes the limit, so that an endless one is never held.
class BoundedLines {
 public:
  explicit BoundedLines(std::FILE* in) : in_(in), buf_(1 << 16) {}

  // The next line into `line`, its line feed kept. False at the end of the file.
  bool next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    for (;;) {
      if (pos_ == len_) {
        len_ = std::fread(buf_.data(), 1, buf_.size(), in_);
        pos_ = 0;
        if (len_ == 0) return !line.empty();
      }
      const char* b = buf_.data() + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(b, '\n', len_ - pos_));
      const std::size_t n = nl != nullptr ? static_cast<std::size_t>(nl - b) + 1 : len_ - pos_;
      line.append(b, n);
      pos_ += n;
      if (line.size() - (nl != nullptr ? 1 : 0) > DATA_LINE_MAX) {
        too_long = true;
        return true;
      }
      if (nl != nullptr) return true;
    }
  }

 private:
  std::FILE* in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

struct NumberLine {
  int64_t number;  // 1-based line of the file
  std::vector<double> values;
};
using Block = std::vector<NumberLine>;

// The file as the table reader sees it: its blocks of numbers and the header of the
// first block (the comment lines before it and the one that ends it).
struct Scan {
  std::vector<Block> blocks;
  std::string header;
  std::vector<std::size_t> header_starts;  // offset in `header` of each kept line
  std::vector<int64_t> header_lines;       // and its line in the file
};

bool is_separator(char c) {
  return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\n' || c == '\r';
}

bool is_comment(char c) {
  return c == '#' || c == '%' || c == ';' || c == '/';
}

// A value as a message shows it: quoted, at most QUOTE_MAX bytes, unprintable bytes as
// \xHH.
std::string quote(const char* b, const char* e) {
  std::string q = "'";
  for (const char* p = b; p < e && p < b + QUOTE_MAX; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= ' ' && c < 0x7f) {
      q += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      q += hex;
    }
  }
  if (e - b > static_cast<std::ptrdiff_t>(QUOTE_MAX)) q += "...";
  return q + "'";
}

std::string number_text(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%g", x);
  return b;
}

// The whole token [b, e) as a number, as the table reader would read it. False when it
// is not one from its first to its last character.
bool whole_number(const char* b, const char* e, double& v) {
  const auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc() && r.ptr == e) return true;
  // A leading '+', hexadecimal and out-of-range numbers: the C library's reading.
  const std::string token(b, e);
  char* end = nullptr;
  v = std::strtod(token.c_str(), &end);
  return end != token.c_str() && *end == '\0';
}

std::optional<DataFileFault> fault(int64_t line, std::string what) {
  return DataFileFault{line, std::move(what)};
}

// Reads the whole file into `scan`; the first fault of a line ends the reading.
std::optional<DataFileFault> scan_file(std::FILE* in, Scan& scan) {
  BoundedLines lines(in);
  std::string line;
  bool too_long = false;
  bool in_block = false, header_closed = false;
  for (int64_t number = 1; lines.next(line, too_long); ++number) {
    if (too_long)
      return fault(number, "a line longer than " + std::to_string(DATA_LINE_MAX) + " bytes");
    if (line.find('\0') != std::string::npos)
      return fault(number, "a NUL byte: this is not a text file");
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && is_comment(*p)) {
      if (scan.blocks.empty() || (scan.blocks.size() == 1 && !header_closed)) {
        header_closed = !scan.blocks.empty();
        scan.header_starts.push_back(scan.header.size());
        scan.header_lines.push_back(number);
        scan.header.append(line, 0, std::min(line.size(), HEADER_LINE_MAX));
      }
      in_block = false;
      continue;
    }
    std::vector<double> values;
    while (p < end) {
      while (p < end && is_separator(*p)) ++p;
      if (p == end) break;
      const char* token_end = p;
      while (token_end < end && !is_separator(*token_end)) ++token_end;
      double v = 0;
      if (!whole_number(p, token_end, v))
        return fault(number, quote(p, token_end) + " is not a number");
      if (!std::isfinite(v)) return fault(number, quote(p, token_end) + " is not a finite number");
      values.push_back(v);
      p = token_end;
    }
    if (values.empty()) continue;  // a blank line neither starts nor ends a block
    if (!in_block) scan.blocks.emplace_back();
    in_block = true;
    scan.blocks.back().push_back({number, std::move(values)});
  }
  if (std::ferror(in)) return fault(0, "cannot be read to its end");
  return std::nullopt;
}

// The header keywords that the reading takes as numbers, and whether a negative value is
// forbidden (cross sections, densities, atoms per unit).
struct HeaderKey {
  const char* key;
  bool non_negative;
};
constexpr HeaderKey HEADER_KEYS[] = {
    {"Vc", true},           {"V_0", true},
    {"sigma_abs", true},    {"sigma_a ", true},
    {"sigma_inc", true},    {"sigma_i ", true},
    {"column_j", false},    {"column_d", false},
    {"column_F2", false},   {"column_DW", false},
    {"column_Dd", false},   {"column_inv2d", false},
    {"column_1/2d", false}, {"column_sintheta_lambda", false},
    {"column_q", false},    {"sigma_coh", true},
    {"sigma_c ", true},     {"Temperature", false},
    {"column_Sq", false},   {"column_F ", false},
    {"V_rho", true},        {"density", true},
    {"weight", false},      {"nb_atoms", true},
    {"multiplicity", true}, {"classical", false},
};

// Offset of the first occurrence of `key` in `text`, letter case ignored, as the header
// parser finds it; npos when absent.
std::size_t find_nocase(const std::string& text, const char* key) {
  const std::size_t n = std::strlen(key);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t at = 0; at + n <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < n && lower(text[at + i]) == lower(key[i])) ++i;
    if (i == n) return at;
  }
  return std::string::npos;
}

int64_t header_line(const Scan& scan, std::size_t offset) {
  const auto it = std::upper_bound(scan.header_starts.begin(), scan.header_starts.end(), offset);
  return scan.header_lines[static_cast<std::size_t>(it - scan.header_starts.begin()) - 1];
}

// A header value as the reading takes it (tables/header.cpp): its numeric characters
// read by strtod. False when no number is there.
bool header_value(const char* text, double& v) {
  std::string copy(text);
  const char* s = str_dup_numeric(copy.data());
  if (s == nullptr) return false;
  char* end = nullptr;
  v = std::strtod(s, &end);
  return end != s;
}

int header_column(const char* text) {
  std::string copy(text);
  const char* s = str_dup_numeric(copy.data());
  return s == nullptr ? 0 : static_cast<int>(std::strtol(s, nullptr, 10));
}

std::string trimmed(std::string s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  return s.substr(b);
}

// The keyword values of the first block's header that are not finite, or negative where
// physics forbids it.
std::optional<DataFileFault> check_header(const Scan& scan) {
  if (scan.header.empty()) return std::nullopt;
  for (const HeaderKey& k : HEADER_KEYS) {
    char** found = Table_ParseHeader(scan.header.c_str(), k.key);
    if (found == nullptr) return std::nullopt;
    double v = 0;
    const bool number = found[0] != nullptr && header_value(found[0], v);
    const std::string value = found[0] != nullptr ? trimmed(found[0]) : "";
    ondrix::tables::free_header_values(found);
    if (!number || (std::isfinite(v) && !(k.non_negative && v < 0))) continue;
    // Appended, not "'" + string: GCC 12 at -O3 misreads that as an overlapping copy.
    std::string shown = "'";
    shown += trimmed(k.key);
    shown += ' ';
    shown += value;
    shown += '\'';
    return fault(header_line(scan, find_nocase(scan.header, k.key)),
                 shown + (std::isfinite(v) ? " is negative" : " is not a finite number"));
  }
  return std::nullopt;
}

// The q values of a block in file order, each with its line.
struct Axis {
  std::vector<double> values;
  std::vector<int64_t> lines;
};

Axis axis_of(const Block& b) {
  Axis a;
  for (const NumberLine& l : b)
    for (double v : l.values) {
      a.values.push_back(v);
      a.lines.push_back(l.number);
    }
  return a;
}

std::optional<DataFileFault> check_sqw(const Scan& scan) {
  const Axis q = axis_of(scan.blocks[0]), w = axis_of(scan.blocks[1]);
  const Block& s = scan.blocks[2];
  const std::size_t n_q = q.values.size(), n_w = w.values.size();
  if (n_q < 2)
    return fault(q.lines[0], "a single q value (" + number_text(q.values[0]) +
                                 "): the q block needs at least 2");
  for (std::size_t k = 1; k < n_q; ++k)
    if (!(q.values[k] > q.values[k - 1]))
      return fault(q.lines[k], "q value " + number_text(q.values[k]) + " after " +
                                   number_text(q.values[k - 1]) + ": q values must increase");
  const bool up = n_w < 2 || w.values[1] > w.values[0];
  for (std::size_t k = 1; k < n_w; ++k)
    if (!(up ? w.values[k] > w.values[k - 1] : w.values[k] < w.values[k - 1]))
      return fault(w.lines[k], "w value " + number_text(w.values[k]) + " after " +
                                   number_text(w.values[k - 1]) +
                                   ": w values must increase or decrease throughout");
  for (std::size_t i = 0; i < s.size(); ++i) {
    const NumberLine& row = s[i];
    if (i == n_q)
      return fault(row.number, "S row " + std::to_string(i + 1) + " of a q block of " +
                                   std::to_string(n_q) + " values");
    if (row.values.size() != n_w)
      return fault(row.number, "an S row of " + std::to_string(row.values.size()) +
                                   " values where the w block has " + std::to_string(n_w));
    for (double x : row.values)
      if (x < 0) return fault(row.number, "negative S value " + number_text(x));
  }
  if (s.size() < n_q)
    return fault(s.back().number, "the S block ends after " + std::to_string(s.size()) +
                                      " rows where the q block has " + std::to_string(n_q) +
                                      " values");
  return std::nullopt;
}

std::optional<DataFileFault> check_powder(const Scan& scan) {
  const Block& b = scan.blocks[0];
  const std::size_t width = b[0].values.size();
  for (const NumberLine& l : b)
    if (l.values.size() != width)
      return fault(l.number, std::to_string(l.values.size()) + " values where the line " +
                                 std::to_string(b[0].number) + " has " + std::to_string(width));
  struct Column {
    const char* key;
    const char* what;
  };
  for (const Column c : {Column{"column_j", "multiplicity"}, Column{"column_F2", "|F|^2"},
                         Column{"column_Sq", "S(q)"}}) {
    char** found = scan.header.empty() ? nullptr : Table_ParseHeader(scan.header.c_str(), c.key);
    const int column = found != nullptr && found[0] != nullptr ? header_column(found[0]) : 0;
    ondrix::tables::free_header_values(found);
    if (column < 1 || static_cast<std::size_t>(column) > width) continue;
    for (const NumberLine& l : b) {
      const double x = l.values[static_cast<std::size_t>(column - 1)];
      if (x < 0)
        return fault(l.number, std::string("negative ") + c.what + " " + number_text(x) +
                                   " (column " + std::to_string(column) + ")");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<DataFileFault> check_data_file(const char* name) {
  if (ondrix::tables::is_no_file(name)) return std::nullopt;
  ondrix::tables::InputFile file;
  bool too_long = false;
  if (!file.open(name, &too_long)) return std::nullopt;  // the reader reports it
  Scan scan;
  if (auto f = scan_file(file.get(), scan)) return f;
  if (scan.blocks.empty()) return fault(0, "holds no numbers");
  if (auto f = check_header(scan)) return f;
  switch (scan.blocks.size()) {
    case 1:
      return check_powder(scan);
    case 3:
      return check_sqw(scan);
    case 2:
      return fault(0,
                   "holds 2 blocks of numbers, where an S(q,w) file has 3 (q, w and S) and "
                   "a powder line file 1");
    default:
      return fault(scan.blocks[3][0].number,
                   "a 4th block of numbers (" + std::to_string(scan.blocks.size()) +
                       " in all), where an S(q,w) file has 3 (q, w and S) and a powder line "
                       "file 1");
  }
}

}  // namespace ondrix::sqw
