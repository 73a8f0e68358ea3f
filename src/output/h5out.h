// output/h5out.h: writing NeXus groups, datasets and attributes through the HDF5 C
// library, for the run file and the NXSPE files.
#ifndef ONDRIX_OUTPUT_H5OUT_H
#define ONDRIX_OUTPUT_H5OUT_H

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ondrix::output {

// An HDF5 identifier closed by its own close routine when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, -1);
      close_ = other.close_;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // Closes now; false when the close failed (for a file: data did not reach it).
  bool reset() {
    bool ok = true;
    if (id_ >= 0 && close_) ok = close_(id_) >= 0;
    id_ = -1;
    return ok;
  }

 private:
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

// The writing calls of one file. Nothing throws; any failed call clears `ok`.
struct H5Out {
  bool ok = true;
  bool compress = H5Zfilter_avail(H5Z_FILTER_DEFLATE) > 0;

  bool check(herr_t status) {
    if (status < 0) ok = false;
    return status >= 0;
  }
  Handle keep(hid_t id, herr_t (*close)(hid_t)) {
    if (id < 0) ok = false;
    return Handle(id, close);
  }

  static Handle text_type() {
    const hid_t t = H5Tcopy(H5T_C_S1);
    if (t >= 0) {
      H5Tset_size(t, H5T_VARIABLE);
      H5Tset_cset(t, H5T_CSET_UTF8);
    }
    return Handle(t, H5Tclose);
  }
  // The enumeration h5py reads as a boolean.
  static Handle bool_type() {
    const hid_t t = H5Tenum_create(H5T_NATIVE_INT8);
    if (t >= 0) {
      const int8_t no = 0, yes = 1;
      H5Tenum_insert(t, "FALSE", &no);
      H5Tenum_insert(t, "TRUE", &yes);
    }
    return Handle(t, H5Tclose);
  }

  void attr(hid_t obj, const char* name, hid_t type, hid_t space, const void* value) {
    if (obj < 0) return;
    const Handle a = keep(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (a.valid()) check(H5Awrite(a.get(), type, value));
  }
  void attr_text(hid_t obj, const char* name, const std::string& value) {
    const Handle type = text_type();
    const Handle space = keep(H5Screate(H5S_SCALAR), H5Sclose);
    const char* p = value.c_str();
    attr(obj, name, type.get(), space.get(), &p);
  }
  void attr_texts(hid_t obj, const char* name, const std::vector<std::string>& values) {
    const Handle type = text_type();
    const hsize_t n = values.size();
    const Handle space = keep(H5Screate_simple(1, &n, nullptr), H5Sclose);
    std::vector<const char*> p;
    for (const std::string& v : values) p.push_back(v.c_str());
    attr(obj, name, type.get(), space.get(), p.data());
  }
  void attr_double(hid_t obj, const char* name, double value) {
    const Handle space = keep(H5Screate(H5S_SCALAR), H5Sclose);
    attr(obj, name, H5T_NATIVE_DOUBLE, space.get(), &value);
  }
  void attr_int(hid_t obj, const char* name, int64_t value) {
    const Handle space = keep(H5Screate(H5S_SCALAR), H5Sclose);
    attr(obj, name, H5T_NATIVE_INT64, space.get(), &value);
  }

  // Arrays of more than a few kilobytes are stored in chunks of about 512 kB of whole
  // rows, each deflated at level 1: the bank maps are mostly zeros. No shuffle: on these
  // maps it makes the file larger and both writing and reading slower.
  Handle storage(hid_t type, int rank, const hsize_t* dims) {
    hsize_t count = rank > 0 ? 1 : 0;
    for (int i = 0; i < rank; ++i) count *= dims[i];
    if (count < 1024 || rank > 2 || !compress) return Handle(H5P_DEFAULT, nullptr);
    Handle p = keep(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    const hsize_t row = rank == 2 ? dims[1] : 1;
    const hsize_t rows = dims[0];
    const hsize_t per_chunk = std::max<hsize_t>(1, (hsize_t{1} << 19) / H5Tget_size(type) / row);
    hsize_t chunk[2] = {std::min(rows, per_chunk), row};
    check(H5Pset_chunk(p.get(), rank, chunk));
    check(H5Pset_deflate(p.get(), 1));
    return p;
  }

  Handle dataset(hid_t parent, const char* name, hid_t type, int rank, const hsize_t* dims,
                 const void* values) {
    if (parent < 0) return Handle();
    const Handle space =
        keep(rank == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(rank, dims, nullptr), H5Sclose);
    const Handle layout = storage(type, rank, dims);
    Handle d =
        keep(H5Dcreate2(parent, name, type, space.get(), H5P_DEFAULT, layout.get(), H5P_DEFAULT),
             H5Dclose);
    if (d.valid()) check(H5Dwrite(d.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values));
    return d;
  }
  Handle doubles(hid_t parent, const char* name, int rank, const hsize_t* dims,
                 const double* values) {
    return dataset(parent, name, H5T_NATIVE_DOUBLE, rank, dims, values);
  }
  Handle text(hid_t parent, const char* name, const std::string& value) {
    const Handle type = text_type();
    const char* p = value.c_str();
    return dataset(parent, name, type.get(), 0, nullptr, &p);
  }

  Handle group(hid_t parent, const char* name, const char* nx_class) {
    if (parent < 0) return Handle();
    Handle g = keep(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    attr_text(g.get(), "NX_class", nx_class);
    return g;
  }
  Handle number(hid_t parent, const char* name, double value, const char* units) {
    Handle d = doubles(parent, name, 0, nullptr, &value);
    attr_text(d.get(), "units", units);
    return d;
  }
  Handle numbers(hid_t parent, const char* name, const std::vector<double>& values,
                 const char* units) {
    const hsize_t n = values.size();
    Handle d = doubles(parent, name, 1, &n, values.data());
    attr_text(d.get(), "units", units);
    return d;
  }
};

}  // namespace ondrix::output

#endif
