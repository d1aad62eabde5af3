// The image path's vector kernel on every SIMD target this processor runs,
// against the scalar colour of the same prepared palette: float32 colours
// bit for bit, 8-bit pixels byte for byte, with nulls, masks, shades, both
// alpha sources, palettes counted and bucketed, stepped and interpolated,
// and runs of every length around the vector widths. Builds without Python
// (scripts/kernel_test.sh, natively and for aarch64 under qemu).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colour/kernel.hpp"
#include "colour/prepared.hpp"

namespace {

using namespace viroved;

// Holds one combination of test parameters. limits is how many limits to draw; duplicates are
// dropped, so the palette may have fewer. stepped picks stepped over interpolated colours, and
// fixed_alpha picks AlphaFrom::Argument over AlphaFrom::Palette. bytes picks 8-bit pixels over
// float32, masked passes the marks array, and nan_null makes NaN the null value instead of a
// palette limit.
struct Case {
  int limits;
  bool stepped;
  bool fixed_alpha;
  ShadeType shade;
  bool bytes;
  bool masked;
  bool nan_null;
};

// failures counts targets that failed or could not be pinned. checks counts the run_case calls
// that reached the comparison.
int failures = 0, checks = 0;

// Colours one random run with the pinned target's vector kernel and again with the scalar
// PreparedPalette::colour path, then compares the two outputs byte for byte. On a mismatch it
// prints the first differing cell and returns false.
template <AlphaFrom Alpha>
bool run_case(const Case& k, std::mt19937_64& rng, const std::string& target) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> limits(k.limits);
  for (double& l : limits) l = -100.0 + 200.0 * unit(rng);
  // Limits are uniform in [-100, 100), then sorted and deduplicated, so n can be below k.limits.
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  const int n = static_cast<int>(limits.size());
  std::vector<double> rgb(4 * static_cast<std::size_t>(n));
  // Channels fall in [-0.25, 1.25), so values outside 0..1 reach both paths too.
  for (double& c : rgb) c = -0.25 + 1.5 * unit(rng);
  // Limits are read as doubles with stride 8. Colours are read as rows of four doubles, with a row
  // stride of 32 and an element stride of 8.
  Palette palette{Strided1{reinterpret_cast<const char*>(limits.data()), 8},
                  Strided2{reinterpret_cast<const char*>(rgb.data()), 32, 8}, 4, n, k.stepped};
  palette.prepare_search();
  PreparedPalette<Alpha> prepared;
  // Without nan_null, the null value is the middle limit rounded through float, so it equals
  // exactly the float cell added to the pool for it. For example, with n = 3 it is limits[1].
  const double null_value = k.nan_null ? __builtin_nan("") : static_cast<double>(static_cast<float>(limits[n / 2]));
  if (!prepared.prepare(palette, 0.625f, k.nan_null ? __builtin_nan("") : null_value, k.nan_null)) {
    std::printf("FAILED %s: palette of %d limits not prepared\n", target.c_str(), n);
    return false;
  }
  // Values around every limit, random ones, the null value, NaN and infinities.
  std::vector<float> pool;
  // Each limit goes in with its float neighbours just below and just above, so the boundaries
  // between palette entries are hit from both sides.
  for (double l : limits) {
    const float f = static_cast<float>(l);
    pool.insert(pool.end(), {f, std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY)});
  }
  for (int m = 0; m < 64; ++m) pool.push_back(static_cast<float>(-120.0 + 240.0 * unit(rng)));
  pool.insert(pool.end(), {static_cast<float>(null_value), NAN, INFINITY, -INFINITY, 0.0f, -0.0f});
  // The run length is 1..150, which mixes tails shorter than a vector with several whole vectors.
  const int count = 1 + static_cast<int>(rng() % 150);
  std::vector<float> cells(count), shade32(count);
  std::vector<std::uint8_t> marks(count), shade8(count);
  for (int c = 0; c < count; ++c) {
    cells[c] = pool[rng() % pool.size()];
    // About one cell in five gets a nonzero mark from 1 to 255; the rest get 0. About a quarter of
    // the shade8 values are 0, and about one in six shade32 values is NaN or 0.
    marks[c] = rng() % 5 == 0 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
    shade8[c] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng() % 256);
    shade32[c] = rng() % 6 == 0 ? (rng() % 2 ? NAN : 0.0f) : static_cast<float>(-0.2 + 1.6 * unit(rng));
  }
  const void* shade = k.shade == ShadeType::UInt8     ? static_cast<const void*>(shade8.data())
                      : k.shade == ShadeType::Float32 ? static_cast<const void*>(shade32.data())
                                                      : nullptr;
  const std::size_t pixel = k.bytes ? 4 : 16;
  // got starts filled with 0xAB, so a pixel the kernel leaves unwritten cannot match the expected
  // zero colour of an out cell.
  std::vector<unsigned char> got(count * pixel, 0xAB), want(count * pixel, 0);
  kernel::colour_floats(prepared.classes(), kernel::Run{cells.data(), k.masked ? marks.data() : nullptr, shade, k.shade,
                                                        got.data(), k.bytes, count});
  for (int c = 0; c < count; ++c) {
    const float z = cells[c];
    // A cell is out when it is masked or is the null value; z != z tests for NaN. Out cells expect
    // the all-zero Rgba4f{}.
    const bool out = (k.masked && marks[c] != 0) || (k.nan_null ? z != z : static_cast<double>(z) == null_value);
    Rgba4f colour{};
    if (!out) {
      colour = prepared.colour(z);
      // Shading applies only where shades() accepts that cell's shade value, and alpha is never
      // shaded.
      if (k.shade == ShadeType::UInt8 && shades(shade8[c]))
        colour =
            Rgba4f{shaded(colour.r, shade8[c]), shaded(colour.g, shade8[c]), shaded(colour.b, shade8[c]), colour.a};
      if (k.shade == ShadeType::Float32 && shades(shade32[c]))
        colour =
            Rgba4f{shaded(colour.r, shade32[c]), shaded(colour.g, shade32[c]), shaded(colour.b, shade32[c]), colour.a};
    }
    if (k.bytes) {
      Rgba8 p;
      to_pixel(colour, p);
      std::memcpy(&want[c * pixel], &p, pixel);
    } else {
      // For float32 output, the pixel is the raw 16 bytes of Rgba4f, so colours must match bit for
      // bit.
      std::memcpy(&want[c * pixel], &colour, pixel);
    }
  }
  ++checks;
  // The whole buffers are compared first, and the per-cell scan runs only to report the first
  // difference.
  if (got == want) return true;
  for (int c = 0; c < count; ++c)
    if (std::memcmp(&got[c * pixel], &want[c * pixel], pixel) != 0) {
      std::printf("FAILED %s: %d limits, %s, %s alpha, shade %d, %s, cell %d of %d (value %.9g) differs\n",
                  target.c_str(), n, k.stepped ? "stepped" : "interpolated", k.fixed_alpha ? "fixed" : "palette",
                  static_cast<int>(k.shade), k.bytes ? "uint8" : "float32", c, count, static_cast<double>(cells[c]));
      break;
    }
  return false;
}

}  // namespace

