// The shaded-relief line kernel on Highway, compiled once per target and
// dispatched at run time: relief_shade's operations, lane for lane, on
// double lanes (float32 for the reciprocal square root), so that every
// target gives the bits the per-cell code gives.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/relief.cpp"
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "colour/relief.hpp"

HWY_BEFORE_NAMESPACE();
namespace viroved {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Shades cells v .. v + Lanes(d) - 1 of the line. `AlongI`: the lines are
// rows along j and v is i (x from sums across the lines, y along them);
// otherwise the roles swap.
template <bool AlongI, bool Bytes, class D>
HWY_INLINE void shade_lanes(D d, const ReliefLines& l, const ReliefConstants& k, std::int64_t v) {
  using V = hn::Vec<D>;
  const hn::Rebind<float, D> df;
  const auto at = [&](const double* p, std::int64_t o) { return hn::LoadU(d, p + v + o); };
  V p, q;  // P: the sums across lines, at v + 1 less at v - 1; Q: line u + 1's sum less line u - 1's
  if (k.zevenbergen) {
    p = hn::Sub(at(l.line, 1), at(l.line, -1));
    q = hn::Sub(at(l.next, 0), at(l.prev, 0));
  } else {
    p = hn::Sub(at(l.across, 1), at(l.across, -1));
    q = hn::Sub(at(l.next_sums, 0), at(l.prev_sums, 0));
  }
  // x = (left - right) / dx is -(right - left) * (1 / dx), exactly.
  const V minus_inv_dx = hn::Set(d, -k.inv_dx), inv_dy = hn::Set(d, k.inv_dy);
  const V x = hn::Mul(AlongI ? p : q, minus_inv_dx);
  const V y = hn::Mul(AlongI ? q : p, inv_dy);
  const V one = hn::Set(d, 1.0), zero = hn::Zero(d);
  const V xx = hn::Add(hn::Mul(x, x), hn::Mul(y, y));
  const auto b = hn::DemoteTo(df, hn::Add(one, hn::Mul(hn::Set(d, k.square_z), xx)));
  const V inv = hn::PromoteTo(d, hn::Div(hn::Set(df, 1.0f), hn::Sqrt(b)));
  V shade;
  if (!k.multidirectional) {
    const V a = hn::Sub(hn::Set(d, k.sin254), hn::Sub(hn::Mul(y, hn::Set(d, k.c1)), hn::Mul(x, hn::Set(d, k.c2))));
    const V c = hn::Mul(a, inv);
    shade = hn::IfThenElse(hn::Le(c, zero), one, hn::Add(one, c));
  } else {
    const V s = hn::Set(d, k.sin127), c127 = hn::Set(d, k.c127), cs = hn::Set(d, k.cs);
    const auto lit = [&](V t) { return hn::IfThenElse(hn::Le(t, zero), zero, t); };
    const V v225 = lit(hn::Add(s, hn::Mul(hn::Sub(x, y), cs)));
    const V v270 = lit(hn::Sub(s, hn::Mul(x, c127)));
    const V v315 = lit(hn::Add(s, hn::Mul(hn::Add(x, y), cs)));
    const V v360 = lit(hn::Sub(s, hn::Mul(y, c127)));
    const V w225 = hn::Sub(hn::Mul(hn::Set(d, 0.5), xx), hn::Mul(x, y));
    V sum = hn::Add(hn::Mul(w225, v225), hn::Mul(hn::Mul(x, x), v270));
    sum = hn::Add(sum, hn::Mul(hn::Sub(xx, w225), v315));
    sum = hn::Add(sum, hn::Mul(hn::Mul(y, y), v360));
    const V lit_shade = hn::Add(one, hn::Mul(hn::Div(sum, xx), inv));
    shade = hn::IfThenElse(hn::Eq(xx, zero), hn::Set(d, 1.0 + k.sin254), lit_shade);
  }
  const auto f = hn::DemoteTo(df, shade);
  const auto number = hn::Eq(f, f);  // NaN (from infinite cells) gives 0
  if constexpr (Bytes) {
    // trunc(f + 0.5f) of a number in [0, 255.5]: the conversion to int
    // truncates. (Not TruncateTo: Highway 1.0.3's u32 -> u8 TruncateTo gives
    // wrong bytes on AVX3_DL; the saturating DemoteTo is exact on 0..255.)
    const hn::Rebind<std::int32_t, D> di;
    const hn::Rebind<std::uint8_t, D> du8;
    const auto r = hn::Min(hn::IfThenElseZero(number, hn::Add(f, hn::Set(df, 0.5f))), hn::Set(df, 255.0f));
    hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, r)), du8, static_cast<std::uint8_t*>(l.out) + v);
  } else {
    auto s = hn::Div(f, hn::Set(df, 255.0f));
    s = hn::Min(hn::IfThenElseZero(number, s), hn::Set(df, 1.0f));
    hn::StoreU(s, df, static_cast<float*>(l.out) + v);
  }
}

// ((c[v - 1] + c[v]) + c[v]) + c[v + 1] at v = 1 .. n - 2.
void AlongSums(const double* HWY_RESTRICT c, double* HWY_RESTRICT sums, std::int64_t n) {
  const hn::ScalableTag<double> d;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  std::int64_t v = 1;
  for (; v + lanes <= n - 1; v += lanes) {
    const auto middle = hn::LoadU(d, c + v);
    hn::StoreU(hn::Add(hn::Add(hn::Add(hn::LoadU(d, c + v - 1), middle), middle), hn::LoadU(d, c + v + 1)), d,
               sums + v);
  }
  for (; v < n - 1; ++v) sums[v] = ((c[v - 1] + c[v]) + c[v]) + c[v + 1];
}

