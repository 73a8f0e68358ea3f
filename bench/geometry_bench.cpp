// Cost of the shape intersections and of a 1000-face mesh intersection, in nanoseconds per
// ray.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "geometry/interoff.h"
#include "geometry/shapes.h"

namespace {

struct Ray {
  double x, y, z, vx, vy, vz;
};

// Rays from about 1 m away aimed at the 2 cm region around the origin.
const std::vector<Ray>& rays() {
  // Built once on first use with a fixed seed, so every benchmark sees the same 1024 rays.
  static const std::vector<Ray> r = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Ray> v(1024);
    for (Ray& ray : v) {
      ray = Ray{u(rng) * 0.3, u(rng) * 0.3, -1, 0, 0, 0};
      // The velocities are chosen so that after 1 ms (vz = 1000, z from -1 to 0) the ray lands
      // within 0.02 of the origin; for example, x = 0.3 aimed at 0.01 gives vx = -290, and 0.3 -
      // 0.29 = 0.01.
      ray.vx = (0.02 * u(rng) - ray.x) * 1000;
      ray.vy = (0.02 * u(rng) - ray.y) * 1000;
      ray.vz = 1000;
    }
    return v;
  }();
  return r;
}

template <typename F>
void over_rays(benchmark::State& state, F f) {
  const std::vector<Ray>& r = rays();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(r[i]));
    // The mask wraps the index over the 1024 rays, which works only because the count is a power
    // of two.
    i = (i + 1) & 1023;
  }
}

void BM_box_intersect(benchmark::State& state) {
  over_rays(state, [](const Ray& r) {
    double a, b;
    // Adding the written time a makes the returned value depend on it, so the store is not
    // optimized away.
    return box_intersect(&a, &b, r.x, r.y, r.z, r.vx, r.vy, r.vz, 0.02, 0.03, 0.01) + a;
  });
}
BENCHMARK(BM_box_intersect);

void BM_cylinder_intersect(benchmark::State& state) {
  over_rays(state, [](const Ray& r) {
    double a = 0, b;
    return cylinder_intersect(&a, &b, r.x, r.y, r.z, r.vx, r.vy, r.vz, 0.01, 0.03) + a;
  });
}
BENCHMARK(BM_cylinder_intersect);

void BM_sphere_intersect(benchmark::State& state) {
  over_rays(state, [](const Ray& r) {
    double a = 0, b;
    return sphere_intersect(&a, &b, r.x, r.y, r.z, r.vx, r.vy, r.vz, 0.01) + a;
  });
}
BENCHMARK(BM_sphere_intersect);

void BM_plane_intersect(benchmark::State& state) {
  over_rays(state, [](const Ray& r) {
    double t = 0;
    return plane_intersect(&t, r.x, r.y, r.z, r.vx, r.vy, r.vz, 0, 0.3, 1, 0, 0, 0) + t;
  });
}
BENCHMARK(BM_plane_intersect);

// A triangulated sphere of 2 * 25 * 20 = 1000 faces, radius 1 cm.
MeshData sphere_mesh() {
  // Rings sit at polar angles pi (0.5 + i) / 22, so no vertex lies on a pole. Faces join ring i to
  // ring i + 1 for i from 0 to 19, giving 20 bands of 25 quads, each split into two triangles.
  const int slices = 25, stacks = 21;
  std::string text;
  std::vector<std::string> faces;
  int nv = 0;
  const auto vertex = [&](double th, double ph) {
    char line[128];
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", 0.01 * std::sin(th) * std::cos(ph),
                  0.01 * std::cos(th), 0.01 * std::sin(th) * std::sin(ph));
    text += line;
    return nv++;
  };
  std::vector<std::vector<int>> idx(stacks + 1, std::vector<int>(slices));
  for (int i = 0; i <= stacks; ++i)
    for (int j = 0; j < slices; ++j)
      idx[i][j] = vertex(M_PI * (0.5 + i) / (stacks + 1), 2 * M_PI * j / slices);
  for (int i = 0; i < stacks - 1; ++i)
    for (int j = 0; j < slices; ++j) {
      const int a = idx[i][j], b = idx[i][(j + 1) % slices], c = idx[i + 1][j],
                d = idx[i + 1][(j + 1) % slices];
      faces.push_back("3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) +
                      "\n");
      faces.push_back("3 " + std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(c) +
                      "\n");
    }
  // The mesh loader takes a path, so the text goes through a unique temporary file that is removed
  // once it is loaded.
  char path[] = "/tmp/kolvane_bench_meshXXXXXX";
  const int fd = mkstemp(path);
  std::FILE* f = fdopen(fd, "w");
  // The OFF header gives the vertex count, the face count and 0 edges, and all vertex lines come
  // before the face lines.
  std::fprintf(f, "OFF\n%d %zu 0\n%s", nv, faces.size(), text.c_str());
  for (const std::string& s : faces) std::fputs(s.c_str(), f);
  std::fclose(f);
  MeshData m{};
  off_init(path, 0, 0, 0, 1, &m);  // prints its progress lines once
  unlink(path);
  return m;
}

void BM_off_intersect_1000_faces(benchmark::State& state) {
  // Static, so the file is written and loaded only once across repetitions.
  static MeshData mesh = sphere_mesh();
  state.counters["faces"] = static_cast<double>(mesh.face_count);
  over_rays(state, [](const Ray& r) {
    double t0 = 0, t3 = 0;
    return off_intersect(&t0, &t3, nullptr, nullptr, r.x, r.y, r.z, r.vx, r.vy, r.vz, mesh) + t0;
  });
}
BENCHMARK(BM_off_intersect_1000_faces);

}  // namespace
