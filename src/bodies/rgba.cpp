// The image path: rgba(), the binding's side: checks, `out`, the threads and
// the interpreter lock. The colour layer does the colouring: the per-cell
// lookup (colour/lookup.hpp), the pixels and shading (colour/pixels.hpp)
// and the SIMD kernel (colour/kernel.*).
//
// Why it looks the way it does:
// - A pixel's colour is cell_colour's, the palette drawing bodies' own code
//   for a cell, so the image holds what they pass to glColor4f, bit for bit;
//   8-bit pixels then take GL's conversion for an 8-bit framebuffer. A shade
//   grid multiplies red, green and blue before that conversion.
// - Grids of 8- and 16-bit values go through a table of every value's pixel
//   and lookup outcome, built once per call (the null value folded in), as
//   the drawing bodies remember each value's colour: a cell is then one load
//   and one store. A value whose lookup fails fails at the first visited
//   cell that holds it, as in the drawing bodies.
// - Float32 grids with ascending limits and no failing class go through the
//   kernel (a palette prepared once per call: find_colour's steps on
//   contiguous copies of the same numbers) a run of contiguous cells at a
//   time. Rows whose cells are not side by side in memory (a grid held
//   [i, j] in C order, steps, reversed axes) are first copied in tiles of a
//   few rows, read in the order memory holds them, so every layout runs at
//   nearly the same speed. Float64 grids take the same prepared palette
//   cell by cell (their null test is in double precision). The tests
//   compare every path, on every SIMD target, with the drawing calls' GL
//   stream and with each other.
// - The interpreter lock is released around the colouring alone; the views
//   in RgbaArgs keep every buffer acquired until the call returns.
// - Rows are split into parts that the threads take in turn. Parts follow the
//   visiting order (j outer, i inner) and each stops at its first failure, so
//   the failure raised is that of the earliest failing cell: the one the
//   drawing call would raise.
// - origin='upper' only changes where rows go: a first row pointer and a
//   signed row stride.
#include "bodies/rgba.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL viroved_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "binding/ref.hpp"
#include "bodies/cells.hpp"
#include "bodies/palette_cell.hpp"
#include "bodies/palette_checks.hpp"
#include "bodies/signals.hpp"
#include "colour/kernel.hpp"
#include "colour/pixels.hpp"
#include "colour/prepared.hpp"

namespace viroved {
namespace {

// Pixels are stored with memcpy: `out` may be any C-contiguous buffer, not
// necessarily aligned for floats.
template <class Pixel>
inline void store(char* row, std::int64_t column, const Pixel& p) noexcept {
  std::memcpy(row + column * static_cast<std::int64_t>(sizeof(Pixel)), &p, sizeof(Pixel));
}

// The cells left out: those equal to a value, NaN cells, masked cells.
struct LeftOut {
  double value;  // NaN when no value is left out (NaN equals nothing)
  bool nan;
  bool masked;
  Strided2 mask;

  bool holds(double v) const noexcept { return v == value || (nan && v != v); }
};

// The shade grid, if any: a multiplier per cell.
struct Shade {
  ShadeType type;
  Strided2 grid;

  // `c` shaded by the cell at `at`.
  Rgba4f apply(Rgba4f c, const char* at) const noexcept {
    if (type == ShadeType::UInt8) {
      const std::uint8_t s = static_cast<std::uint8_t>(*at);
      if (shades(s)) c = Rgba4f{shaded(c.r, s), shaded(c.g, s), shaded(c.b, s), c.a};
    } else if (type == ShadeType::Float32) {
      float s;
      std::memcpy(&s, at, sizeof s);
      if (shades(s)) c = Rgba4f{shaded(c.r, s), shaded(c.g, s), shaded(c.b, s), c.a};
    }
    return c;
  }
  std::ptrdiff_t item() const noexcept { return type == ShadeType::UInt8 ? 1 : 4; }
};

// How a long colouring is interrupted (Ctrl-C): the parts stop at their next
// row once the flag is set, and the calling thread, which then leaves the
// parts to worker threads, takes the interpreter lock every few
// milliseconds to run the handlers of the signals that arrived. A handler
// that raises sets the flag; its exception stays set for the call to return.
class Interruption {
 public:
  explicit Interruption(bool watched) noexcept : watched_(watched) {}
  bool watched() const noexcept { return watched_; }
  bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }

