// How straight-alpha pixels are declared to libchafa so that the kitty
// protocol carries them straight, as kitty expects. Older libchafa
// premultiplies the pixels it sends as kitty images, darkening every pixel
// that is partly transparent (the rim of a no-data area); there our
// pixels are declared premultiplied already, and pass unchanged. Newer
// libchafa sends them as given. The build tells which one it has
// (CHAFA_KITTY_PREMULTIPLIES, from the library's version in CMake).
//
// Every other form is declared as it is: the iTerm2 image is a TIFF that
// says which kind of alpha it holds, and sixels and symbols have none.
#pragma once

#include <chafa.h>

#include "terminal/terminal_form.h"

namespace brindle::host {

constexpr ChafaPixelType chafa_pixel_type(TerminalForm form) {
  if (CHAFA_KITTY_PREMULTIPLIES && form == TerminalForm::kitty) return CHAFA_PIXEL_RGBA8_PREMULTIPLIED;
  return CHAFA_PIXEL_RGBA8_UNASSOCIATED;
}

}  // namespace brindle::host
