// The vector kernel of the image path, compiled once per Highway target
// (foreach_target.h) and dispatched at run time to the best one the
// processor has, or to the one pinned.
//
// Bits first: every target gives find_colour's and cell_colour's float32
// colours and to_byte's bytes exactly. Limits are compared in float32
// through thresholds equivalent to the double comparisons (kernel.hpp); the
// mix, the multiply blend and the 8-bit conversion run in the scalar code's
// precisions, operation for operation (Mul then Add, never MulAdd; the file
// is compiled with -ffp-contract=off); NaN is handled by comparisons, never
// by Min/Max, whose NaN results differ between targets. A run's last
// partial vector goes through the same vector code on padded copies.
//
// 8-bit pixels of mixed colours first try an estimate: the mix in float32
// from the rows' float32 values, whose distance from the exact float32 mix
// the palette bounds (Classes::margin: about ten float32 roundings of the
// largest channel value, and the rounding of the conversion), then the
// byte of estimate - margin and of estimate + margin. Rounding being
// monotonic, the exact byte lies between the two: where they agree on every
// mixed lane, that is the byte; otherwise the vector takes the exact path.
// SVE's vectors are sizeless and cannot be held in arrays (the per-class
// registers below): on aarch64 the kernel is NEON's, as Highway 1.0.3 ships.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "colour/kernel.hpp"

HWY_BEFORE_NAMESPACE();
namespace viroved::kernel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using DH = hn::Half<DF>;
using DD = hn::Rebind<double, DH>;
using DL = hn::Rebind<std::int64_t, DH>;  // double lanes' indices
using DW = hn::Rebind<std::int32_t, DD>;  // int32 from doubles
using D8 = hn::Rebind<std::uint8_t, DF>;
using D16 = hn::Rebind<std::uint16_t, DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using VU = hn::Vec<DU>;
using VD = hn::Vec<DD>;
using MF = hn::Mask<DF>;

#if HWY_TARGET != HWY_SCALAR
// Both halves of float32 lanes through a double-precision operation.
template <class Op>
HWY_INLINE VF in_double(VF a, VF b, Op op) {
  const DF df;
  const DH dh;
  const DD dd;
  const VD lo = op(hn::PromoteTo(dd, hn::LowerHalf(dh, a)), hn::PromoteTo(dd, hn::LowerHalf(dh, b)));
  const VD hi = op(hn::PromoteTo(dd, hn::UpperHalf(dh, a)), hn::PromoteTo(dd, hn::UpperHalf(dh, b)));
  return hn::Combine(df, hn::DemoteTo(dh, hi), hn::DemoteTo(dh, lo));
}

// to_byte on every lane, as an int32 lane.
HWY_INLINE VU to_bytes(VF c) {
  const DF df;
  const DH dh;
  const DD dd;
  const DW dw;
  const DU du;
  const VF clamped = hn::Min(hn::IfThenElseZero(hn::Gt(c, hn::Zero(df)), c), hn::Set(df, 1.0f));  // NaN to 0
  const VD scale = hn::Set(dd, 255.0), half = hn::Set(dd, 0.5);
  const auto lo = hn::DemoteTo(dw, hn::Add(hn::Mul(hn::PromoteTo(dd, hn::LowerHalf(dh, clamped)), scale), half));
  const auto hi = hn::DemoteTo(dw, hn::Add(hn::Mul(hn::PromoteTo(dd, hn::UpperHalf(dh, clamped)), scale), half));
  return hn::BitCast(du, hn::Combine(DI(), hi, lo));
}

// Per-row and per-class values of palettes of up to kCountedLimits limits,
// held in vector registers (as many as the lanes need) and read by table
// lookups, permutes within registers, rather than gathers from memory.
constexpr std::size_t kFloatParts = (kCountedLimits + hn::MaxLanes(DF()) - 1) / hn::MaxLanes(DF());
constexpr std::size_t kDoubleParts = (kCountedLimits + hn::MaxLanes(DD()) - 1) / hn::MaxLanes(DD());

