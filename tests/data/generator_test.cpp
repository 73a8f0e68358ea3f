// The committed data files are exactly what the generator writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "data/data_files.h"
#include "support/tmpdir.h"

namespace ondrix::test {
namespace {

// Reads the whole file as raw bytes, so the comparison below sees line endings exactly as written;
// a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DataGenerator, CommittedFilesEqualTheGeneratorOutput) {
  TempDir dir;
  const std::string cmd =
      std::string("\"") + KOLVANE_DATAGEN + "\" \"" + dir.path().string() + "\" > /dev/null";
  // The generator writes every file into the fresh temporary directory; its output is discarded
  // and any nonzero status stops the test.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const char* name : {"Al.laz", "V.laz", "Nb.laz", "Rb_liq_coh.sqw", "Rb_liq_inc.sqw"}) {
    const std::string made = slurp((dir.path() / name).string());
    const std::string committed = slurp(data_dir() + "/" + name);
    // Without this check, a file that neither side has would compare as two equal empty strings
    // and pass.
    ASSERT_FALSE(made.empty()) << name;
    EXPECT_TRUE(made == committed) << name << " differs from the generator's output; "
                                   << "regenerate with kolvane-datagen data";
  }
}

}  // namespace
}  // namespace ondrix::test
