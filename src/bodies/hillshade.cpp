// hillshade(): the checks, the result (or `out`), then the shading without
// the interpreter lock, on several threads for large grids, in parts small
// enough that Ctrl-C is seen within a fraction of a second.
//
// The lines shaded run along the grid's contiguous axis (the smaller
// stride), so the kernel reads them in place; the result takes the grid's
// layout (NumPy's empty_like rule), so it writes them in place too.
#include "bodies/hillshade.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL viroved_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "binding/ref.hpp"
#include "bodies/signals.hpp"
#include "colour/relief_grid.hpp"

namespace viroved {
namespace {

constexpr int kMaxThreads = 64;
// Fewer cells than this per thread are shaded faster than a thread starts.
constexpr std::int64_t kCellsPerThread = std::int64_t{1} << 15;
// Cells per part: a fraction of a millisecond of work, so that a stop is
// seen soon, and enough that a part's three first lines cost little.
constexpr std::int64_t kCellsPerPart = std::int64_t{1} << 17;
// How often the calling thread takes the lock to look for signals.
constexpr auto kSignalPoll = std::chrono::milliseconds(20);

// `saved` is the calling thread's state while the lock is released; null
// when the call is not watched for signals.
template <class T>
bool shade_grid(const ReliefGrid& g, int threads, PyThreadState*& saved) noexcept {
  const std::int64_t lines = g.lines();
  const std::int64_t per_part = std::max<std::int64_t>(1, kCellsPerPart / std::max<std::int64_t>(1, g.length()));
  const std::int64_t parts = (lines + per_part - 1) / per_part;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> stop{false}, failed{false};
  const auto work = [&](bool caller) {
    ReliefBand<T> band(g);
    if (!band.allocate()) {
      failed.store(true);
      stop.store(true);
      return;
    }
    auto polled = std::chrono::steady_clock::now();
    for (std::int64_t k = next.fetch_add(1); k < parts && !stop.load(std::memory_order_relaxed);
         k = next.fetch_add(1)) {
      band.run(k * per_part, std::min(lines, (k + 1) * per_part));
      if (caller && saved != nullptr && std::chrono::steady_clock::now() - polled >= kSignalPoll) {
        PyEval_RestoreThread(saved);
        const bool interrupted = PyErr_CheckSignals() != 0;
        saved = PyEval_SaveThread();
        if (interrupted) stop.store(true);
        polled = std::chrono::steady_clock::now();
      }
    }
  };
  std::vector<std::thread> workers;
  try {
    workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) workers.emplace_back(work, false);
  } catch (...) {
  }
  work(true);
  for (std::thread& w : workers) w.join();
  return !stop.load() && !failed.load();
}

bool shade(const ElementType& type, const ReliefGrid& g, int threads, PyThreadState*& saved) noexcept {
  if (type == kFloat) return shade_grid<float>(g, threads, saved);
  if (type == kDouble) return shade_grid<double>(g, threads, saved);
  if (type == kInt8) return shade_grid<std::int8_t>(g, threads, saved);
  if (type == kUInt8) return shade_grid<std::uint8_t>(g, threads, saved);
  if (type == kInt16) return shade_grid<std::int16_t>(g, threads, saved);
  return shade_grid<std::int32_t>(g, threads, saved);
}

int thread_count(const std::optional<int>& wanted, std::int64_t cells, std::int64_t lines) noexcept {
  std::int64_t n = wanted ? *wanted : static_cast<std::int64_t>(std::thread::hardware_concurrency());
  n = std::min({n, std::int64_t{kMaxThreads}, cells / kCellsPerThread, lines});
  return n < 1 ? 1 : static_cast<int>(n);
}

// "hillshade(): dx must be a finite non-zero number, not 0.0"
[[gnu::cold]] PyObject* bad_number(const Function& f, const char* name, double v, bool nonzero) noexcept {
  Ref shown = Ref::steal(PyFloat_FromDouble(v));
  if (!shown) return nullptr;
  PyErr_Format(PyExc_ValueError, "%s(): %s must be a finite%s number, not %R", f.name, name, nonzero ? " non-zero" : "",
               shown.get());
  return nullptr;
}

[[gnu::cold]] PyObject* too_few_threads(const Function& f, int threads) noexcept {
  PyErr_Format(PyExc_ValueError, "%s(): %s must be None or at least 1, not %d", f.name,
               f.parameter(&ReliefArgs::threads), threads);
  return nullptr;
}

// "hillshade(): 'out' must be a writable uint8 array of shape (3, 4); it holds float32"
[[gnu::cold]] PyObject* wrong_out(const ArrayView& out, PixelType pixels, Py_ssize_t ni, Py_ssize_t nj,
                                  const char* found_override, const Function& f) noexcept {
  const char* wanted = pixels == PixelType::UInt8 ? "uint8" : "float32";
  const ElementType& type = pixels == PixelType::UInt8 ? kUInt8 : kFloat;
  char found[160];
  if (found_override != nullptr)
    std::snprintf(found, sizeof found, "%s", found_override);
  else if (out.ndim() != 2)
    std::snprintf(found, sizeof found, "it has %d dimensions", out.ndim());
  else if (out.extent(0) != ni || out.extent(1) != nj)
    std::snprintf(found, sizeof found, "its shape is (%zd, %zd)", out.extent(0), out.extent(1));
  else if (out.element() == nullptr || !(*out.element() == type))
    std::snprintf(found, sizeof found, "it holds %s",
                  out.element() != nullptr ? dtype_name(*out.element()) : "items of another type");
  else
    std::snprintf(found, sizeof found, "it is read-only");
  PyErr_Format(PyExc_ValueError, "%s(): '%s' must be a writable %s array of shape (%zd, %zd); %s", f.name, out.name(),
               wanted, ni, nj, found);
  return nullptr;
}

bool out_fits(const ArrayView& out, PixelType pixels, Py_ssize_t ni, Py_ssize_t nj) noexcept {
  const ElementType& type = pixels == PixelType::UInt8 ? kUInt8 : kFloat;
  return out.ndim() == 2 && out.extent(0) == ni && out.extent(1) == nj && out.element() != nullptr &&
         *out.element() == type && out.writable();
}

// The bytes [first, last] that a 2-D view spans.
struct Span {
  const char *first, *last;
};
Span span_of(const ArrayView& v, std::size_t item) noexcept {
  const char* first = v.address(0, 0);
  const char* last = first;
  for (int d = 0; d < 2; ++d) {
    const std::ptrdiff_t reach = (v.extent(d) - 1) * v.stride(d);
    (reach < 0 ? first : last) += reach;
  }
  return {first, last + item - 1};
}

// NumPy's empty_like for two dimensions: C order unless the grid is laid
// out along i first (Fortran-contiguous, or the smaller stride on axis 0).
bool fortran_like(const ArrayView& g) noexcept {
  const Py_ssize_t n0 = g.extent(0), n1 = g.extent(1), item = static_cast<Py_ssize_t>(g.element()->size);
  const bool c = (n1 == 1 || g.stride(1) == item) && (n0 == 1 || g.stride(0) == item * n1);
  const bool fortran = (n0 == 1 || g.stride(0) == item) && (n1 == 1 || g.stride(1) == item * n0);
  if (c || n0 == 0 || n1 == 0) return false;
  if (fortran) return true;
  return std::abs(g.stride(0)) < std::abs(g.stride(1));
}

}  // namespace

