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
// - Other grids with ascending limits and no failing class go through a
//   palette prepared once per call (PreparedPalette): find_colour's steps on
//   contiguous copies of the same numbers. Rows whose cells lie side by side
//   in memory take them eight at a time where the processor has AVX-512
//   (chosen at run time), lane for lane the same operations. The tests
//   compare every path with the drawing calls' GL stream and with each other.
// - The interpreter lock is released around the colouring alone; the views
//   in RgbaArgs keep every buffer acquired until the call returns.
// - Rows are split into parts that the threads take in turn. Parts follow the
//   visiting order (j outer, i inner) and each stops at its first failure, so
//   the failure raised is that of the earliest failing cell: the one the
//   drawing call would raise.
#include "bodies/rgba.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL viroved_ARRAY_API
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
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

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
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

// Whether the calling thread is the one that runs signal handlers: the main
// interpreter's main thread. Calls from other threads are not watched (nor,
// so, is the lock taken back while workers run: a daemon thread of an
// interpreter that is finalizing would end there).
bool handles_signals() noexcept {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) return false;
  static std::atomic<unsigned long> main_thread{0};  // 0: not known yet
  unsigned long main = main_thread.load(std::memory_order_relaxed);
  if (main == 0) {
    Ref threading = Ref::steal(PyImport_ImportModule("threading"));
    Ref thread = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
    Ref ident = thread ? Ref::steal(PyObject_GetAttrString(thread.get(), "ident")) : Ref();
    main = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    main_thread.store(main, std::memory_order_relaxed);
  }
  return PyThread_get_thread_ident() == main;
}

// What a band of rows needs, as plain values: no Python object.
struct Job {
  Block block;
  Strided2 grid;
  LeftOut left_out;
  Palette palette;
  float alpha;
  char* pixels;  // C order, rows x columns pixels
  Interruption* interruption;

  bool stopped() const noexcept { return interruption->stopped(); }
};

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
  std::vector<std::thread> workers;
  try {
    workers.reserve(static_cast<std::size_t>(threads - caller));
    for (int t = caller; t < threads; ++t) {
      {
        const std::lock_guard<std::mutex> lock(m);
        ++busy;
      }
      try {
        workers.emplace_back(worker);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(m);
        --busy;
        throw;
      }
    }
  } catch (...) {
  }
  if (!interruption.watched() || workers.empty()) {
    work();
  } else {
    std::unique_lock<std::mutex> lock(m);
    while (!finished.wait_for(lock, kPollEvery, [&] { return busy == 0; })) {
      lock.unlock();
      if (!interruption.stopped()) interruption.poll();
      lock.lock();
    }
  }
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
    for (std::int64_t k = from; k < to && !job.stopped(); ++k) {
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
  const Pixel* pixels() const noexcept { return pixels_.get(); }  // indexed by a value's bits
  // 8-bit values and pixels: the table as four planes of 256 bytes (red,
  // green, blue, alpha), for byte permutes.
  void make_planes() noexcept {
    if constexpr (std::is_same_v<Pixel, Rgba8> && sizeof(T) == 1) {
      for (std::size_t k = 0; k < kValues; ++k) {
        planes_[0][k] = pixels_[k].r;
        planes_[1][k] = pixels_[k].g;
        planes_[2][k] = pixels_[k].b;
        planes_[3][k] = pixels_[k].a;
      }
    }
  }
  const std::uint8_t* plane(int channel) const noexcept { return planes_[channel]; }
  Lookup outcome(T value) const noexcept { return outcomes_[static_cast<Bits>(value)]; }

 private:
  std::unique_ptr<Pixel[]> pixels_;
  std::unique_ptr<Lookup[]> outcomes_;
  alignas(64) std::uint8_t planes_[4][sizeof(T) == 1 ? 256 : 1] = {};
};

#if defined(__x86_64__)
bool wide_supported() noexcept {
  static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return supported;
}

