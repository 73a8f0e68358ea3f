/*
 * Checks the mesh reader and ray intersector of geometry/interoff.h on OFF, NOFF and PLY text
 * written into a temporary directory. load() wraps off_init with stdout captured and hands back
 * the MeshData, and shoot() wraps off_intersect, packing the crossing count, two crossing times
 * and their normals into Hits. slab() gives the exact entry and exit of the cube of side 2, so
 * random rays can be checked against it. The Mesh fixture frees mesh_ in TearDown, so a test that
 * loads mesh_ again must off_free it first, as RescalingAndCentring does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "geometry/interoff.h"
#include "support/tmpdir.h"

namespace {

using ondrix::test::TempDir;

// Vertex k has x = +1 when bit 0 of k is set, y = +1 for bit 1 and z = +1 for bit 2;
// TwoSeparateCubes builds its vertices with the same rule.
const char* const CUBE_VERTICES =
    "-1 -1 -1\n1 -1 -1\n-1 1 -1\n1 1 -1\n-1 -1 1\n1 -1 1\n-1 1 1\n1 1 1\n";
// Each row is a count of 4 followed by four vertex indices, so six faces hold 6 × 5 = 30 numbers,
// which is the face_data_length the tests expect.
const char* const CUBE_FACES = "4 0 2 3 1\n4 4 5 7 6\n4 0 1 5 4\n4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n";

// The counts line is vertices, faces, edges; the two comment lines before it make the reader skip
// comments.
std::string cube_off() {
  return std::string("OFF\n# a cube of side 2\n# centred on the origin\n8 6 12\n") + CUBE_VERTICES +
         CUBE_FACES;
}

// Loads quietly (progress lines captured); the mesh keeps its own coordinates.
MeshData load(const std::string& path, int64_t* faces = nullptr, double xw = 0, double yh = 0,
              double zd = 0, int keep_origin = 1, std::string* out = nullptr) {
  MeshData m{};
  testing::internal::CaptureStdout();
  // off_init returns the face count, which the tests compare with the face total of the file; zero
  // sizes leave the coordinates unscaled.
  const int64_t n = off_init(path.c_str(), xw, yh, zd, keep_origin, &m);
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  if (faces) *faces = n;
  return m;
}

// n is the crossing count; t0 and t3 bound one stretch of material (the next one ahead from
// outside, or the current one from inside), and n0 and n3 are the normals there.
struct Hits {
  int n;
  double t0, t3;
  Coords n0, n3;
};

Hits shoot(const MeshData& m, Coords a, Coords d) {
  // NAN marks times the call did not write; cases expecting no crossing skip the time checks.
  Hits h{0, NAN, NAN, {}, {}};
  h.n = off_intersect(&h.t0, &h.t3, &h.n0, &h.n3, a.x, a.y, a.z, d.x, d.y, d.z, m);
  return h;
}

// Entry and exit of the box |x|, |y|, |z| <= 1 by the slab method.
bool slab(Coords a, Coords d, double* lo, double* hi) {
  // The loop needs the coordinates indexable by axis.
  const double p[3] = {a.x, a.y, a.z}, v[3] = {d.x, d.y, d.z};
  *lo = -INFINITY;
  *hi = INFINITY;
  for (int k = 0; k < 3; ++k) {
    // A ray parallel to an axis either stays inside that slab for every t or never enters it.
    if (v[k] == 0) {
      if (std::fabs(p[k]) > 1) return false;
      continue;
    }
    // s and t are where the ray meets the planes -1 and +1. For a = (-3, 0.2, 0.5) and d = (2, 0,
    // 0): s = 1, t = 2, so lo = 1 and hi = 2, the entry and exit CubeGrazingAndParallelRays
    // expects.
    const double s = (-1 - p[k]) / v[k], t = (1 - p[k]) / v[k];
    *lo = std::max(*lo, std::min(s, t));
    *hi = std::min(*hi, std::max(s, t));
  }
  // Strict comparison, so a ray that only touches an edge or vertex (lo == hi) counts as a miss.
  return *lo < *hi;
}

void expect_rel(double got, double want, double rel, const std::string& what) {
  // Relative tolerance when |want| exceeds 1, absolute below, so times near zero are not held to a
  // vanishing bound.
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << what;
}

class Mesh : public testing::Test {
 protected:
  void TearDown() override { off_free(&mesh_); }
  MeshData mesh_{};
  TempDir dir_;
};

}  // namespace

// off_getBlocksIndex reports byte offsets into the file: header is where the first vertex row
// starts and face_offset where the first face row starts, and it returns the header offset.
TEST_F(Mesh, BlocksOfAnOffFileAreByteOffsets) {
  const std::string text = cube_off();
  const std::string path = dir_.write("cube.off", text);
  int64_t header = -1, nv = -1, face_offset = -1, nf = -1;
  testing::internal::CaptureStdout();
  const int64_t r = off_getBlocksIndex(path.c_str(), &header, &nv, &face_offset, &nf);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Loading geometry file (OFF/PLY): " + path + "\n");
  EXPECT_EQ(nv, 8);
  EXPECT_EQ(nf, 6);
  EXPECT_EQ(r, header);
  EXPECT_EQ(header, static_cast<int64_t>(text.find("-1 -1 -1")));
  EXPECT_EQ(face_offset, static_cast<int64_t>(text.find("4 0 2 3 1")));
}

TEST_F(Mesh, CubeMatchesAnalyticBoxOnRandomRays) {
  int64_t faces = 0;
  mesh_ = load(dir_.write("cube.off", cube_off()), &faces);
  ASSERT_EQ(faces, 6);
  ASSERT_EQ(mesh_.face_data_length, 30);
  // A fixed seed makes a failing ray reproducible from its kind and index.
  std::mt19937_64 rng(2026);
  // Interior targets stay 0.1 away from every face, and far sets how far back the edge and vertex
  // rays start.
  std::uniform_real_distribution<double> in(-0.9, 0.9), sym(-1, 1), far(1, 3);
  const auto sign = [&] { return sym(rng) < 0 ? -1.0 : 1.0; };
  const auto interior = [&] { return Coords{in(rng), in(rng), in(rng)}; };
  // Kinds of ray: 0 generic from outside, 1 from inside, 2 entering through an edge,
  // 3 entering through a vertex, 4 leaving through an edge.
  for (int kind = 0; kind < 5; ++kind) {
    for (int i = 0; i < 400; ++i) {
      const Coords q = interior();
      Coords a, d;
      if (kind == 0) {
        a = Coords{4 * sym(rng), 4 * sym(rng), 4 * sym(rng)};
        // A start that landed inside the cube is pushed to x >= 2, so every kind 0 ray starts
        // outside.
        if (std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}) <= 1) a.x += 3;
        // Aiming at an interior point guarantees the ray crosses the cube.
        d = Coords{q.x - a.x, q.y - a.y, q.z - a.z};
      } else if (kind == 1) {
        a = q;
        // From inside, any direction crosses two faces: one behind (t0 = lo < 0) and one ahead.
        d = Coords{sym(rng), sym(rng), sym(rng)};
      } else {
        Coords e{sign(), sign(), sign()};  // a vertex
        // Replacing z with an interior value moves e from a vertex onto one of the four edges
        // parallel to z.
        if (kind != 3) e.z = in(rng);      // a point on an edge along z
        if (kind == 2 || kind == 3) {
          d = Coords{q.x - e.x, q.y - e.y, q.z - e.z};
          const double s = far(rng);
          // Starting at e - s·d puts the ray on e at t = s and at q at t = s + 1, so it enters
          // exactly through that edge or vertex.
          a = Coords{e.x - s * d.x, e.y - s * d.y, e.z - s * d.z};
        } else {
          d = Coords{e.x - q.x, e.y - q.y, e.z - q.z};
          // Starting at q - 4d reaches q at t = 4 and the edge point e at t = 5, where it leaves.
          a = Coords{q.x - 4 * d.x, q.y - 4 * d.y, q.z - 4 * d.z};
        }
      }
      double lo, hi;
      // Confirms the generated ray really crosses the box before comparing with the mesh.
      ASSERT_TRUE(slab(a, d, &lo, &hi));
      const Hits h = shoot(mesh_, a, d);
      const std::string what = "kind " + std::to_string(kind) + " ray " + std::to_string(i);
      ASSERT_EQ(h.n, 2) << what;
      expect_rel(h.t0, lo, 1e-9, what + " entry");
      expect_rel(h.t3, hi, 1e-9, what + " exit");
    }
  }
}

TEST_F(Mesh, CubeGrazingAndParallelRays) {
  mesh_ = load(dir_.write("cube.off", cube_off()));
  // Touching an edge or a vertex from outside: no crossing.
  EXPECT_EQ(shoot(mesh_, {0, 2, 0.3}, {1, -1, 0}).n, 0);
  // At t = 1 this ray touches the corner (1, 1, 1) only.
  EXPECT_EQ(shoot(mesh_, {0, 2, 0.5}, {1, -1, 0.5}).n, 0);
  // Parallel to a face, inside its plane's slab: the four side faces are crossed, not it.
  const Hits h = shoot(mesh_, {-3, 0.2, 0.5}, {2, 0, 0});
  EXPECT_EQ(h.n, 2);
  expect_rel(h.t0, 1, 1e-12, "entry");
  expect_rel(h.t3, 2, 1e-12, "exit");
  // z = 1.5 lies outside the slab |z| <= 1, so no face is crossed.
  EXPECT_EQ(shoot(mesh_, {-3, 0.2, 1.5}, {1, 0, 0}).n, 0);
  // Distances with the normalised direction.
  double l0 = 0, l3 = 0;
  // The direction (0, 0, 7) is used only as a unit vector, so from z = -5 the faces lie 4 and 6
  // away; the normals are not requested.
  EXPECT_EQ(off_x_intersect(&l0, &l3, nullptr, nullptr, 0, 0, -5, 0, 0, 7, mesh_), 2);
  expect_rel(l0, 4, 1e-12, "l0");
  expect_rel(l3, 6, 1e-12, "l3");
}

// The vertices are the origin and the three unit points; the slanted face is x + y + z = 1. From
// (-1, -1, -1) along (1, 1, 1) the ray passes the origin at t = 1 and meets the slanted face where
// 3(t - 1) = 1, at t = 4/3.
TEST_F(Mesh, TetrahedronByHand) {
  mesh_ = load(dir_.write("tet.off",
                          "OFF\n4 4 6\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
                          "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"));
  struct Case {
    Coords a, d;
    int n;
    double t0, t3;
  } cases[] = {
      {{0.1, 0.1, -1}, {0, 0, 1}, 2, 1, 1.8},      // base, then the slanted face
      {{-1, 0.2, 0.2}, {1, 0, 0}, 2, 1, 1.6},      // side face x = 0
      {{-1, -1, -1}, {1, 1, 1}, 2, 1, 4.0 / 3},    // in through vertex 0
      {{0.1, 0.1, 0.1}, {0, 0, 1}, 2, -0.1, 0.7},  // from inside
      {{0.6, 0.6, -1}, {0, 0, 1}, 0, NAN, NAN},    // beside the slanted face
  };
  for (const Case& c : cases) {
    const Hits h = shoot(mesh_, c.a, c.d);
    ASSERT_EQ(h.n, c.n) << c.a.x << " " << c.a.y << " " << c.a.z;
    // With no crossing the times stay NAN and are not compared.
    if (!c.n) continue;
    expect_rel(h.t0, c.t0, 1e-12, "t0");
    expect_rel(h.t3, c.t3, 1e-12, "t3");
  }
  // The base's normal (Newell, twice the area) is along z.
  const Hits h = shoot(mesh_, {0.1, 0.1, -1}, {0, 0, 1});
  EXPECT_EQ(h.n0.x, 0);
  EXPECT_EQ(h.n0.y, 0);
  EXPECT_EQ(std::fabs(h.n0.z), 1);
}

TEST_F(Mesh, NonConvexLPrismByHand) {
  // The L of (0,0) (2,0) (2,1) (1,1) (1,2) (0,2), from z = 0 to 1: hexagons and quads mixed.
  std::string text = "OFF\n12 8 18\n";
  const double xy[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  // Vertices 0 to 5 are the L at z = 0 and 6 to 11 the same points at z = 1.
  for (int z = 0; z < 2; ++z)
    for (const auto& p : xy)
      text += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(z) + "\n";
  // The bottom hexagon is listed in reverse and the top in order, so the two are wound oppositely.
  text += "6 0 5 4 3 2 1\n6 6 7 8 9 10 11\n";
  for (int i = 0; i < 6; ++i) {
    // j wraps to 0 after 5, closing the last side quad.
    const int j = (i + 1) % 6;
    text += "4 " + std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(j + 6) + " " +
            std::to_string(i + 6) + "\n";
  }
  // Stderr is captured around the load only to swallow that warning.
  testing::internal::CaptureStderr();  // mixed face sizes make the table reader warn
  int64_t faces = 0;
  mesh_ = load(dir_.write("l.off", text), &faces);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(faces, 8);
  struct Case {
    Coords a, d;
    int n;
    double t0, t3;
  } cases[] = {
      {{-1, 1.5, 0.5}, {1, 0, 0}, 2, 1, 2},          // upper arm only
      {{-1, 0.5, 0.5}, {1, 0, 0}, 2, 1, 3},          // lower arm, full length
      {{2.5, 2.5, 0.5}, {-1, -1, 0}, 2, 1.5, 2.5},   // through the notch into the inner edge
      {{2.5, 1.5, 0.5}, {-1, 0, 0}, 2, 1.5, 2.5},    // across the notch
      {{1.5, 0.5, -1}, {0, 0, 1}, 2, 1, 2},          // through the hexagons, in an arm
      {{1.5, 1.5, -1}, {0, 0, 1}, 0, NAN, NAN},      // through the notch: outside both
      {{0.25, 2.5, 0.5}, {1, -1, 0}, 4, 0.5, 0.75},  // out of one arm, into the other
      {{0.5, 1.5, 0.5}, {1, 0, 0}, 2, -0.5, 0.5},    // inside the upper arm, leaving
      {{1.5, 0.5, 0.5}, {-1, 0, 0}, 2, -0.5, 1.5},   // inside the lower arm, leaving
      {{1.5, 1.5, 0.5}, {0, 1, 0}, 0, NAN, NAN},     // in the notch, the arm behind it
  };
  for (const Case& c : cases) {
    const Hits h = shoot(mesh_, c.a, c.d);
    ASSERT_EQ(h.n, c.n) << c.a.x << " " << c.a.y << " " << c.a.z;
    if (!c.n) continue;
    expect_rel(h.t0, c.t0, 1e-12, "t0");
    expect_rel(h.t3, c.t3, 1e-12, "t3");
  }
}

// Two separate cubes in one mesh, |y|, |z| <= 1 and 1 <= |x| <= 3. Where the ray is comes
// from the first crossing ahead of it: entering, it is outside (the gap included) and the
// material lies ahead; leaving, it is inside, with the material from behind it to there.
TEST_F(Mesh, TwoSeparateCubes) {
  // Sixteen vertices and twelve faces: two copies of the cube, one centred at x = -2 and one at x
  // = 2.
  std::string text = "OFF\n16 12 24\n";
  for (const double cx : {-2.0, 2.0})
    for (int k = 0; k < 8; ++k) {
      char line[64];
      // Same bit-to-corner rule as CUBE_VERTICES, shifted along x; %g prints the x values as -3,
      // -1, 1 and 3.
      std::snprintf(line, sizeof line, "%g %d %d\n", cx + (k & 1 ? 1 : -1), k & 2 ? 1 : -1,
                    k & 4 ? 1 : -1);
      text += line;
    }
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  // The second cube's faces use the same rows with indices raised by 8.
  for (const int base : {0, 8})
    for (const auto& f : faces) {
      char line[64];
      std::snprintf(line, sizeof line, "4 %d %d %d %d\n", f[0] + base, f[1] + base, f[2] + base,
                    f[3] + base);
      text += line;
    }
  mesh_ = load(dir_.write("two.off", text));
  struct Case {
    const char* what;
    Coords a, d;
    int n;
    double t0, t3;
  } cases[] = {
      {"outside, through both", {-5, 0.2, 0.3}, {1, 0, 0}, 4, 2, 4},
      {"inside the first", {-2, 0.2, 0.3}, {1, 0, 0}, 4, -1, 1},
      {"in the gap, towards the second", {0, 0.2, 0.3}, {1, 0, 0}, 4, 1, 3},
      {"in the gap, towards the first", {0.5, 0.2, 0.3}, {-1, 0, 0}, 4, 1.5, 3.5},
      {"beyond both, going away", {5, 0.2, 0.3}, {1, 0, 0}, 0, NAN, NAN},
      {"inside the second, leaving", {2.5, 0.2, 0.3}, {1, 0, 0}, 4, -1.5, 0.5},
  };
  // From x = 0 heading +x the first cube's crossings at t = -3 and -1 lie behind, so the stretch
  // is the second cube's 1 to 3; n still counts all four.
  for (const Case& c : cases) {
    const Hits h = shoot(mesh_, c.a, c.d);
    ASSERT_EQ(h.n, c.n) << c.what;
    if (!c.n) continue;
    expect_rel(h.t0, c.t0, 1e-12, c.what);
    expect_rel(h.t3, c.t3, 1e-12, c.what);
  }
}

TEST(MeshCleaning, DuplicatesAndGrazingPairs) {
  const auto hit = [](double t, int io) {
    MeshHit h{};
    h.time = t;
    h.in_out = static_cast<int16_t>(io);
    return h;
  };
  // The first two hits differ only by 1e-14 and have the same sense, as do the two at t = 2; each
  // pair should collapse to one.
  MeshHit list[] = {hit(1, 1), hit(1 + 1e-14, 1), hit(1, -1), hit(2, -1), hit(2, -1)};
  int n = 5;
  off_cleanDouble(list, &n);
  // What remains is in at 1, out at 1 and out at 2.
  ASSERT_EQ(n, 3);  // same sense at the same time counted once
  EXPECT_EQ(list[1].in_out, -1);
  // An in and an out at the same time form a grazing pair and both are removed, leaving the exit
  // at t = 2.
  off_cleanInOut(list, &n);
  ASSERT_EQ(n, 1);  // the grazing pair at t = 1 goes
  EXPECT_EQ(list[0].time, 2);

  Coords square[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Unit square in the plane z = 0 with normal +z.
  const MeshPolygon p{square, 4, {0, 0, 1}};
  // off_pnpoly gives 1 inside, 0 outside and, in the loop below, -1 for points on an edge or at a
  // corner.
  EXPECT_EQ(off_pnpoly(p, {0.5, 0.5, 0}), 1);
  EXPECT_EQ(off_pnpoly(p, {1.5, 0.5, 0}), 0);
  for (const Coords& v : {Coords{1, 0.5, 0}, Coords{0.5, 1, 0}, Coords{1, 1, 0}, Coords{0, 0, 0}})
    EXPECT_EQ(off_pnpoly(p, v), -1) << v.x << " " << v.y;
  // A polygon with no vertices contains nothing.
  EXPECT_EQ(off_pnpoly(MeshPolygon{square, 0, {}}, {0.5, 0.5, 0}), 0);
}

TEST_F(Mesh, PlyWithCommentsAndNoffReadTheSameCube) {
  // Comment lines inside the vertex data (one starting with "comment", one with '#') must be
  // skipped without shifting the vertex indices.
  const std::string ply = std::string(
                              "ply\nformat ascii 1.0\ncomment made by hand\nelement vertex 8\n"
                              "property float x\nproperty float y\nproperty float z\n"
                              "element face 6\nproperty list uchar int vertex_indices\n"
                              "end_header\n-1 -1 -1\n1 -1 -1\ncomment halfway\n-1 1 -1\n1 1 -1\n"
                              "-1 -1 1\n1 -1 1\n# and a hash\n-1 1 1\n1 1 1\n") +
                          CUBE_FACES;
  mesh_ = load(dir_.write("cube.ply", ply));
  ASSERT_EQ(mesh_.vertex_count, 8);
  ASSERT_EQ(mesh_.face_count, 6);
  // Vertices 7 and 2 land where CUBE_VERTICES puts them, so the skipped lines did not shift the
  // order.
  EXPECT_EQ(mesh_.vertices[7].x, 1);
  EXPECT_EQ(mesh_.vertices[2].y, 1);
  // From z = -5 the face z = -1 is 4 away.
  const Hits h = shoot(mesh_, {0.3, 0.2, -5}, {0, 0, 1});
  EXPECT_EQ(h.n, 2);
  expect_rel(h.t0, 4, 1e-12, "ply entry");

  // NOFF: a normal after each vertex; colours after each face are dropped.
  std::string noff = "NOFF\n8 6 12\n";
  for (const char* v :
       {"-1 -1 -1", "1 -1 -1", "-1 1 -1", "1 1 -1", "-1 -1 1", "1 -1 1", "-1 1 1", "1 1 1"})
    noff += std::string(v) + " 0 0 1\n";
  // Each face row ends with three colour values; face_data_length of 30 below shows they are
  // dropped.
  noff +=
      "4 0 2 3 1 255 0 0\n4 4 5 7 6 255 0 0\n4 0 1 5 4 255 0 0\n"
      "4 2 6 7 3 255 0 0\n4 0 4 6 2 255 0 0\n4 1 3 7 5 255 0 0\n";
  MeshData noff_mesh = load(dir_.write("cube.noff", noff));
  EXPECT_EQ(noff_mesh.face_data_length, 30);
  const Hits g = shoot(noff_mesh, {0.3, 0.2, -5}, {0, 0, 1});
  EXPECT_EQ(g.n, 2);
  expect_rel(g.t3, 6, 1e-12, "noff exit");
  // This mesh is not the fixture's, so TearDown would not free it.
  off_free(&noff_mesh);
}

TEST_F(Mesh, RescalingAndCentring) {
  // A 2 x 1 x 1 box with its corner at the origin.
  const std::string box = "OFF\n8 6 12\n0 0 0\n2 0 0\n0 1 0\n2 1 0\n0 0 1\n2 0 1\n0 1 1\n2 1 1\n" +
                          std::string(CUBE_FACES);
  const std::string path = dir_.write("box.off", box);
  std::string out;
  // Only the length (x) is given and the origin is not kept: the 2-long box scales by 0.01 / 2 =
  // 0.5%, and after centring corner 7 at (1, 0.5, 0.5) becomes (0.005, 0.0025, 0.0025).
  mesh_ = load(path, nullptr, 0.01, 0, 0, 0, &out);
  // With one dimension given the proportions hold, so no aspect warning is printed.
  EXPECT_EQ(out.find("Aspect ratio"), std::string::npos);
  EXPECT_NE(out.find("  Number of polygons: 6\n  Number of vertices: 8\n"), std::string::npos);
  EXPECT_NE(out.find("    Length=0.010000 (0.500%)\n    Width= 0.005000 (0.500%)\n"
                     "    Depth= 0.005000 (0.500%)\n"),
            std::string::npos)
      << out;
  EXPECT_NEAR(mesh_.vertices[7].x, 0.005, 1e-15);
  EXPECT_NEAR(mesh_.vertices[7].y, 0.0025, 1e-15);
  EXPECT_NEAR(mesh_.vertices[0].z, -0.0025, 1e-15);
  off_free(&mesh_);

  // Giving both length and height changes the proportions, hence the warning.
  mesh_ = load(path, nullptr, 0.01, 0.01, 0, 0, &out);
  EXPECT_NE(out.find("Warning: Aspect ratio of the sample was modified.\n         If you want to "
                     "keep the original proportions, specifiy only one of the dimensions.\n"),
            std::string::npos);
  off_free(&mesh_);

  // Length 1 scales by 0.5 about the origin: corner 0 stays at 0 and corner 7 moves to (1, 0.5,
  // 0.5).
  mesh_ = load(path, nullptr, 1, 0, 0, 1, &out);  // keep the origin: scaled about (0, 0, 0)
  EXPECT_EQ(mesh_.vertices[0].x, 0);
  EXPECT_EQ(mesh_.vertices[7].x, 1);
  EXPECT_EQ(mesh_.vertices[7].z, 0.5);
  off_free(&mesh_);

  // Flat in z: the depth takes the height's scale.
  mesh_ = load(dir_.write("flat.off", "OFF\n4 1 4\n0 0 0\n4 0 0\n4 2 0\n0 2 0\n4 0 1 2 3\n"),
               nullptr, 0, 1, 0, 0, &out);
  EXPECT_NE(out.find("    Length=2.000000 (50.000%)\n    Width= 1.000000 (50.000%)\n"
                     "    Depth= 0.000000 (50.000%)\n"),
            std::string::npos)
      << out;
}

TEST_F(Mesh, BadFilesAreRefused) {
  const std::string head = "OFF\n8 6 12\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"index out of range", head + CUBE_VERTICES +
                                 "4 0 2 3 8\n4 4 5 7 6\n4 0 1 5 4\n"
                                 "4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n"},
      {"negative index", head + CUBE_VERTICES +
                             "4 0 2 3 -1\n4 4 5 7 6\n4 0 1 5 4\n"
                             "4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n"},
      {"huge index", head + CUBE_VERTICES +
                         "4 0 2 3 1e300\n4 4 5 7 6\n4 0 1 5 4\n"
                         "4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n"},
      {"two-vertex face", head + CUBE_VERTICES +
                              "2 0 1 0 0\n4 4 5 7 6\n4 0 1 5 4\n"
                              "4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n"},
      {"count beyond its row", head + CUBE_VERTICES +
                                   "9 0 2 3 1\n4 4 5 7 6\n4 0 1 5 4\n"
                                   "4 2 6 7 3\n4 0 4 6 2\n4 1 3 7 5\n"},
      {"missing face block", head + CUBE_VERTICES},
      {"fewer faces than counted",
       "OFF\n8 60000000000 12\n" + std::string(CUBE_VERTICES) + CUBE_FACES},
      {"short vertex rows", "OFF\n3 1 0\n0 0\n1 0\n0 1\n3 0 1 2\n"},
      {"no vertices", "OFF\n0 1 0\n3 0 1 2\n"},
      {"no counts", "OFF\nnothing here\n"},
  };
  for (const Case& c : cases) {
    // A fresh MeshData for each case, so the null checks see only what this off_init left.
    MeshData m{};
    const std::string path = dir_.write("bad.off", c.text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Each malformed file must be refused with a zero face count and the invalid mesh message,
    // with nothing allocated.
    EXPECT_EQ(off_init(path.c_str(), 0, 0, 0, 0, &m), 0) << c.what;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: " + path + ": invalid mesh"), std::string::npos) << c.what << err;
    EXPECT_EQ(m.vertices, nullptr) << c.what;
    EXPECT_EQ(m.hits, nullptr) << c.what;
  }
}

TEST_F(Mesh, UnreadableNamesReturnZero) {
  MeshData m{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Placeholder names, a null name and a null MeshData all return 0 without printing anything.
  EXPECT_EQ(off_init("NULL", 0, 0, 0, 0, &m), 0);
  EXPECT_EQ(off_init("0", 0, 0, 0, 0, &m), 0);
  EXPECT_EQ(off_init("", 0, 0, 0, 0, &m), 0);
  EXPECT_EQ(off_init(nullptr, 0, 0, 0, 0, &m), 0);
  EXPECT_EQ(off_init("x", 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::string missing = (dir_.path() / "missing.off").string();
  const std::string text = dir_.write("text.off", "hello\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A missing file and a file that is not a mesh return 0 with a specific error rather than ending
  // the run.
  EXPECT_EQ(off_init(missing.c_str(), 0, 0, 0, 0, &m), 0);
  EXPECT_EQ(off_init(text.c_str(), 0, 0, 0, 0, &m), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Could not open input file '" + missing +
                "' (interoff/off_getBlocksIndex)\n"
                "Error: " +
                text +
                " is probably not an OFF, NOFF or PLY file (interoff/off_getBlocksIndex).\n"
                "       Requires first line to be 'OFF', '3' or 'ply'.\n");
}

TEST_F(Mesh, TruncatedFilesAndBinaryPlyEndTheRun) {
  const std::string empty = dir_.write("empty.off", "");
  const std::string truncated = dir_.write("trunc.off", "OFF\n8 6 12\n0 0 0\n1 0 0\n0 1 0\n");
  const std::string huge = dir_.write("huge.off", "OFF\n99999999999999999999 6\n0 0 0\n");
  const std::string header = dir_.write("head.ply", "ply\nformat ascii 1.0\nelement vertex 3\n");
  const std::string binary =
      dir_.write("bin.ply", "ply\nformat binary_little_endian 1.0\nend_header\n");
  // These inputs end the process, so each load runs in a death-test child and only its exit code
  // and stderr are checked.
  EXPECT_EXIT(load(empty), testing::ExitedWithCode(1),
              "Error: Can not read 1st line in file .*empty.off \\(interoff/off_getBlocksIndex\\)");
  EXPECT_EXIT(load(truncated), testing::ExitedWithCode(1),
              "Error: Can not read vertex 3 in file .*trunc.off");
  EXPECT_EXIT(load(huge), testing::ExitedWithCode(1), "Can not read vertex 1 in file");
  EXPECT_EXIT(load(header), testing::ExitedWithCode(1), "Error: Can not read line in file");
  const std::string message = "Error: Can not read binary PLY file " + binary +
                              ", only 'format ascii' (interoff/off_getBlocksIndex)\n"
                              "format binary_little_endian 1.0\n\n";
  // The run is expected to exit with the low byte of this message's length, or with 1 when that
  // byte is zero.
  const int status = static_cast<int>(message.size()) & 0xff;
  EXPECT_EXIT(load(binary), testing::ExitedWithCode(status ? status : 1),
              "Can not read binary PLY file");
}

TEST_F(Mesh, TablesComeFromTheFileTheSearchOpened) {
  // The name is found in the installation's data directory; a different file of the same
  // name in HOME must not be read in its place.
  const std::string name = "kolvane_search_test_mesh.off";
  std::filesystem::create_directories(dir_.path() / "install" / "data");
  std::filesystem::create_directories(dir_.path() / "home");
  dir_.write("install/data/" + name, cube_off());
  // The copy in home is a triangle with one face, so six faces and eight vertices show the install
  // copy was read.
  dir_.write("home/" + name, "OFF\n3 1 0\n0 0 0\n5 0 0\n0 5 0\n3 0 1 2\n");
  const char* old_home = std::getenv("HOME");
  const char* old_install = std::getenv("VELMORA");
  const std::string saved_home = old_home ? old_home : "";
  const std::string saved_install = old_install ? old_install : "";
  // HOME and VELMORA are pointed at the temporary tree for this load only.
  setenv("HOME", (dir_.path() / "home").c_str(), 1);
  setenv("VELMORA", (dir_.path() / "install").c_str(), 1);
  int64_t faces = 0;
  mesh_ = load(name, &faces);
  // The variables are restored before the checks so that later tests see the original environment.
  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
  old_install ? setenv("VELMORA", saved_install.c_str(), 1) : unsetenv("VELMORA");
  EXPECT_EQ(faces, 6);
  EXPECT_EQ(mesh_.vertex_count, 8);
}

TEST_F(Mesh, TooManyCrossingsAreCapped) {
  // 1100 parallel squares stacked along z.
  const int count = 1100;
  // Four vertices per square, one face each, and an edge count of 0.
  std::string text = "OFF\n" + std::to_string(4 * count) + " " + std::to_string(count) + " 0\n";
  for (int i = 0; i < count; ++i)
    for (const char* corner : {"-1 -1 ", "1 -1 ", "1 1 ", "-1 1 "})
      text += corner + std::to_string(i) + "\n";
  for (int i = 0; i < count; ++i)
    text += "4 " + std::to_string(4 * i) + " " + std::to_string(4 * i + 1) + " " +
            std::to_string(4 * i + 2) + " " + std::to_string(4 * i + 3) + "\n";
  mesh_ = load(dir_.write("stack.off", text));
  ASSERT_EQ(mesh_.face_count, count);
  testing::internal::CaptureStderr();
  // From z = -1 along +z the ray would meet all 1100 squares, at t = 1, 2, ... 1100.
  const Hits h = shoot(mesh_, {0.1, 0.2, -1}, {0, 0, 1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: number of intersection exceeded (1024) (interoff-lib/off_clip_3D_mod)\n");
  // The count stops at 1024 while t0 and t3 remain the first two crossings, at t = 1 and 2.
  EXPECT_EQ(h.n, 1024);
  EXPECT_EQ(h.t0, 1);
  EXPECT_EQ(h.t3, 2);
}

TEST_F(Mesh, SmallMeshIsDrawnWhole) {
  mesh_ = load(dir_.write("cube.off", cube_off()));
  testing::internal::CaptureStdout();
  off_display(mesh_);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24);  // 6 faces of 4 edges
  // The first line draws the first edge of face 0, from vertex 0 (-1, -1, -1) to vertex 2 (-1, 1,
  // -1), as a multiline of 2 points.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "ZQDISPLAY: multiline(2,-1,-1,-1,-1,1,-1)\n");
}