// ((prev[v] + line[v]) + line[v]) + next[v] at every v.
void across_sums(const ReliefLines& l) {
  const hn::ScalableTag<double> d;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  std::int64_t v = 0;
  for (; v + lanes <= l.count; v += lanes) {
    const auto middle = hn::LoadU(d, l.line + v);
    hn::StoreU(hn::Add(hn::Add(hn::Add(hn::LoadU(d, l.prev + v), middle), middle), hn::LoadU(d, l.next + v)), d,
               l.across + v);
  }
  for (; v < l.count; ++v) l.across[v] = ((l.prev[v] + l.line[v]) + l.line[v]) + l.next[v];
}

template <bool AlongI, bool Bytes>
void interior(const ReliefLines& l, const ReliefConstants& k) {
  const hn::ScalableTag<double> d;
  const std::int64_t n = static_cast<std::int64_t>(hn::Lanes(d));
  const std::int64_t end = l.count - 1;  // cells 1 .. count - 2
  if (!k.zevenbergen && end - 1 >= n) across_sums(l);
  std::int64_t v = 1;
  if (l.ahead != nullptr) {
    for (; v + n <= end; v += n) {
      hwy::Prefetch(l.ahead + v * l.ahead_step);
      shade_lanes<AlongI, Bytes>(d, l, k, v);
    }
  }
  for (; v + n <= end; v += n) shade_lanes<AlongI, Bytes>(d, l, k, v);
  if (v < end && end - 1 >= n) {
    shade_lanes<AlongI, Bytes>(d, l, k, end - n);  // the last lanes again, overlapping
    return;
  }
  for (; v < end; ++v) {
    double w[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        // w[3 * row + column]: row along j, column along i
        const double* src = AlongI ? (r == 0   ? l.prev
                                      : r == 1 ? l.line
                                               : l.next)
                                   : (c == 0   ? l.prev
                                      : c == 1 ? l.line
                                               : l.next);
        const std::int64_t o = AlongI ? c - 1 : r - 1;
        w[3 * r + c] = src[v + o];
      }
    const float s = relief_window(w, k);
    if constexpr (Bytes)
      static_cast<std::uint8_t*>(l.out)[v] = relief_byte(s);
    else
      static_cast<float*>(l.out)[v] = relief_unit(s);
  }
}

void ReliefInterior(const ReliefLines& l, const ReliefConstants& k, bool along_i, bool bytes) {
  if (along_i)
    bytes ? interior<true, true>(l, k) : interior<true, false>(l, k);
  else
    bytes ? interior<false, true>(l, k) : interior<false, false>(l, k);
}

// Widens n float32 cells to double and marks those that are NaN or equal to
// `nodata`; returns whether any is.
bool ReliefWiden(const float* HWY_RESTRICT src, double* HWY_RESTRICT dst, std::uint8_t* HWY_RESTRICT bad,
                 std::int64_t n, bool has_nodata, float nodata) {
  const hn::ScalableTag<double> d;
  const hn::Rebind<float, decltype(d)> df;
  const hn::Rebind<std::uint32_t, decltype(d)> du;
  const hn::Rebind<std::int32_t, decltype(d)> di;
  const hn::Rebind<std::uint8_t, decltype(d)> du8;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const auto nd = hn::Set(df, has_nodata ? nodata : 0.0f);
  auto any = hn::Zero(du);
  std::int64_t v = 0;
  for (; v + lanes <= n; v += lanes) {
    const auto f = hn::LoadU(df, src + v);
    auto marked = hn::IsNaN(f);
    if (has_nodata) marked = hn::Or(marked, hn::Eq(f, nd));
    const auto flag = hn::IfThenElseZero(hn::RebindMask(du, marked), hn::Set(du, 1));
    any = hn::Or(any, flag);
    hn::StoreU(hn::DemoteTo(du8, hn::BitCast(di, flag)), du8, bad + v);
    hn::StoreU(hn::PromoteTo(d, f), d, dst + v);
  }
  bool found = !hn::AllTrue(du, hn::Eq(any, hn::Zero(du)));
  for (; v < n; ++v) {
    const float f = src[v];
    const bool b = f != f || (has_nodata && f == nodata);
    bad[v] = b;
    found |= b;
    dst[v] = static_cast<double>(f);
  }
  return found;
}

}  // namespace HWY_NAMESPACE
}  // namespace viroved
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace viroved {

HWY_EXPORT(ReliefInterior);
HWY_EXPORT(ReliefWiden);
HWY_EXPORT(AlongSums);

void relief_along_sums(const double* line, double* sums, std::int64_t n) noexcept {
  HWY_DYNAMIC_DISPATCH(AlongSums)(line, sums, n);
}

bool relief_widen(const float* src, double* dst, std::uint8_t* bad, std::int64_t n, bool has_nodata,
                  float nodata) noexcept {
  return HWY_DYNAMIC_DISPATCH(ReliefWiden)(src, dst, bad, n, has_nodata, nodata);
}

void relief_interior(const ReliefLines& lines, const ReliefConstants& k, bool along_i, bool bytes) noexcept {
  HWY_DYNAMIC_DISPATCH(ReliefInterior)(lines, k, along_i, bytes);
}

}  // namespace viroved
#endif  // HWY_ONCE