struct Registers {
  int float_parts, double_parts;
  VF lo32[kFloatParts], width[kFloatParts];
  VU words[kFloatParts];
  VF scaled[4][kFloatParts];  // the rows' float32 values x 255, for the estimate
  VD channels[4][kDoubleParts];
  VF above[kCountedLimits];

  explicit Registers(const Classes& p) : float_parts(0), double_parts(0) {
    if (p.n > kCountedLimits) return;
    const DF df;
    const DU du;
    const DD dd;
    const int float_lanes = static_cast<int>(hn::Lanes(df)), double_lanes = static_cast<int>(hn::Lanes(dd));
    float_parts = (p.n + float_lanes - 1) / float_lanes;
    double_parts = (p.n + double_lanes - 1) / double_lanes;
    for (int t = 0; t < float_parts; ++t) {
      lo32[t] = hn::LoadU(df, p.lo32 + t * float_lanes);
      width[t] = hn::LoadU(df, p.width + t * float_lanes);
      words[t] = hn::LoadU(du, p.row_words + t * float_lanes);
      for (int ch = 0; ch < 4; ++ch)
        scaled[ch][t] = hn::Mul(hn::LoadU(df, p.row_floats + ch * p.stride + t * float_lanes), hn::Set(df, 255.0f));
    }
    for (int ch = 0; ch < 4; ++ch)
      for (int t = 0; t < double_parts; ++t)
        channels[ch][t] = hn::LoadU(dd, p.channels + ch * p.stride + t * double_lanes);
    for (int m = 0; m < p.n; ++m) above[m] = hn::Set(df, p.above[m]);
  }
};

// Entry idx[l] of the table held in `count` vectors of `parts`.
template <class D, class V, class VIndex>
HWY_INLINE V look_up_lanes(D d, const V* parts, int count, VIndex idx) {
  const hn::RebindToSigned<D> di;
  using TI = hn::TFromD<decltype(di)>;
  const TI lanes = static_cast<TI>(hn::Lanes(d));
  const auto at = hn::IndicesFromVec(d, hn::And(idx, hn::Set(di, lanes - 1)));
  V v = hn::TableLookupLanes(parts[0], at);
  for (int t = 1; t < count; ++t)
    v = hn::IfThenElse(hn::RebindMask(d, hn::Gt(idx, hn::Set(di, static_cast<TI>(t * lanes - 1)))),
                       hn::TableLookupLanes(parts[t], at), v);
  return v;
}

// Per-class values of row r: from registers, or gathered from memory.
HWY_INLINE VF class_value(const Registers* reg, const VF* parts, const float* table, VI r) {
  return reg != nullptr ? look_up_lanes(DF(), parts, reg->float_parts, r) : hn::GatherIndex(DF(), table, r);
}
HWY_INLINE VD row_value(const Registers* reg, int ch, const double* plane, hn::Vec<DL> r) {
  return reg != nullptr ? look_up_lanes(DD(), reg->channels[ch], reg->double_parts, r)
                        : hn::GatherIndex(DD(), plane, r);
}

template <int Channel>
HWY_INLINE VU place(VU byte) {
  return hn::ShiftLeft<8 * Channel>(byte);
}

