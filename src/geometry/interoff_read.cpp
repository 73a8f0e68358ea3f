// geometry/interoff_read.cpp: reading OFF, NOFF and ASCII PLY mesh files into MeshData.
// Every count and index from the file is checked against what was actually read before it
// is used; a bad file is refused (off_init returns 0), never trusted.
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "geometry/interoff.h"
#include "runtime/constants.h"
#include "runtime/messages.h"
#include "tables/line_reader.h"
#include "tables/table.h"

namespace ondrix::geometry {

namespace {

// An unsigned decimal count after optional blanks and '+'; saturates at INT64_MAX.
// Returns the position after it, or null when there is none.
const char* parse_count(const char* s, int64_t* value) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
  // One leading '+' is accepted. A '-' or any other non-digit gives null.
  if (*s == '+') ++s;
  // When there is no digit, *value is left unchanged.
  if (*s < '0' || *s > '9') return nullptr;
  int64_t v = 0;
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  for (; *s >= '0' && *s <= '9'; ++s) {
    const int d = *s - '0';
    // Adding digit d overflows exactly when v > (MAX - d) / 10. Once v reaches MAX it stays there.
    // For example, twenty nines give INT64_MAX.
    v = v > (MAX - d) / 10 ? MAX : v * 10 + d;
  }
  *value = v;
  return s;
}

// The count after a PLY header literal that sscanf matched up to `pos` (not positive: no
// match). sscanf matches the literal with free spacing, as the header's own reader did.
void parse_element(const char* line, int pos, int64_t* value) {
  // %n writes pos only when the whole literal matched. Otherwise pos stays -1 and the count is
  // left untouched.
  if (pos > 0) parse_count(line + pos, value);
}

// Releases a table when leaving scope.
struct TableGuard {
  // Table_Free runs on every path, including the early refusals in load_mesh.
  Table t{};
  ~TableGuard() { Table_Free(&t); }
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Owned<T> allocate(int64_t count) {
  // A count of zero or less still gets one element, so a null result means only that the
  // allocation failed.
  if (count <= 0) count = 1;
  return Owned<T>(static_cast<T*>(std::calloc(static_cast<std::size_t>(count), sizeof(T))));
}

// Converts a face value to an integer only after a finite-and-in-range test.
bool to_index(double v, int64_t limit, int64_t* out) {
  // NaN, infinities, negatives and values at or above `limit` are refused before the cast. A
  // fractional value is truncated, so 2.7 gives 2.
  if (!std::isfinite(v) || v < 0 || v >= static_cast<double>(limit)) return false;
  *out = static_cast<int64_t>(v);
  // This re-checks the converted integer against `limit`, in case the comparison in double
  // rounded.
  return *out < limit;
}

// Messages are printed only when `report` is set. The function always returns false, so callers
// can write `return refuse(...)`.
__attribute__((format(printf, 3, 4))) bool refuse(std::FILE* report, const char* name,
                                                  const char* why, ...) {
  if (report) {
    std::fprintf(stderr, "Error: %s: invalid mesh, ", name);
    va_list ap;
    va_start(ap, why);
    std::vfprintf(stderr, why, ap);
    va_end(ap);
    std::fprintf(stderr, " (interoff/off_init)\n");
  }
  return false;
}

// Builds the compact face list (n, then n indices, per face) from the face table, checking
// every count and index. Extra values on a face line (colours) are dropped.
bool build_faces(const Table& ft, const MeshBlocks& b, std::vector<int64_t>& faces, int64_t* max_n,
                 std::FILE* report, const char* name) {
  const int64_t nf = b.face_count, nv = b.vertex_count;
  faces.clear();
  *max_n = 0;
  if (!ft.data || ft.rows <= 0 || ft.columns <= 0)
    return refuse(report, name, "no face block (%ld of %ld faces)", 0L, nf);
  // Values of face f: one table row each, or one catenated row of faces of mixed sizes.
  const bool catenated = ft.rows == 1;
  // Row mode needs one row per face. Extra rows are ignored.
  if (!catenated && ft.rows < nf)
    return refuse(report, name, "face block has %ld rows, expected %ld", ft.rows, nf);
  // In catenated mode, `pos` is the offset of the current face in the single row and advances by n
  // + 1 per face.
  int64_t pos = 0;
  for (int64_t f = 0; f < nf; ++f) {
    const double* v;
    int64_t avail;
    if (catenated) {
      v = ft.data + pos;
      avail = ft.columns - pos;
    } else {
      v = ft.data + f * ft.columns;
      // A row has the table's full width. Values after a face's indices, such as colours or
      // padding, are skipped.
      avail = ft.columns;
    }
    if (avail <= 0) return refuse(report, name, "face block ends at face %ld of %ld", f, nf);
    int64_t n = 0;
    // Since n < avail, the n indices fit in v[1..n]. For example, avail 4 allows n up to 3. Counts
    // below 3 (points and lines) are refused.
    if (!to_index(v[0], avail, &n) || n < 3)
      return refuse(report, name, "face %ld has a bad vertex count (%ld values left)", f, avail);
    faces.push_back(n);
    for (int64_t k = 1; k <= n; ++k) {
      int64_t idx = 0;
      if (!to_index(v[k], nv, &idx))
        return refuse(report, name, "face %ld has a vertex index out of range 0..%ld", f, nv - 1);
      faces.push_back(idx);
    }
    // max_n sizes the polygon_points buffer.
    if (n > *max_n) *max_n = n;
    pos += n + 1;
  }
  return true;
}

}  // namespace

BlocksScan scan_blocks(std::FILE* in) {
  BlocksScan r;
  MeshBlocks& b = r.blocks;
  // header_length adds up lr.size() of every line read so far, and load_mesh seeks to that offset.
  tables::LineReader lr(in);
  if (!lr.next()) {
    r.error = BlocksError::first_line;
    return r;
  }
  // A first line starting with "3" is taken as OFF. For PLY only the leading 'p' is tested.
  const bool off = lr.starts_with("OFF") || lr.starts_with("NOFF") || lr.starts_with("3");
  if (!off && !lr.starts_with("p")) {
    r.error = BlocksError::not_mesh;
    return r;
  }
  b.header_length += static_cast<int64_t>(lr.size());
  if (off) {
    for (;;) {
      if (!lr.next()) {
        r.error = BlocksError::line;
        return r;
      }
      b.header_length += static_cast<int64_t>(lr.size());
      // Lines starting with '#' between the OFF line and the counts are skipped, but their bytes
      // still count toward the header length.
      if (lr.text()[0] == '#') continue;
      // "vertices faces [edges]"; what does not parse stays 0.
      const char* s = parse_count(lr.text(), &b.vertex_count);
      // The face count is read only when a vertex count parsed. A third value, the edge count, is
      // ignored.
      if (s) parse_count(s, &b.face_count);
      break;
    }
  } else {
    for (;;) {
      if (!lr.next()) {
        r.error = BlocksError::line;
        return r;
      }
      b.header_length += static_cast<int64_t>(lr.size());
      if (lr.starts_with("format binary")) {
        r.error = BlocksError::binary_ply;
        r.line.assign(lr.text(), lr.size());
        return r;
      }
      int pos = -1;
      // sscanf returns EOF only on an input failure; a partial match returns 0, since %n is not
      // counted. Every header line is tried for both element forms, and a later element line
      // overwrites an earlier count.
      if (std::sscanf(lr.text(), "element face %n", &pos) >= 0)
        parse_element(lr.text(), pos, &b.face_count);
      pos = -1;
      if (std::sscanf(lr.text(), "element vertex %n", &pos) >= 0)
        parse_element(lr.text(), pos, &b.vertex_count);
      // The end_header line itself is counted in header_length.
      if (lr.starts_with("end_header")) break;
    }
  }
  // The face block starts after the header plus every vertex-block line, comment lines included.
  b.face_offset = b.header_length;
  while (r.vertices_read < b.vertex_count) {
    if (!lr.next()) {
      r.error = BlocksError::vertex;
      return r;
    }
    b.face_offset += static_cast<int64_t>(lr.size());
    // Comment lines add bytes to the offset but are not counted as vertices.
    if (lr.starts_with("#") || lr.starts_with("comment")) continue;
    ++r.vertices_read;
  }
  return r;
}

int64_t load_mesh(std::FILE* in, const char* name, const MeshBlocks& b, double xwidth,
                  double yheight, double zdepth, int notcenter, MeshData& out, std::FILE* report) {
  const int64_t nv = b.vertex_count, nf = b.face_count;
  // Non-positive counts are refused before any read, so every allocation below has a positive
  // size.
  if (nv <= 0 || nf <= 0) {
    refuse(report, name, "%ld vertices and %ld faces", nv, nf);
    return 0;
  }
  TableGuard vt, ft;
  if (std::fseek(in, static_cast<long>(b.header_length), SEEK_SET) != 0) return 0;
  // At most nv rows are read from the vertex block.
  Table_Read_Handle(&vt.t, in, 0, nv, name);
  if (std::fseek(in, static_cast<long>(b.face_offset), SEEK_SET) != 0) return 0;
  // The face block is read with no row limit, to the end of the stream.
  Table_Read_Handle(&ft.t, in, 0, 0, name);
  if (report) {
    std::fprintf(report, "  Number of polygons: %ld\n", static_cast<long>(nf));
    std::fprintf(report, "  Number of vertices: %ld\n", static_cast<long>(nv));
  }
  // Exactly nv rows and at least three columns are required. Columns after x, y, z are ignored.
  if (!vt.t.data || vt.t.rows != nv || vt.t.columns < 3) {
    refuse(report, name, "vertex block has %ld rows, expected %ld", vt.t.data ? vt.t.rows : 0, nv);
    return 0;
  }
  std::vector<int64_t> faces;
  int64_t max_n = 0;
  if (!build_faces(ft.t, b, faces, &max_n, report, name)) return 0;

  Owned<Coords> vertices = allocate<Coords>(nv);
  Owned<Coords> normals = allocate<Coords>(nf);
  Owned<int64_t> face_data = allocate<int64_t>(static_cast<int64_t>(faces.size()));
  Owned<int8_t> vertex_sign = allocate<int8_t>(nv);
  Owned<Coords> polygon_points = allocate<Coords>(max_n);
  Owned<MeshHit> hits = allocate<MeshHit>(OFF_INTERSECT_MAX);
  // On any failed allocation the Owned arrays free what was made, and `out` is left untouched.
  if (!vertices || !normals || !face_data || !vertex_sign || !polygon_points || !hits) return 0;

  const double big = FLT_MAX_D;
  double lo[3] = {big, big, big}, hi[3] = {-big, -big, -big};
  for (int64_t i = 0; i < nv; ++i) {
    const double* row = vt.t.data + i * vt.t.columns;
    vertices[i] = Coords{row[0], row[1], row[2]};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], row[k]);
      hi[k] = std::fmax(hi[k], row[k]);
    }
  }
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  Coords centre{0, 0, 0};
  // The centre is the middle of the bounding box, not the mean of the vertices.
  if (!notcenter) centre = Coords{(hi[0] + lo[0]) / 2, (hi[1] + lo[1]) / 2, (hi[2] + lo[2]) / 2};
  // Each given nonzero dimension fixes its own factor, and an unset axis follows the previous one.
  // A later given axis overrides the factors of unset earlier axes. For example, yheight 0.1 with
  // dy 0.05 gives sy 2, then sx 2 because xwidth is 0, then sz = sy = 2.
  double sx = 1, sy = 1, sz = 1;
  if (dx != 0 && xwidth != 0) sx = xwidth / dx;
  if (dy != 0 && yheight != 0) {
    sy = yheight / dy;
    if (xwidth == 0) sx = sy;
  } else {
    sy = sx;
  }
  // When both xwidth and zdepth are given, y follows z rather than x.
  if (dz != 0 && zdepth != 0) {
    sz = zdepth / dz;
    if (xwidth == 0) sx = sz;
    if (yheight == 0) sy = sz;
  } else {
    sz = sy;
  }
  // Vertices are shifted to the centre first, then scaled per axis.
  for (int64_t i = 0; i < nv; ++i) {
    Coords& v = vertices[i];
    v = Coords{(v.x - centre.x) * sx, (v.y - centre.y) * sy, (v.z - centre.z) * sz};
  }

  std::copy(faces.begin(), faces.end(), face_data.get());
  // `i` walks the compact face list. polygon_points serves as scratch space to gather each face's
  // scaled vertices.
  for (int64_t f = 0, i = 0; f < nf; ++f) {
    const int64_t n = faces[static_cast<std::size_t>(i)];
    for (int64_t k = 0; k < n; ++k)
      polygon_points[k] = vertices[faces[static_cast<std::size_t>(i + 1 + k)]];
    // The Newell normal is left unnormalised and is zero for a degenerate face.
    off_normal(&normals[f], MeshPolygon{polygon_points.get(), static_cast<int32_t>(n), {}});
    i += n + 1;
  }

  if (report) {
    if (sx != sy || sy != sz || sx != sz)
      std::fprintf(report,
                   "Warning: Aspect ratio of the sample was modified.\n"
                   "         If you want to keep the original proportions, specifiy only one of "
                   "the dimensions.\n");
    std::fprintf(report, "  Bounding box dimensions:\n");
    std::fprintf(report, "    Length=%f (%.3f%%)\n", dx * sx, sx * 100);
    std::fprintf(report, "    Width= %f (%.3f%%)\n", dy * sy, sy * 100);
    std::fprintf(report, "    Depth= %f (%.3f%%)\n", dz * sz, sz * 100);
  }

  // `out` is written only after every check and allocation has passed.
  out.vertex_count = nv;
  out.face_count = nf;
  out.face_data_length = static_cast<int64_t>(faces.size());
  // release() hands the arrays to the record, and off_free later releases them with free, matching
  // calloc.
  out.vertices = vertices.release();
  out.normals = normals.release();
  out.face_data = face_data.release();
  out.max_face_vertices = max_n;
  out.vertex_sign = vertex_sign.release();
  out.polygon_points = polygon_points.release();
  out.hits = hits.release();
  return nf;
}

}  // namespace ondrix::geometry

