// fuzz/mesh_fuzz.cpp: any bytes as a mesh file: the block scan, the checked load, and a few
// rays through whatever was accepted. Nothing may crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "geometry/interoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in) return 0;
  const ondrix::geometry::BlocksScan scan = ondrix::geometry::scan_blocks(in);
  if (scan.error == ondrix::geometry::BlocksError::none && scan.blocks.header_length > 0) {
    MeshData mesh{};
    if (ondrix::geometry::load_mesh(in, "fuzz", scan.blocks, 0.1, 0, 0, 0, mesh, nullptr) > 0) {
      const double rays[][6] = {{0, 0, -1, 0, 0, 1},
                                {0.01, 0.02, -1, 0, 0, 1},
                                {-1, 0.003, 0.001, 1, 0, 0},
                                {0.3, -0.4, 0.5, -0.3, 0.4, -0.5},
                                {0, -1, 0, 0, 1, 0}};
      for (const auto& r : rays) {
        double t0 = 0, t3 = 0;
        Coords n0{}, n3{};
        off_intersect(&t0, &t3, &n0, &n3, r[0], r[1], r[2], r[3], r[4], r[5], mesh);
      }
      off_free(&mesh);
    }
  }
  std::fclose(in);
  return 0;
}