// Sixteen 8- or 16-bit cells at a time through a table of 8-bit pixels
// (AVX-512 gathers); masked cells are left out. Colours a multiple of 16 of
// `columns` contiguous cells and returns how many.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class T>
[[gnu::target("avx512f,avx512vl")]] std::int64_t wide_table_cells(const std::uint8_t* cells, const std::uint8_t* marks,
                                                                  const Rgba8* table, char* row,
                                                                  std::int64_t columns) noexcept {
  const std::int64_t end = columns & ~std::int64_t{15};
  for (std::int64_t c = 0; c < end; c += 16) {
    __m512i index;
    if constexpr (sizeof(T) == 1)
      index = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + c)));
    else
      index = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + 2 * c)));
    __m512i pixels = _mm512_i32gather_epi32(index, table, 4);
    if (marks != nullptr) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + c));
      const __mmask16 kept = static_cast<__mmask16>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
      pixels = _mm512_maskz_mov_epi32(kept, pixels);
    }
    _mm512_storeu_si512(row + 4 * c, pixels);
  }
  return end;
}

bool byte_permutes_supported() noexcept {
  static const bool supported =
      wide_supported() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return supported;
}

// Sixty-four 8-bit cells at a time through the table's byte planes: each
// channel by two 128-byte permutes (AVX-512 VBMI) chosen by the index's top
// bit, then the four channels interleaved into pixels; masked cells are left
// out. Colours a multiple of 64 of `columns` contiguous cells and returns how
// many.
[[gnu::target("avx512f,avx512vl,avx512bw,avx512vbmi")]] std::int64_t byte_table_cells(const std::uint8_t* cells,
                                                                                      const std::uint8_t* marks,
                                                                                      const std::uint8_t* const* planes,
                                                                                      char* row,
                                                                                      std::int64_t columns) noexcept {
  __m512i low[4], high[4];
  for (int ch = 0; ch < 4; ++ch) {
    low[ch] = _mm512_loadu_si512(planes[ch]);
    high[ch] = _mm512_loadu_si512(planes[ch] + 64);
  }
  __m512i low2[4], high2[4];
  for (int ch = 0; ch < 4; ++ch) {
    low2[ch] = _mm512_loadu_si512(planes[ch] + 128);
    high2[ch] = _mm512_loadu_si512(planes[ch] + 192);
  }
  const std::int64_t end = columns & ~std::int64_t{63};
  for (std::int64_t c = 0; c < end; c += 64) {
    const __m512i index = _mm512_loadu_si512(cells + c);
    const __mmask64 upper = _mm512_movepi8_mask(index);  // values 128..255
    __mmask64 kept = ~__mmask64{0};
    if (marks != nullptr) kept = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(marks + c), _mm512_setzero_si512());
    __m512i channel[4];
    for (int ch = 0; ch < 4; ++ch) {
      const __m512i first = _mm512_permutex2var_epi8(low[ch], index, high[ch]);
      const __m512i second = _mm512_permutex2var_epi8(low2[ch], index, high2[ch]);
      channel[ch] = _mm512_maskz_mov_epi8(kept, _mm512_mask_blend_epi8(upper, first, second));
    }
    const __m512i rg_lo = _mm512_unpacklo_epi8(channel[0], channel[1]);
    const __m512i rg_hi = _mm512_unpackhi_epi8(channel[0], channel[1]);
    const __m512i ba_lo = _mm512_unpacklo_epi8(channel[2], channel[3]);
    const __m512i ba_hi = _mm512_unpackhi_epi8(channel[2], channel[3]);
    // In each 128-bit lane l: cells 16l + 0..3, 4..7, 8..11, 12..15.
    const __m512i q0 = _mm512_unpacklo_epi16(rg_lo, ba_lo), q1 = _mm512_unpackhi_epi16(rg_lo, ba_lo);
    const __m512i q2 = _mm512_unpacklo_epi16(rg_hi, ba_hi), q3 = _mm512_unpackhi_epi16(rg_hi, ba_hi);
    const __m512i t0 = _mm512_shuffle_i64x2(q0, q1, 0x44), t1 = _mm512_shuffle_i64x2(q2, q3, 0x44);
    const __m512i t2 = _mm512_shuffle_i64x2(q0, q1, 0xEE), t3 = _mm512_shuffle_i64x2(q2, q3, 0xEE);
    char* out = row + 4 * c;
    _mm512_storeu_si512(out, _mm512_shuffle_i64x2(t0, t1, 0x88));
    _mm512_storeu_si512(out + 64, _mm512_shuffle_i64x2(t0, t1, 0xDD));
    _mm512_storeu_si512(out + 128, _mm512_shuffle_i64x2(t2, t3, 0x88));
    _mm512_storeu_si512(out + 192, _mm512_shuffle_i64x2(t2, t3, 0xDD));
  }
  return end;
}
#pragma GCC diagnostic pop
#endif

