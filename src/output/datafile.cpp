// output/datafile.cpp: the data files and the data blocks of the description file.
#include "output/datafile.h"

#include <cstdlib>
#include <string>

#include "output/nexus.h"
#include "output/nxspe.h"
#include "output/siminfo.h"
#include "runtime/banner.h"
#include "runtime/run.h"

using ondrix::output::contains_nocase;

namespace ondrix::output {
namespace {

// Where the run's saves also hand their records (a library run's results).
struct Sink {
  // A null sink means the saves hand their records to no one; to_sink checks this before each
  // call.
  RecordSink sink = nullptr;
  void* context = nullptr;
};

// Each 0D, 1D and 2D save calls this after its file or NeXus entry is written, so a registered
// sink sees every record with the context given to set_record_sink.
void to_sink(const DetectorData& d) {
  const Sink& s = runtime::run_part<Sink>();
  if (s.sink != nullptr) s.sink(s.context, d);
}

// True only for a save made partway through the run: with zqrun_num 500 and zqncount 1000 it
// holds, while zqrun_num 0 or 1000 gives false.
bool interim_save() {
  return zqrun().zqrun_num != 0 && zqrun().zqrun_num < zqrun().zqncount;
}

// A null pointer and an empty string both give the fallback, so a title of "" still gets the
// banner default.
const char* text_or(const char* text, const char* fallback) {
  return text && *text ? text : fallback;
}

// The "begin data" block of one data set in the description file.
void siminfo_block(const DetectorData& d) {
  // zqdatainfo_out writes nothing when zqsiminfo_file is null, so the begin and end lines can then
  // enclose an empty block.
  zqsiminfo_out("\nbegin data\n");
  zqdatainfo_out("  ", zqrun().zqsiminfo_file, d);
  zqsiminfo_out("end data\n");
}

// Run and data description of a data file.
void file_header(std::FILE* f, const DetectorData& d) {
  // The run header depends on the output flag here, and zqdatainfo_out checks the same flag again
  // on its own.
  if (!zqrun().zqdisable_output_files) zqruninfo_out("# ", f);
  zqdatainfo_out("# ", f, d);
}

}  // namespace

// Replaces the run's whole Sink, so passing a null sink stops all later hand-offs.
void set_record_sink(RecordSink sink, void* context) {
  runtime::run_part<Sink>() = Sink{sink, context};
}

}  // namespace ondrix::output

void zqdatainfo_out(const char* pre, std::FILE* f, const DetectorData& d) {
  // Nothing is written for a null file, for a record whose dim_m is 0, or when output files are
  // disabled.
  if (!f || d.dim_m == 0 || zqrun().zqdisable_output_files) return;
  std::fprintf(f, "%sDate: %s (%li)\n", pre, d.date.c_str(), static_cast<long>(d.date_seconds));
  std::fprintf(f, "%stype: %s\n", pre, d.type.c_str());
  std::fprintf(f, "%sSource: %s\n", pre, d.source.c_str());
  std::fprintf(f, "%scomponent: %s\n", pre, d.component.c_str());
  std::fprintf(f, "%sposition: %s\n", pre, d.position.c_str());
  std::fprintf(f, "%stitle: %s\n", pre, d.title.c_str());
  // An interim save labels the count line as a ratio, because the run has not yet reached its full
  // count.
  std::fprintf(f, ondrix::output::interim_save() ? "%sratio: %s\n" : "%sNcount: %s\n", pre,
               d.ncount.c_str());
  if (!d.filename.empty()) std::fprintf(f, "%sfilename: %s\n", pre, d.filename.c_str());
  std::fprintf(f, "%sstatistics: %s\n", pre, d.statistics.c_str());
  std::fprintf(f, "%ssignal: %s\n", pre, d.signal.c_str());
  std::fprintf(f, "%svalues: %s\n", pre, d.values.c_str());
  // Rank 1 adds the x and y names and labels, and rank 2 and above add z as well, while rank 0
  // gets none of them.
  if (d.rank >= 1) {
    std::fprintf(f, "%sxvar: %s\n", pre, d.xvar.c_str());
    std::fprintf(f, "%syvar: %s\n", pre, d.yvar.c_str());
    std::fprintf(f, "%sxlabel: %s\n", pre, d.xlabel.c_str());
    std::fprintf(f, "%sylabel: %s\n", pre, d.ylabel.c_str());
  }
  if (d.rank >= 2) {
    std::fprintf(f, "%szvar: %s\n", pre, d.zvar.c_str());
    std::fprintf(f, "%szlabel: %s\n", pre, d.zlabel.c_str());
  }
  // Only rank 1 uses the single-axis key; every other rank, including 0, writes xylimits.
  std::fprintf(f, d.rank == 1 ? "%sxlimits: %s\n" : "%sxylimits: %s\n", pre, d.limits.c_str());
  // For an event list the column names come from ylabel rather than from the variables field.
  std::fprintf(f, "%svariables: %s\n", pre,
               contains_nocase(d.format.c_str(), "list") ? d.ylabel.c_str() : d.variables.c_str());
  std::fflush(f);
}

