// The run's results as bytes: a packed set unpacked into a fresh set-up writes the same
// data files, two shares add up cell for cell, and bytes of another layout are refused.
#include "instrument/results_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "monitors/monitor_nd.h"
#include "runtime/run.h"
#include "support/run_files.h"
#include "support/tmpdir.h"

namespace {

using namespace ondrix::instrument;
using ondrix::test::masked_run_files;
using ondrix::test::TempDir;

struct MonitorCase {
  InstanceId id;
  const char* name;
  const char* options;
};
// A map, and a map with a list of all its events.
const MonitorCase MONITORS[] = {
    {ID_SampleIn, "SampleIn", "x bins=7 y bins=5"},
    {ID_M_total, "M_total", "x bins=4 y bins=3 list all"},
};

// Results set up like the instrument's: two monitors, a sample, the counters. Released
// like the end of a run.
struct Share {
  Results res;
  explicit Share(const char* first_options = MONITORS[0].options) {
    for (const MonitorCase& c : MONITORS) {
      auto m = std::make_unique<MonitorInstance>();
      std::strcpy(m->vars.Component_Name, c.name);
      std::strcpy(m->vars.Options, c.id == ID_SampleIn ? first_options : c.options);
      Monitor_nD_Init(&m->defs, &m->vars, 0.1, 0.1, 0, 0, 0, 0, 0, 0, 0);
      std::strcpy(m->vars.File_Name, c.name);  // no time stamp
      res.monitor[c.id] = std::move(m);
    }
    res.sqw[ID_Sample_in] = std::make_unique<IsotropicSqw>();
  }
  ~Share() {
    for (const MonitorCase& c : MONITORS) {
      MonitorInstance& m = *res.monitor[c.id];
      Monitor_nD_Finally(&m.defs, &m.vars);
    }
  }
  MonitorVars& vars(InstanceId id) { return res.monitor[id]->vars; }

  // `rays` rays of a fixed stream into every part.
  void trace(unsigned seed, int rays) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> pos(-0.06, 0.06), weight(0.1, 2);
    for (int i = 0; i < rays; ++i) {
      const double p = weight(gen);
      for (const MonitorCase& c : MONITORS) {
        MonitorInstance& m = *res.monitor[c.id];
        m.vars.Ray = MonitorRay{pos(gen), pos(gen), 0, 0, 0, 2000, 0, 0, 0, 1e-3, p};
        Monitor_nD_Trace(&m.defs, &m.vars);
      }
      res.zqNCounter[ID_csource] += 1;
      res.zqPCounter[ID_csource] += p;
      res.zqP2Counter[ID_csource] += p * p;
      isotropic_sqw_add_sums(*res.sqw[ID_Sample_in], SqwSums{1, 0, 2, p, p / 3, 0, p, 0, p / 7});
    }
    res.a1.IntermediateCnts = 100 * seed;
  }
  std::vector<unsigned char> packed() const {
    std::vector<unsigned char> bytes;
    pack_results(res, bytes);
    return bytes;
  }
  // The data files after a save into `tmp`/`as`, masked. The save goes to the same path
  // every time (the headers name it).
  std::map<std::string, std::string> saved(const std::filesystem::path& tmp, const char* as) {
    const std::filesystem::path dir = tmp / "out";
    if (std::filesystem::exists(tmp / as)) std::filesystem::rename(tmp / as, dir);
    std::filesystem::create_directories(dir);
    std::string text = dir.string();
    zqrun().zqdirname = text.data();
    testing::internal::CaptureStdout();
    for (const MonitorCase& c : MONITORS) {
      MonitorInstance& m = *res.monitor[c.id];
      Monitor_nD_Save(&m.defs, &m.vars);
    }
    testing::internal::GetCapturedStdout();
    zqrun().zqdirname = nullptr;
    std::filesystem::rename(dir, tmp / as);
    return masked_run_files(tmp / as);
  }
};

bool unpack(Share& into, const std::vector<unsigned char>& bytes, Merge how) {
  return unpack_results(into.res, bytes.data(), bytes.size(), how);
}

TEST(ResultsIo, UnpackedIntoAFreshSetUpWritesTheSameFiles) {
  TempDir tmp;
  Share run;
  run.trace(1, 300);
  const std::vector<unsigned char> bytes = run.packed();
  Share fresh;
  ASSERT_TRUE(unpack(fresh, bytes, Merge::replace));
  EXPECT_TRUE(fresh.packed() == bytes);
  const auto a = run.saved(tmp.path(), "run");
  const auto b = fresh.saved(tmp.path(), "fresh");
  ASSERT_EQ(a.size(), 3u);  // map, map, list
  EXPECT_TRUE(a == b);

  // The rows written by that save are not written again after a further round trip.
  run.trace(2, 50);
  Share again;
  ASSERT_TRUE(unpack(again, run.packed(), Merge::replace));
  EXPECT_TRUE(run.saved(tmp.path(), "run") == again.saved(tmp.path(), "fresh"));
}

