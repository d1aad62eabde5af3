// The image path: rgba().
//
// Why it looks the way it does:
// - A pixel's colour is cell_colour's, the palette drawing bodies' own code
//   for a cell, so the image holds what they pass to glColor4f, bit for bit;
//   8-bit pixels then take GL's conversion for an 8-bit framebuffer.
// - Grids of 8- and 16-bit values go through a table of every value's pixel
//   and lookup outcome, built once per call (the null value folded in), as
//   the drawing bodies remember each value's colour: a cell is then one load
//   and one store. A value whose lookup fails fails at the first visited
//   cell that holds it, as in the drawing bodies.
// - The interpreter lock is released around the colouring alone; the views
//   in Arguments keep every buffer acquired until the call returns.
// - Rows are split into bands, one per thread, the calling thread taking the
//   first. Bands follow the visiting order (j outer, i inner) and each stops
//   at its first failure, so the failure raised is that of the earliest
//   failing cell: the one the drawing call would raise.
#include "bodies/rgba.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL viroved_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binding/ref.hpp"
#include "bodies/cells.hpp"
#include "bodies/palette_cell.hpp"
#include "bodies/palette_checks.hpp"

namespace viroved {
namespace {

struct Rgba8 {
  std::uint8_t r, g, b, a;
};

// GL's conversion of a colour component for an 8-bit framebuffer: clamped to
// [0, 1] (NaN to 0), then the integer nearest c x 255, a product that is
// exact in double precision.
inline std::uint8_t to_byte(float c) noexcept {
  const double x = c > 0.0f ? (c < 1.0f ? static_cast<double>(c) : 1.0) : 0.0;
  return static_cast<std::uint8_t>(x * 255.0 + 0.5);
}
inline void to_pixel(const Rgba4f& c, Rgba4f& p) noexcept { p = c; }
inline void to_pixel(const Rgba4f& c, Rgba8& p) noexcept {
#if defined(__SSE2__)
  // to_byte on all four channels at once: MAXPS gives its second operand for
  // a NaN, so NaN becomes 0, as there.
  const __m128 clamped = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(&c.r), _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128d scale = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
  const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(clamped), scale), half));
  const __m128i high =
      _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(clamped, clamped)), scale), half));
  const __m128i words = _mm_unpacklo_epi64(low, high);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
  const std::uint32_t packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(&p, &packed, sizeof p);
#else
  p = Rgba8{to_byte(c.r), to_byte(c.g), to_byte(c.b), to_byte(c.a)};
#endif
}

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

// What a band of rows needs, as plain values: no Python object.
struct Job {
  Block block;
  Strided2 grid;
  LeftOut left_out;
  Palette palette;
  float alpha;
  char* pixels;  // C order, rows x columns pixels
};

constexpr int kMaxThreads = 64;
// Fewer cells than this per thread are coloured faster than a thread starts.
constexpr std::int64_t kCellsPerThread = std::int64_t{1} << 15;

// Runs part(k, from, to) over `count` items split into `parts` contiguous
// parts, part 0 on the calling thread, and returns the outcome of the first
// part (in order) that failed. A thread that cannot be started leaves its
// part to the calling thread.
template <class Part>
Lookup run_parts(std::int64_t count, int parts, Part&& part) noexcept {
  const auto bound = [&](int k) { return count * k / parts; };
  if (parts <= 1) return part(std::int64_t{0}, count);
  std::array<Lookup, kMaxThreads> outcome{};
  std::vector<std::thread> workers;
  int started = 1;
  try {
    workers.reserve(static_cast<std::size_t>(parts - 1));
    for (; started < parts; ++started) {
      const int k = started;
      workers.emplace_back([&, k] { outcome[k] = part(bound(k), bound(k + 1)); });
    }
  } catch (...) {
  }
  outcome[0] = part(bound(0), bound(1));
  for (int k = started; k < parts; ++k) outcome[k] = part(bound(k), bound(k + 1));
  for (std::thread& w : workers) w.join();
  for (int k = 0; k < parts; ++k)
    if (outcome[k] != Lookup::Ok) return outcome[k];
  return Lookup::Ok;
}