// One channel's bytes by the estimate, into `words`; `undecided` gains the
// lanes whose two bounds disagree. In units of a byte: y estimates
// c x 255 + 0.5, whose whole part clamped to [0, 255] is to_byte's result
// (truncation gives the same after the clamp), and y -+ margin x 255 bound
// the exact value.
template <int Channel>
HWY_INLINE void estimate_channel(const Classes& p, const Registers* reg, VI r, VI r1, VF t, VF rest, VF d, VU& words,
                                 hn::Mask<DU>& undecided) {
  const DF df;
  const DI di;
  const float* plane = p.row_floats + Channel * p.stride;
  const VF scale = hn::Set(df, 255.0f);
  const VF c0 = reg != nullptr ? look_up_lanes(df, reg->scaled[Channel], reg->float_parts, r)
                               : hn::Mul(hn::GatherIndex(df, plane, r), scale);
  const VF c1 = reg != nullptr ? look_up_lanes(df, reg->scaled[Channel], reg->float_parts, r1)
                               : hn::Mul(hn::GatherIndex(df, plane, r1), scale);
  const VF y = hn::Add(hn::Add(hn::Mul(rest, c0), hn::Mul(t, c1)), hn::Set(df, 0.5f));
  const VI zero = hn::Zero(di), top = hn::Set(di, 255);
  const VI low = hn::Min(hn::Max(hn::ConvertTo(di, hn::Sub(y, d)), zero), top);
  const VI high = hn::Min(hn::Max(hn::ConvertTo(di, hn::Add(y, d)), zero), top);
  undecided = hn::Or(undecided, hn::RebindMask(DU(), hn::Ne(low, high)));
  words = hn::Or(words, place<Channel>(hn::BitCast(DU(), low)));
}

// The 8-bit pixels of a vector by the estimate, stored; false (nothing
// stored) when a mixed lane's byte is not decided by it.
template <bool Gathered>
HWY_INLINE bool estimate_bytes(const Classes& p, const Registers* reg, VI r, VF t, MF inside, MF left_out, void* out) {
  const DF df;
  const DI di;
  const DU du;
  const VF rest = hn::Sub(hn::Set(df, 1.0f), t);
  const VF d = hn::Set(df, p.margin * 255.0f);
  const VI r1 = hn::Add(r, hn::Set(di, 1));
  VU words = hn::Zero(du);
  auto undecided = hn::FirstN(du, 0);
  estimate_channel<0>(p, reg, r, r1, t, rest, d, words, undecided);
  estimate_channel<1>(p, reg, r, r1, t, rest, d, words, undecided);
  estimate_channel<2>(p, reg, r, r1, t, rest, d, words, undecided);
  if (p.fixed_alpha)
    words = hn::Or(words, hn::Set(du, static_cast<std::uint32_t>(to_byte(p.alpha)) << 24));
  else
    estimate_channel<3>(p, reg, r, r1, t, rest, d, words, undecided);
  const auto mixed = hn::RebindMask(du, inside);
  if (!hn::AllFalse(du, hn::And(undecided, mixed))) return false;
  const VU whole = Gathered ? hn::GatherIndex(du, p.row_words, r) : look_up_lanes(du, reg->words, reg->float_parts, r);
  words = hn::IfThenElse(mixed, words, whole);
  hn::StoreU(hn::IfThenZeroElse(hn::RebindMask(du, left_out), words), du, static_cast<std::uint32_t*>(out));
  return true;
}

// The rows' value of channel `plane` for lanes of rows r and, where `mix`
// holds, the mix of rows r and r + 1 by weight t: find_colour's
// (1 - t) x c0 + t x c1 in double precision, then float32.
HWY_INLINE VF channel(const Registers* reg, int ch, const double* plane, VI r, VF t, MF mix, bool mixing) {
  const DF df;
  const DH dh;
  const DD dd;
  const DL dl;
  const hn::Half<DI> dih;
  const auto r_lo = hn::PromoteTo(dl, hn::LowerHalf(dih, r)), r_hi = hn::PromoteTo(dl, hn::UpperHalf(dih, r));
  const VD c0_lo = row_value(reg, ch, plane, r_lo), c0_hi = row_value(reg, ch, plane, r_hi);
  const VF whole = hn::Combine(df, hn::DemoteTo(dh, c0_hi), hn::DemoteTo(dh, c0_lo));
  if (!mixing) return whole;
  const auto one = hn::Set(dl, 1);
  const VD c1_lo = hn::GatherIndex(dd, plane, hn::Add(r_lo, one)),
           c1_hi = hn::GatherIndex(dd, plane, hn::Add(r_hi, one));
  const VD unit = hn::Set(dd, 1.0);
  const VD t_lo = hn::PromoteTo(dd, hn::LowerHalf(dh, t)), t_hi = hn::PromoteTo(dd, hn::UpperHalf(dh, t));
  const VD m_lo = hn::Add(hn::Mul(hn::Sub(unit, t_lo), c0_lo), hn::Mul(t_lo, c1_lo));
  const VD m_hi = hn::Add(hn::Mul(hn::Sub(unit, t_hi), c0_hi), hn::Mul(t_hi, c1_hi));
  return hn::IfThenElse(mix, hn::Combine(df, hn::DemoteTo(dh, m_hi), hn::DemoteTo(dh, m_lo)), whole);
}

