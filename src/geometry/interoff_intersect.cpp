// geometry/interoff_intersect.cpp: crossings of a straight line with a polygon mesh, and
// the mesh drawing. A ray test works only in the buffers the mesh record owns.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/interoff.h"
#include "runtime/random.h"
#include "runtime/trace.h"

namespace {

// Times and positions closer than this are the same crossing.
constexpr double EPS = 1e-13;

inline Coords sub(Coords a, Coords b) {
  return Coords{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double dot(Coords a, Coords b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Point (P, Q) within EPS of the segment (Pi, Qi)-(Pj, Qj).
bool on_segment(double P, double Q, double Pi, double Qi, double Pj, double Qj) {
  if (P < std::fmin(Pi, Pj) - EPS || P > std::fmax(Pi, Pj) + EPS) return false;
  if (Q < std::fmin(Qi, Qj) - EPS || Q > std::fmax(Qi, Qj) + EPS) return false;
  const double ex = Pj - Pi, ey = Qj - Qi;
  const double len = std::sqrt(ex * ex + ey * ey);
  if (len == 0) return std::fabs(P - Pi) <= EPS && std::fabs(Q - Qi) <= EPS;
  return std::fabs(ex * (Q - Qi) - ey * (P - Pi)) <= EPS * len;
}

// Side of a plane for the face prefilter. Within rounding of the plane a vertex counts as
// on it, so that a face the line touches at a vertex is never skipped by a rounding sign.
inline int8_t side(Coords v, double A, double B, double C, double D) {
  const double f = off_F(v.x, v.y, v.z, A, B, C, D);
  const double tol =
      1e-12 * (std::fabs(A * v.x) + std::fabs(B * v.y) + std::fabs(C * v.z) + std::fabs(D));
  return f > tol ? 1 : (f < -tol ? -1 : 0);
}

// Removes entry k of a list of n.
void remove_at(MeshHit* t, int& n, int k) {
  std::copy(t + k + 1, t + n, t + k);
  --n;
}

}  // namespace

void off_normal(Coords* n, MeshPolygon p) {
  double nx = 0, ny = 0, nz = 0;
  for (int32_t i = 0; i < p.npol; ++i) {
    const Coords c = p.p[i];
    const Coords q = p.p[i == 0 ? p.npol - 1 : i - 1];
    nx += (c.y - q.y) * (c.z + q.z);
    ny += (c.z - q.z) * (c.x + q.x);
    nz += (c.x - q.x) * (c.y + q.y);
  }
  *n = Coords{nx, ny, nz};
}

int off_compare(const void* a, const void* b) {
  const double ta = static_cast<const MeshHit*>(a)->time;
  const double tb = static_cast<const MeshHit*>(b)->time;
  return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

double off_F(double x, double y, double z, double A, double B, double C, double D) {
  return A * x + B * y + C * z + D;
}

int off_sign(double a) {
  return a < 0 ? -1 : (a > 0 ? 1 : 0);
}

void off_init_planes(Coords a, Coords b, double* A1, double* C1, double* D1, double* A2, double* B2,
                     double* C2, double* D2) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  *A1 = dz;
  *C1 = -dx;
  if (*A1 != 0 || *C1 != 0) {
    *D1 = -(*A1 * a.x + *C1 * a.z);
  } else {  // along y: the plane x = ax
    *A1 = 1;
    *D1 = -a.x;
  }
  *A2 = 0;
  *B2 = dz;
  *C2 = -dy;
  if (*B2 != 0 || *C2 != 0) {
    if (dz == 0) {  // horizontal in z: normal (dy, -dx, 0)
      *A2 = dy;
      *B2 = -dx;
      *C2 = 0;
      *D2 = -(*A2 * a.x + *B2 * a.y);
    } else {
      *D2 = -(*B2 * a.y + *C2 * a.z);
    }
  } else {  // along x: the plane y = ay
    *B2 = 1;
    *D2 = -a.y;
  }
}

int off_pnpoly(MeshPolygon p, Coords v) {
  if (p.npol <= 0) return 0;
  double lo[3] = {p.p[0].x, p.p[0].y, p.p[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
  for (int32_t i = 1; i < p.npol; ++i) {
    const double c[3] = {p.p[i].x, p.p[i].y, p.p[i].z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], c[k]);
      hi[k] = std::fmax(hi[k], c[k]);
    }
  }
  const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
  // Work in the plane of the two largest extents.
  int pa, qa;
  if (ez > ex) {
    if (ex < ey) {
      pa = 2;
      qa = 1;
    } else {
      pa = 0;
      qa = 2;
    }
  } else if (ez > ey) {
    pa = 0;
    qa = 2;
  } else {
    pa = 0;
    qa = 1;
  }
  const auto coord = [](Coords c, int k) { return k == 0 ? c.x : (k == 1 ? c.y : c.z); };
  const double P = coord(v, pa), Q = coord(v, qa);
  int c = 0;
  for (int32_t i = 0, j = p.npol - 1; i < p.npol; j = i++) {
    const double Pi = coord(p.p[i], pa), Qi = coord(p.p[i], qa);
    const double Pj = coord(p.p[j], pa), Qj = coord(p.p[j], qa);
    // On this edge (vertices included): the boundary, whatever the other edges say.
    if (on_segment(P, Q, Pi, Qi, Pj, Qj)) return -1;
    if ((Qi <= Q && Q < Qj) || (Qj <= Q && Q < Qi)) {
      const double X = (Pj - Pi) * (Q - Qi) / (Qj - Qi) + Pi;
      if (P < X) c = !c;
    }
  }
  return c;
}

int off_intersectPoly(MeshHit* inter, Coords a, Coords b, MeshPolygon p) {
  *inter = MeshHit{};
  const Coords d = sub(b, a);
  const double w = dot(d, p.normal);
  if (std::fabs(w) < EPS) return 0;  // parallel to the face
  const double t = -dot(sub(a, p.p[0]), p.normal) / w;
  inter->time = t;
  inter->point = Coords{a.x + t * d.x, a.y + t * d.y, a.z + t * d.z};
  const int r = off_pnpoly(p, inter->point);
  inter->normal = p.normal;
  inter->on_edge = r == -1 ? 1 : 0;
  inter->in_out = w < 0 ? 1 : -1;
  return r;
}

int off_clip_3D_mod(MeshHit* t, const Coords* vtxArray, int64_t vtxSize, const int64_t* faceArray,
                    int64_t faceSize, const Coords* normalArray, Coords a, Coords b,
                    int8_t* vtxSign, Coords* polyPoints) {
  double A1, C1, D1, A2, B2, C2, D2;
  off_init_planes(a, b, &A1, &C1, &D1, &A2, &B2, &C2, &D2);
  for (int64_t i = 0; i < vtxSize; ++i) {
    const Coords& v = vtxArray[i];
    vtxSign[i] = side(v, A1, 0, C1, D1);
  }
  int count = 0;
  int64_t face = 0;
  for (int64_t i = 0; i < faceSize; i += faceArray[i] + 1, ++face) {
    const int64_t n = faceArray[i];
    if (n < 0 || n >= faceSize - i) break;  // not a face list
    if (n < 2) continue;
    const int64_t* idx = faceArray + i + 1;
    // Faces wholly on one side of either plane cannot meet the line.
    bool differs = false;
    for (int64_t k = 1; k < n && !differs; ++k) differs = vtxSign[idx[k]] != vtxSign[idx[0]];
    if (!differs) continue;
    const Coords& v0 = vtxArray[idx[0]];
    const int8_t s0 = side(v0, A2, B2, C2, D2);
    differs = false;
    for (int64_t k = 1; k < n && !differs; ++k) {
      const Coords& v = vtxArray[idx[k]];
      differs = side(v, A2, B2, C2, D2) != s0;
    }
    if (!differs) continue;
    if (count >= OFF_INTERSECT_MAX) {
      std::fprintf(stderr,
                   "Warning: number of intersection exceeded (%d) (interoff-lib/off_clip_3D_mod)\n",
                   OFF_INTERSECT_MAX);
      return OFF_INTERSECT_MAX;
    }
    for (int64_t k = 0; k < n; ++k) polyPoints[k] = vtxArray[idx[k]];
    MeshHit hit;
    if (off_intersectPoly(
            &hit, a, b, MeshPolygon{polyPoints, static_cast<int32_t>(n), normalArray[face]}) != 0) {
      hit.face = face;
      t[count++] = hit;
    }
  }
  return count;
}

void off_cleanDouble(MeshHit* t, int* tLength) {
  int n = *tLength;
  for (int i = 0; i < n; ++i) {
    int j = i + 1;
    while (j < n && std::fabs(t[j].time - t[i].time) < EPS) {
      if (t[j].in_out == t[i].in_out)
        remove_at(t, n, j);
      else
        ++j;
    }
  }
  *tLength = n;
}

void off_cleanInOut(MeshHit* t, int* tLength) {
  int n = *tLength;
  int i = 1;
  while (i < n) {
    if (std::fabs(t[i].time - t[i - 1].time) < EPS && t[i].in_out != t[i - 1].in_out) {
      // Grazing: the line touches the body here without entering it.
      remove_at(t, n, i);
      remove_at(t, n, i - 1);
      i = std::max(i - 1, 1);
    } else {
      ++i;
    }
  }
  *tLength = n;
}

int off_intersect(double* t0, double* t3, Coords* n0, Coords* n3, double x, double y, double z,
                  double vx, double vy, double vz, MeshData data) {
  if (!data.hits || !data.vertex_sign || !data.polygon_points) return 0;  // not loaded
  const Coords a{x, y, z};
  const Coords b{x + vx, y + vy, z + vz};
  MeshHit* hits = data.hits;
  int n =
      off_clip_3D_mod(hits, data.vertices, data.vertex_count, data.face_data, data.face_data_length,
                      data.normals, a, b, data.vertex_sign, data.polygon_points);
  // An in-place introsort: the C library's qsort may allocate.
  std::sort(hits, hits + n,
            [](const MeshHit& l, const MeshHit& r) { return off_compare(&l, &r) < 0; });
  off_cleanDouble(hits, &n);
  off_cleanInOut(hits, &n);
  // Where the ray is decides what lies ahead, also in a body that is not convex. Along
  // the line the cleaned crossings alternate between entering and leaving, so the ray is
  // inside when an odd number of them lie behind it (counted rather than read from the
  // sign of a face, which an edge or vertex crossing can give either way). Outside, the
  // material runs from the first crossing ahead to the next; inside, from the crossing
  // behind to the first one ahead. Nothing ahead: the ray misses the body.
  int ahead = 0;
  while (ahead < n && !(hits[ahead].time > 0)) ++ahead;
  if (ahead == n) return 0;
  const bool inside = ahead % 2 == 1;
  const int first = inside ? ahead - 1 : ahead;
  const int second = inside ? ahead : ahead + 1;
  if (first >= 0) {
    if (t0) *t0 = hits[first].time;
    if (n0) *n0 = hits[first].normal;
  } else {
    if (t0) *t0 = 0;
    if (n0) *n0 = hits[ahead].normal;
  }
  if (second < n) {
    if (t3) *t3 = hits[second].time;
    if (n3) *n3 = hits[second].normal;
  }
  return n;
}

int off_x_intersect(double* l0, double* l3, Coords* n0, Coords* n3, double x, double y, double z,
                    double kx, double ky, double kz, MeshData data) {
  const double l = std::sqrt(kx * kx + ky * ky + kz * kz);
  return off_intersect(l0, l3, n0, n3, x, y, z, kx / l, ky / l, kz / l, data);
}

void off_display(MeshData data) {
  const double ratio = 2000.0 / static_cast<double>(data.face_data_length);
  for (int64_t i = 0; i < data.face_data_length; i += data.face_data[i] + 1) {
    const int64_t n = data.face_data[i];
    if (n < 0 || n >= data.face_data_length - i) break;
    if (ratio <= 1 && !(ratio > rand01())) continue;
    const int64_t* idx = data.face_data + i + 1;
    if (n <= 1) {
      if (n == 1) {
        const Coords v = data.vertices[idx[0]];
        zqdis_line(v.x, v.y, v.z, v.x, v.y, v.z);
      }
      continue;
    }
    for (int64_t k = 0; k < n; ++k) {
      const Coords p = data.vertices[idx[k]], q = data.vertices[idx[(k + 1) % n]];
      zqdis_line(p.x, p.y, p.z, q.x, q.y, q.z);
    }
  }
}
