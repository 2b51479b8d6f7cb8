#include "terminal/terminal_picture.h"

#include <chafa.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "terminal/chafa_alpha.h"

namespace brindle::host {
namespace {

// A sixel band is six pixels high; libchafa draws whole bands only, and
// cuts a picture to the bands it fills.
constexpr std::uint32_t SIXEL_BAND = 6;
// Pixels and cells less opaque than this are left undrawn.
constexpr float TRANSPARENCY_THRESHOLD = 0.5f;

template <typename T, void (*Unref)(T*)>
struct Unreffer {
  void operator()(T* p) const { Unref(p); }
};
using SymbolMap = std::unique_ptr<ChafaSymbolMap, Unreffer<ChafaSymbolMap, chafa_symbol_map_unref>>;
using CanvasConfig = std::unique_ptr<ChafaCanvasConfig, Unreffer<ChafaCanvasConfig, chafa_canvas_config_unref>>;
using Canvas = std::unique_ptr<ChafaCanvas, Unreffer<ChafaCanvas, chafa_canvas_unref>>;
using TermInfo = std::unique_ptr<ChafaTermInfo, Unreffer<ChafaTermInfo, chafa_term_info_unref>>;
struct StringFree {
  void operator()(GString* s) const { g_string_free(s, TRUE); }
};
using Text = std::unique_ptr<GString, StringFree>;

std::uint32_t round_up(std::uint32_t value, std::uint32_t step) { return (value + step - 1) / step * step; }

// `rgba` (width × height) at the top left of a transparent picture of
// `padded` pixels.
std::vector<std::uint8_t> padded(std::span<const std::uint8_t> rgba, Box picture, Box padded) {
  std::vector<std::uint8_t> out(std::size_t{padded.width} * padded.height * 4);
  const std::size_t row = std::size_t{picture.width} * 4;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    std::copy_n(rgba.data() + y * row, row, out.data() + std::size_t{y} * padded.width * 4);
  return out;
}

ChafaPixelMode pixel_mode(TerminalForm form) {
  switch (form) {
    case TerminalForm::sixel: return CHAFA_PIXEL_MODE_SIXELS;
    case TerminalForm::kitty: return CHAFA_PIXEL_MODE_KITTY;
    case TerminalForm::iterm: return CHAFA_PIXEL_MODE_ITERM2;
    case TerminalForm::symbols: break;
  }
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

}  // namespace

Box cells_covered(Box picture, Box cell) {
  return {(picture.width + cell.width - 1) / cell.width, (picture.height + cell.height - 1) / cell.height};
}

std::expected<std::string, std::string> encode_for_terminal(std::span<const std::uint8_t> rgba, Box picture,
                                                            Box cell, TerminalForm form, ColourDepth depth) {
  if (picture.width == 0 || picture.height == 0) return std::unexpected("cannot show a picture of no pixels");
  if (cell.width == 0 || cell.height == 0) return std::unexpected("a terminal cell of no pixels");
  if (rgba.size() / 4 / picture.width < picture.height) return std::unexpected("too few pixel bytes");

  // The canvas: its size in cells, and the pixels of a cell, chosen so
  // that the canvas is exactly the padded picture and libchafa, which
  // stretches what it draws over the whole canvas, does not scale it.
  Box canvas_cells = cells_covered(picture, cell), canvas_cell = cell;
  if (form == TerminalForm::sixel) {
    // Sixels carry their own size and take no cells: one canvas cell
    // holding the whole picture.
    canvas_cells = {1, 1};
    canvas_cell = {picture.width, round_up(picture.height, SIXEL_BAND)};
  }
  const Box canvas{canvas_cells.width * canvas_cell.width, canvas_cells.height * canvas_cell.height};
  const auto pixels = padded(rgba, picture, canvas);

  CanvasConfig config(chafa_canvas_config_new());
  chafa_canvas_config_set_geometry(config.get(), static_cast<gint>(canvas_cells.width),
                                   static_cast<gint>(canvas_cells.height));
  chafa_canvas_config_set_cell_geometry(config.get(), static_cast<gint>(canvas_cell.width),
                                        static_cast<gint>(canvas_cell.height));
  chafa_canvas_config_set_pixel_mode(config.get(), pixel_mode(form));
  chafa_canvas_config_set_canvas_mode(config.get(), depth == ColourDepth::true_colour ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                    : depth == ColourDepth::none      ? CHAFA_CANVAS_MODE_FGBG
                                                                                      : CHAFA_CANVAS_MODE_INDEXED_240);
  chafa_canvas_config_set_transparency_threshold(config.get(), TRANSPARENCY_THRESHOLD);
  // No colour boost: the viewer's colours as they are.
  chafa_canvas_config_set_preprocessing_enabled(config.get(), FALSE);
  SymbolMap symbols(chafa_symbol_map_new());
  // Blocks and the blank: one column wide in every monospaced font.
  // Without colours (a dumb terminal): ASCII only.
  chafa_symbol_map_add_by_tags(symbols.get(), depth == ColourDepth::none
                                                  ? CHAFA_SYMBOL_TAG_ASCII
                                                  : static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
  chafa_canvas_config_set_symbol_map(config.get(), symbols.get());

  Canvas canvas_of_chafa(chafa_canvas_new(config.get()));
  if (!canvas_of_chafa) return std::unexpected("libchafa made no canvas");
  chafa_canvas_draw_all_pixels(canvas_of_chafa.get(), chafa_pixel_type(form), pixels.data(),
                               static_cast<gint>(canvas.width), static_cast<gint>(canvas.height),
                               static_cast<gint>(canvas.width * 4));
  // libchafa's fallback terminal knows every sequence; which form to use
  // was decided before.
  TermInfo term(chafa_term_db_get_fallback_info(chafa_term_db_get_default()));
  Text printed(chafa_canvas_print(canvas_of_chafa.get(), term.get()));
  if (!printed) return std::unexpected("libchafa printed nothing");
  std::string out(printed->str, printed->len);
  out += '\n';
  return out;
}

}  // namespace brindle::host