// The class row of each lane: 0 at or below the first limit (and NaN), n - 1
// at or beyond the last, else the class bracketing_class finds.
template <bool Counted>
HWY_INLINE VI rows_of(const Classes& p, const Registers* reg, VF z, MF& inside) {
  const DF df;
  const DI di;
  const MF past_first = hn::Ge(z, hn::Set(df, p.first_above));  // false for NaN
  const MF at_last = hn::Ge(z, hn::Set(df, p.last_at_least));
  inside = hn::AndNot(at_last, past_first);
  VI k = hn::Zero(di);
  if constexpr (Counted) {
    // The limits 1 .. n - 2 below z, each adding one.
    for (int m = 1; m < p.n - 1; ++m)
      k = hn::Sub(k, hn::VecFromMask(
                         di, hn::RebindMask(di, hn::Ge(z, reg != nullptr ? reg->above[m] : hn::Set(df, p.above[m])))));
  } else if (!hn::AllFalse(df, inside)) {
    // The guess of the value's part, then up while the next limit lies below z.
    const DH dh;
    const DD dd;
    const DW dw;
    const VD first = hn::Set(dd, p.first), scale = hn::Set(dd, p.bucket_scale);
    const auto part_lo = hn::DemoteTo(dw, hn::Mul(hn::Sub(hn::PromoteTo(dd, hn::LowerHalf(dh, z)), first), scale));
    const auto part_hi = hn::DemoteTo(dw, hn::Mul(hn::Sub(hn::PromoteTo(dd, hn::UpperHalf(dh, z)), first), scale));
    VI part = hn::Combine(di, part_hi, part_lo);
    const auto in = hn::RebindMask(di, inside);
    part = hn::IfThenElseZero(in, hn::Min(hn::Max(part, hn::Zero(di)), hn::Set(di, p.bucket_count - 1)));
    k = hn::GatherIndex(di, p.buckets, part);
    auto below = in;
    const VI one = hn::Set(di, 1);
    for (int steps = 0; steps < p.n && !hn::AllFalse(di, below); ++steps) {
      below = hn::And(below, hn::RebindMask(di, hn::Ge(z, hn::GatherIndex(df, p.above, hn::Add(k, one)))));
      k = hn::IfThenElse(below, hn::Add(k, one), k);
    }
  }
  const VI last = hn::IfThenElseZero(hn::RebindMask(di, at_last), hn::Set(di, p.n - 1));
  return hn::IfThenElse(hn::RebindMask(di, inside), k, last);
}