  // Around the colouring: the interpreter lock released, then taken back.
  void release_lock() noexcept { saved_ = PyEval_SaveThread(); }
  void take_lock() noexcept { PyEval_RestoreThread(saved_); }
  // From the calling thread, without the lock.
  void poll() noexcept {
    take_lock();
    if (PyErr_CheckSignals() < 0) stop_.store(true, std::memory_order_relaxed);
    release_lock();
  }

 private:
  std::atomic<bool> stop_{false};
  PyThreadState* saved_ = nullptr;
  bool watched_;
};

// What a band of rows needs, as plain values: no Python object.
struct Job {
  Block block;
  Strided2 grid;
  LeftOut left_out;
  Shade shade;
  Palette palette;
  float alpha;
  char* first_row;          // the image row of the first visited j
  std::ptrdiff_t row_step;  // bytes from one image row to the next visited j's (negative: origin upper)

  Interruption* interruption;

  char* row(std::int64_t r) const noexcept { return first_row + r * row_step; }
  bool stopped() const noexcept { return interruption->stopped(); }
};

// The pixel of colour `c` at cell [i, j], shaded when the call has a shade.
template <class Pixel>
inline Pixel finish(const Job& job, Rgba4f c, std::int64_t i, std::int64_t j) noexcept {
  if (job.shade.type != ShadeType::None) c = job.shade.apply(c, job.shade.grid.address(i, j));
  Pixel p;
  to_pixel(c, p);
  return p;
}

constexpr int kMaxThreads = 64;
constexpr int kPartsPerThread = 8;
// Fewer cells than this per thread are coloured faster than a thread starts.
constexpr std::int64_t kCellsPerThread = std::int64_t{1} << 15;
// Calls of less work than this (cells times the classes a lookup may walk)
// end sooner than a Ctrl-C is noticed: the calling thread colours them
// itself, unwatched.
constexpr std::int64_t kWatchedFrom = std::int64_t{1} << 18;
// How often the calling thread looks for signals.
constexpr auto kPollEvery = std::chrono::milliseconds(20);

// Runs part(from, to) over `count` items on up to `threads` threads and
// returns the outcome of the first part (in order) that failed. The items go
// in contiguous parts, several per thread, taken in turn by whichever thread
// is free: a thread that the system holds back (the cores may be shared)
// delays no one, and one that cannot be started leaves its share to the
// others. Unwatched, the calling thread is one of the threads; watched, it
// waits for them and polls for signals, and no part starts once one raised.
template <class Part>
Lookup run_parts(std::int64_t count, int threads, Interruption& interruption, Part&& part) noexcept {
  if (interruption.stopped()) return Lookup::Ok;
  if (threads <= 1 && !interruption.watched()) return part(std::int64_t{0}, count);
  const int parts = static_cast<int>(std::min<std::int64_t>(count, std::int64_t{threads} * kPartsPerThread));
  const auto bound = [&](int k) { return count * k / parts; };
  std::array<Lookup, kMaxThreads * kPartsPerThread> outcome{};
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int k = next.fetch_add(1, std::memory_order_relaxed); k < parts && !interruption.stopped();
         k = next.fetch_add(1, std::memory_order_relaxed))
      outcome[k] = part(bound(k), bound(k + 1));
  };
  std::mutex m;
  std::condition_variable finished;
  int busy = 0;  // workers still running, under m
  const auto worker = [&] {
    work();
    const std::lock_guard<std::mutex> lock(m);
    if (--busy == 0) finished.notify_one();
  };
  const int caller = interruption.watched() ? 0 : 1;  // whether the calling thread colours too
  // A fixed array rather than a vector: no allocator, whose overflow check
  // would need a newer C++ runtime (GLIBCXX_3.4.29) than the wheels' tag.
  std::array<std::thread, kMaxThreads> workers;
  int started = 0;
  try {
    for (int t = caller; t < threads; ++t) {
      {
        const std::lock_guard<std::mutex> lock(m);
        ++busy;
      }
      try {
        workers[started] = std::thread(worker);
        ++started;
      } catch (...) {
        const std::lock_guard<std::mutex> lock(m);
        --busy;
        throw;
      }
    }
  } catch (...) {
  }
  if (!interruption.watched() || started == 0) {
    work();
  } else {
    std::unique_lock<std::mutex> lock(m);
    // Timed on the system clock: a steady-clock wait (wait_for) calls glibc
    // 2.34's pthread_cond_clockwait, newer than the wheels' manylinux tag.
    while (!finished.wait_until(lock, std::chrono::system_clock::now() + kPollEvery, [&] { return busy == 0; })) {
      lock.unlock();
      if (!interruption.stopped()) interruption.poll();
      lock.lock();
    }
  }
  for (int t = 0; t < started; ++t) workers[t].join();
  for (int k = 0; k < parts; ++k)
    if (outcome[k] != Lookup::Ok) return outcome[k];
  return Lookup::Ok;
}