// The pixel and lookup outcome of every value of an 8- or 16-bit type.
template <class T, class Pixel>
class ValueTable {
 public:
  using Bits = std::make_unsigned_t<T>;
  static constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(T));
  // Below this many visited cells, looking cells up costs less than a table.
  static constexpr std::int64_t kWorthFrom = sizeof(T) == 1 ? 256 : std::int64_t{1} << 18;

  bool allocate() noexcept {
    pixels_.reset(new (std::nothrow) Pixel[kValues]);
    outcomes_.reset(new (std::nothrow) Lookup[kValues]);
    return pixels_ != nullptr && outcomes_ != nullptr;
  }

  template <AlphaFrom Alpha>
  Lookup fill(const Job& job, std::int64_t from, std::int64_t to) noexcept {
    for (std::int64_t k = from; k < to; ++k) {
      const double value = static_cast<double>(static_cast<T>(static_cast<Bits>(k)));
      Rgba4f c{};
      Lookup l = Lookup::Ok;
      if (!job.left_out.holds(value)) l = cell_colour<Alpha>(value, job.palette, job.alpha, c);
      if (l != Lookup::Ok) c = Rgba4f{};
      to_pixel(c, pixels_[k]);
      outcomes_[k] = l;
    }
    return Lookup::Ok;
  }

  bool any_failure() const noexcept {
    for (std::size_t k = 0; k < kValues; ++k)
      if (outcomes_[k] != Lookup::Ok) return true;
    return false;
  }
  const Pixel& pixel(T value) const noexcept { return pixels_[static_cast<Bits>(value)]; }
  Lookup outcome(T value) const noexcept { return outcomes_[static_cast<Bits>(value)]; }

 private:
  std::unique_ptr<Pixel[]> pixels_;
  std::unique_ptr<Lookup[]> outcomes_;
};

// Rows [r0, r1) through the table. `Checked`: some value's lookup fails.
template <class T, class Pixel, bool Checked>
Lookup table_band(const Job& job, const ValueTable<T, Pixel>& table, std::int64_t r0, std::int64_t r1) noexcept {
  const Steps is = job.block.i;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask;
  const bool masked = job.left_out.masked;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.pixels + r * columns * static_cast<std::int64_t>(sizeof(Pixel));
    const char* cells = grid.data + j * grid.s1;
    const char* marks = masked ? mask.data + j * mask.s1 : nullptr;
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
      store(row, c, table.pixel(value));
    }
  }
  return Lookup::Ok;
}

// A palette prepared for many lookups: ascending limits without NaN, and no
// class whose mix fails. Rows are kept as finished pixels; a class as its
// lower limit and width in single precision and its two rows in double, read
// contiguously. The arithmetic is find_colour's and cell_colour's, step for
// step (the exactness tests compare the two paths with the drawing calls).
template <AlphaFrom Alpha, class Pixel>
class PreparedPalette {
 public:
  // False when the palette does not qualify or memory is short: the cells
  // then go through cell_colour one by one.
  bool prepare(const Palette& p, float alpha) noexcept {
    if (!p.ascending || p.size > kMaxClasses) return false;
    const int n = p.size;
    for (int k = 0; k < n; ++k)
      if (p.limits.at<double>(k) != p.limits.at<double>(k)) return false;
    if (!p.constant && n > 1 && p.columns < 4) return false;
    limits_.reset(new (std::nothrow) double[n]);
    rows_.reset(new (std::nothrow) Rgba4d[n]);
    pixels_.reset(new (std::nothrow) Pixel[n]);
    classes_.reset(new (std::nothrow) Class[n]);
    if (!limits_ || !rows_ || !pixels_ || !classes_) return false;
    for (int k = 0; k < n; ++k) {
      limits_[k] = p.limits.at<double>(k);
      for (int c = 0; c < 4; ++c) rows_[k].c[c] = c < p.columns ? p.colours.at<double>(k, c) : 0.0;
      const Rgba4f row{static_cast<float>(rows_[k].c[0]), static_cast<float>(rows_[k].c[1]),
                       static_cast<float>(rows_[k].c[2]),
                       Alpha == AlphaFrom::Palette ? static_cast<float>(rows_[k].c[3]) : alpha};
      to_pixel(row, pixels_[k]);
    }
    for (int k = 0; k + 1 < n; ++k) {
      const float lo32 = static_cast<float>(limits_[k]);
      classes_[k] = Class{lo32, static_cast<float>(limits_[k + 1]) - lo32};
      if (!p.constant && classes_[k].width == 0.0f) return false;
    }
    n_ = n;
    stepped_ = p.constant;
    alpha_ = alpha;
    return true;
  }