TEST(ResultsIo, AddedSharesAreTheirSums) {
  Share one, two, both;
  one.trace(1, 300);
  two.trace(2, 200);
  ASSERT_TRUE(unpack(both, one.packed(), Merge::add));
  ASSERT_TRUE(unpack(both, two.packed(), Merge::add));

  for (const MonitorCase& c : MONITORS) {
    const MonitorVars &a = one.vars(c.id), &b = two.vars(c.id), &s = both.vars(c.id);
    const int64_t cells = ondrix::monitors::histogram_cells(s);
    ASSERT_GT(cells, 0);
    for (int k = 0; k < 3; ++k)
      for (int64_t i = 0; i < cells; ++i)
        ASSERT_EQ(s.Mon2D_block[k][i], a.Mon2D_block[k][i] + b.Mon2D_block[k][i]) << c.name;
    EXPECT_EQ(s.Sum_N, 500);
    EXPECT_EQ(s.Sum_p, a.Sum_p + b.Sum_p);
    EXPECT_EQ(s.Event_Counter, a.Event_Counter + b.Event_Counter);
    EXPECT_EQ(s.Hit_x_Min, std::min(a.Hit_x_Min, b.Hit_x_Min));
  }
  // The list: the first share's rows, then the second's.
  const MonitorVars &a = one.vars(ID_M_total), &b = two.vars(ID_M_total),
                    &s = both.vars(ID_M_total);
  ASSERT_GT(a.List_Stored, 0);
  ASSERT_EQ(s.List_Stored, a.List_Stored + b.List_Stored);
  const int64_t width = s.Var_Count + 1;
  const std::vector<double> rows_a(a.Mon2D_Buffer, a.Mon2D_Buffer + a.List_Stored * width);
  const std::vector<double> rows_b(b.Mon2D_Buffer, b.Mon2D_Buffer + b.List_Stored * width);
  EXPECT_TRUE(std::vector<double>(s.Mon2D_Buffer, s.Mon2D_Buffer + a.List_Stored * width) ==
              rows_a);
  EXPECT_TRUE(std::vector<double>(s.Mon2D_Buffer + a.List_Stored * width,
                                  s.Mon2D_Buffer + s.List_Stored * width) == rows_b);

  EXPECT_EQ(both.res.zqNCounter[ID_csource], 500);
  EXPECT_EQ(both.res.zqPCounter[ID_csource],
            one.res.zqPCounter[ID_csource] + two.res.zqPCounter[ID_csource]);
  const SqwVars& V = both.res.sqw[ID_Sample_in]->VarSqw;
  EXPECT_EQ(V.tries_exhausted, 500);
  EXPECT_EQ(V.scatter_count, 1000);
  EXPECT_EQ(V.single_coh, one.res.sqw[ID_Sample_in]->VarSqw.single_coh +
                              two.res.sqw[ID_Sample_in]->VarSqw.single_coh);
  // Added shares keep the meter of the process they are added to.
  EXPECT_EQ(both.res.a1.IntermediateCnts, 0);
}

TEST(ResultsIo, BytesOfAnotherLayoutAreRefusedAndChangeNothing) {
  Share source;
  source.trace(3, 100);
  const std::vector<unsigned char> good = source.packed();
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* first_options;
  };
  std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
  std::vector<unsigned char> longer = good;
  longer.push_back(0);
  std::vector<unsigned char> other_layout = good;
  other_layout[4] ^= 1;  // layout version
  const Case cases[] = {
      {"other bins", good, "x bins=7 y bins=6"},
      {"other variables", good, "x bins=7 y bins=5 t bins=2"},
      {"truncated", truncated, MONITORS[0].options},
      {"a byte too many", longer, MONITORS[0].options},
      {"other layout version", other_layout, MONITORS[0].options},
  };
  for (const Case& c : cases) {
    Share target(c.first_options);
    target.trace(4, 20);
    const std::vector<unsigned char> before = target.packed();
    for (Merge how : {Merge::replace, Merge::add}) {
      EXPECT_FALSE(unpack(target, c.bytes, how)) << c.what;
      EXPECT_TRUE(target.packed() == before) << c.what;
    }
  }
  // Without the sample the instance holds another part.
  Share no_sample;
  no_sample.res.sqw[ID_Sample_in].reset();
  EXPECT_FALSE(unpack(no_sample, good, Merge::replace));
}

}  // namespace