// The colour and lookup outcome of every value of an 8- or 16-bit type:
// 8-bit pixels as one word each (for the kernel's lookups), and the float32
// colours, which shaded and float32 images start from.
template <class T>
class ValueTable {
 public:
  using Bits = std::make_unsigned_t<T>;
  static constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(T));
  // Below this many visited cells, looking cells up costs less than a table.
  static constexpr std::int64_t kWorthFrom = sizeof(T) == 1 ? 256 : std::int64_t{1} << 18;

  bool allocate() noexcept {
    colours_.reset(new (std::nothrow) Rgba4f[kValues]);
    words_.reset(new (std::nothrow) std::uint32_t[kValues]);
    outcomes_.reset(new (std::nothrow) Lookup[kValues]);
    return colours_ != nullptr && words_ != nullptr && outcomes_ != nullptr;
  }

  template <AlphaFrom Alpha>
  Lookup fill(const Job& job, std::int64_t from, std::int64_t to) noexcept {
    for (std::int64_t k = from; k < to && !job.stopped(); ++k) {
      const double value = static_cast<double>(static_cast<T>(static_cast<Bits>(k)));
      Rgba4f c{};
      Lookup l = Lookup::Ok;
      if (!job.left_out.holds(value)) l = cell_colour<Alpha>(value, job.palette, job.alpha, c);
      if (l != Lookup::Ok) c = Rgba4f{};
      colours_[k] = c;
      Rgba8 p;
      to_pixel(c, p);
      std::memcpy(&words_[k], &p, sizeof p);
      outcomes_[k] = l;
    }
    return Lookup::Ok;
  }

  bool any_failure() const noexcept {
    for (std::size_t k = 0; k < kValues; ++k)
      if (outcomes_[k] != Lookup::Ok) return true;
    return false;
  }
  const Rgba4f& colour(T value) const noexcept { return colours_[static_cast<Bits>(value)]; }
  const std::uint32_t* words() const noexcept { return words_.get(); }  // indexed by a value's bits
  Lookup outcome(T value) const noexcept { return outcomes_[static_cast<Bits>(value)]; }

 private:
  std::unique_ptr<Rgba4f[]> colours_;
  std::unique_ptr<std::uint32_t[]> words_;
  std::unique_ptr<Lookup[]> outcomes_;
};

// Rows [r0, r1) through the table. `Checked`: some value's lookup fails.
template <class T, class Pixel, bool Checked>
Lookup table_band(const Job& job, const ValueTable<T>& table, std::int64_t r0, std::int64_t r1) noexcept {
  const Steps is = job.block.i;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask;
  const bool masked = job.left_out.masked;
  // 8-bit pixels of unshaded rows of cells side by side: the kernel's lookups.
  const bool runs = !Checked && std::is_same_v<Pixel, Rgba8> && job.shade.type == ShadeType::None && istep == 1 &&
                    grid.s0 == static_cast<std::ptrdiff_t>(sizeof(T)) && (!masked || mask.s0 == 1);
  for (std::int64_t r = r0; r < r1 && !job.stopped(); ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.row(r);
    const char* cells = grid.data + j * grid.s1;
    const char* marks = masked ? mask.data + j * mask.s1 : nullptr;
    if (runs) {
      const auto* bytes = marks != nullptr ? reinterpret_cast<const std::uint8_t*>(marks + istart) : nullptr;
      if constexpr (sizeof(T) == 1)
        kernel::look_up_bytes(reinterpret_cast<const std::uint8_t*>(cells + istart), bytes, table.words(), row,
                              columns);
      else
        kernel::look_up_words(reinterpret_cast<const std::uint16_t*>(cells + istart * 2), bytes, table.words(), row,
                              columns);
      continue;
    }
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::int64_t i = istart + c * istep;
      T value;
      std::memcpy(&value, cells + i * grid.s0, sizeof value);
      if (masked && static_cast<std::uint8_t>(marks[i * mask.s0]) != 0) {
        store(row, c, Pixel{});
        continue;
      }
      if constexpr (Checked) {
        if (const Lookup l = table.outcome(value); l != Lookup::Ok) return l;
      }
      store(row, c, finish<Pixel>(job, table.colour(value), i, j));
    }
  }
  return Lookup::Ok;
}