  // The pixel of lookup value z (cell_colour's static_cast<float>(value)).
  [[gnu::always_inline]] Pixel pixel(float z) const noexcept {
    const double v = z;
    const double* limits = limits_.get();
    if (!(v > limits[0])) return pixels_[0];  // at or below the first limit, or NaN
    if (v >= limits[n_ - 1]) return pixels_[n_ - 1];
    // The first m >= 1 with limits[m] >= v, as bracketing_class finds it.
    int base = 1;
    for (int n = n_ - 1; n > 1;) {
      const int half = n / 2;
      base = limits[base + half - 1] < v ? base + half : base;
      n -= half;
    }
    const int k = base - 1;
    if (stepped_) return pixels_[k];
    const float t = (z - classes_[k].lo32) / classes_[k].width;
    const double tw = t;
    const double* c0 = rows_[k].c;
    const double* c1 = rows_[k + 1].c;
    Rgba4f c{static_cast<float>((1.0 - tw) * c0[0] + tw * c1[0]), static_cast<float>((1.0 - tw) * c0[1] + tw * c1[1]),
             static_cast<float>((1.0 - tw) * c0[2] + tw * c1[2]),
             Alpha == AlphaFrom::Palette ? static_cast<float>((1.0 - tw) * c0[3] + tw * c1[3]) : alpha_};
    Pixel p;
    to_pixel(c, p);
    return p;
  }

 private:
  static constexpr int kMaxClasses = 1 << 20;
  struct Rgba4d {
    double c[4];
  };
  struct Class {
    float lo32, width;
  };
  std::unique_ptr<double[]> limits_;
  std::unique_ptr<Rgba4d[]> rows_;
  std::unique_ptr<Pixel[]> pixels_;
  std::unique_ptr<Class[]> classes_;
  int n_ = 0;
  bool stepped_ = false;
  float alpha_ = 0.0f;
};

