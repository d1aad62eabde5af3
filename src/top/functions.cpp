// The signature table. Each row is one public function: its name, its
// parameters and its typed body. Everything else (binding, conversion,
// docstrings, traceback code objects, registration) is derived from it, and
// a parameter is renamed by changing its row alone.
#include "top/functions.hpp"

#include <string>
#include <utility>

#include "binding/entry.hpp"
#include "binding/ref.hpp"
#include "binding/traceback.hpp"
#include "bodies/direct.hpp"
#include "bodies/hillshade.hpp"
#include "bodies/map_colour.hpp"
#include "bodies/palette.hpp"
#include "bodies/rgba.hpp"
#include "bodies/view_block.hpp"

namespace viroved {
namespace {

// Each Param pairs a name with a member of MapColourArgs and with the help line printed under
// "Parameters:" in the docstring. Array rows also give the element type and the dimension count
// (kDouble, 1 or 2). zValue's member is named value, so the Python name and the C++ member need
// not match.
constexpr ParamList<MapColourArgs> map_colour_params() {
  using A = MapColourArgs;
  return ParamList<A>{}
         << Param{"zValue", &A::value, "the value to colour, a float (rounded to single precision)"}
         << Param{"colorValues", &A::limits, kDouble, 1,
                  "the class limits, a 1-D float64 array (or a row view) in ascending order"}
         << Param{"paletteSize", &A::palette_size, "how many limits and colour rows to use, an int of at least 1"}
         << Param{"colorPalette", &A::palette_colours, kDouble, 2,
                  "the colours, a 2-D float64 array: one row (red, green, blue, alpha in 0..1) per limit"}
         << Param{"cstcmap", &A::cst_cmap, "1: the colour of the class's lower limit; anything else interpolates"};
}

using A = DrawArgs;

// ox, oy, dx, dy, jstart, jend, istart, iend, cursize, nullvalue
constexpr ParamList<A>& block_params(ParamList<A>& list) {
  // Appends the ten block parameters that every DrawArgs function shares, in this order, and
  // returns the list so callers can keep appending. None of them is chained with .keyword, and in
  // every drawing signature they sit between the arrays and alpha.
  return list << Param{"ox", &A::ox, "world x of the corner of cell [0, 0], a float"}
              << Param{"oy", &A::oy, "world y of the corner of cell [0, 0], a float"}
              << Param{"dx", &A::dx, "cell width along x in world units, a float (either sign)"}
              << Param{"dy", &A::dy, "cell height along y in world units, a float (either sign)"}
              << Param{"jstart", &A::jstart, "first visited j, an int: j runs over range(jstart, jend, cursize)"}
              << Param{"jend", &A::jend, "end of the visited j (excluded), an int"}
              << Param{"istart", &A::istart, "first visited i, an int: i runs over range(istart, iend, cursize)"}
              << Param{"iend", &A::iend, "end of the visited i (excluded), an int"}
              << Param{"cursize", &A::cursize,
                       "the step, a non-zero int: each visited cell is drawn as a cursize x cursize square"}
              << Param{"nullvalue", &A::nullvalue,
                       "cells equal to it are left out by the addme forms (NaN equals nothing), a float"};
}

// Channel chooses both rgb's element type and the alpha row. With kUInt8 the 3-D rgb array holds
// bytes and alpha goes to unused_alpha; with kDouble rgb holds float64 and alpha goes to alpha.
// The branches differ only in help text and member, so both lists hold 13 parameters in the same
// order.
template <const ElementType& Channel>
constexpr ParamList<A> direct_params() {
  ParamList<A> list;
  // The grid is float32 for direct drawing whatever Channel is.
  list << Param{"array", &A::grid, kFloat, 2,
                "the grid, a writable 2-D float32 array [i, j] (i along x); read for the null test only"};
  if constexpr (Channel == kUInt8)
    list << Param{"rgb", &A::cell_colours, Channel, 3,
                  "per-cell colours, a writable uint8 array [i, j, channel]: red, green, blue in 0..255"};
  else
    list << Param{"rgb", &A::cell_colours, Channel, 3,
                  "per-cell colours, a writable float64 array [i, j, channel]: red, green, blue in 0..1"};
  block_params(list);
  if constexpr (Channel == kUInt8)
    list << Param{"alpha", &A::unused_alpha, "an int in 0..255, accepted and not used: cells are drawn opaque"};
  else
    list << Param{"alpha", &A::alpha, "opacity of every drawn cell, a float in 0..1"};
  return list;
}

// Help text for the grid parameter, chosen at compile time from the grid's element type. The
// primary template is the fallback for a type without its own specialization, and each of the six
// types used in kPalette below has one.
template <const ElementType& Grid>
constexpr const char* kGridHelp = "the grid, a writable 2-D array [i, j] (i along x, j along y)";
template <>
constexpr const char* kGridHelp<kFloat> = "the grid, a writable 2-D float32 array [i, j] (i along x, j along y)";
template <>
constexpr const char* kGridHelp<kDouble> = "the grid, a writable 2-D float64 array [i, j] (i along x, j along y)";
template <>
constexpr const char* kGridHelp<kInt> = "the grid, a writable 2-D int32 array [i, j] (i along x, j along y)";
template <>
constexpr const char* kGridHelp<kInt16> = "the grid, a writable 2-D int16 array [i, j] (i along x, j along y)";
template <>
constexpr const char* kGridHelp<kInt8> = "the grid, a writable 2-D int8 array [i, j] (i along x, j along y)";
template <>
constexpr const char* kGridHelp<kUInt8> =
    "the grid, a writable 2-D uint8 (or bool) array [i, j] (i along x, j along y)";

// array, rgb, values, the block, alpha, cst_cmap (float32 grids: hillshade), mask
template <const ElementType& Grid, Masked Mask>
constexpr ParamList<A> palette_params() {
  // Row order is the positional order. Lists run 15 long for grids other than float32 without a
  // mask, 16 with a float32 grid (hillshade) or a mask, and 17 for a masked float32 grid.
  ParamList<A> list;
  list << Param{"array", &A::grid, Grid, 2, kGridHelp<Grid>}
       << Param{"rgb", &A::palette_colours, kDouble, 2,
                "the colours, a writable 2-D float64 array: one row (red, green, blue, alpha in 0..1) per limit"}
       << Param{"values", &A::limits, kDouble, 1,
                "the class limits, a writable 1-D float64 array in ascending order; its length is the palette size"};
  block_params(list);
  // Both branches write A::alpha; only the help differs. This matches kFunctions, where float32
  // grids take AlphaFrom::Palette and all other grids take AlphaFrom::Argument.
  if constexpr (Grid == kFloat)
    list << Param{"alpha", &A::alpha, "a float, accepted and not used: alpha comes from the colours' fourth column"};
  else
    list << Param{"alpha", &A::alpha, "opacity of every drawn cell, a float in 0..1"};
  list << Param{"cst_cmap", &A::cst_cmap,
                "1: stepped colours (a class takes its lower limit's row); anything else interpolates"};
  if constexpr (Grid == kFloat) list << Param{"hillshade", &A::unused_hillshade, "a float, accepted and not used"};
  // mask comes last, so a masked form takes the same leading parameters as its unmasked twin, plus
  // one.
  if constexpr (Mask == Masked::Yes)
    list << Param{"mask", &A::mask, kUInt8, 2,
                  "a writable 2-D uint8 or bool array [i, j]: cells whose byte is not 0 are left out"};
  return list;
}

// One constant list per grid type and mask choice; a function's addme and addmeall forms point at
// the same one.
template <const ElementType& Grid, Masked Mask>
constexpr ParamList<A> kPalette = palette_params<Grid, Mask>();

// Array, rgb and values are the only rows not chained with .keyword. Every later row gets a
// default written as Python source, such as "None" or "'uint8'". Modifiers such as .read_only()
// and .by_index() chain before .keyword.
constexpr ParamList<RgbaArgs> rgba_params() {
  using A = RgbaArgs;
  // Here rgb, values and mask carry .read_only(), while the drawing functions' array rows have
  // help that asks for writable arrays.
  return ParamList<A>{}
         << Param{"array", &A::grid, kAnyGrid, 2,
                  "the grid, a 2-D float32, float64, int8, uint8 (or bool), int16 or int32 array [i, j] (i along x), "
                  "only read; the cells a NumPy masked array masks are left out"}
         << Param{"rgb", &A::palette_colours, kDouble, 2,
                  "the colours, a 2-D float64 array: one row (red, green, blue, alpha in 0..1) per limit"}
                .read_only()
         << Param{"values", &A::limits, kDouble, 1,
                  "the class limits, a 1-D float64 array in ascending order; its length is the palette size"}
                .read_only()
         << Param{"stepped", &A::stepped, "true: a class takes its lower limit's row (cst_cmap=1); false interpolates"}
                .keyword("False")
         << Param{"nullvalue", &A::null_value,
                  "None, or a number: cells equal to it are left out (NaN leaves out NaN cells)"}
                .keyword("None")
         << Param{"mask", &A::mask, kUInt8, 2,
                  "None, or a 2-D uint8 or bool array [i, j] of the grid's shape: cells whose byte is not 0 are left "
                  "out"}
                .read_only()
                .keyword("None")
         << Param{"alpha", &A::fixed_alpha,
                  "None: alpha from the colours' fourth column; a number: the alpha of every coloured cell"}
                .keyword("None")
         << Param{"block", &A::block, 4,
                  "None (the whole grid), or (jstart, jend, istart, iend): the cells visited, with cursize"}
                .keyword("None")
         << Param{"cursize", &A::cursize, "the step, a non-zero int: j in range(jstart, jend, cursize), i likewise"}
                .by_index()
                .keyword("1")
         << Param{"dtype", &A::pixel_type,
                  "numpy.uint8 or None (channels rounded as GL stores them in 8 bits) or numpy.float32 (the colours)"}
                .keyword("'uint8'")
         << Param{"out", &A::out, FilledArray{}, 3,
                  "None, or a writable C-contiguous array of the result's shape and dtype to fill and return"}
                .keyword("None")
         << Param{"threads", &A::threads, "None (all cores) or how many threads may colour, an int of at least 1"}
                .keyword("None")
         << Param{"shade", &A::shade, kShadeGrid, 2,
                  "None, or a 2-D uint8 (x / 255) or float32 array [i, j] of the grid's shape: multiplies the red, "
                  "green and blue of each drawn cell; a shade of 0 or NaN leaves the cell unshaded"}
                .keyword("None")
         << Param{"origin", &A::origin, kOrigins,
                  "'lower': the image's first row is the first visited j; 'upper': the last (north up as a PNG)"}
                .keyword("'lower'");
}
// Evaluated at compile time like the other lists, and pointed at by rgba's row.
constexpr ParamList<RgbaArgs> kRgba = rgba_params();

// Five rows give a count (2 or 4) after the member, and min_quad_pixels alone is chained with
// .keyword("1.0").
constexpr ParamList<ViewArgs> view_block_params() {
  using A = ViewArgs;
  return ParamList<A>{}
         << Param{"shape", &A::shape, 2, "the grid's shape (ni, nj), two ints: cells along x (axis 0) and y (axis 1)"}
         << Param{"origin", &A::origin, 2, "world (x, y) of the corner of cell [0, 0], two floats"}
         << Param{"cell", &A::cell, 2, "cell size (dx, dy) in world units, two non-zero floats (either sign)"}
         << Param{"view", &A::view, 4, "the visible world rectangle (x0, y0, x1, y1), four floats (either order)"}
         << Param{"pixels", &A::viewport, 2, "the viewport's size (width, height) in pixels, two ints > 0"}
         << Param{"min_quad_pixels", &A::min_quad_pixels,
                  "how many pixels across one drawn quad must cover at least, a float > 0"}
                .keyword("1.0");
}

// The strings offered for algorithm, handed to its row in place of an element type. The default
// text 'Horn' names the first entry.
constexpr const char* kSlopeAlgorithms[] = {"Horn", "ZevenbergenThorne"};

// The grid, dx and dy come first with no .keyword; the ten rows after them are each chained with
// .keyword, 13 rows in all.
constexpr ParamList<ReliefArgs> hillshade_params() {
  using A = ReliefArgs;
  return ParamList<A>{}
         << Param{"array", &A::grid, kAnyGrid, 2,
                  "the elevations, a 2-D float32, float64, int8, uint8 (or bool), int16 or int32 array [i, j] (i along "
                  "x, j along y), read as float32"}
         << Param{"dx", &A::dx, "cell size along x (i) in the elevations' unit, a finite non-zero float (either sign)"}
         << Param{"dy", &A::dy,
                  "cell size along y (j), a finite non-zero float (either sign; j runs north when dy > 0)"}
         << Param{"azimuth", &A::azimuth, "the light's direction in degrees clockwise from north (y), a float"}.keyword(
                "315.0")
         << Param{"altitude", &A::altitude, "the light's height above the horizon in degrees, a float"}.keyword("45.0")
         << Param{"z_factor", &A::z_factor, "the elevations' scale against dx and dy, a float"}.keyword("1.0")
         << Param{"nodata", &A::nodata,
                  "None, or a number: cells equal to it (as float32) are nodata, as NaN cells always are"}
                .keyword("None")
         << Param{"algorithm", &A::algorithm, kSlopeAlgorithms,
                  "'Horn' (3x3 weighted slopes) or 'ZevenbergenThorne' (the four neighbours), as gdaldem's -alg"}
                .keyword("'Horn'")
         << Param{"multidirectional", &A::multidirectional,
                  "true: light from 225, 270, 315 and 360 degrees weighted by aspect (gdaldem -multidirectional); "
                  "azimuth is then not used"}
                .keyword("False")
         << Param{"edges", &A::edges,
                  "true: shade the border too, from extrapolated neighbours (gdaldem -compute_edges); false: "
                  "the border is 0"}
                .keyword("False")
         << Param{"dtype", &A::pixel_type,
                  "numpy.uint8 (gdaldem's bytes: 1..255, 0 for nodata) or numpy.float32 (the shade before the byte "
                  "conversion over 255, in [0, 1], 0 for nodata)"}
                .keyword("'uint8'")
         << Param{"out", &A::out, FilledArray{}, 2,
                  "None, or a writable array of the grid's shape and the dtype, not sharing the grid's memory, to "
                  "fill and return"}
                .keyword("None")
         << Param{"threads", &A::threads, "None (all cores) or how many threads may shade, an int of at least 1"}
                .keyword("None");
}
// kFunctions rows hold pointers to these lists, so each is a namespace-scope constant with static
// storage.
constexpr ParamList<ReliefArgs> kHillshade = hillshade_params();

constexpr ParamList<MapColourArgs> kMapColour = map_colour_params();
constexpr ParamList<ViewArgs> kViewBlock = view_block_params();
constexpr ParamList<DrawArgs> kDirect = direct_params<kDouble>();
constexpr ParamList<DrawArgs> kDirect8 = direct_params<kUInt8>();

// kFunctions pairs each summary with a returns text. docstring() prints the summary after the
// signature line and the returns text last, after the parameter lines.
constexpr const char kLookup[] = "Colour of zValue in a palette: a row view of colorPalette, or 4 floats.";
constexpr const char kDirectNull[] = "Draws the block's cells coloured from rgb, leaving out cells equal to nullvalue.";
constexpr const char kDirectAll[] = "Draws every cell of the block coloured from rgb.";
constexpr const char kPaletteNull[] =
    "Draws the block's cells in palette colours, leaving out cells equal to nullvalue.";
constexpr const char kPaletteAll[] = "Draws every cell of the block in palette colours.";
constexpr const char kMaskNull[] =
    "Draws the block's cells in palette colours, leaving out cells equal to nullvalue and masked cells.";
constexpr const char kMaskAll[] = "Draws the block's cells in palette colours, leaving out masked cells.";

constexpr const char kViewSummary[] =
    "The block and step that draw a view of a grid, for the drawing functions and rgba.";

constexpr const char kLookupGives[] =
    "Returns a row view of colorPalette when the colour is a whole row (at or beyond the end limits, stepped\n"
    "colours, NaN), else a list of 4 floats mixed from the class's two rows in single precision.\n"
    "Raises ZeroDivisionError when the bracketing limits round to one float32, IndexError when a row\n"
    "is too short, and the conversion errors of the parameters.";
// kDrawGives serves the four direct forms, and kPaletteGives serves every palette form, whatever
// its grid type or mask.
constexpr const char kDrawGives[] =
    "Returns 0.0. A bad argument, a visited cell outside an array or a None array that the cells read\n"
    "raises TypeError, ValueError, OverflowError or IndexError before anything is drawn. Draws into the\n"
    "context current on the calling thread (compatibility profile), holding the interpreter lock.";
constexpr const char kPaletteGives[] =
    "Returns 0.0. A bad argument, a visited cell outside an array or a None array that the cells read\n"
    "raises TypeError, ValueError, OverflowError or IndexError before anything is drawn; the lookup's\n"
    "ZeroDivisionError (limits equal as float32) or IndexError (short rows) stops at the cell that needs\n"
    "it. Draws into the context current on the calling thread (compatibility profile), holding the\n"
    "interpreter lock.";

// kImage and kImageGives describe rgba, kViewSummary and kViewBlockGives describe view_block, and
// kRelief and kReliefGives describe hillshade; each pair goes into its row of kFunctions.
constexpr const char kImage[] =
    "Colours the block's cells into an RGBA image through a palette: the colours of the palette drawing\n"
    "functions, one pixel per visited cell.";
// Adjacent literals join into one string, so the docstring's line breaks come only from the \n
// escapes.
constexpr const char kImageGives[] =
    "Returns a C-contiguous array of shape (rows, columns, 4), a row per visited j (the last visited j\n"
    "first with origin='upper') and a column per visited i (or `out`, filled); left-out cells are\n"
    "(0, 0, 0, 0). With shade, each drawn cell's red, green and blue float32 colour c becomes, where its\n"
    "shade s is neither 0 nor NaN, float32(double(c) * s / 255.0) for a uint8 shade and the float32\n"
    "product c * s for a float32 one, before the 8-bit conversion; alpha is unchanged. A bad argument,\n"
    "a block outside the grid, a shade of another shape or too short a palette raises TypeError,\n"
    "ValueError, OverflowError or IndexError before anything is written; the lookup's ZeroDivisionError (limits equal "
    "as float32) or IndexError is that\n"
    "of the earliest failing cell, as the drawing functions raise it. Colours without the interpreter\n"
    "lock, on several threads for large images. A signal handler that raises (Ctrl-C's KeyboardInterrupt)\n"
    "stops the colouring within a few hundredths of a second and the call raises its exception; `out`\n"
    "may then hold a partial image.";
constexpr const char kViewBlockGives[] =
    "Returns (jstart, jend, istart, iend, cursize), ints to pass on to the drawing functions (or as rgba's block\n"
    "and cursize). cursize is the smallest step >= 1 at which one quad (cursize cells) covers min_quad_pixels\n"
    "pixels across, on the axis where cells are smallest on screen (at most 2**31 - 1); the starts are multiples\n"
    "of it, so a pan keeps every quad on the same cells; the block holds every cell that the view touches,\n"
    "clipped to the grid. A view that misses the grid, or has no width or height, gives the empty block\n"
    "(0, 0, 0, 0, cursize). Raises ValueError naming the parameter for a negative shape, pixels not > 0, a zero\n"
    "or non-finite cell size, a non-finite origin or view, or min_quad_pixels not a finite number > 0.";

constexpr const char kRelief[] =
    "Shaded relief of a grid of elevations: the values of `gdaldem hillshade` (GDAL 3.6) on the grid in image\n"
    "order, rows along j, with dx and dy as its pixel sizes. Cells are read as float32, the slopes are taken\n"
    "in double precision, 1 / sqrt(1 + z^2 (x^2 + y^2)) in float32, and the byte is trunc(shade + 0.5f);\n"
    "docs/guide.md states the formulas.";
constexpr const char kReliefGives[] =
    "Returns an array of the grid's shape and indexing, laid out like it (NumPy's empty_like rule), or `out`,\n"
    "filled. Cells are 0 (nodata) where they or, without edges, a neighbour are nodata, and on the border\n"
    "without edges; with edges nodata neighbours take the cell's own value. Bytes equal gdaldem's but for\n"
    "rare cells within 1 (GDAL's float32 shortcuts). A bad argument raises TypeError or ValueError naming it\n"
    "before anything is written. Shades without the interpreter lock, on several threads for large grids;\n"
    "Ctrl-C stops it (KeyboardInterrupt), and then `out` may hold part of the result.";

// Short names for the draw_palette template arguments, so each row reads as grid type, null test,
// alpha source and mask.
constexpr auto On = NullTest::On;
constexpr auto Off = NullTest::Off;
constexpr auto Own = AlphaFrom::Palette;
constexpr auto Arg = AlphaFrom::Argument;
constexpr auto No = Masked::No;
constexpr auto Yes = Masked::Yes;

// Each row gives the Python name, its constant parameter list, the body wrapped by body<...>, the
// summary and the returns text. Row index f ties it to records[f], kEntryPoints[f], method_defs[f]
// and docs[f], and its code object is numbered f + 1. A palette row's kPalette grid type and
// draw_palette's element type must agree, for example kInt16 with std::int16_t, because the grid
// is acquired as the one and read as the other. Each addme/addmeall pair shares one list and
// differs only in NullTest.
constexpr Function kFunctions[] = {
    {"mapColor", &kMapColour, body<map_colour>, kLookup, kLookupGives},
    {"addme", &kDirect, body<draw_direct<double, NullTest::On>>, kDirectNull, kDrawGives},
    {"addmeall", &kDirect, body<draw_direct<double, NullTest::Off>>, kDirectAll, kDrawGives},
    {"addme_uint8", &kDirect8, body<draw_direct<std::uint8_t, NullTest::On>>, kDirectNull, kDrawGives},
    {"addmeall_uint8", &kDirect8, body<draw_direct<std::uint8_t, NullTest::Off>>, kDirectAll, kDrawGives},
    {"addme_pal", &kPalette<kFloat, No>, body<draw_palette<float, On, Own, No>>, kPaletteNull, kPaletteGives},
    {"addmeall_pal", &kPalette<kFloat, No>, body<draw_palette<float, Off, Own, No>>, kPaletteAll, kPaletteGives},
    {"addme_int8_pal", &kPalette<kInt8, No>, body<draw_palette<std::int8_t, On, Arg, No>>, kPaletteNull, kPaletteGives},
    {"addmeall_int8_pal", &kPalette<kInt8, No>, body<draw_palette<std::int8_t, Off, Arg, No>>, kPaletteAll,
     kPaletteGives},
    {"addme_uint8_pal", &kPalette<kUInt8, No>, body<draw_palette<std::uint8_t, On, Arg, No>>, kPaletteNull,
     kPaletteGives},
    {"addmeall_uint8_pal", &kPalette<kUInt8, No>, body<draw_palette<std::uint8_t, Off, Arg, No>>, kPaletteAll,
     kPaletteGives},
    {"addme_int_pal", &kPalette<kInt, No>, body<draw_palette<std::int32_t, On, Arg, No>>, kPaletteNull, kPaletteGives},
    {"addmeall_int_pal", &kPalette<kInt, No>, body<draw_palette<std::int32_t, Off, Arg, No>>, kPaletteAll,
     kPaletteGives},
    {"addme_int16_pal", &kPalette<kInt16, No>, body<draw_palette<std::int16_t, On, Arg, No>>, kPaletteNull,
     kPaletteGives},
    {"addmeall_int16_pal", &kPalette<kInt16, No>, body<draw_palette<std::int16_t, Off, Arg, No>>, kPaletteAll,
     kPaletteGives},
    {"addme_double_pal", &kPalette<kDouble, No>, body<draw_palette<double, On, Arg, No>>, kPaletteNull, kPaletteGives},
    {"addmeall_double_pal", &kPalette<kDouble, No>, body<draw_palette<double, Off, Arg, No>>, kPaletteAll,
     kPaletteGives},
    {"addme_pal_mask", &kPalette<kFloat, Yes>, body<draw_palette<float, On, Own, Yes>>, kMaskNull, kPaletteGives},
    {"addmeall_pal_mask", &kPalette<kFloat, Yes>, body<draw_palette<float, Off, Own, Yes>>, kMaskAll, kPaletteGives},
    {"addme_int8_pal_mask", &kPalette<kInt8, Yes>, body<draw_palette<std::int8_t, On, Arg, Yes>>, kMaskNull,
     kPaletteGives},
    {"addmeall_int8_pal_mask", &kPalette<kInt8, Yes>, body<draw_palette<std::int8_t, Off, Arg, Yes>>, kMaskAll,
     kPaletteGives},
    {"addme_uint8_pal_mask", &kPalette<kUInt8, Yes>, body<draw_palette<std::uint8_t, On, Arg, Yes>>, kMaskNull,
     kPaletteGives},
    {"addmeall_uint8_pal_mask", &kPalette<kUInt8, Yes>, body<draw_palette<std::uint8_t, Off, Arg, Yes>>, kMaskAll,
     kPaletteGives},
    {"addme_int_pal_mask", &kPalette<kInt, Yes>, body<draw_palette<std::int32_t, On, Arg, Yes>>, kMaskNull,
     kPaletteGives},
    {"addmeall_int_pal_mask", &kPalette<kInt, Yes>, body<draw_palette<std::int32_t, Off, Arg, Yes>>, kMaskAll,
     kPaletteGives},
    {"addme_int16_pal_mask", &kPalette<kInt16, Yes>, body<draw_palette<std::int16_t, On, Arg, Yes>>, kMaskNull,
     kPaletteGives},
    {"addmeall_int16_pal_mask", &kPalette<kInt16, Yes>, body<draw_palette<std::int16_t, Off, Arg, Yes>>, kMaskAll,
     kPaletteGives},
    {"addme_double_pal_mask", &kPalette<kDouble, Yes>, body<draw_palette<double, On, Arg, Yes>>, kMaskNull,
     kPaletteGives},
    {"addmeall_double_pal_mask", &kPalette<kDouble, Yes>, body<draw_palette<double, Off, Arg, Yes>>, kMaskAll,
     kPaletteGives},
    {"rgba", &kRgba, body<colour_image>, kImage, kImageGives},
    {"view_block", &kViewBlock, body<view_block>, kViewSummary, kViewBlockGives},
    {"hillshade", &kHillshade, body<shade_relief>, kRelief, kReliefGives},
};
// kCount sizes every per-row array below, so they always match the table's length.
constexpr std::size_t kCount = std::size(kFunctions);

// The mutable half of each row. prepare_functions fills names, offsets, code, python_rules and
// function, and add_functions sets globals. A non-null function marks a prepared row.
EntryRecord records[kCount];

template <std::size_t I>
PyObject* entry_point(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  // One C function per row, as the fast-call signature carries no pointer to the row. The self
  // argument is ignored because add_functions creates every function with a null self, and the
  // call goes through the row's own call member with the row's record.
  return kFunctions[I].call(records[I], args, nargsf, kwnames);
}

using FastWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;

template <std::size_t... I>
constexpr auto entry_points(std::index_sequence<I...>) {
  // Expands to &entry_point<0> through &entry_point<kCount-1> at compile time, one per row in row
  // order.
  return std::array<FastWithKeywords, kCount>{&entry_point<I>...};
}
constexpr auto kEntryPoints = entry_points(std::make_index_sequence<kCount>{});

// A function object refers to method_defs[f], whose ml_doc is docs[f].c_str(), so docs[f] must not
// be reassigned once its method_def is set.
PyMethodDef method_defs[kCount];
std::string docs[kCount];

// "name(a, b, *, c=default)\n--\n\n" first, so that inspect.signature()
// works; then the summary, one line per parameter, and what a call gives.
std::string docstring(const Function& f) {
  std::string doc = std::string(f.name) + "(";
  std::string params;
  bool keyword_only = false;
  for (const Parameter& p : f.params->view()) {
    // "*, " is written once, before the first keyword-only parameter, and every later parameter
    // follows it.
    if (p.keyword_only && !keyword_only) {
      doc += "*, ";
      keyword_only = true;
    }
    doc += p.name;
    // A parameter that is not required shows its default text. For example, a keyword-only b with
    // default text 1, after a required a, gives "f(a, *, b=1)".
    if (!p.required()) doc += std::string("=") + p.default_text;
    doc += ", ";
    // Help lines collect separately and follow the summary, indented by two spaces, under a
    // "Parameters:" heading.
    params += std::string("  ") + p.name + ": " + p.help + "\n";
  }
  // Cuts the ", " after the last parameter; every row has at least one.
  doc.resize(doc.size() - 2);
  return doc + ")\n--\n\n" + f.summary + "\n\nParameters:\n" + params + "\n" + f.returns;
}

}  // namespace

// Must run before add_functions, which reads method_defs. Rows already prepared are skipped, and
// r.function is set last, only after every step has succeeded, so a later call resumes at the row
// that failed.
bool prepare_functions() noexcept {
  for (std::size_t f = 0; f < kCount; ++f) {
    EntryRecord& r = records[f];
    if (r.function != nullptr) continue;
    const std::span<const Parameter> params = kFunctions[f].params->view();
    for (std::size_t p = 0; p < params.size(); ++p) {
      // Names are interned once and kept in the record, so keyword binding can match them by
      // identity before comparing strings.
      r.names[p] = PyUnicode_InternFromString(params[p].name);
      if (r.names[p] == nullptr) return false;
    }
    // locate is given the row's list and fills r.offsets, before the row is marked prepared.
    kFunctions[f].locate(*kFunctions[f].params, r.offsets);
    // The code object carries the row's 1-based number and its parameter names, for this
    // function's tracebacks.
    r.code = new_function_code(kFunctions[f].name, static_cast<int>(f) + 1, {r.names, params.size()});
    if (r.code == nullptr) return false;
    docs[f] = docstring(kFunctions[f]);
    // The fast-call pointer is cast through a plain function pointer type to fit ml_meth's
    // PyCFunction type; METH_FASTCALL | METH_KEYWORDS tells the interpreter the real signature.
    method_defs[f] = {kFunctions[f].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kEntryPoints[f])),
                      METH_FASTCALL | METH_KEYWORDS, docs[f].c_str()};
    // python_rules is set when any parameter is not required.
    r.python_rules = !kFunctions[f].params->all_required();
    r.function = &kFunctions[f];
  }
  return true;
}

// Creates one builtin function per row, with a null self and the module's name as its module, and
// adds it under the row's name.
bool add_functions(PyObject* module) noexcept {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (std::size_t f = 0; f < kCount; ++f) {
    // PyModule_GetDict gives a borrowed reference, kept in each record without a reference of its
    // own, for the tracebacks of the code objects.
    records[f].globals = PyModule_GetDict(module);
    Ref fn = Ref::steal(PyCFunction_NewEx(&method_defs[f], nullptr, module_name.get()));
    // PyModule_AddObjectRef does not steal, so fn's Ref gives up the creation reference either
    // way; after a failure, the functions added so far stay in the module.
    if (!fn || PyModule_AddObjectRef(module, kFunctions[f].name, fn.get()) < 0) return false;
  }
  return true;
}

}  // namespace viroved
