// Function signatures as data: each public function is a name, a list of
// parameters (name, kind, where the converted value goes, a line of help)
// and a typed body that takes its family's arguments struct. The generic
// entry binds, converts into that struct and calls the body; parameter
// names live in the table rows alone, and messages take them from the bound
// views or from the table.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <variant>

#include "binding/kinds.hpp"

namespace viroved {

// One parameter, as binding, conversion, docstrings and notes see it.
struct Parameter {
  const char* name = "";
  const Kind* kind = nullptr;
  Convert convert = nullptr;  // the kind's, at hand for every call
  const char* help = "";
  const ElementType* element = nullptr;  // an array of one element type
  const GridTypes* types = nullptr;      // a grid of a set of them
  std::span<const char* const> choices;  // a choice: the names, in the order of their values
  int ndim = 0;                          // arrays: dimensions; numbers: how many
  // Beyond the positional-or-keyword parameters that every call gives:
  // keyword-only parameters, and defaults (shown in the signature line,
  // the member keeps its initial value when the call leaves it out).
  bool keyword_only = false;
  const char* default_text = nullptr;
  bool writable = true;  // arrays: refuse read-only buffers

  constexpr Parameter() = default;
  constexpr Parameter(const char* n, const Kind& k, const char* h) : name(n), kind(&k), convert(k.convert), help(h) {}
  constexpr bool required() const { return default_text == nullptr; }
};

// Where a converted value goes: a member of the family's struct, of one of
// the types that converters write. A kind whose value has a new type adds
// it here.
template <class S>
using Member = std::variant<double S::*, float S::*, int S::*, std::uint8_t S::*, bool S::*, ArrayView S::*,
                            std::optional<double> S::*, std::optional<int> S::*, Numbers<int> S::*,
                            Numbers<double> S::*, PixelType S::*>;

// A row of a signature: a parameter and its member in struct S. The kind
// follows the member's type, so a row reads {"name", &DrawArgs::member,
// help}; arrays add their element type (or set of types) and dimensions,
// numbers their count, a choice its names.
template <class S>
struct Param {
  Parameter info;
  Member<S> member;

  template <class M>
  requires(KindOf<M>::known) constexpr Param(const char* n, M S::*m, const char* h)
      : info(n, KindOf<M>::kind, h), member(m) {}
  constexpr Param(const char* n, ArrayView S::*m, const ElementType& type, int dims, const char* h)
      : info(n, kAsArray, h), member(m) {
    info.element = &type;
    info.ndim = dims;
  }
  constexpr Param(const char* n, ArrayView S::*m, const GridTypes& types, int dims, const char* h)
      : info(n, kAsGrid, h), member(m) {
    info.types = &types;
    info.ndim = dims;
    info.writable = false;
  }
  constexpr Param(const char* n, ArrayView S::*m, FilledArray, int dims, const char* h)
      : info(n, kAsFilled, h), member(m) {
    info.ndim = dims;
  }
  constexpr Param(const char* n, Numbers<int> S::*m, int count, const char* h) : info(n, kAsIndices, h), member(m) {
    info.ndim = count;
  }
  constexpr Param(const char* n, Numbers<double> S::*m, int count, const char* h) : info(n, kAsReals, h), member(m) {
    info.ndim = count;
  }
  // One of `names`, given as a str; the member holds its position.
  template <std::size_t N>
  constexpr Param(const char* n, int S::*m, const char* const (&names)[N], const char* h)
      : info(n, kAsChoice, h), member(m) {
    info.choices = names;
  }

  // This parameter as keyword-only, defaulting to the member's initial value
  // (`shown` is how the signature line writes that default).
  constexpr Param keyword(const char* shown) const {
    Param p = *this;
    p.info.keyword_only = true;
    p.info.default_text = shown;
    return p;
  }
  // An array that the call only reads: read-only buffers are accepted.
  constexpr Param read_only() const {
    Param p = *this;
    p.info.writable = false;
    return p;
  }
  // An int by Python's own rules (__index__, floats refused), not the
  // drawing functions' conversion.
  constexpr Param by_index() const {
    Param p = *this;
    if (p.info.kind == &kAsInt) p.info = Parameter(info.name, kAsIndex, info.help);
    return p;
  }
};

inline constexpr std::size_t kMaxParams = 17;

// The parameters of a function, whatever its family.
struct Signature {
  std::array<Parameter, kMaxParams> items{};
  std::size_t count = 0;

  constexpr std::span<const Parameter> view() const { return {items.data(), count}; }
  // Positional-or-keyword parameters come first; the rest are keyword-only.
  constexpr std::size_t positional() const {
    std::size_t n = 0;
    while (n < count && !items[n].keyword_only) ++n;
    return n;
  }
  // Every parameter required, by position or keyword: the drawing
  // functions' binding rules and messages.
  constexpr bool all_required() const {
    for (std::size_t k = 0; k < count; ++k)
      if (!items[k].required() || items[k].keyword_only) return false;
    return true;
  }
};

// A signature and, beside it, where each parameter goes in struct S.
template <class S>
struct ParamList : Signature {
  std::array<Member<S>, kMaxParams> members{};

  constexpr ParamList& operator<<(const Param<S>& p) {
    items[count] = p.info;
    members[count] = p.member;
    ++count;
    return *this;
  }
};

struct EntryRecord;
struct Function;

// A body returns the call's result (a new reference) or null with an
// exception set. `f` is its table row, for the names messages use.
template <class S>
using Body = PyObject* (*)(S& args, const Function& f) noexcept;

template <class S>
S arguments_of(Body<S>);
// The arguments struct of body B.
template <auto B>
using ArgumentsOf = decltype(arguments_of(B));

// A call of the function whose record is `r`: bind, convert into the body's
// struct, run the body (binding/entry.hpp).
using Call = PyObject* (*)(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
template <auto B>
PyObject* enter(const EntryRecord& r, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;

// Where each parameter's member lies in the arguments struct, in bytes.
template <class S>
void locate_members(const Signature& s, std::ptrdiff_t* offsets) noexcept {
  const auto& list = static_cast<const ParamList<S>&>(s);
  const S probe{};
  const char* base = reinterpret_cast<const char*>(&probe);
  for (std::size_t k = 0; k < s.count; ++k)
    offsets[k] = std::visit([&](auto m) { return reinterpret_cast<const char*>(&(probe.*m)) - base; }, list.members[k]);
}

// A row's body, as the table names it: body<draw_direct<double, On>>.
template <auto B>
struct BodyTag {};
template <auto B>
inline constexpr BodyTag<B> body{};

struct Function {
  const char* name;
  const Signature* params;
  Call call;
  void (*locate)(const Signature&, std::ptrdiff_t*) noexcept;
  const char* summary;  // docstring after the signature line
  const char* returns;  // what a call gives back and raises, for the docstring

  template <class S, auto B>
  constexpr Function(const char* n, const ParamList<S>* p, BodyTag<B>, const char* s, const char* r)
      : name(n), params(p), call(&enter<B>), locate(&locate_members<S>), summary(s), returns(r) {
    static_assert(std::is_same_v<S, ArgumentsOf<B>>, "the body takes the struct its parameters fill");
  }

  // The name under which member `m` is bound, for messages.
  template <class S, class M>
  const char* parameter(M S::*m) const noexcept {
    const auto& list = static_cast<const ParamList<S>&>(*params);
    for (std::size_t k = 0; k < list.count; ++k)
      if (const auto* q = std::get_if<M S::*>(&list.members[k]); q != nullptr && *q == m) return list.items[k].name;
    return "?";
  }
};

}  // namespace viroved
