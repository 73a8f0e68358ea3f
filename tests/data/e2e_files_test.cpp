// The program reads every shipped data file, found without any environment variable, with
// no error and no warning about the files' content, and its automatic normalisation
// leaves the liquid's S(q,w) as it is (the files obey the zeroth-moment sum rules).
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tmpdir.h"

namespace ondrix::test {
namespace {

// Lines that report on the run rather than on a file: scattering triangles that could not
// be closed for a few rays.
bool about_the_run(const std::string& line) {
  return line.find("could not be satisfied after") != std::string::npos;
}

std::vector<std::string> complaints(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool flagged =
        lower.find("warn") != std::string::npos || lower.find("error") != std::string::npos;
    if (flagged && !about_the_run(line)) out.push_back(line);
  }
  return out;
}

RunResult run(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = {"-n", "100", "-d", "out", "--seed=1"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = dir.path();
  o.unset_env = {"VELMORA", "KOLVANE_DATA"};
  return run_program(o, std::chrono::seconds(120));
}

TEST(ShippedFiles, DefaultSampleReadsCleanlyAndKeepsItsNormalisation) {
  TempDir dir;
  const RunResult r = run(dir, {"beam_wavelength_Angs=2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(complaints(r.out + r.err), std::vector<std::string>{}) << r.out << r.err;
  for (const char* text :
       {"Opening input file", "Generated Rb_liq_inc.sqw incoherent Sqw",
        "Generated Rb_liq_coh.sqw coherent Sqw", "Rb_liq_inc.sqw (inc) assumed to be non-classical",
        "Rb_liq_coh.sqw (coh) assumed to be non-classical", "size=[161x513]"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  // The automatic factor that would make the data obey the sum rules is 1 up to the
  // truncation of the grid at 10 1/Angs.
  const std::regex factor(R"(normalization factor S\(q,w\)\*([0-9.eE+-]+) \(auto\))");
  int factors = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), factor), end; it != end; ++it) {
    EXPECT_NEAR(std::stod((*it)[1]), 1.0, 0.02) << it->str();
    ++factors;
  }
  EXPECT_EQ(factors, 2) << r.out;
}

TEST(ShippedFiles, PowderFilesReadCleanly) {
  // Vanadium as the sample (its reading is reported), niobium as the container and the
  // default aluminium as the environment (their content errors would still be printed).
  TempDir dir;
  const RunResult r =
      run(dir, {"sample_coh=V.laz", "sample_inc=NULL", "container=Nb.laz", "environment=Al.laz"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(complaints(r.out + r.err), std::vector<std::string>{}) << r.out << r.err;
  for (const char* text : {"Converting 21 powder lines from V.laz", "Generated V.laz coherent Sqw",
                           "Using Isotropic elastic incoherent scattering (sigma=10.16 [barns])"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
}  // namespace ondrix::test
