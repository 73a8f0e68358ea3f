// python/kolvane/_module.cpp: the library's run for Python. The rays are traced with the
// GIL released; the progress callback takes it back between blocks, and Ctrl-C (a pending
// KeyboardInterrupt) there becomes a stop request. The arrays returned are views of the
// run's results, which they keep alive.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument/simulation.h"

namespace py = pybind11;
using ondrix::instrument::MonitorData;
using ondrix::instrument::Request;
using ondrix::instrument::RunResults;
using ondrix::instrument::Simulation;

namespace {

// A view of `values` with `shape` that keeps `owner` (the run's results) alive.
py::array view(const std::vector<double>& values, const std::vector<int64_t>& shape,
               const py::object& owner) {
  // An empty shape gives a one-dimensional array of every value. This covers rank-0 monitors,
  // whose shape monitor_dict clears, and monitors that carry no shape.
  std::vector<py::ssize_t> dims(shape.begin(), shape.end());
  if (dims.empty()) dims = {static_cast<py::ssize_t>(values.size())};
  // Strides are in bytes and in C order. The last axis steps by one double, and each earlier axis
  // steps by the next stride times the next extent. For example, dims {3, 4} give strides {32, 8}.
  // With one dimension the loop does not run.
  std::vector<py::ssize_t> strides(dims.size(), sizeof(double));
  for (std::size_t k = dims.size() - 1; k > 0; --k) strides[k - 1] = strides[k] * dims[k];
  // With `owner` as the array's base, the array points into the vector's storage instead of
  // holding its own data. The capsule therefore keeps the RunResults alive as long as any array
  // does.
  py::array a(py::dtype::of<double>(), dims, strides, values.data(), owner);
  // The run's numbers are read-only: a change would not reach the files.
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

// Array fields become views that share `owner`. A rank-0 monitor gives plain floats taken from
// element 0 instead.
py::dict monitor_dict(const MonitorData& m, const py::object& owner) {
  py::dict d;
  d["component"] = m.component;
  d["filename"] = m.filename;
  d["title"] = m.title;
  d["type"] = m.type;
  d["format"] = m.format;
  d["rank"] = m.rank;
  d["list"] = m.list;
  d["zlabel"] = m.zlabel;
  d["columns"] = m.columns;
  std::vector<int64_t> shape = m.shape;
  if (m.rank == 0) shape = {};
  d["signal"] = m.rank == 0 ? py::object(py::float_(m.signal[0])) : view(m.signal, shape, owner);
  // List monitors carry no error array, so "errors" is None for them.
  d["errors"] = m.list        ? py::object(py::none())
                : m.rank == 0 ? py::object(py::float_(m.errors[0]))
                              : view(m.errors, shape, owner);
  // Counts are None for list monitors and for runs that recorded no counts.
  d["counts"] = m.list || m.counts.empty() ? py::object(py::none())
                : m.rank == 0              ? py::object(py::float_(m.counts[0]))
                                           : view(m.counts, shape, owner);
  py::list axes;
  for (const auto& a : m.axes) {
    py::dict ax;
    ax["name"] = a.var;
    ax["label"] = a.label;
    ax["unit"] = a.unit;
    ax["limits"] = py::make_tuple(a.min, a.max);
    ax["bins"] = a.bins;
    axes.append(ax);
  }
  d["axes"] = axes;
  d["totals"] = py::make_tuple(m.total_intensity, m.total_error, m.total_events);
  return d;
}

// The capsule holds its own heap copy of the shared_ptr, and its destructor deletes that copy. The
// results therefore outlive this call for as long as Python holds any view.
py::dict result_dict(std::shared_ptr<RunResults> r) {
  const py::object owner = py::capsule(new std::shared_ptr<RunResults>(r), [](void* p) {
    delete static_cast<std::shared_ptr<RunResults>*>(p);
  });
  py::dict out;
  out["status"] = r->status;
  out["stopped"] = r->stopped;
  py::list monitors;
  for (const MonitorData& m : r->monitors) monitors.append(monitor_dict(m, owner));
  out["monitors"] = monitors;
  const auto& d = r->description;
  py::dict desc;
  desc["instrument"] = d.instrument;
  desc["source"] = d.source;
  desc["format"] = d.format;
  desc["directory"] = d.directory;
  desc["seed"] = d.seed;
  desc["ncount"] = d.ncount;
  desc["rays"] = d.rays;
  desc["threads"] = d.threads;
  desc["gravitation"] = d.gravitation;
  desc["output_files"] = d.output_files;
  desc["start"] = d.start;
  py::dict params;
  // Parameters are keyed by name, so a repeated name keeps its last value.
  for (const auto& [name, value] : d.parameters) params[py::str(name)] = value;
  desc["parameters"] = params;
  out["description"] = desc;
  py::dict samples;
  for (const auto& s : r->samples) {
    py::dict e;
    e["scatter_count"] = s.scatter_count;
    e["tries_exhausted"] = s.tries_exhausted;
    e["unrealistic_count"] = s.unrealistic_count;
    e["largest_factor"] = s.largest_factor;
    e["scattering_fraction"] = s.scattering_fraction;
    e["absorption_fraction"] = s.absorption_fraction;
    e["single_coh"] = s.single_coh;
    e["single_inc"] = s.single_inc;
    e["multiple"] = s.multiple;
    // Samples are keyed by component name, so a repeated component overwrites the earlier entry.
    samples[py::str(s.component)] = e;
  }
  out["samples"] = samples;
  return out;
}

// One run. `progress(done, asked)` (under the GIL) may return "stop" or "save"; a pending
// KeyboardInterrupt stops the run and is reported in the result's "interrupted".
py::dict run(const std::vector<std::pair<std::string, std::string>>& parameters, uint64_t ncount,
             std::optional<int64_t> seed, int threads, const std::string& directory,
             bool no_output_files, const std::string& format, bool gravitation,
             const py::object& progress) {
  Simulation sim;
  auto& o = sim.options();
  o.ncount = ncount;
  o.seed = seed;
  o.threads = threads;
  o.directory = directory;
  o.no_output_files = no_output_files;
  o.format = format;
  o.gravitation = gravitation;
  // Parameters are set as text, in the order given, after the options.
  for (const auto& [name, value] : parameters) sim.set(name, value);
  // The callback writes `interrupted` and `failure` while holding the GIL. They are read only
  // after sim.run has returned.
  bool interrupted = false;
  std::exception_ptr failure;
  const auto call = [&](uint64_t done, uint64_t asked) {
    // The run releases the GIL, so the callback must take it back before it touches any Python
    // object.
    const py::gil_scoped_acquire gil;
    // A nonzero return means a signal handler raised, for example KeyboardInterrupt for Ctrl-C.
    // Clearing the error stops it from escaping into the trace loop.
    if (PyErr_CheckSignals() != 0) {
      // Ctrl-C: the KeyboardInterrupt waits until the results are back.
      PyErr_Clear();
      interrupted = true;
      return Request::stop;
    }
    if (progress.is_none()) return Request::go_on;
    try {
      const py::object answer = progress(done, asked);
      // Any answer other than the strings "stop" or "save" lets the run go on. This includes None
      // and numbers.
      if (py::isinstance<py::str>(answer)) {
        const std::string a = answer.cast<std::string>();
        if (a == "stop") return Request::stop;
        if (a == "save") return Request::save;
      }
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_KeyboardInterrupt)) {
        interrupted = true;
      } else {
        failure = std::current_exception();
      }
      return Request::stop;
    }
    return Request::go_on;
  };
  // The results are held by a shared_ptr so that result_dict's capsule can share ownership of
  // them.
  auto results = std::make_shared<RunResults>();
  try {
    // The release guard lives inside the try block, so the GIL is held again before the catch
    // builds a Python exception.
    const py::gil_scoped_release released;
    *results = sim.run(call);
  } catch (const ondrix::Exit& e) {
    throw py::value_error(e.what());
  }
  // A kept callback error is raised here and the results are discarded.
  if (failure) std::rethrow_exception(failure);
  py::dict out = result_dict(results);
  out["interrupted"] = interrupted;
  return out;
}

}  // namespace

PYBIND11_MODULE(_kolvane, m) {
  m.doc() = "The Kolvane simulator library (see the kolvane package).";
  // None of the arguments has a default, so every one is required.
  m.def("run", &run, py::arg("parameters"), py::arg("ncount"), py::arg("seed"), py::arg("threads"),
        py::arg("directory"), py::arg("no_output_files"), py::arg("format"), py::arg("gravitation"),
        py::arg("progress"));
  m.def("parameters", [] {
    // The instrument's parameters: name, type ("double", "int", "string"), default text.
    py::list out;
    for (const auto& p : Simulation::parameter_table())
      out.append(py::make_tuple(p.name, p.type, p.default_text));
    return out;
  });
}