// Rows [r0, r1) through a prepared palette: no lookup can fail.
template <class T, AlphaFrom Alpha, class Pixel>
Lookup prepared_band(const Job& job, const PreparedPalette<Alpha, Pixel>& palette, std::int64_t r0,
                     std::int64_t r1) noexcept {
  const Steps is = job.block.i;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask;
  const LeftOut left_out = job.left_out;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.pixels + r * columns * static_cast<std::int64_t>(sizeof(Pixel));
    const char* cells = grid.data + j * grid.s1;
    const char* marks = left_out.masked ? mask.data + j * mask.s1 : nullptr;
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::int64_t i = istart + c * istep;
      T raw;
      std::memcpy(&raw, cells + i * grid.s0, sizeof raw);
      const double value = static_cast<double>(raw);
      const bool out = (left_out.masked && static_cast<std::uint8_t>(marks[i * mask.s0]) != 0) || left_out.holds(value);
      store(row, c, out ? Pixel{} : palette.pixel(static_cast<float>(value)));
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
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.pixels + r * columns * static_cast<std::int64_t>(sizeof(Pixel));
    const char* cells = grid.data + j * grid.s1;
    const char* marks = left_out.masked ? mask.data + j * mask.s1 : nullptr;
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::int64_t i = istart + c * istep;
      T raw;
      std::memcpy(&raw, cells + i * grid.s0, sizeof raw);
      const double value = static_cast<double>(raw);
      Pixel p{};
      if (!(left_out.masked && static_cast<std::uint8_t>(marks[i * mask.s0]) != 0) && !left_out.holds(value)) {
        Rgba4f colour;
        if (const Lookup l = cell_colour<Alpha>(value, palette, alpha, colour); l != Lookup::Ok) [[unlikely]]
          return l;
        to_pixel(colour, p);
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
    using Table = ValueTable<T, Pixel>;
    Table table;
    if (rows * job.block.i.count >= Table::kWorthFrom && table.allocate()) {
      const int fillers = sizeof(T) == 1 ? 1 : threads;
      run_parts(static_cast<std::int64_t>(Table::kValues), fillers, [&](std::int64_t from, std::int64_t to) {
        return table.template fill<Alpha>(job, from, to);
      });
      if (table.any_failure())
        return run_parts(rows, threads, [&](std::int64_t r0, std::int64_t r1) {
          return table_band<T, Pixel, true>(job, table, r0, r1);
        });
      return run_parts(rows, threads, [&](std::int64_t r0, std::int64_t r1) {
        return table_band<T, Pixel, false>(job, table, r0, r1);
      });
    }
  }
  PreparedPalette<Alpha, Pixel> prepared;
  if (prepared.prepare(job.palette, job.alpha))
    return run_parts(rows, threads, [&](std::int64_t r0, std::int64_t r1) {
      return prepared_band<T, Alpha, Pixel>(job, prepared, r0, r1);
    });
  return run_parts(rows, threads,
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
  PyErr_Format(PyExc_ValueError, "%s(): %s must not be zero", f.name, f.parameter(&Arguments::cursize));
  return nullptr;
}

// "rgba(): threads must be None or at least 1, not 0"
[[gnu::cold]] PyObject* too_few_threads(const Function& f, int threads) noexcept {
  PyErr_Format(PyExc_ValueError, "%s(): threads must be None or at least 1, not %d", f.name, threads);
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
    std::snprintf(found, sizeof found, "it holds %s", out.element() != nullptr ? dtype_name(*out.element()) : "items of another type");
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

}  // namespace

PyObject* colour_image(Arguments& a, const Function& f) noexcept {
  if (a.cursize == 0) return zero_step(f);
  if (a.threads && *a.threads < 1) return too_few_threads(f, *a.threads);
  const ArrayView& grid = a.grid;
  const std::array<int, 4> b =
      a.block.given ? a.block.v : std::array<int, 4>{0, clamp_extent(grid.extent(1)), 0, clamp_extent(grid.extent(0))};
  const Block block{Steps(b[0], b[1], a.cursize), Steps(b[2], b[3], a.cursize)};
  if (!block.empty()) {
    if (!check_cells(grid, block, f)) return nullptr;
    if (a.mask.present() && !check_cells(a.mask, block, f)) return nullptr;
  }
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
    if (!out_fits(a.out, a.pixels, rows, columns)) return wrong_out(a.out, a.pixels, rows, columns, f);
    result = Ref::borrow(a.out.object());
    pixels = a.out.address(0, 0);
  } else {
    npy_intp dims[3] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(columns), 4};
    result = Ref::steal(PyArray_SimpleNew(3, dims, a.pixels == PixelType::UInt8 ? NPY_UINT8 : NPY_FLOAT32));
    if (!result) return nullptr;
    pixels = static_cast<char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get())));
  }
  if (block.empty()) return result.release();

  Palette palette = palette_of(a.limits, a.palette_colours, size, a.stepped);
  palette.prepare_search();
  const double null_value = a.null_value ? *a.null_value : 0.0;
  const bool nan_null = a.null_value && null_value != null_value;
  const double no_value = __builtin_nan("");
  const Job job{block,
                grid.plane(),
                LeftOut{a.null_value && !nan_null ? null_value : no_value, nan_null, a.mask.present(), a.mask.plane()},
                palette,
                a.fixed_alpha ? static_cast<float>(*a.fixed_alpha) : 0.0f,
                pixels};
  const int threads = thread_count(a.threads, rows * columns, rows);
  const ElementType& type = *grid.element();
  Lookup failure;
  Py_BEGIN_ALLOW_THREADS;
  failure = colour(type, job, a.pixels, a.fixed_alpha.has_value(), threads);
  Py_END_ALLOW_THREADS;
  if (failure != Lookup::Ok) {
    raise_lookup(failure, a.palette_colours, f);
    return nullptr;
  }
  return result.release();
}

}  // namespace viroved
