// support/run_files.h: what a run left in its output directory, with the parts that
// change from run to run (dates, elapsed times, directories, time stamps) masked.
#ifndef KOLVANE_TESTS_SUPPORT_RUN_FILES_H
#define KOLVANE_TESTS_SUPPORT_RUN_FILES_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ondrix::test {

std::string read_file(const std::filesystem::path& path);

// Dates, epochs, elapsed times, the ETA line of slow runs, absolute directories in quotes
// and the time stamps of file names replaced by fixed words.
std::string mask_run_text(std::string text);

// True for the files a parallel run keeps for itself: the checkpoint (binary, and it
// names the thread count) and the lock file (empty).
bool bookkeeping(const std::filesystem::path& name);

// Masked file name (time stamp dropped) -> masked text, for every file in `dir` but the
// bookkeeping ones.
std::map<std::string, std::string> masked_run_files(const std::filesystem::path& dir);

// Every file of `dir`, byte for byte, by name.
std::map<std::string, std::string> raw_files(const std::filesystem::path& dir);

// The run's files without the bookkeeping ones, each reduced to its last data set (a data file
// from its last header on, the description file from its last head on), masked, by
// masked name; an HDF5 file (ondrix.h5, NXSPE) is only named.
std::map<std::string, std::string> last_data_sets(const std::filesystem::path& dir);

// Expects the last data sets of `dir` to be `want`, the twelve files of a run of the
// default instrument, text for text.
void expect_data_sets(const std::map<std::string, std::string>& want,
                      const std::filesystem::path& dir);

// The ray count of the status block (a signal's report on stdout) that ends at byte `end`
// of `out`; -1 when there is none.
double committed_rays(const std::string& out, std::size_t end);

// The rows of one array ("Data", "Errors" or "Events") of a 2D data file, last data set;
// none when the text has no such array.
std::vector<std::vector<double>> array_of(const std::string& text, const std::string& name);

}  // namespace ondrix::test

#endif
