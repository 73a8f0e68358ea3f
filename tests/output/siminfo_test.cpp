// The simulation description file, its head, the run headers, paths and format names.
#include "output/siminfo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "output/output_fixture.h"

namespace ondrix::test {
namespace {

using Siminfo = OutputTest;

// Builds the expected head of the description file for directory `dir`, with the run header `run`
// placed inside the simulation block. The line "Date:    *" is itself masked to "Date: *" by
// masked_lines, so it matches whatever date the real file holds. The File line joins `dir` and
// "/ondrix", and the instrument block is fixed text for the three-row table.
std::string head(const std::string& dir, const std::string& run) {
  return "Velmora simulation description file for Kolvane.\n"
         "Date:    *\n"
         "Program: " ZQ_BANNER
         "\n"
         "\n"
         "begin instrument: Kolvane\n"
         "  File: " +
         dir +
         "/ondrix\n"
         "  Source: Kolvane.instr\n"
         "  Parameters:  wavelength(double) sample(string) count(int)\n"
         "  Trace_enabled: yes\n"
         "  Default_main: yes\n"
         "  Embedded_runtime: yes\n"
         "end instrument\n"
         "\n"
         "begin simulation: " +
         dir + "\n" + run + "end simulation\n";
}

TEST_F(Siminfo, EveryOpeningAppendsACompleteHead) {
  std::FILE* f = zqsiminfo_init(nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zqrun().zqsiminfo_file, f);
  // Already open: no second head.
  EXPECT_EQ(zqsiminfo_init(nullptr), f);
  zqsiminfo_out("%s %d\n", "line", 1);
  zqsiminfo_close();
  EXPECT_EQ(zqrun().zqsiminfo_file, nullptr);
  // This output comes after close and must not reach the file, because the expected text has no
  // "dropped" line.
  zqsiminfo_out("dropped\n");
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  zqsiminfo_close();
  // The two-space prefix matches the indent of the simulation block. With zqrun_num at 0,
  // run_header leaves out the count parameter.
  const std::string one = head(dir(), run_header("  "));
  expect_same_file(read("ondrix.sim"), one + "line 1\n" + one);
}

// With no directory set, the file goes into the working directory and the head names it ".". The
// working directory is switched to the temp dir so the file lands where read() looks, and it is
// switched back before the contents are compared.
TEST_F(Siminfo, WithoutDirectoryFilesGoToTheWorkingDirectory) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp_.path());
  zqrun().zqdirname = nullptr;
  ASSERT_NE(zqsiminfo_init(nullptr), nullptr);
  zqsiminfo_close();
  std::filesystem::current_path(cwd);
  std::string run = run_header("  ");
  // The value 11 is the length of "Directory: ", so this swaps "Directory: <dir>" for "Directory:
  // .". head(".") then expects "./ondrix" on the File line and "." after "begin simulation:".
  run.replace(run.find("Directory: " + dir()), 11 + dir().size(), "Directory: .");
  expect_same_file(read("ondrix.sim"), head(".", run));
}