// Rows [r0, r1) through the table. `Checked`: some value's lookup fails.
template <class T, class Pixel, bool Checked>
Lookup table_band(const Job& job, const ValueTable<T, Pixel>& table, std::int64_t r0, std::int64_t r1) noexcept {
  const Steps is = job.block.i;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask;
  const bool masked = job.left_out.masked;
#if defined(__x86_64__)
  const bool wide = !Checked && std::is_same_v<Pixel, Rgba8> && istep == 1 &&
                    grid.s0 == static_cast<std::ptrdiff_t>(sizeof(T)) && (!masked || mask.s0 == 1) && wide_supported();
  const bool bytes_wide = wide && sizeof(T) == 1 && byte_permutes_supported();
  const std::uint8_t* const planes[4] = {table.plane(0), table.plane(1), table.plane(2), table.plane(3)};
#endif
  for (std::int64_t r = r0; r < r1 && !job.stopped(); ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.pixels + r * columns * static_cast<std::int64_t>(sizeof(Pixel));
    const char* cells = grid.data + j * grid.s1;
    const char* marks = masked ? mask.data + j * mask.s1 : nullptr;
    std::int64_t c = 0;
#if defined(__x86_64__)
    if constexpr (!Checked && std::is_same_v<Pixel, Rgba8>) {
      if (wide) {
        const std::uint8_t* values = reinterpret_cast<const std::uint8_t*>(cells + istart * grid.s0);
        const std::uint8_t* bytes = marks != nullptr ? reinterpret_cast<const std::uint8_t*>(marks + istart) : nullptr;
        if (sizeof(T) == 1 && bytes_wide) c = byte_table_cells(values, bytes, planes, row, columns);
        c += wide_table_cells<T>(values + c * static_cast<std::int64_t>(sizeof(T)), bytes ? bytes + c : nullptr,
                                 table.pixels(), row + c * 4, columns - c);
      }
    }
#endif
    for (; c < columns; ++c) {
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
    rows_.reset(new (std::nothrow) Rgba4d[n + 1]());  // one more: row pairs are read whole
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
    if (n <= kWideClasses)
      prepare_wide();
    else
      prepare_buckets();
    return true;
  }

  // Up to 16 limits, the tables of the wide path: every per-class value in
  // one vector register, read by permutes rather than loads.
  static constexpr int kWideClasses = 16;
  struct Wide {
    alignas(64) double limits[kWideClasses];
    alignas(64) double colours[4][kWideClasses];
    alignas(64) float lo32[kWideClasses];
    alignas(64) float width[kWideClasses];
    // The finished pixel of each row: 8-bit pixels as one word, float pixels
    // by channel.
    alignas(64) std::uint32_t row_words[kWideClasses];
    alignas(64) float row_channels[4][kWideClasses];
  };
  const Wide* wide() const noexcept { return wide_.get(); }
  // The tables as arrays, for gathers: n limits; n rows of red, green, blue,
  // alpha; n classes of (lower limit, width) in single precision.
  const double* limits() const noexcept { return limits_.get(); }
  const double* rows() const noexcept { return rows_[0].c; }
  const float* classes() const noexcept { return &classes_[0].lo32; }
  // More than 16 limits: a first guess at the class of a value from where
  // it lies between the end limits, in kBuckets equal parts. The guess never
  // exceeds the class, so the class is found by stepping up from it (see
  // gathered_cells); null when the parts could not be made.
  static constexpr int kBuckets = 4096;
  const std::int32_t* buckets() const noexcept { return buckets_.get(); }
  double bucket_scale() const noexcept { return bucket_scale_; }
  int size() const noexcept { return n_; }
  bool stepped() const noexcept { return stepped_; }
  float alpha() const noexcept { return alpha_; }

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

  // Value v (first limit < v < last limit) falls in part
  // b = floor((v - first) * scale). The guess for part b is the last class
  // whose lower limit lies below the start of part b - 1: a value that the
  // rounding of that product puts one part too high still lies above it.
  void prepare_buckets() noexcept {
    const double first = limits_[0], span = limits_[n_ - 1] - limits_[0];
    const double scale = kBuckets / span;
    if (!(scale > 0.0) || !(scale < 1e300) || !(span < 1e300)) return;
    buckets_.reset(new (std::nothrow) std::int32_t[kBuckets]);
    if (!buckets_) return;
    int k = 0;
    for (int b = 0; b < kBuckets; ++b) {
      const double start = first + (b - 1) / scale;
      while (k + 1 < n_ - 1 && limits_[k + 1] < start) ++k;
      buckets_[b] = k;
    }
    bucket_scale_ = scale;
  }

  void prepare_wide() noexcept {
    wide_.reset(new (std::nothrow) Wide{});
    if (!wide_) return;
    for (int k = 0; k < kWideClasses; ++k) {
      const bool row = k < n_, inner = k + 1 < n_;
      wide_->limits[k] = row ? limits_[k] : 0.0;
      for (int c = 0; c < 4; ++c) wide_->colours[c][k] = row ? rows_[k].c[c] : 0.0;
      wide_->lo32[k] = inner ? classes_[k].lo32 : 0.0f;
      wide_->width[k] = inner ? classes_[k].width : 1.0f;
      const Pixel pixel = row ? pixels_[k] : Pixel{};
      if constexpr (std::is_same_v<Pixel, Rgba8>) {
        std::memcpy(&wide_->row_words[k], &pixel, sizeof pixel);
      } else {
        const float channels[4] = {pixel.r, pixel.g, pixel.b, pixel.a};
        for (int c = 0; c < 4; ++c) wide_->row_channels[c][k] = channels[c];
      }
    }
  }
  std::unique_ptr<double[]> limits_;
  std::unique_ptr<Rgba4d[]> rows_;
  std::unique_ptr<Pixel[]> pixels_;
  std::unique_ptr<Class[]> classes_;
  std::unique_ptr<Wide> wide_;
  std::unique_ptr<std::int32_t[]> buckets_;
  double bucket_scale_ = 0.0;
  int n_ = 0;
  bool stepped_ = false;
  float alpha_ = 0.0f;
};

#if defined(__x86_64__)
// Eight cells' channels (red, green, blue, alpha vectors) stored as pixels,
// the cells outside `drawn` as zeros.
[[gnu::target("avx512f,avx512vl"), gnu::always_inline]] inline void store_eight(const __m256* channel, __mmask8 drawn,
                                                                                char* out, Rgba8) noexcept {
  const __m256 zero = _mm256_setzero_ps(), unit = _mm256_set1_ps(1.0f);
  const __m512d scale = _mm512_set1_pd(255.0), half = _mm512_set1_pd(0.5);
  __m256i packed = _mm256_setzero_si256();
  for (int ch = 0; ch < 4; ++ch) {
    // to_byte: MAXPS gives its second operand (0) for NaN
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(channel[ch], zero), unit);
    const __m256i byte = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(clamped), scale), half));
    packed = _mm256_or_si256(packed, _mm256_slli_epi32(byte, 8 * ch));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_maskz_mov_epi32(drawn, packed));
}

