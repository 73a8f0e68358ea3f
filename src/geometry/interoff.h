// geometry/interoff.h: polygon meshes read from OFF, NOFF and ASCII PLY files, the ray-mesh
// intersection and the mesh drawing.
// A mesh is read and checked once in set-up (off_init); the intersection then works in
// buffers the record owns, so a ray test allocates nothing.
#ifndef ONDRIX_GEOMETRY_INTEROFF_H
#define ONDRIX_GEOMETRY_INTEROFF_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/coords.h"

// Most crossings kept for one ray test.
inline constexpr int OFF_INTERSECT_MAX = 1024;

// One crossing of a line with a face.
struct MeshHit {
  double time;       // line parameter: 0 at the start point a, 1 at a + direction
  Coords point;      // crossing point
  Coords normal;     // normal of the crossed face
  int16_t in_out;    // +1 entering (against the normal), -1 leaving
  uint16_t on_edge;  // 1 on the polygon's boundary
  int64_t face;      // face number, 0-based in face_data order
};

// A mesh. The first six fields are the mesh; the rest are work buffers sized by the file,
// made once by off_init. Arrays are owned by the record; off_free releases them.
struct MeshData {
  int64_t vertex_count;
  int64_t face_count;
  int64_t face_data_length;  // integers in face_data
  Coords* vertices;          // scaled and centred [m]
  Coords* normals;           // one per face, not normalised
  int64_t* face_data;        // per face: n, then n vertex indices (all in range, n >= 3)
  // Work buffers of the ray test.
  int64_t max_face_vertices;  // largest n of any face
  int8_t* vertex_sign;        // vertex_count signs
  Coords* polygon_points;     // max_face_vertices points
  MeshHit* hits;              // OFF_INTERSECT_MAX crossings
};

// A face as points and normal (views into a mesh's buffers).
struct MeshPolygon {
  Coords* p;
  int32_t npol;
  Coords normal;
};

// Finds the vertex and face blocks: header length [bytes] (the offset of the vertex
// block), vertex count, face block offset [bytes], face count. Returns the header length
// (> 0) or 0 when nothing was read. Truncated files and binary PLY end the program.
int64_t off_getBlocksIndex(const char* filename, int64_t* vtxIndex, int64_t* vtxSize,
                           int64_t* faceIndex, int64_t* polySize);

// Reads, checks, rescales (xwidth, yheight, zdepth [m], 0 = free) and centres (unless
// `notcenter`) a mesh into *data. Returns the face count, or 0 when the file cannot be read
// or is not a valid mesh (counts, indices, faces of fewer than 3 vertices).
int64_t off_init(const char* offfile, double xwidth, double yheight, double zdepth, int notcenter,
                 MeshData* data);

// Releases the arrays of a mesh and clears the record.
void off_free(MeshData* data);

// Newell normal of a polygon (not normalised; zero points give 0).
void off_normal(Coords* n, MeshPolygon p);

// Orders two MeshHit by time: -1, 0, +1 (a qsort comparison).
int off_compare(const void* a, const void* b);

// Crossings of the line (x, y, z) + s (vx, vy, vz) with the mesh, sorted and cleaned. t0/n0:
// the first crossing; t3/n3: the first later one ahead (unchanged when none). Any output may
// be null. Returns the crossings left (0: miss).
int off_intersect(double* t0, double* t3, Coords* n0, Coords* n3, double x, double y, double z,
                  double vx, double vy, double vz, MeshData data);
// The same with the direction normalised: parameters are distances [m].
int off_x_intersect(double* l0, double* l3, Coords* n0, Coords* n3, double x, double y, double z,
                    double kx, double ky, double kz, MeshData data);

// Fills `t` (room for OFF_INTERSECT_MAX) with the crossings of the line a-b; returns their
// number. `vtxSign` (vtxSize bytes) and `polyPoints` (room for the largest face) are the
// caller's work buffers.
int off_clip_3D_mod(MeshHit* t, const Coords* vtxArray, int64_t vtxSize, const int64_t* faceArray,
                    int64_t faceSize, const Coords* normalArray, Coords a, Coords b,
                    int8_t* vtxSign, Coords* polyPoints);

// Crossing of the line a-b with a polygon: 1 inside, -1 on its boundary, 0 outside or
// parallel.
int off_intersectPoly(MeshHit* inter, Coords a, Coords b, MeshPolygon p);
// 1 inside, 0 outside, -1 on the boundary (v in the polygon's plane).
int off_pnpoly(MeshPolygon p, Coords v);
// Two planes containing the line a-b: (A1, 0, C1, D1) and (A2, B2, C2, D2).
void off_init_planes(Coords a, Coords b, double* A1, double* C1, double* D1, double* A2, double* B2,
                     double* C2, double* D2);
// Remove same-sense duplicates (within 1e-13), then grazing pairs of opposite sense.
void off_cleanDouble(MeshHit* t, int* tLength);
void off_cleanInOut(MeshHit* t, int* tLength);
double off_F(double x, double y, double z, double A, double B, double C, double D);
int off_sign(double a);

// Draws about 2000 values' worth of faces as "multiline" display lines.
void off_display(MeshData data);

namespace ondrix::geometry {

// Where the blocks of a mesh file start, as found by scan_blocks.
struct MeshBlocks {
  int64_t header_length = 0;  // bytes before the vertex block
  int64_t vertex_count = 0;
  int64_t face_offset = 0;  // bytes before the face block
  int64_t face_count = 0;
};

enum class BlocksError {
  none,
  first_line,  // empty stream
  not_mesh,    // first line neither OFF, NOFF, 3 nor ply
  binary_ply,  // `line` holds the format line
  line,        // header ends early
  vertex,      // vertex block ends early after `vertices_read` vertices
};

struct BlocksScan {
  MeshBlocks blocks;
  BlocksError error = BlocksError::none;
  int64_t vertices_read = 0;
  std::string line;
};

// Reads the header and counts the vertex lines of a stream positioned at its start.
// Prints nothing; the caller reports the error.
BlocksScan scan_blocks(std::FILE* in);

// Reads the vertex and face blocks of `in` at the offsets of `blocks`, checks every count
// and index, rescales and centres, and fills `out` (which owns the arrays afterwards).
// Progress lines go to `report` and the reason of a refusal to standard error, both only
// when `report` is not null. Returns the face count, or 0 with `out` untouched.
int64_t load_mesh(std::FILE* in, const char* name, const MeshBlocks& blocks, double xwidth,
                  double yheight, double zdepth, int notcenter, MeshData& out, std::FILE* report);

}  // namespace ondrix::geometry

#endif
