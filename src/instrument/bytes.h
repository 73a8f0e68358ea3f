// instrument/bytes.h: values appended to and read from byte buffers, in host byte order,
// for the results and the checkpoint files.
#ifndef ONDRIX_INSTRUMENT_BYTES_H
#define ONDRIX_INSTRUMENT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace ondrix::instrument {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<unsigned char>& out) : out_(out) {}
  template <class T>
  void put(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    append(&v, sizeof v);
  }
  void put_doubles(const double* p, int64_t n) {
    if (n <= 0) return;
    append(p, static_cast<std::size_t>(n) * sizeof(double));
  }
  // Length (32 bits), then the characters.
  void put_text(const std::string& s) {
    put(static_cast<uint32_t>(s.size()));
    append(s.data(), s.size());
  }

 private:
  // Grows the buffer, then copies: GCC 12 at -O3 misreads an inlined insert of a
  // pointer range as a read past the source.
  void append(const void* p, std::size_t bytes) {
    if (bytes == 0) return;
    const std::size_t at = out_.size();
    out_.resize(at + bytes);
    std::memcpy(out_.data() + at, p, bytes);
  }

  std::vector<unsigned char>& out_;
};

// Reads in order; once a read runs past the end, every later read fails too and gives
// zero values.
class ByteReader {
 public:
  ByteReader(const unsigned char* data, std::size_t size) : p_(data), left_(size) {}
  template <class T>
  T get() {
    static_assert(std::is_trivially_copyable_v<T>);
    T v{};
    if (const unsigned char* b = take(sizeof v)) std::memcpy(&v, b, sizeof v);
    return v;
  }
  // The next `n` doubles (unaligned bytes), or null when fewer remain.
  const unsigned char* take_doubles(int64_t n) {
    if (n < 0 || static_cast<uint64_t>(n) > left_ / sizeof(double)) {
      ok_ = false;
      return nullptr;
    }
    return take(static_cast<std::size_t>(n) * sizeof(double));
  }
  std::string get_text() {
    const auto n = get<uint32_t>();
    const unsigned char* b = take(n);
    return b != nullptr ? std::string(reinterpret_cast<const char*>(b), n) : std::string();
  }
  const unsigned char* take(std::size_t bytes) {
    if (!ok_ || bytes > left_) {
      ok_ = false;
      return nullptr;
    }
    const unsigned char* b = p_;
    p_ += bytes;
    left_ -= bytes;
    return b;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && left_ == 0; }

 private:
  const unsigned char* p_;
  std::size_t left_;
  bool ok_ = true;
};

}  // namespace ondrix::instrument

#endif