[[gnu::target("avx512f,avx512vl"), gnu::always_inline]] inline void store_eight(const __m256* channel, __mmask8 drawn,
                                                                                char* out, Rgba4f) noexcept {
  const __m256 r = _mm256_maskz_mov_ps(drawn, channel[0]), g = _mm256_maskz_mov_ps(drawn, channel[1]);
  const __m256 b = _mm256_maskz_mov_ps(drawn, channel[2]), a = _mm256_maskz_mov_ps(drawn, channel[3]);
  const __m256 rg_lo = _mm256_unpacklo_ps(r, g), rg_hi = _mm256_unpackhi_ps(r, g);
  const __m256 ba_lo = _mm256_unpacklo_ps(b, a), ba_hi = _mm256_unpackhi_ps(b, a);
  const __m256 p0 = _mm256_shuffle_ps(rg_lo, ba_lo, 0x44), p1 = _mm256_shuffle_ps(rg_lo, ba_lo, 0xEE);
  const __m256 p2 = _mm256_shuffle_ps(rg_hi, ba_hi, 0x44), p3 = _mm256_shuffle_ps(rg_hi, ba_hi, 0xEE);
  float* o = reinterpret_cast<float*>(out);
  _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
  _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
  _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
  _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}

// The lanes of eight cells (values `v`, as doubles) that are left out: equal
// to the null value, NaN when NaN is the null value, or masked (`marks`:
// their eight mask bytes, or null).
[[gnu::target("avx512f,avx512vl"), gnu::always_inline]] inline __mmask8 left_out_lanes(
    __m512d v, __m512d null_value, const LeftOut& left_out, const std::uint8_t* marks) noexcept {
  __mmask8 out = _mm512_cmp_pd_mask(v, null_value, _CMP_EQ_OQ);
  if (left_out.nan) out |= _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q);
  if (marks != nullptr) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(marks));
    out |= static_cast<__mmask8>(~_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) & 0xFF);
  }
  return out;
}