// One vector of cells: `out` receives Lanes(DF) pixels.
template <bool Bytes, bool Stepped, bool Counted>
HWY_INLINE void colour_vector(const Classes& p, const Registers* reg, const float* cells, const std::uint8_t* marks,
                              const void* shade, ShadeType shade_type, void* out) {
  const DF df;
  const DI di;
  const DU du;
  const VF z = hn::LoadU(df, cells);
  MF left_out = hn::Eq(z, hn::Set(df, p.null_value));
  if (p.nan_null) left_out = hn::Or(left_out, hn::IsNaN(z));
  if (marks != nullptr) {
    const VU m = hn::PromoteTo(du, hn::LoadU(D8(), marks));
    left_out = hn::Or(left_out, hn::RebindMask(df, hn::Ne(m, hn::Zero(du))));
  }
  MF inside;
  const VI r = rows_of<Counted>(p, reg, z, inside);
  if constexpr (Bytes && Stepped) {
    if (shade_type == ShadeType::None) {
      // Whole rows, whose pixels are ready.
      const VU words =
          reg != nullptr ? look_up_lanes(du, reg->words, reg->float_parts, r) : hn::GatherIndex(du, p.row_words, r);
      hn::StoreU(hn::IfThenZeroElse(hn::RebindMask(du, left_out), words), du, static_cast<std::uint32_t*>(out));
      return;
    }
  }
  VF t = hn::Zero(df);
  if constexpr (!Stepped) {
    t = hn::Div(hn::Sub(z, class_value(reg, reg ? reg->lo32 : nullptr, p.lo32, r)),
                class_value(reg, reg ? reg->width : nullptr, p.width, r));
    if constexpr (Bytes) {
      if (p.margin > 0.0f && shade_type == ShadeType::None) {
        const bool done = reg != nullptr ? estimate_bytes<false>(p, reg, r, t, inside, left_out, out)
                                         : estimate_bytes<true>(p, reg, r, t, inside, left_out, out);
        if (done) return;
      }
    }
  }
  const int planes = p.fixed_alpha ? 3 : 4;
  VF c[4];
  for (int ch = 0; ch < planes; ++ch) c[ch] = channel(reg, ch, p.channels + ch * p.stride, r, t, inside, !Stepped);
  if (p.fixed_alpha) c[3] = hn::Set(df, p.alpha);
  if (shade_type == ShadeType::UInt8) {
    const VF s =
        hn::ConvertTo(df, hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(D8(), static_cast<const std::uint8_t*>(shade)))));
    const MF applies = hn::Ne(s, hn::Zero(df));
    const auto blend = [](hn::Vec<DD> a, hn::Vec<DD> b) { return hn::Div(hn::Mul(a, b), hn::Set(DD(), 255.0)); };
    for (int ch = 0; ch < 3; ++ch) c[ch] = hn::IfThenElse(applies, in_double(c[ch], s, blend), c[ch]);
  } else if (shade_type == ShadeType::Float32) {
    const VF s = hn::LoadU(df, static_cast<const float*>(shade));
    const MF applies = hn::AndNot(hn::Eq(s, hn::Zero(df)), hn::Eq(s, s));  // not 0, not NaN
    for (int ch = 0; ch < 3; ++ch) c[ch] = hn::IfThenElse(applies, hn::Mul(c[ch], s), c[ch]);
  }
  if constexpr (Bytes) {
    VU words = to_bytes(c[0]);
    words = hn::Or(words, hn::ShiftLeft<8>(to_bytes(c[1])));
    words = hn::Or(words, hn::ShiftLeft<16>(to_bytes(c[2])));
    words = hn::Or(words, hn::ShiftLeft<24>(to_bytes(c[3])));
    hn::StoreU(hn::IfThenZeroElse(hn::RebindMask(du, left_out), words), du, static_cast<std::uint32_t*>(out));
  } else {
    for (VF& v : c) v = hn::IfThenZeroElse(left_out, v);
    hn::StoreInterleaved4(c[0], c[1], c[2], c[3], df, static_cast<float*>(out));
  }
}

#else
// One lane (the SCALAR target, Highway's fallback where GCC's EMU128 is
// not trusted): the same operations on plain values.
struct Registers {
  explicit Registers(const Classes&) {}
};

