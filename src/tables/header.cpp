// tables/header.cpp: keyword values in table headers, and numbers out of header text.
#include "tables/table.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_KEYS = 50;  // entries of the result; at most 49 keywords

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// First occurrence of `key` in `text`, letter case ignored; null when absent.
const char* find_nocase(const char* text, const char* key) {
  // An empty key matches at the start of any non-empty text.
  const std::size_t n = std::strlen(key);
  for (const char* p = text; *p != '\0'; ++p) {
    std::size_t i = 0;
    while (i < n && p[i] != '\0' && lower(p[i]) == lower(key[i])) ++i;
    if (i == n) return p;
    if (p[i] == '\0') return nullptr;  // the rest of the text is shorter than the key
  }
  return nullptr;
}

}  // namespace

// Takes keywords up to a null or empty one. For each, the text after its first case-insensitive
// match, up to the line end, goes into the slot of the same position; keys not found leave their
// slot null. The result is released with free_header_values.
char** Table_ParseHeader_backend(const char* header, ...) {
  if (header == nullptr || header[0] == '\0') return nullptr;
  auto** values = static_cast<char**>(std::calloc(MAX_KEYS, sizeof(char*)));
  if (values == nullptr) {
    std::printf(
        "Table_ParseHeader: Cannot allocate %i values array for Parser (Table_ParseHeader).\n",
        MAX_KEYS);
    return nullptr;
  }
  va_list ap;
  va_start(ap, header);
  // At most 49 keywords are read, so the last slot always stays null.
  for (int i = 0; i < MAX_KEYS - 1; ++i) {
    const char* key = va_arg(ap, const char*);
    if (key == nullptr || key[0] == '\0') break;
    const char* found = find_nocase(header, key);
    if (found == nullptr) continue;
    const char* begin = found + std::strlen(key);
    // The value ends at the first newline, else the first carriage return, else the header's end:
    // for header "Xlabel: a\nY" and key "xlabel" it is ": a".
    const char* end = std::strchr(begin, '\n');
    if (end == nullptr) end = std::strchr(begin, '\r');
    if (end == nullptr) end = begin + std::strlen(begin);
    const auto length = static_cast<std::size_t>(end - begin);
    auto* value = static_cast<char*>(std::malloc(length + 1));
    if (value == nullptr) {
      std::printf(
          "Table_ParseHeader: Cannot allocate value[%i] array for Parser searching for "
          "%s (Table_ParseHeader).\n",
          i, key);
      // Keywords after a failed allocation are not searched; the values found before it are still
      // returned.
      break;
    }
    std::memcpy(value, begin, length);
    value[length] = '\0';
    values[i] = value;
  }
  va_end(ap);
  return values;
}

// Works in place: control characters, those above 'z' and the listed punctuation become spaces. A
// pointer into text past leading spaces is returned and nothing is copied: "[1,2]" gives "1 2 ".
char* str_dup_numeric(char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  static constexpr char BLANKED[] = "!\"#$%&'()*,:;<=>?@[\\]^`/ ";
  for (char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < ' ' || c > 'z' || std::strchr(BLANKED, *p) != nullptr) *p = ' ';
  }
  char* p = text;
  while (*p == ' ') ++p;
  return p;
}

namespace ondrix::tables {

void free_header_values(char** values) {
  if (values == nullptr) return;
  // Unfilled slots are null, which free ignores.
  for (int i = 0; i < MAX_KEYS; ++i) std::free(values[i]);
  std::free(values);
}

}  // namespace ondrix::tables