// Eight float32 cells at a time (AVX-512), for palettes of up to 16 limits:
// the class found by counting the limits below each value, the class's
// values taken from registers by permutes, then find_colour's arithmetic in
// the same precisions and order, lane by lane (IEEE operations give the
// same bits in a vector lane as in a scalar register; nothing is fused).
// Colours `columns` cells of one contiguous row, a multiple of 8; returns
// how many it did.
// GCC 12's AVX-512 headers leave "undefined" vectors uninitialised on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <AlphaFrom Alpha, class Pixel>
[[gnu::target("avx512f,avx512vl")]] std::int64_t wide_cells(const PreparedPalette<Alpha, Pixel>& palette,
                                                            const float* cells, const std::uint8_t* marks,
                                                            const LeftOut& left_out, char* row,
                                                            std::int64_t columns) noexcept {
  using Wide = typename PreparedPalette<Alpha, Pixel>::Wide;
  const Wide& w = *palette.wide();
  const int n = palette.size();
  const bool mixing = !palette.stepped();
  const __m512d first = _mm512_set1_pd(w.limits[0]), last = _mm512_set1_pd(w.limits[n - 1]);
  const __m512i zero64 = _mm512_setzero_si512(), one64 = _mm512_set1_epi64(1), last_row = _mm512_set1_epi64(n - 1);
  const __m512 lo32 = _mm512_load_ps(w.lo32), width = _mm512_load_ps(w.width);
  const __m512i row_words = _mm512_load_si512(w.row_words);
  __m512 row_channels[4];
  for (int c = 0; c < 4; ++c) row_channels[c] = _mm512_load_ps(w.row_channels[c]);
  __m512d low[4], high[4];
  for (int c = 0; c < 4; ++c) {
    low[c] = _mm512_load_pd(w.colours[c]);
    high[c] = _mm512_load_pd(w.colours[c] + 8);
  }
  const __m512d null_value = _mm512_set1_pd(left_out.value);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m256 alpha = _mm256_set1_ps(palette.alpha());
  const std::int64_t end = columns & ~std::int64_t{7};
  for (std::int64_t c = 0; c < end; c += 8) {
    const __m256 z = _mm256_loadu_ps(cells + c);
    const __m512d v = _mm512_cvtps_pd(z);
    const __mmask8 out = left_out_lanes(v, null_value, left_out, marks == nullptr ? nullptr : marks + c);
    const __mmask8 above_first = _mm512_cmp_pd_mask(v, first, _CMP_GT_OQ);  // false for NaN
    const __mmask8 at_last = _mm512_cmp_pd_mask(v, last, _CMP_GE_OQ);
    __m512i k = zero64;
    for (int m = 1; m < n - 1; ++m)
      k = _mm512_mask_add_epi64(k, _mm512_cmp_pd_mask(_mm512_set1_pd(w.limits[m]), v, _CMP_LT_OQ), k, one64);
    __m512i r = _mm512_mask_blend_epi64(above_first, zero64, k);
    r = _mm512_mask_blend_epi64(at_last, r, last_row);
    const __mmask8 drawn = static_cast<__mmask8>(~out);
    if (!mixing) {
      // Stepped colours: every cell takes a whole row, whose pixel is ready.
      const __m512i r32 = _mm512_castsi256_si512(_mm512_cvtepi64_epi32(r));
      if constexpr (std::is_same_v<Pixel, Rgba8>) {
        const __m256i words = _mm512_castsi512_si256(_mm512_permutexvar_epi32(r32, row_words));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + c * 4), _mm256_maskz_mov_epi32(drawn, words));
      } else {
        __m256 channel[4];
        for (int ch = 0; ch < 4; ++ch)
          channel[ch] = _mm512_castps512_ps256(_mm512_permutexvar_ps(r32, row_channels[ch]));
        store_eight(channel, drawn, row + c * static_cast<std::int64_t>(sizeof(Pixel)), Pixel{});
      }
      continue;
    }
    const __mmask8 mix = static_cast<__mmask8>(above_first & ~at_last);
    const __m512i r1 = _mm512_add_epi64(r, one64);
    __m256 channel[4];
    __m512d tw = one, rest = one;
    if (mix != 0) {
      const __m512i r32 = _mm512_castsi256_si512(_mm512_cvtepi64_epi32(r));
      const __m256 lo = _mm512_castps512_ps256(_mm512_permutexvar_ps(r32, lo32));
      const __m256 d = _mm512_castps512_ps256(_mm512_permutexvar_ps(r32, width));
      const __m256 t = _mm256_div_ps(_mm256_sub_ps(z, lo), d);
      tw = _mm512_cvtps_pd(t);
      rest = _mm512_sub_pd(one, tw);
    }
    for (int ch = 0; ch < 4; ++ch) {
      if (ch == 3 && Alpha == AlphaFrom::Argument) {
        channel[3] = alpha;
        break;
      }
      const __m512d c0 = _mm512_permutex2var_pd(low[ch], r, high[ch]);
      __m512d value = c0;
      if (mix != 0) {
        const __m512d c1 = _mm512_permutex2var_pd(low[ch], r1, high[ch]);
        value = _mm512_mask_blend_pd(mix, c0, _mm512_add_pd(_mm512_mul_pd(rest, c0), _mm512_mul_pd(tw, c1)));
      }
      channel[ch] = _mm512_cvtpd_ps(value);
    }
    store_eight(channel, drawn, row + c * static_cast<std::int64_t>(sizeof(Pixel)), Pixel{});
  }
  return end;
}