template <bool Bytes, bool Stepped, bool Counted>
HWY_INLINE void colour_vector(const Classes& p, const Registers*, const float* cells, const std::uint8_t* marks,
                              const void* shade, ShadeType shade_type, void* out) {
  const float z = *cells;
  bool left_out = z == p.null_value || (p.nan_null && z != z) || (marks != nullptr && *marks != 0);
  const bool past_first = z >= p.first_above, at_last = z >= p.last_at_least;
  const bool inside = past_first && !at_last;
  int k = 0;
  if constexpr (Counted) {
    for (int m = 1; m < p.n - 1; ++m) k += z >= p.above[m] ? 1 : 0;
  } else if (inside) {
    int part = static_cast<int>((static_cast<double>(z) - p.first) * p.bucket_scale);
    part = part < 0 ? 0 : part > p.bucket_count - 1 ? p.bucket_count - 1 : part;
    k = p.buckets[part];
    for (int steps = 0; steps < p.n && z >= p.above[k + 1]; ++steps) ++k;
  }
  const int r = inside ? k : at_last ? p.n - 1 : 0;
  float c[4];
  const float t = Stepped || !inside ? 0.0f : (z - p.lo32[r]) / p.width[r];
  const double tw = t;
  for (int ch = 0; ch < 4; ++ch) {
    const double* plane = p.channels + ch * p.stride;
    c[ch] = !Stepped && inside ? static_cast<float>((1.0 - tw) * plane[r] + tw * plane[r + 1])
                               : p.row_floats[ch * p.stride + r];
  }
  if (p.fixed_alpha) c[3] = p.alpha;
  if (shade_type == ShadeType::UInt8) {
    const std::uint8_t s = *static_cast<const std::uint8_t*>(shade);
    if (shades(s))
      for (int ch = 0; ch < 3; ++ch) c[ch] = shaded(c[ch], s);
  } else if (shade_type == ShadeType::Float32) {
    const float s = *static_cast<const float*>(shade);
    if (shades(s))
      for (int ch = 0; ch < 3; ++ch) c[ch] = shaded(c[ch], s);
  }
  if (left_out) c[0] = c[1] = c[2] = c[3] = 0.0f;
  if constexpr (Bytes) {
    const Rgba8 pixel{to_byte(c[0]), to_byte(c[1]), to_byte(c[2]), to_byte(c[3])};
    std::memcpy(out, &pixel, sizeof pixel);
  } else {
    std::memcpy(out, c, sizeof c);
  }
}
#endif  // HWY_TARGET != HWY_SCALAR

template <bool Bytes, bool Stepped, bool Counted>
HWY_NOINLINE void colour_run(const Classes& p, const Run& run) {
  const DF df;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(df));
  const std::int64_t pixel = Bytes ? 4 : 16;
  const std::int64_t shade_size = run.shade_type == ShadeType::UInt8 ? 1 : 4;
  char* out = static_cast<char*>(run.out);
  const char* shade = static_cast<const char*>(run.shade);
  const Registers registers(p);
  const Registers* reg = p.n <= kCountedLimits ? &registers : nullptr;
  std::int64_t c = 0;
  for (; c + lanes <= run.count; c += lanes)
    colour_vector<Bytes, Stepped, Counted>(p, reg, run.cells + c, run.marks ? run.marks + c : nullptr,
                                           shade ? shade + c * shade_size : nullptr, run.shade_type, out + c * pixel);
  if (c == run.count) return;
  // The rest, through copies padded to a whole vector.
  const std::int64_t rest = run.count - c;
  HWY_ALIGN float cells[hn::MaxLanes(df)] = {};
  HWY_ALIGN std::uint8_t marks[hn::MaxLanes(df)] = {};
  HWY_ALIGN float shades[hn::MaxLanes(df)] = {};
  HWY_ALIGN float pixels[4 * hn::MaxLanes(df)];
  std::memcpy(cells, run.cells + c, rest * sizeof(float));
  if (run.marks) std::memcpy(marks, run.marks + c, rest);
  if (shade) std::memcpy(shades, shade + c * shade_size, rest * shade_size);
  colour_vector<Bytes, Stepped, Counted>(p, reg, cells, run.marks ? marks : nullptr, shade ? shades : nullptr,
                                         run.shade_type, pixels);
  std::memcpy(out + c * pixel, pixels, rest * pixel);
}