using ondrix::geometry::BlocksError;
using ondrix::geometry::BlocksScan;

namespace {

// A null or empty name, "NULL" and "0" all mean no file.
bool empty_name(const char* name) {
  return !name || !name[0] || std::strcmp(name, "NULL") == 0 || std::strcmp(name, "0") == 0;
}

// Opens `name` as given, else in the installation's data and contrib directories; `path`
// is what opened.
std::FILE* open_mesh_file(const char* name, std::string& path) {
  // The name is tried as given first.
  path = name;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) return f;
  // Next the data and contrib subdirectories are tried, under the directory named by the
  // environment variable or else under the built-in default.
  const char* env = std::getenv("VELMORA");
  const std::string dir = env ? env : "/usr/local/lib/velmora-2.1-rc8/";
  for (const char* sub : {"data", "contrib"}) {
    path = dir + "/" + sub + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) return f;
  }
  // On failure `path` is left empty.
  path.clear();
  return nullptr;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The shell of off_getBlocksIndex: messages and the ends of the program by the scan's error.
// Returns an open stream (or null) and the blocks.
File find_blocks(const char* name, ondrix::geometry::MeshBlocks& blocks) {
  // An empty name returns null without printing a message.
  if (empty_name(name)) return nullptr;
  std::string path;
  File f(open_mesh_file(name, path));
  if (!f) {
    std::fprintf(stderr, "Error: Could not open input file '%s' (interoff/off_getBlocksIndex)\n",
                 name);
    return nullptr;
  }
  std::printf("Loading geometry file (OFF/PLY): %s\n", name);
  const BlocksScan r = ondrix::geometry::scan_blocks(f.get());
  // not_mesh prints a message and returns null. The other errors are handed to ondrix::fatal or
  // fatal_count with their message.
  switch (r.error) {
    case BlocksError::none:
      break;
    case BlocksError::first_line:
      ondrix::fatal(1, stderr,
                    "Error: Can not read 1st line in file %s (interoff/off_getBlocksIndex)\n",
                    name);
    case BlocksError::not_mesh:
      std::fprintf(stderr,
                   "Error: %s is probably not an OFF, NOFF or PLY file "
                   "(interoff/off_getBlocksIndex).\n"
                   "       Requires first line to be 'OFF', '3' or 'ply'.\n",
                   name);
      return nullptr;
    case BlocksError::binary_ply:
      ondrix::fatal_count(false, stderr,
                          "Error: Can not read binary PLY file %s, only 'format ascii' "
                          "(interoff/off_getBlocksIndex)\n%s\n",
                          name, r.line.c_str());
    case BlocksError::line:
      ondrix::fatal(1, stderr,
                    "Error: Can not read line in file %s (interoff/off_getBlocksIndex)\n", name);
    case BlocksError::vertex:
      ondrix::fatal(1, stderr,
                    "Error: Can not read vertex %i in file %s (interoff/off_getBlocksIndex)\n",
                    static_cast<int>(std::min<int64_t>(r.vertices_read, INT32_MAX)), name);
  }
  // `blocks` is written only after a clean scan.
  blocks = r.blocks;
  return f;
}

}  // namespace