// Float32 rows [r0, r1) through the kernel. Rows of cells side by side (and
// their mask bytes and shades too) go straight in; others are copied into
// tiles of kTileRows rows and kTileColumns columns first, read along
// whichever axis memory holds contiguously.
constexpr std::int64_t kTileRows = 16, kTileColumns = 256;

template <AlphaFrom Alpha, class Pixel>
Lookup kernel_band(const Job& job, const PreparedPalette<Alpha>& palette, std::int64_t r0, std::int64_t r1) noexcept {
  const kernel::Classes& classes = palette.classes();
  const Steps is = job.block.i, js = job.block.j;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask, shade = job.shade.grid;
  const bool masked = job.left_out.masked;
  const ShadeType shade_type = job.shade.type;
  const bool shaded = shade_type != ShadeType::None;
  const std::ptrdiff_t shade_item = job.shade.item();
  constexpr bool bytes = std::is_same_v<Pixel, Rgba8>;
  const bool contiguous =
      istep * grid.s0 == 4 && (!masked || istep * mask.s0 == 1) && (!shaded || istep * shade.s0 == shade_item);
  if (contiguous) {
    for (std::int64_t r = r0; r < r1 && !job.stopped(); ++r) {
      const std::int64_t j = js.at(r);
      const kernel::Run run{reinterpret_cast<const float*>(grid.address(istart, j)),
                            masked ? reinterpret_cast<const std::uint8_t*>(mask.address(istart, j)) : nullptr,
                            shaded ? shade.address(istart, j) : nullptr,
                            shade_type,
                            job.row(r),
                            bytes,
                            columns};
      kernel::colour_floats(classes, run);
    }
    return Lookup::Ok;
  }
  alignas(64) float cells[kTileRows][kTileColumns];
  alignas(64) std::uint8_t marks[kTileRows][kTileColumns];
  alignas(64) char shades[kTileRows][kTileColumns * 4];
  // Along j first when consecutive visited j lie closer in memory than
  // consecutive visited i.
  const auto distance = [](std::ptrdiff_t s, std::int64_t step) { return s * step < 0 ? -s * step : s * step; };
  const bool along_j = distance(grid.s1, js.step) < distance(grid.s0, istep);
  for (std::int64_t t0 = r0; t0 < r1 && !job.stopped(); t0 += kTileRows) {
    const std::int64_t rows = std::min(kTileRows, r1 - t0);
    for (std::int64_t c0 = 0; c0 < columns; c0 += kTileColumns) {
      const std::int64_t width = std::min(kTileColumns, columns - c0);
      const auto copy = [&](std::int64_t r, std::int64_t c) {
        const std::int64_t i = istart + (c0 + c) * istep, j = js.at(t0 + r);
        std::memcpy(&cells[r][c], grid.address(i, j), 4);
        if (masked) marks[r][c] = static_cast<std::uint8_t>(*mask.address(i, j));
        if (shaded) std::memcpy(&shades[r][c * shade_item], shade.address(i, j), shade_item);
      };
      if (along_j && !masked && !shaded) {
        // The common case, kept to a load and a store per cell.
        const std::ptrdiff_t step_j = grid.s1 * js.step, step_i = grid.s0 * istep;
        const char* column = grid.address(istart + c0 * istep, js.at(t0));
        for (std::int64_t c = 0; c < width; ++c, column += step_i) {
          const char* cell = column;
          for (std::int64_t r = 0; r < rows; ++r, cell += step_j) std::memcpy(&cells[r][c], cell, 4);
        }
      } else if (along_j) {
        for (std::int64_t c = 0; c < width; ++c)
          for (std::int64_t r = 0; r < rows; ++r) copy(r, c);
      } else {
        for (std::int64_t r = 0; r < rows; ++r)
          for (std::int64_t c = 0; c < width; ++c) copy(r, c);
      }
      for (std::int64_t r = 0; r < rows; ++r) {
        const kernel::Run run{cells[r],
                              masked ? marks[r] : nullptr,
                              shaded ? shades[r] : nullptr,
                              shade_type,
                              job.row(t0 + r) + c0 * static_cast<std::int64_t>(sizeof(Pixel)),
                              bytes,
                              width};
        kernel::colour_floats(classes, run);
      }
    }
  }
  return Lookup::Ok;
}