void colour_floats(const Classes& p, const Run& run) {
  const bool counted = p.n <= kCountedLimits || p.buckets == nullptr;
  if (run.bytes) {
    if (p.stepped) return counted ? colour_run<true, true, true>(p, run) : colour_run<true, true, false>(p, run);
    return counted ? colour_run<true, false, true>(p, run) : colour_run<true, false, false>(p, run);
  }
  if (p.stepped) return counted ? colour_run<false, true, true>(p, run) : colour_run<false, true, false>(p, run);
  return counted ? colour_run<false, false, true>(p, run) : colour_run<false, false, false>(p, run);
}

template <class Cell, class D>
HWY_INLINE void look_up(D d, const Cell* cells, const std::uint8_t* marks, const std::uint32_t* table, void* out,
                        std::int64_t count) {
  const DU du;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(du));
  std::uint32_t* words = static_cast<std::uint32_t*>(out);
  std::int64_t c = 0;
#if HWY_TARGET != HWY_SCALAR
  const DI di;
  for (; c + lanes <= count; c += lanes) {
    VU w = hn::GatherIndex(du, table, hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(d, cells + c))));
    if (marks != nullptr)
      w = hn::IfThenZeroElse(hn::Ne(hn::PromoteTo(du, hn::LoadU(D8(), marks + c)), hn::Zero(du)), w);
    hn::StoreU(w, du, words + c);
  }
#else
  (void)d;
  (void)lanes;
#endif
  for (; c < count; ++c) words[c] = marks != nullptr && marks[c] != 0 ? 0u : table[cells[c]];
}

void look_up_bytes(const std::uint8_t* cells, const std::uint8_t* marks, const std::uint32_t* table, void* out,
                   std::int64_t count) {
  look_up(D8(), cells, marks, table, out, count);
}
void look_up_words(const std::uint16_t* cells, const std::uint8_t* marks, const std::uint32_t* table, void* out,
                   std::int64_t count) {
  look_up(D16(), cells, marks, table, out, count);
}

std::int64_t current_target() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace viroved::kernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>

namespace viroved::kernel {

HWY_EXPORT(colour_floats);
HWY_EXPORT(look_up_bytes);
HWY_EXPORT(look_up_words);
HWY_EXPORT(current_target);

void colour_floats(const Classes& classes, const Run& run) noexcept {
  HWY_DYNAMIC_DISPATCH(colour_floats)(classes, run);
}
void look_up_bytes(const std::uint8_t* cells, const std::uint8_t* marks, const std::uint32_t* table, void* out,
                   std::int64_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(look_up_bytes)(cells, marks, table, out, count);
}
void look_up_words(const std::uint16_t* cells, const std::uint8_t* marks, const std::uint32_t* table, void* out,
                   std::int64_t count) noexcept {
  HWY_DYNAMIC_DISPATCH(look_up_words)(cells, marks, table, out, count);
}

std::string target() noexcept { return hwy::TargetName(HWY_DYNAMIC_DISPATCH(current_target)()); }

namespace {
// The targets compiled here that the processor runs, best (lowest bit)
// first, as found before any pin narrows what Highway reports.
const std::vector<std::int64_t>& target_bits() noexcept {
  static const std::vector<std::int64_t> bits = [] {
    std::vector<std::int64_t> b = hwy::SupportedAndGeneratedTargets();
    std::sort(b.begin(), b.end());
    return b;
  }();
  return bits;
}
}  // namespace

const std::vector<std::string>& targets() noexcept {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (std::int64_t bit : target_bits()) n.emplace_back(hwy::TargetName(bit));
    return n;
  }();
  return names;
}

bool pin(const std::string& name) noexcept {
  const std::vector<std::int64_t>& bits = target_bits();
  for (std::size_t k = 0; k < bits.size(); ++k) {
    if (name != hwy::TargetName(bits[k])) continue;
    // Every better target is disabled; the next dispatch then chooses this one.
    hwy::DisableTargets(bits[k] - 1);
    return true;
  }
  return false;
}

}  // namespace viroved::kernel
#endif  // HWY_ONCE