int64_t off_getBlocksIndex(const char* filename, int64_t* vtxIndex, int64_t* vtxSize,
                           int64_t* faceIndex, int64_t* polySize) {
  ondrix::geometry::MeshBlocks b;
  const File f = find_blocks(filename, b);
  if (!f) return 0;  // outputs untouched, as when nothing could be opened
  *vtxIndex = b.header_length;
  *vtxSize = b.vertex_count;
  *faceIndex = b.face_offset;
  *polySize = b.face_count;
  return b.header_length;
}

int64_t off_init(const char* offfile, double xwidth, double yheight, double zdepth, int notcenter,
                 MeshData* data) {
  if (!data) return 0;
  ondrix::geometry::MeshBlocks b;
  // The blocks are read from the very stream the search opened.
  const File f = find_blocks(offfile, b);
  // A header length of 0 is treated as nothing read.
  if (!f || b.header_length <= 0) return 0;
  // The report goes to stdout, so both the progress lines and the refusal reasons are printed.
  return ondrix::geometry::load_mesh(f.get(), offfile, b, xwidth, yheight, zdepth, notcenter, *data,
                                     stdout);
}

// Because the record is cleared afterwards, a second call frees only null pointers.
void off_free(MeshData* data) {
  if (!data) return;
  std::free(data->vertices);
  std::free(data->normals);
  std::free(data->face_data);
  std::free(data->vertex_sign);
  std::free(data->polygon_points);
  std::free(data->hits);
  *data = MeshData{};
}