// Float64 rows [r0, r1) through a prepared palette: no lookup can fail.
template <class T, AlphaFrom Alpha, class Pixel>
Lookup prepared_band(const Job& job, const PreparedPalette<Alpha>& palette, std::int64_t r0, std::int64_t r1) noexcept {
  const Steps is = job.block.i;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask;
  const LeftOut left_out = job.left_out;
  for (std::int64_t r = r0; r < r1 && !job.stopped(); ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.row(r);
    const char* cells = grid.data + j * grid.s1;
    const char* marks = left_out.masked ? mask.data + j * mask.s1 : nullptr;
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::int64_t i = istart + c * istep;
      T raw;
      std::memcpy(&raw, cells + i * grid.s0, sizeof raw);
      const double value = static_cast<double>(raw);
      const bool out = (left_out.masked && static_cast<std::uint8_t>(marks[i * mask.s0]) != 0) || left_out.holds(value);
      store(row, c, out ? Pixel{} : finish<Pixel>(job, palette.colour(static_cast<float>(value)), i, j));
    }
  }
  return Lookup::Ok;
}

// Rows [r0, r1), a lookup per drawn cell.
template <class T, AlphaFrom Alpha, class Pixel>
Lookup lookup_band(const Job& job, std::int64_t r0, std::int64_t r1) noexcept {
  const Steps is = job.block.i;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask;
  const LeftOut left_out = job.left_out;
  const Palette palette = job.palette;
  const float alpha = job.alpha;
  for (std::int64_t r = r0; r < r1 && !job.stopped(); ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.row(r);
    const char* cells = grid.data + j * grid.s1;
    const char* marks = left_out.masked ? mask.data + j * mask.s1 : nullptr;
    // A lookup may walk every class: a long row stops between cells too.
    for (std::int64_t c = 0; c < columns && !job.stopped(); ++c) {
      const std::int64_t i = istart + c * istep;
      T raw;
      std::memcpy(&raw, cells + i * grid.s0, sizeof raw);
      const double value = static_cast<double>(raw);
      Pixel p{};
      if (!(left_out.masked && static_cast<std::uint8_t>(marks[i * mask.s0]) != 0) && !left_out.holds(value)) {
        Rgba4f colour;
        if (const Lookup l = cell_colour<Alpha>(value, palette, alpha, colour); l != Lookup::Ok) [[unlikely]]
          return l;
        p = finish<Pixel>(job, colour, i, j);
      }
      store(row, c, p);
    }
  }
  return Lookup::Ok;
}

template <class T, AlphaFrom Alpha, class Pixel>
Lookup colour_cells(const Job& job, int threads) noexcept {
  const std::int64_t rows = job.block.j.count;
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    using Table = ValueTable<T>;
    Table table;
    if (rows * job.block.i.count >= Table::kWorthFrom && table.allocate()) {
      const int fillers = sizeof(T) == 1 ? 1 : threads;
      run_parts(static_cast<std::int64_t>(Table::kValues), fillers, *job.interruption,
                [&](std::int64_t from, std::int64_t to) { return table.template fill<Alpha>(job, from, to); });
      if (job.stopped()) return Lookup::Ok;  // the table is not filled
      if (table.any_failure())
        return run_parts(rows, threads, *job.interruption, [&](std::int64_t r0, std::int64_t r1) {
          return table_band<T, Pixel, true>(job, table, r0, r1);
        });
      return run_parts(rows, threads, *job.interruption, [&](std::int64_t r0, std::int64_t r1) {
        return table_band<T, Pixel, false>(job, table, r0, r1);
      });
    }
  }
  if constexpr (std::is_floating_point_v<T>) {
    PreparedPalette<Alpha> prepared;
    if (prepared.prepare(job.palette, job.alpha, job.left_out.value, job.left_out.nan)) {
      return run_parts(rows, threads, *job.interruption, [&](std::int64_t r0, std::int64_t r1) {
        if constexpr (std::is_same_v<T, float>)
          return kernel_band<Alpha, Pixel>(job, prepared, r0, r1);
        else
          return prepared_band<T, Alpha, Pixel>(job, prepared, r0, r1);
      });
    }
  }
  return run_parts(rows, threads, *job.interruption,
                   [&](std::int64_t r0, std::int64_t r1) { return lookup_band<T, Alpha, Pixel>(job, r0, r1); });
}