PyObject* shade_relief(ReliefArgs& a, const Function& f) noexcept {
  if (!std::isfinite(a.dx) || a.dx == 0) return bad_number(f, f.parameter(&ReliefArgs::dx), a.dx, true);
  if (!std::isfinite(a.dy) || a.dy == 0) return bad_number(f, f.parameter(&ReliefArgs::dy), a.dy, true);
  for (double ReliefArgs::*m : {&ReliefArgs::azimuth, &ReliefArgs::altitude, &ReliefArgs::z_factor})
    if (!std::isfinite(a.*m)) return bad_number(f, f.parameter(m), a.*m, false);
  if (a.threads && *a.threads < 1) return too_few_threads(f, *a.threads);

  const ArrayView& grid = a.grid;
  const Py_ssize_t ni = grid.extent(0), nj = grid.extent(1);
  const bool fortran = fortran_like(grid);
  const bool bytes = a.pixel_type == PixelType::UInt8;
  Ref result;
  char* out;
  std::ptrdiff_t s0, s1;
  if (a.out.present()) {
    if (!out_fits(a.out, a.pixel_type, ni, nj)) return wrong_out(a.out, a.pixel_type, ni, nj, nullptr, f);
    if (ni > 0 && nj > 0) {
      const Span o = span_of(a.out, bytes ? 1 : 4), in = span_of(grid, grid.element()->size);
      if (o.first <= in.last && in.first <= o.last)
        return wrong_out(a.out, a.pixel_type, ni, nj, "it shares memory with the grid", f);
    }
    result = Ref::borrow(a.out.object());
    out = a.out.address(0, 0);
    s0 = a.out.stride(0);
    s1 = a.out.stride(1);
  } else {
    npy_intp dims[2] = {static_cast<npy_intp>(ni), static_cast<npy_intp>(nj)};
    result = Ref::steal(PyArray_New(&PyArray_Type, 2, dims, bytes ? NPY_UINT8 : NPY_FLOAT32, nullptr, nullptr, 0,
                                    fortran ? NPY_ARRAY_F_CONTIGUOUS : 0, nullptr));
    if (!result) return nullptr;
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(result.get());
    out = static_cast<char*>(PyArray_DATA(array));
    s0 = PyArray_STRIDE(array, 0);
    s1 = PyArray_STRIDE(array, 1);
  }
  if (ni == 0 || nj == 0) return result.release();

  const ReliefGrid g{
      grid.plane(),
      ni,
      nj,
      fortran,
      a.nodata.has_value(),
      a.nodata ? static_cast<float>(*a.nodata) : 0.0f,
      a.edges,
      bytes,
      out,
      s0,
      s1,
      relief_constants(a.dx, a.dy, a.azimuth, a.altitude, a.z_factor, a.algorithm == 1, a.multidirectional)};
  const int threads = thread_count(a.threads, static_cast<std::int64_t>(ni) * nj, g.lines());
  const bool watched = handles_signals();
  PyThreadState* state = PyEval_SaveThread();
  PyThreadState* saved = watched ? state : nullptr;
  const bool done = shade(*grid.element(), g, threads, saved);
  PyEval_RestoreThread(watched ? saved : state);
  if (!done) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return nullptr;
  }
  return result.release();
}

}  // namespace viroved