// As wide_cells, for palettes of more limits: each lane's class found by
// stepping up from the guess of its part (PreparedPalette::buckets) while the
// next limit lies below the value, which ends at the class bracketing_class
// finds; the class's two rows read whole (64 bytes per lane) and transposed.
template <AlphaFrom Alpha, class Pixel>
[[gnu::target("avx2,avx512f,avx512vl")]] std::int64_t gathered_cells(const PreparedPalette<Alpha, Pixel>& palette,
                                                                     const float* cells, const std::uint8_t* marks,
                                                                     const LeftOut& left_out, char* row,
                                                                     std::int64_t columns) noexcept {
  const int n = palette.size();
  const double* limits = palette.limits();
  const double* rows = palette.rows();
  const float* classes = palette.classes();
  const std::int32_t* buckets = palette.buckets();
  const bool mixing = !palette.stepped();
  const __m512d first = _mm512_set1_pd(limits[0]), last = _mm512_set1_pd(limits[n - 1]);
  const __m512d scale = _mm512_set1_pd(palette.bucket_scale());
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1), last_row = _mm256_set1_epi32(n - 1);
  const __m256i top_bucket = _mm256_set1_epi32(PreparedPalette<Alpha, Pixel>::kBuckets - 1);
  const __m512d null_value = _mm512_set1_pd(left_out.value), unit = _mm512_set1_pd(1.0);
  const __m256 alpha = _mm256_set1_ps(palette.alpha());
  const std::int64_t end = columns & ~std::int64_t{7};
  alignas(32) std::int32_t lane_rows[8];
  for (std::int64_t c = 0; c < end; c += 8) {
    const __m256 z = _mm256_loadu_ps(cells + c);
    const __m512d v = _mm512_cvtps_pd(z);
    const __mmask8 out = left_out_lanes(v, null_value, left_out, marks == nullptr ? nullptr : marks + c);
    const __mmask8 above_first = _mm512_cmp_pd_mask(v, first, _CMP_GT_OQ);  // false for NaN
    const __mmask8 at_last = _mm512_cmp_pd_mask(v, last, _CMP_GE_OQ);
    const __mmask8 inside = static_cast<__mmask8>(above_first & ~at_last);
    __m256i k = zero;
    if (inside != 0) {
      // The part's guess (a truncation of a positive product, clamped), then
      // up while limits[k + 1] < v.
      __m256i part = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_sub_pd(v, first), scale));
      part = _mm256_min_epi32(_mm256_max_epi32(part, zero), top_bucket);
      k = _mm256_mmask_i32gather_epi32(zero, inside, part, buckets, 4);
      __mmask8 below = inside;
      for (int steps = 0; below != 0 && steps < n; ++steps) {
        const __m512d next = _mm512_mask_i32gather_pd(unit, below, _mm256_add_epi32(k, one), limits, 8);
        below = _mm512_mask_cmp_pd_mask(below, next, v, _CMP_LT_OQ);
        k = _mm256_mask_add_epi32(k, below, k, one);
      }
    }
    __m256i r = _mm256_mask_blend_epi32(inside, zero, k);
    r = _mm256_mask_blend_epi32(at_last, r, last_row);
    const __mmask8 mix = mixing ? inside : __mmask8{0};
    // Row r and row r + 1 of each lane, whole, transposed: pair[e] holds
    // element e (c0 red .. alpha, then c1 red .. alpha) of every lane.
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_rows), r);
    __m512d lane[8];
    for (int l = 0; l < 8; ++l) lane[l] = _mm512_loadu_pd(rows + 4 * static_cast<std::ptrdiff_t>(lane_rows[l]));
    __m512d pair[8];
    {
      __m512d t[8];
      for (int l = 0; l < 8; l += 2) {
        t[l] = _mm512_unpacklo_pd(lane[l], lane[l + 1]);
        t[l + 1] = _mm512_unpackhi_pd(lane[l], lane[l + 1]);
      }
      // t[2m] = (e0 of lanes 2m, 2m+1; e2 ...; e4 ...; e6 ...), t[2m+1] the odd elements
      __m512d u[8];
      for (int h = 0; h < 2; ++h) {
        u[h * 4 + 0] = _mm512_shuffle_f64x2(t[h], t[h + 2], 0x88);      // elements 0 and 4, lanes 0-3
        u[h * 4 + 1] = _mm512_shuffle_f64x2(t[h], t[h + 2], 0xDD);      // elements 2 and 6, lanes 0-3
        u[h * 4 + 2] = _mm512_shuffle_f64x2(t[h + 4], t[h + 6], 0x88);  // elements 0 and 4, lanes 4-7
        u[h * 4 + 3] = _mm512_shuffle_f64x2(t[h + 4], t[h + 6], 0xDD);  // elements 2 and 6, lanes 4-7
      }
      for (int h = 0; h < 2; ++h) {
        pair[0 + h] = _mm512_shuffle_f64x2(u[h * 4 + 0], u[h * 4 + 2], 0x88);  // element 0 + h
        pair[4 + h] = _mm512_shuffle_f64x2(u[h * 4 + 0], u[h * 4 + 2], 0xDD);  // element 4 + h
        pair[2 + h] = _mm512_shuffle_f64x2(u[h * 4 + 1], u[h * 4 + 3], 0x88);  // element 2 + h
        pair[6 + h] = _mm512_shuffle_f64x2(u[h * 4 + 1], u[h * 4 + 3], 0xDD);  // element 6 + h
      }
    }
    __m512d tw = unit, rest = unit;
    if (mix != 0) {
      const __m256i at = _mm256_slli_epi32(r, 1);  // classes: two floats each
      const __m256 lo = _mm256_mmask_i32gather_ps(_mm256_set1_ps(0.0f), mix, at, classes, 4);
      const __m256 d = _mm256_mmask_i32gather_ps(_mm256_set1_ps(1.0f), mix, _mm256_add_epi32(at, one), classes, 4);
      const __m256 t = _mm256_div_ps(_mm256_sub_ps(z, lo), d);
      tw = _mm512_cvtps_pd(t);
      rest = _mm512_sub_pd(unit, tw);
    }
    __m256 channel[4];
    for (int ch = 0; ch < 4; ++ch) {
      if (ch == 3 && Alpha == AlphaFrom::Argument) {
        channel[3] = alpha;
        break;
      }
      const __m512d c0 = pair[ch];
      __m512d value = c0;
      if (mix != 0)
        value = _mm512_mask_blend_pd(mix, c0, _mm512_add_pd(_mm512_mul_pd(rest, c0), _mm512_mul_pd(tw, pair[4 + ch])));
      channel[ch] = _mm512_cvtpd_ps(value);
    }
    store_eight(channel, static_cast<__mmask8>(~out), row + c * static_cast<std::int64_t>(sizeof(Pixel)), Pixel{});
  }
  return end;
}
#pragma GCC diagnostic pop
#endif