// Opening the file rewrites the format name per this table and ignores case. The empty name and
// the listed aliases become "Ondrix", while other names are kept as given. "PGPLOT2" is kept, so a
// longer name that only begins with an alias is not rewritten.
TEST_F(Siminfo, FormatNamesAreNormalisedWhenTheFileOpens) {
  struct Case {
    const char* given;
    const char* kept;
  } cases[] = {{"", "Ondrix"},       {"VELMORA", "Ondrix"}, {"velmora", "Ondrix"},
               {"PGPLOT", "Ondrix"}, {"pgPlot", "Ondrix"},  {"Photella", "Ondrix"},
               {"NeXus", "NeXus"},   {"raw", "raw"},        {"PGPLOT2", "PGPLOT2"}};
  // With output files disabled, init returns null and writes nothing, yet it still rewrites the
  // format. The is_empty check at the end confirms that no file appeared.
  zqrun().zqdisable_output_files = 1;
  for (const Case& c : cases) {
    set_format(c.given);
    EXPECT_EQ(zqsiminfo_init(nullptr), nullptr);
    EXPECT_STREQ(zqrun().zqformat, c.kept) << c.given;
  }
  // A null format also ends up as "Ondrix" after init.
  zqrun().zqformat = nullptr;
  zqsiminfo_init(nullptr);
  EXPECT_STREQ(zqrun().zqformat, "Ondrix");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

// The run header with a format that gets no " with text headers" suffix, trace and gravitation on,
// and a negative seed printed as is. A nonzero zqrun_num makes the int parameter "count" appear.
// fclose flushes into the zeroed buffer, which keeps the result a terminated string.
TEST_F(Siminfo, RunDescriptionOfOtherFormatsAndStates) {
  set_format("NeXus");
  zqrun().zqrun_num = 3;  // events traced: every parameter is shown
  zqrun().zqdotrace = 1;
  zqrun().zqgravitation = 1;
  zqrun().zqseed = -5;
  char buffer[2048] = {};
  std::FILE* f = fmemopen(buffer, sizeof buffer, "w");
  zqruninfo_out("> ", f);
  std::fclose(f);
  EXPECT_STREQ(buffer, ("> Format: NeXus\n"
                        "> URL: " ZQ_PROJECT_URL "\n"
                        "> Creator: " ZQ_BANNER "\n"
                        "> Instrument: Kolvane.instr\n"
                        "> Ncount: 1000\n"
                        "> Trace: yes\n"
                        "> Gravitation: yes\n"
                        "> Seed: -5\n"
                        "> Directory: " +
                        dir() +
                        "\n"
                        "> Param: wavelength=2.5\n"
                        "> Param: sample=a\\\"b\\\\c\n"
                        "> Param: count=7\n")
                           .c_str());
  // zqruninfo_out does not rewrite a null format the way init does: it prints "Velmora". The 16
  // characters compared are "Format: " (8), "Velmora" (7) and the newline.
  zqrun().zqformat = nullptr;
  f = fmemopen(buffer, sizeof buffer, "w");
  zqruninfo_out("", f);
  std::fclose(f);
  EXPECT_EQ(std::string(buffer).substr(0, 16), "Format: Velmora\n");
}

// The instrument block goes to any stream with the given prefix. This case uses standard output,
// whose capture is compared as one string.
TEST_F(Siminfo, InstrumentDescriptionOnStandardOutputAndLongNames) {
  testing::internal::CaptureStdout();
  zqinfo_out("  ", stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  Creator: " ZQ_BANNER
            "\n"
            "  Source: Kolvane.instr\n"
            "  Parameters:  wavelength(double) sample(string) count(int)\n"
            "  Trace_enabled: yes\n"
            "  Default_main: yes\n"
            "  Embedded_runtime: yes\n");
  // The first row's name is saved here and restored at the end, because the parameter table is
  // shared by every test in the program.
  const char* saved = zqrun().zqinputtable[0].name;
  // A name of 1025 characters leaves the list empty, so the line is just "Parameters: ". A
  // 990-character name is listed, but the two later rows no longer fit after it.
  const std::string longer(1025, 'w');  // too long to be listed: the list stops
  const std::string long_ok(990, 'w');  // listed, then the list is full
  for (const auto& [name, list] :
       {std::pair{longer, std::string()}, std::pair{long_ok, " " + long_ok + "(double)"}}) {
    zqrun().zqinputtable[0].name = name.c_str();
    testing::internal::CaptureStdout();
    zqinfo_out("", stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nParameters: " + list + "\n"), std::string::npos) << out;
  }
  zqrun().zqinputtable[0].name = saved;
}

// The output path joins the run directory, the name and the extension. A name containing "/" skips
// the directory. A name containing "." anywhere, even in a directory part as in "d.e/y", gets no
// extension. An empty or null extension adds neither a dot nor text.
TEST(FullFile, DirectoryAndExtensionRules) {
  char dir[] = "out";
  zqrun().zqdirname = dir;
  struct Case {
    const char* name;
    const char* extension;
    const char* path;
  } cases[] = {
      {"a", "dat", "out/a.dat"}, {"a.b", "dat", "out/a.b"}, {"x/y", "dat", "x/y.dat"},
      {"d.e/y", "dat", "d.e/y"}, {"a", "", "out/a"},        {"a", nullptr, "out/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(zqfull_file(c.name, c.extension), c.path) << c.name;
  // A 5000-character name is kept whole in the path.
  const std::string name(5000, 'n');
  EXPECT_EQ(zqfull_file(name.c_str(), "sim"), "out/" + name + ".sim");
  // A null directory and an empty directory both leave the bare "a.dat".
  zqrun().zqdirname = nullptr;
  EXPECT_EQ(zqfull_file("a", "dat"), "a.dat");
  char empty[] = "";
  zqrun().zqdirname = empty;
  EXPECT_EQ(zqfull_file("a", "dat"), "a.dat");
  // The global run state is reset here because zqdirname last pointed at a local array of this
  // test. Later tests would otherwise see a dangling pointer.
  zqrun().zqdirname = nullptr;
}

// zqnew_file opens for appending and reports through the flag whether the file was already there:
// 0 on the first call, 1 on the second. Both writes therefore remain.
TEST_F(Siminfo, NewFileAppendsAndTellsWhetherItExisted) {
  int existed = -1;
  std::FILE* f = zqnew_file("data", "txt", &existed);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(existed, 0);
  std::fputs("first\n", f);
  std::fclose(f);
  f = zqnew_file("data", "txt", &existed);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(existed, 1);
  std::fputs("second\n", f);
  std::fclose(f);
  EXPECT_EQ(read("data.txt"), "first\nsecond\n");
  // An empty or null name yields no file.
  EXPECT_EQ(zqnew_file("", "txt", &existed), nullptr);
  EXPECT_EQ(zqnew_file(nullptr, "txt", &existed), nullptr);

  testing::internal::CaptureStderr();
  // "data.txt" is a regular file, so nothing can be created below it. The name holds a "/" and a
  // ".", so the path is exactly "data.txt/x", which the warning quotes.
  EXPECT_EQ(zqnew_file("data.txt/x", "dat", &existed), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: could not open output file 'data.txt/x' for create (zqnew_file)\n");
  // With output disabled, the call returns null and creates no file.
  zqrun().zqdisable_output_files = 1;
  EXPECT_EQ(zqnew_file("other", "txt", &existed), nullptr);
  EXPECT_FALSE(exists("other.txt"));
}

// The directory "missing" does not exist and is not created, so the open fails. Two warnings are
// printed, one from the file opener and one naming the description file. Later output and close do
// nothing, and the write-failed flag is raised. The fixture clears that flag before each test.
TEST_F(Siminfo, DescriptionFileThatCannotBeOpened) {
  std::string missing = dir() + "/missing";
  zqrun().zqdirname = missing.data();
  testing::internal::CaptureStderr();
  EXPECT_EQ(zqsiminfo_init(nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: could not open output file '" + missing +
                "/ondrix.sim' for create (zqnew_file)\n"
                "Warning: could not open simulation description file 'ondrix'\n");
  zqsiminfo_out("dropped\n");
  zqsiminfo_close();
  EXPECT_TRUE(ondrix::output::write_failed());
}

// Case-insensitive substring search. A null text never matches. "ttranspose" checks that a failed
// partial match starting at the first 't' does not hide the match that starts one character later.
TEST(ContainsNocase, Cases) {
  EXPECT_TRUE(ondrix::output::contains_nocase("my_ONDRIX_list", "Ondrix"));
  EXPECT_TRUE(ondrix::output::contains_nocase("NeXus", "nexus"));
  EXPECT_FALSE(ondrix::output::contains_nocase("Ondri", "Ondrix"));
  EXPECT_FALSE(ondrix::output::contains_nocase(nullptr, "raw"));
  EXPECT_TRUE(ondrix::output::contains_nocase("ttranspose", "transpose"));
}

}  // namespace
}  // namespace ondrix::test