void zqdetector_out_array_ascii(int64_t m, int64_t n, const double* p, std::FILE* f,
                                bool transposed) {
  if (!f || n <= 0 || !p) return;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < m; ++j) {
      std::fprintf(f, "%g ", transposed ? p[m * i + j] : p[i + n * j]);
    }
    std::fputc('\n', f);
  }
}

void zqdetector_out_0D_ascii(const DetectorData& d) {
  // The description block is written before the file opens, so it is written even when open_output
  // fails.
  ondrix::output::siminfo_block(d);
  int exists = 0;
  std::string path;
  // A 0D file is named after the component, not the filename, and holds one line: intensity,
  // error, events.
  std::FILE* f = ondrix::output::open_output(d.component.c_str(), "dat", &exists, &path);
  if (!f) return;
  ondrix::output::file_header(f, d);
  std::fprintf(f, "%g %g %g\n", d.total_intensity, d.total_error, d.total_events);
  ondrix::output::close_output(f, path, "zqdetector_out_0D_ascii");
}

void zqdetector_out_1D_ascii(const DetectorData& d) {
  ondrix::output::siminfo_block(d);
  int exists = 0;
  std::string path;
  std::FILE* f = ondrix::output::open_output(d.filename.c_str(), "dat", &exists, &path);
  if (!f) return;
  ondrix::output::file_header(f, d);
  zqdetector_out_array_ascii(d.dim_m, d.dim_n, d.intensity_array, f, d.transposed != 0);
  ondrix::output::close_output(f, path, "zqdetector_out_1D_ascii");
}

// A map gets a complete data set at every save, so that the file is a sequence of
// readable sets with the latest last. An event list gets its header once and then only
// rows.
void zqdetector_out_2D_ascii(const DetectorData& d) {
  int exists = 0;
  std::string path;
  std::FILE* f = ondrix::output::open_output(d.filename.c_str(), "dat", &exists, &path);
  if (!f) return;
  // The "list" test ignores case and decides whether a file that already exists gets a new header.
  const bool list = contains_nocase(d.format.c_str(), "list");
  ondrix::output::siminfo_block(d);
  // A map is rewritten as a complete set with its own header each time, while a list gets its
  // header only when the file is new.
  if (!exists || !list) {
    ondrix::output::file_header(f, d);
    std::fprintf(f, "# Data [%s/%s] %s:\n", d.component.c_str(), d.filename.c_str(),
                 d.zvar.c_str());
  }
  // dim_n times dim_p lines of dim_m values each; the same shape serves the error and event
  // arrays.
  const int64_t lines = d.dim_n * d.dim_p;
  const bool transposed = d.transposed != 0;
  zqdetector_out_array_ascii(d.dim_m, lines, d.intensity_array, f, transposed);
  if (d.error_array) {
    std::fprintf(f, "# Errors [%s/%s] %s_err:\n", d.component.c_str(), d.filename.c_str(),
                 d.zvar.c_str());
    zqdetector_out_array_ascii(d.dim_m, lines, d.error_array, f, transposed);
  }
  if (d.events_array) {
    std::fprintf(f, "# Events [%s/%s] N:\n", d.component.c_str(), d.filename.c_str());
    zqdetector_out_array_ascii(d.dim_m, lines, d.events_array, f, transposed);
  }
  ondrix::output::close_output(f, path, "zqdetector_out_2D_ascii");
  // The list's path is announced once, when the file is created, and an empty filename falls back
  // to the component name.
  if (!exists && list) {
    std::printf("Events:   \"%s\"\n",
                d.filename.empty() ? d.component.c_str() : d.filename.c_str());
  }
}