// For each target, pins it, confirms that kernel::target() reports it, and runs every case. The
// exit status is 1 when any target failed.
int main() {
  int passed = 0;
  for (const std::string& target : kernel::targets()) {
    if (!kernel::pin(target) || kernel::target() != target) {
      std::printf("FAILED could not pin %s\n", target.c_str());
      ++failures;
      continue;
    }
    // The same seed is used for each target, so every target sees identical inputs.
    std::mt19937_64 rng(17);
    bool ok = true;
    for (int limits : {1, 2, 3, 8, 16, 17, 64, 300})
      for (int variant = 0; variant < 48; ++variant) {
        // Variant 0..47 encodes the case. Bit 0 is stepped and bit 1 is fixed alpha; /4%3 is the
        // shade type, /12%2 is bytes, and /24%2 is masked. nan_null is set on every fifth variant.
        // For example, 13 gives stepped, palette alpha, shade type 0, bytes, unmasked and a
        // non-NaN null.
        const Case k{limits,
                     variant % 2 == 1,
                     variant / 2 % 2 == 1,
                     static_cast<ShadeType>(variant / 4 % 3),
                     variant / 12 % 2 == 1,
                     variant / 24 % 2 == 1,
                     variant % 5 == 0};
        // Each case runs four times with fresh draws, and ok &= keeps ok false once any run fails.
        for (int repeat = 0; repeat < 4; ++repeat)
          ok &= k.fixed_alpha ? run_case<AlphaFrom::Argument>(k, rng, target)
                              : run_case<AlphaFrom::Palette>(k, rng, target);
      }
    std::printf("%s: %s\n", target.c_str(), ok ? "ok" : "FAILED");
    ok ? ++passed : ++failures;
  }
  std::printf("%d passed, %d failed\n", passed, failures);
  return failures == 0 ? 0 : 1;
}