template <class T>
Lookup colour_grid(const Job& job, PixelType pixels, bool fixed_alpha, int threads) noexcept {
  constexpr auto Own = AlphaFrom::Palette;
  constexpr auto Arg = AlphaFrom::Argument;
  if (pixels == PixelType::UInt8)
    return fixed_alpha ? colour_cells<T, Arg, Rgba8>(job, threads) : colour_cells<T, Own, Rgba8>(job, threads);
  return fixed_alpha ? colour_cells<T, Arg, Rgba4f>(job, threads) : colour_cells<T, Own, Rgba4f>(job, threads);
}

Lookup colour(const ElementType& type, const Job& job, PixelType pixels, bool fixed_alpha, int threads) noexcept {
  if (type == kFloat) return colour_grid<float>(job, pixels, fixed_alpha, threads);
  if (type == kDouble) return colour_grid<double>(job, pixels, fixed_alpha, threads);
  if (type == kInt8) return colour_grid<std::int8_t>(job, pixels, fixed_alpha, threads);
  if (type == kUInt8) return colour_grid<std::uint8_t>(job, pixels, fixed_alpha, threads);
  if (type == kInt16) return colour_grid<std::int16_t>(job, pixels, fixed_alpha, threads);
  return colour_grid<std::int32_t>(job, pixels, fixed_alpha, threads);
}

// How many threads colour `cells` cells in `rows` rows.
int thread_count(const std::optional<int>& wanted, std::int64_t cells, std::int64_t rows) noexcept {
  std::int64_t n = wanted ? *wanted : static_cast<std::int64_t>(std::thread::hardware_concurrency());
  n = std::min({n, std::int64_t{kMaxThreads}, cells / kCellsPerThread, rows});
  return n < 1 ? 1 : static_cast<int>(n);
}

// "rgba(): cursize must not be zero"
[[gnu::cold]] PyObject* zero_step(const Function& f) noexcept {
  PyErr_Format(PyExc_ValueError, "%s(): %s must not be zero", f.name, f.parameter(&RgbaArgs::cursize));
  return nullptr;
}

// "rgba(): threads must be None or at least 1, not 0"
[[gnu::cold]] PyObject* too_few_threads(const Function& f, int threads) noexcept {
  PyErr_Format(PyExc_ValueError, "%s(): %s must be None or at least 1, not %d", f.name, f.parameter(&RgbaArgs::threads),
               threads);
  return nullptr;
}

// "rgba(): 'out' must be a writable C-contiguous uint8 array of shape (2, 3, 4); it holds float32"
[[gnu::cold]] PyObject* wrong_out(const ArrayView& out, PixelType pixels, std::int64_t rows, std::int64_t columns,
                                  const Function& f) noexcept {
  const char* wanted = pixels == PixelType::UInt8 ? "uint8" : "float32";
  const ElementType& type = pixels == PixelType::UInt8 ? kUInt8 : kFloat;
  char found[160];
  if (out.ndim() != 3)
    std::snprintf(found, sizeof found, "it has %d dimensions", out.ndim());
  else if (out.extent(0) != rows || out.extent(1) != columns || out.extent(2) != 4)
    std::snprintf(found, sizeof found, "its shape is (%zd, %zd, %zd)", out.extent(0), out.extent(1), out.extent(2));
  else if (out.element() == nullptr || !(*out.element() == type))
    std::snprintf(found, sizeof found, "it holds %s",
                  out.element() != nullptr ? dtype_name(*out.element()) : "items of another type");
  else if (!out.c_contiguous())
    std::snprintf(found, sizeof found, "it is not C-contiguous");
  else
    std::snprintf(found, sizeof found, "it is read-only");
  PyErr_Format(PyExc_ValueError, "%s(): '%s' must be a writable C-contiguous %s array of shape (%lld, %lld, 4); %s",
               f.name, out.name(), wanted, static_cast<long long>(rows), static_cast<long long>(columns), found);
  return nullptr;
}