// Rows [r0, r1) through a prepared palette: no lookup can fail.
template <class T, AlphaFrom Alpha, class Pixel>
Lookup prepared_band(const Job& job, const PreparedPalette<Alpha, Pixel>& palette, std::int64_t r0,
                     std::int64_t r1) noexcept {
  const Steps is = job.block.i;
  const std::int64_t columns = is.count, istart = is.start, istep = is.step;
  const Strided2 grid = job.grid, mask = job.left_out.mask;
  const LeftOut left_out = job.left_out;
#if defined(__x86_64__)
  // Rows of float32 cells side by side in memory, and their mask bytes too.
  const bool wide = std::is_same_v<T, float> && istep == 1 && grid.s0 == static_cast<std::ptrdiff_t>(sizeof(T)) &&
                    (!left_out.masked || mask.s0 == 1) && wide_supported();
#endif
  for (std::int64_t r = r0; r < r1 && !job.stopped(); ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.pixels + r * columns * static_cast<std::int64_t>(sizeof(Pixel));
    const char* cells = grid.data + j * grid.s1;
    const char* marks = left_out.masked ? mask.data + j * mask.s1 : nullptr;
    std::int64_t c = 0;
#if defined(__x86_64__)
    if constexpr (std::is_same_v<T, float>) {
      if (wide) {
        const float* values = reinterpret_cast<const float*>(cells + istart * grid.s0);
        const std::uint8_t* bytes = marks != nullptr ? reinterpret_cast<const std::uint8_t*>(marks + istart) : nullptr;
        if (palette.wide() != nullptr)
          c = wide_cells(palette, values, bytes, left_out, row, columns);
        else if (palette.buckets() != nullptr)
          c = gathered_cells(palette, values, bytes, left_out, row, columns);
      }
    }
#endif
    for (; c < columns; ++c) {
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
  for (std::int64_t r = r0; r < r1 && !job.stopped(); ++r) {
    const std::int64_t j = job.block.j.at(r);
    char* row = job.pixels + r * columns * static_cast<std::int64_t>(sizeof(Pixel));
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
      run_parts(static_cast<std::int64_t>(Table::kValues), fillers, *job.interruption,
                [&](std::int64_t from, std::int64_t to) { return table.template fill<Alpha>(job, from, to); });
      if (job.stopped()) return Lookup::Ok;  // the table is not filled
      table.make_planes();
      if (table.any_failure())
        return run_parts(rows, threads, *job.interruption, [&](std::int64_t r0, std::int64_t r1) {
          return table_band<T, Pixel, true>(job, table, r0, r1);
        });
      return run_parts(rows, threads, *job.interruption, [&](std::int64_t r0, std::int64_t r1) {
        return table_band<T, Pixel, false>(job, table, r0, r1);
      });
    }
  }
  PreparedPalette<Alpha, Pixel> prepared;
  if (prepared.prepare(job.palette, job.alpha))
    return run_parts(rows, threads, *job.interruption, [&](std::int64_t r0, std::int64_t r1) {
      return prepared_band<T, Alpha, Pixel>(job, prepared, r0, r1);
    });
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
  // A lookup may walk every class of limits that are not known to ascend.
  const std::int64_t steps = palette.ascending ? 1 : size;
  Interruption interruption(rows * columns >= kWatchedFrom / steps && handles_signals());
  const Job job{block,
                grid.plane(),
                LeftOut{a.null_value && !nan_null ? null_value : no_value, nan_null, mask.present(), mask.plane()},
                palette,
                a.fixed_alpha ? static_cast<float>(*a.fixed_alpha) : 0.0f,
                pixels,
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