DetectorData zqdetector_out_0D(const char* title, double p0, double p1, double p2,
                               const char* component, Coords position) {
  // The record keeps the three values, not the addresses of the arguments.
  std::shared_ptr<double[]> values = std::make_shared<double[]>(3);
  values[0] = p0;
  values[1] = p1;
  values[2] = p2;
  // The three addresses passed here stay valid after return because owned_values keeps the shared
  // array alive as long as the record.
  DetectorData d = zqdetector_import(
      zqrun().zqformat, component, ondrix::output::text_or(title, ZQ_BANNER " data"), 1, 1, 1, "I",
      "", "", "I", "", "", 0, 0, 0, 0, 0, 0, "", &values[0], &values[1], &values[2], position);
  d.owned_values = std::move(values);
  // NeXus takes the record when nexus_add succeeds; otherwise the ASCII file is written. The sink
  // receives it in both cases.
  if (!ondrix::output::nexus_add(d)) zqdetector_out_0D_ascii(d);
  ondrix::output::to_sink(d);
  return d;
}

DetectorData zqdetector_out_1D(const char* title, const char* xlabel, const char* ylabel,
                               const char* xvar, double x1, double x2, int64_t n, const double* p0,
                               const double* p1, const double* p2, const char* filename,
                               const char* component, Coords position) {
  // A single-bin record is described as " Signal" rather than "Signal per bin".
  DetectorData d = zqdetector_import(
      zqrun().zqformat, component, ondrix::output::text_or(title, ZQ_BANNER " 1D data"), n, 1, 1,
      xlabel, ylabel, n >= 2 ? "Signal per bin" : " Signal", xvar, "(I,I_err)", "I", x1, x2, 0, 0,
      0, 0, filename, p0, p1, p2, position);
  // Without an intensity array or with dim_m 0, neither NeXus nor ASCII is tried, but the sink
  // still gets the record.
  if (d.intensity_array && d.dim_m != 0 && !ondrix::output::nexus_add(d))
    zqdetector_out_1D_ascii(d);
  ondrix::output::to_sink(d);
  // The four-column array served only this file: release it now.
  if (d.owned_columns) {
    // The columns go only after the sink has had them, and intensity_array is cleared with them so
    // the returned record does not point into that array.
    d.owned_columns.reset();
    d.intensity_array = nullptr;
  }
  return d;
}

DetectorData zqdetector_out_2D(const char* title, const char* xlabel, const char* ylabel, double x1,
                               double x2, double y1, double y2, int64_t m, int64_t n,
                               const double* p0, const double* p1, const double* p2,
                               const char* filename, const char* component, Coords position) {
  // Each axis name is the label's first two characters, so "Energy [meV]" gives "En", with "x" and
  // "y" for a missing label.
  const std::string xvar = xlabel && *xlabel ? std::string(xlabel).substr(0, 2) : "x";
  const std::string yvar = ylabel && *ylabel ? std::string(ylabel).substr(0, 2) : "y";
  DetectorData d = zqdetector_import(zqrun().zqformat, component,
                                     ondrix::output::text_or(title, ZQ_BANNER " 2D data"), m, n, 1,
                                     xlabel, ylabel, "Signal per bin", xvar.c_str(), yvar.c_str(),
                                     "I", x1, x2, y1, y2, 0, 0, filename, p0, p1, p2, position);
  // The NXSPE hand-off happens for every 2D record with data, whether or not NeXus then takes it.
  if (d.intensity_array && d.dim_m != 0) ondrix::output::nxspe_add(d);
  if (d.intensity_array && d.dim_m != 0 && !ondrix::output::nexus_add(d))
    zqdetector_out_2D_ascii(d);
  ondrix::output::to_sink(d);
  return d;
}

DetectorData zqdetector_out_list(const char* title, const char* xlabel, const char* ylabel,
                                 int64_t m, int64_t n, const double* p1, const char* filename,
                                 const char* component, Coords position) {
  // The run's format gets " list" only for this call, which makes the 2D writer treat the data as
  // an event list. The saved pointer is put back before list_format is destroyed.
  char* const saved = zqrun().zqformat;
  std::string list_format = saved ? saved : "";
  list_format += " list";
  zqrun().zqformat = list_format.data();
  // The axes run from 1 to the absolute row and column counts, so m=-5 gives 1 to 5, and only p1
  // carries data.
  DetectorData d = zqdetector_out_2D(title, xlabel, ylabel, 1, static_cast<double>(std::llabs(m)),
                                     1, static_cast<double>(std::llabs(n)), m, n, nullptr, p1,
                                     nullptr, filename, component, position);
  zqrun().zqformat = saved;
  return d;
}