bool out_fits(const ArrayView& out, PixelType pixels, std::int64_t rows, std::int64_t columns) noexcept {
  const ElementType& type = pixels == PixelType::UInt8 ? kUInt8 : kFloat;
  return out.ndim() == 3 && out.extent(0) == rows && out.extent(1) == columns && out.extent(2) == 4 &&
         out.element() != nullptr && *out.element() == type && out.c_contiguous() && out.writable();
}

int clamp_extent(Py_ssize_t n) noexcept { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// "rgba(): 'shade' must have the shape of 'array', (4, 3), not (3, 4)"
[[gnu::cold]] PyObject* wrong_shade(const ArrayView& shade, const ArrayView& grid, const Function& f) noexcept {
  PyErr_Format(PyExc_ValueError, "%s(): '%s' must have the shape of '%s', (%zd, %zd), not (%zd, %zd)", f.name,
               shade.name(), grid.name(), grid.extent(0), grid.extent(1), shade.extent(0), shade.extent(1));
  return nullptr;
}

// "rgba(): 'mask' has shape (200, 200), but 'array' has shape (120, 91)"
[[gnu::cold]] PyObject* wrong_mask_shape(const ArrayView& mask, const ArrayView& grid, const Function& f) noexcept {
  PyErr_Format(PyExc_ValueError, "%s(): '%s' has shape (%zd, %zd), but '%s' has shape (%zd, %zd)", f.name, mask.name(),
               mask.extent(0), mask.extent(1), grid.name(), grid.extent(0), grid.extent(1));
  return nullptr;
}

// The cells that a NumPy masked array passed as the grid masks, joined with
// those of `mask` when it is given (a non-zero byte in either leaves a cell
// out): a new reference to a 2-D array of the grid's shape, None when the
// grid is no masked array or masks nothing, null with an exception set.
[[gnu::cold]] PyObject* masked_cells(PyObject* grid, const ArrayView& mask) noexcept {
  // Only an ndarray subclass can be one, and only once numpy.ma is imported.
  Ref name = Ref::steal(PyUnicode_FromString("numpy.ma"));
  if (!name) return nullptr;
  Ref ma = Ref::steal(PyImport_GetModule(name.get()));
  if (!ma) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
  Ref type = Ref::steal(PyObject_GetAttrString(ma.get(), "MaskedArray"));
  const int is_masked = type ? PyObject_IsInstance(grid, type.get()) : -1;
  if (is_masked <= 0) return is_masked < 0 ? nullptr : Py_NewRef(Py_None);
  Ref cells = Ref::steal(PyObject_CallMethod(ma.get(), "getmask", "O", grid));
  if (!cells) return nullptr;
  if (!PyArray_Check(cells.get()) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(cells.get())) != 2)
    return Py_NewRef(Py_None);  // numpy.ma.nomask: nothing masked
  if (!mask.present()) return cells.release();
  // bool | uint8 is non-zero where either is.
  return PyNumber_Or(cells.get(), mask.object());
}

}  // namespace

