// The signature table. Each row is one public function: its name, its
// parameters and its typed body. Everything else (binding, conversion,
// docstrings, traceback code objects, registration) is derived from it.
#include "module/functions.hpp"

#include <string>
#include <utility>

#include "colour/palette.hpp"
#include "draw/direct.hpp"
#include "draw/palette.hpp"
#include "module/entry.hpp"
#include "module/ref.hpp"
#include "module/traceback.hpp"

namespace viroved {
namespace {

using A = Arguments;

// zValue is converted to single precision into Arguments::z, and the two arrays are float64, 1-D
// and 2-D. The list order is both the positional order and the docstring order.
constexpr ParamList map_colour_params() {
  return ParamList{} << single("zValue", &A::z) << array("colorValues", &A::limits, kDouble, 1)
                     << integer("paletteSize", &A::palette_size) << array("colorPalette", &A::colours, kDouble, 2)
                     << integer("cstcmap", &A::cst_cmap);
}

// ox, oy, dx, dy, jstart, jend, istart, iend, cursize, nullvalue
constexpr ParamList& block_params(ParamList& list) {
  // Appends the ten parameters that every drawing function shares and returns the same list, so
  // palette_params can keep chaining after it.
  return list << real("ox", &A::ox) << real("oy", &A::oy) << real("dx", &A::dx) << real("dy", &A::dy)
              << integer("jstart", &A::jstart) << integer("jend", &A::jend) << integer("istart", &A::istart)
              << integer("iend", &A::iend) << integer("cursize", &A::cursize) << real("nullvalue", &A::nullvalue);
}

// Channel picks rgb's element type and alpha's conversion. kUInt8 channels read alpha as a byte
// into alpha8, and kDouble channels read it as a float into alpha. Either way the list holds 13
// parameters: array, rgb, the ten block parameters and alpha.
template <const ElementType& Channel>
constexpr ParamList direct_params() {
  ParamList list;
  list << array("array", &A::grid, kFloat, 2) << array("rgb", &A::colours, Channel, 3);
  block_params(list);
  if constexpr (Channel == kUInt8)
    list << byte("alpha", &A::alpha8);
  else
    list << real("alpha", &A::alpha);
  return list;
}

// array, rgb, values, the block, alpha, cst_cmap (float32 grids: hillshade), mask
template <const ElementType& Grid, Masked Mask>
constexpr ParamList palette_params() {
  // The longest list is a masked float32 grid. Array, rgb, values, the ten block parameters,
  // alpha, cst_cmap, hillshade and mask make 17, which equals kMaxParams, so another parameter
  // needs kMaxParams raised first.
  ParamList list;
  list << array("array", &A::grid, Grid, 2) << array("rgb", &A::colours, kDouble, 2)
       << array("values", &A::limits, kDouble, 1);
  block_params(list) << real("alpha", &A::alpha) << integer("cst_cmap", &A::cst_cmap);
  if constexpr (Grid == kFloat) list << real("hillshade", &A::hillshade);
  if constexpr (Mask == Masked::Yes) list << array("mask", &A::mask, kUInt8, 2);
  return list;
}

// One constant list per grid type and mask choice, shared by a function's addme and addmeall
// forms.
template <const ElementType& Grid, Masked Mask>
constexpr ParamList kPalette = palette_params<Grid, Mask>();

constexpr ParamList kMapColour = map_colour_params();
constexpr ParamList kDirect = direct_params<kDouble>();
constexpr ParamList kDirect8 = direct_params<kUInt8>();

constexpr const char kLookup[] = "Colour of zValue in a palette: a row view of colorPalette, or 4 floats.";
constexpr const char kDirectNull[] = "Draws the block's cells coloured from rgb, leaving out cells equal to nullvalue.";
constexpr const char kDirectAll[] = "Draws every cell of the block coloured from rgb.";
constexpr const char kPaletteNull[] =
    "Draws the block's cells in palette colours, leaving out cells equal to nullvalue.";
constexpr const char kPaletteAll[] = "Draws every cell of the block in palette colours.";
constexpr const char kMaskNull[] =
    "Draws the block's cells in palette colours, leaving out cells equal to nullvalue and masked cells.";
constexpr const char kMaskAll[] = "Draws the block's cells in palette colours, leaving out masked cells.";

constexpr auto On = NullTest::On;
constexpr auto Off = NullTest::Off;
constexpr auto Own = AlphaFrom::Palette;
constexpr auto Arg = AlphaFrom::Argument;
constexpr auto No = Masked::No;
constexpr auto Yes = Masked::Yes;

// A row's index f ties it to records[f], kEntryPoints[f], method_defs[f] and docs[f], and its code
// object gets the number f + 1. The addme forms pass NullTest::On and the addmeall forms pass
// NullTest::Off. Float32 palette grids take alpha from the palette's fourth column, and every
// other grid takes it from the alpha argument.
constexpr Function kFunctions[] = {
    {"mapColor", &kMapColour, map_colour, kLookup},
    {"addme", &kDirect, draw_direct<double, NullTest::On>, kDirectNull},
    {"addmeall", &kDirect, draw_direct<double, NullTest::Off>, kDirectAll},
    {"addme_uint8", &kDirect8, draw_direct<std::uint8_t, NullTest::On>, kDirectNull},
    {"addmeall_uint8", &kDirect8, draw_direct<std::uint8_t, NullTest::Off>, kDirectAll},
    {"addme_pal", &kPalette<kFloat, No>, draw_palette<float, On, Own, No>, kPaletteNull},
    {"addmeall_pal", &kPalette<kFloat, No>, draw_palette<float, Off, Own, No>, kPaletteAll},
    {"addme_int8_pal", &kPalette<kInt8, No>, draw_palette<std::int8_t, On, Arg, No>, kPaletteNull},
    {"addmeall_int8_pal", &kPalette<kInt8, No>, draw_palette<std::int8_t, Off, Arg, No>, kPaletteAll},
    {"addme_uint8_pal", &kPalette<kUInt8, No>, draw_palette<std::uint8_t, On, Arg, No>, kPaletteNull},
    {"addmeall_uint8_pal", &kPalette<kUInt8, No>, draw_palette<std::uint8_t, Off, Arg, No>, kPaletteAll},
    {"addme_int_pal", &kPalette<kInt, No>, draw_palette<std::int32_t, On, Arg, No>, kPaletteNull},
    {"addmeall_int_pal", &kPalette<kInt, No>, draw_palette<std::int32_t, Off, Arg, No>, kPaletteAll},
    {"addme_int16_pal", &kPalette<kInt16, No>, draw_palette<std::int16_t, On, Arg, No>, kPaletteNull},
    {"addmeall_int16_pal", &kPalette<kInt16, No>, draw_palette<std::int16_t, Off, Arg, No>, kPaletteAll},
    {"addme_double_pal", &kPalette<kDouble, No>, draw_palette<double, On, Arg, No>, kPaletteNull},
    {"addmeall_double_pal", &kPalette<kDouble, No>, draw_palette<double, Off, Arg, No>, kPaletteAll},
    {"addme_pal_mask", &kPalette<kFloat, Yes>, draw_palette<float, On, Own, Yes>, kMaskNull},
    {"addmeall_pal_mask", &kPalette<kFloat, Yes>, draw_palette<float, Off, Own, Yes>, kMaskAll},
    {"addme_int8_pal_mask", &kPalette<kInt8, Yes>, draw_palette<std::int8_t, On, Arg, Yes>, kMaskNull},
    {"addmeall_int8_pal_mask", &kPalette<kInt8, Yes>, draw_palette<std::int8_t, Off, Arg, Yes>, kMaskAll},
    {"addme_uint8_pal_mask", &kPalette<kUInt8, Yes>, draw_palette<std::uint8_t, On, Arg, Yes>, kMaskNull},
    {"addmeall_uint8_pal_mask", &kPalette<kUInt8, Yes>, draw_palette<std::uint8_t, Off, Arg, Yes>, kMaskAll},
    {"addme_int_pal_mask", &kPalette<kInt, Yes>, draw_palette<std::int32_t, On, Arg, Yes>, kMaskNull},
    {"addmeall_int_pal_mask", &kPalette<kInt, Yes>, draw_palette<std::int32_t, Off, Arg, Yes>, kMaskAll},
    {"addme_int16_pal_mask", &kPalette<kInt16, Yes>, draw_palette<std::int16_t, On, Arg, Yes>, kMaskNull},
    {"addmeall_int16_pal_mask", &kPalette<kInt16, Yes>, draw_palette<std::int16_t, Off, Arg, Yes>, kMaskAll},
    {"addme_double_pal_mask", &kPalette<kDouble, Yes>, draw_palette<double, On, Arg, Yes>, kMaskNull},
    {"addmeall_double_pal_mask", &kPalette<kDouble, Yes>, draw_palette<double, Off, Arg, Yes>, kMaskAll},
};
constexpr std::size_t kCount = std::size(kFunctions);

// Per-row call state. prepare_functions fills in the interned parameter names, the code object and
// the row's Function, and add_functions adds the module's globals. A non-null function marks a
// prepared row.
EntryRecord records[kCount];

template <std::size_t I>
PyObject* entry_point(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  // One C function per row, because the fast-call signature carries no pointer to the row. The
  // self argument is ignored, as add_functions creates the functions with a null self.
  return enter(records[I], args, nargsf, kwnames);
}

using FastWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;

template <std::size_t... I>
constexpr auto entry_points(std::index_sequence<I...>) {
  // Built at compile time from the index sequence 0..kCount-1, so the table has exactly one entry
  // point per row.
  return std::array<FastWithKeywords, kCount>{&entry_point<I>...};
}
constexpr auto kEntryPoints = entry_points(std::make_index_sequence<kCount>{});

// Each function object refers to its method_defs entry, whose doc pointer is docs[f].c_str(), so
// docs[f] must not change after prepare_functions.
PyMethodDef method_defs[kCount];
std::string docs[kCount];

// "name(a, b, ...)\n--\n\n" first, so that inspect.signature() works.
std::string docstring(const Function& f) {
  std::string doc = std::string(f.name) + "(";
  for (const Param& p : f.params->view()) doc += std::string(p.name) + ", ";
  // Drops the trailing ", " after the last name; every row has at least one parameter. For
  // mapColor this yields "mapColor(zValue, colorValues, paletteSize, colorPalette, cstcmap)"
  // followed by the separator and kLookup.
  doc.resize(doc.size() - 2);
  return doc + ")\n--\n\n" + f.summary;
}

}  // namespace

bool prepare_functions() noexcept {
  for (std::size_t f = 0; f < kCount; ++f) {
    EntryRecord& r = records[f];
    // Rows already prepared are skipped, and function is set only after every step has succeeded,
    // so a call after a failure resumes at the failing row.
    if (r.function != nullptr) continue;
    const std::span<const Param> params = kFunctions[f].params->view();
    for (std::size_t p = 0; p < params.size(); ++p) {
      r.names[p] = PyUnicode_InternFromString(params[p].name);
      if (r.names[p] == nullptr) return false;
    }
    r.code = new_function_code(kFunctions[f].name, static_cast<int>(f) + 1, {r.names, params.size()});
    if (r.code == nullptr) return false;
    docs[f] = docstring(kFunctions[f]);
    // ml_meth is typed PyCFunction, so the fast-call entry point is cast through a plain function
    // pointer type. METH_FASTCALL | METH_KEYWORDS tells the interpreter its real signature.
    method_defs[f] = {kFunctions[f].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kEntryPoints[f])),
                      METH_FASTCALL | METH_KEYWORDS, docs[f].c_str()};
    r.function = &kFunctions[f];
  }
  return true;
}

bool add_functions(PyObject* module) noexcept {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (std::size_t f = 0; f < kCount; ++f) {
    // PyModule_GetDict gives a borrowed reference, which the record keeps without a reference of
    // its own.
    records[f].globals = PyModule_GetDict(module);
    Ref fn = Ref::steal(PyCFunction_NewEx(&method_defs[f], nullptr, module_name.get()));
    // PyModule_AddObjectRef does not steal, so fn's Ref drops the creation reference on every
    // pass. Functions added before a failure stay in the module. Needs prepare_functions to have
    // succeeded, since method_defs is read here.
    if (!fn || PyModule_AddObjectRef(module, kFunctions[f].name, fn.get()) < 0) return false;
  }
  return true;
}

}  // namespace viroved