PyObject* colour_image(RgbaArgs& a, const Function& f) noexcept {
  if (a.cursize == 0) return zero_step(f);
  if (a.threads && *a.threads < 1) return too_few_threads(f, *a.threads);
  const ArrayView& grid = a.grid;
  if (grid.present() && a.mask.present() && (a.mask.extent(0) != grid.extent(0) || a.mask.extent(1) != grid.extent(1)))
    return wrong_mask_shape(a.mask, grid, f);
  ArrayView joined;  // a masked array's own mask, with `mask`
  if (grid.present() && PyArray_Check(grid.object()) && !PyArray_CheckExact(grid.object())) {
    Ref cells = Ref::steal(masked_cells(grid.object(), a.mask));
    if (!cells) return nullptr;
    if (cells.get() != Py_None && !joined.acquire(cells.get(), grid.name(), kUInt8, 2, false)) return nullptr;
  }
  const ArrayView& mask = joined.present() ? joined : a.mask;
  // The whole grid by default, however long its axes; a given block holds ints.
  const std::array<std::int64_t, 4> b =
      a.block.given ? std::array<std::int64_t, 4>{a.block.v[0], a.block.v[1], a.block.v[2], a.block.v[3]}
                    : std::array<std::int64_t, 4>{0, grid.extent(1), 0, grid.extent(0)};
  const Block block{Steps(b[0], b[1], a.cursize), Steps(b[2], b[3], a.cursize)};
  if (!block.empty()) {
    if (!check_cells(grid, block, f)) return nullptr;
    if (mask.present() && !check_cells(mask, block, f)) return nullptr;
  }
  if (a.shade.present() && (a.shade.extent(0) != grid.extent(0) || a.shade.extent(1) != grid.extent(1)))
    return wrong_shade(a.shade, grid, f);
  const int size = clamp_extent(a.limits.present() ? a.limits.extent(0) : 0);
  if (!check_palette(a.limits, a.palette_colours, PaletteSize{size, nullptr}, f)) return nullptr;
  // Every lookup reads at least three columns, four when alpha comes from them.
  const Lookup needs = a.fixed_alpha ? Lookup::NeedsThreeColumns : Lookup::NeedsFourColumns;
  if (a.palette_colours.extent(1) < static_cast<int>(needs)) {
    raise_lookup(needs, a.palette_colours, f);
    return nullptr;
  }

  const std::int64_t rows = block.j.count, columns = block.i.count;
  Ref result;
  char* pixels;
  if (a.out.present()) {
    if (!out_fits(a.out, a.pixel_type, rows, columns)) return wrong_out(a.out, a.pixel_type, rows, columns, f);
    result = Ref::borrow(a.out.object());
    pixels = a.out.address(0, 0);
  } else {
    npy_intp dims[3] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(columns), 4};
    result = Ref::steal(PyArray_SimpleNew(3, dims, a.pixel_type == PixelType::UInt8 ? NPY_UINT8 : NPY_FLOAT32));
    if (!result) return nullptr;
    pixels = static_cast<char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
  }
  if (block.empty()) return result.release();

  Palette palette = palette_of(a.limits, a.palette_colours, size, a.stepped);
  palette.prepare_search();
  const double null_value = a.null_value ? *a.null_value : 0.0;
  const bool nan_null = a.null_value && null_value != null_value;
  const double no_value = __builtin_nan("");
  const ShadeType shade = !a.shade.present()             ? ShadeType::None
                          : *a.shade.element() == kUInt8 ? ShadeType::UInt8
                                                         : ShadeType::Float32;
  // A lookup may walk every class of limits that are not known to ascend.
  const std::int64_t steps = palette.ascending ? 1 : size;
  Interruption interruption(rows * columns >= kWatchedFrom / steps && handles_signals());
  const std::ptrdiff_t row_bytes = columns * (a.pixel_type == PixelType::UInt8 ? 4 : 16);
  const bool upper = a.origin == 1;
  const Job job{block,
                grid.plane(),
                LeftOut{a.null_value && !nan_null ? null_value : no_value, nan_null, mask.present(), mask.plane()},
                Shade{shade, a.shade.plane()},
                palette,
                a.fixed_alpha ? static_cast<float>(*a.fixed_alpha) : 0.0f,
                upper ? pixels + (rows - 1) * row_bytes : pixels,
                upper ? -row_bytes : row_bytes,
                &interruption};
  const int threads = thread_count(a.threads, rows * columns, rows);
  const ElementType& type = *grid.element();
  interruption.release_lock();
  const Lookup failure = colour(type, job, a.pixel_type, a.fixed_alpha.has_value(), threads);
  interruption.take_lock();
  if (interruption.stopped()) return nullptr;  // a signal handler raised
  if (failure != Lookup::Ok) {
    const std::string stepped = std::string(f.parameter(&RgbaArgs::stepped)) + "=True";
    raise_lookup(failure, palette, a.limits, a.palette_colours, stepped.c_str(), f);
    return nullptr;
  }
  return result.release();
}

}  // namespace viroved
