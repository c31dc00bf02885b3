#pragma once

#include "kr_input/clipboard/clip_content.hpp"
#include "kr_sys/x11_selection.hpp"

namespace kr_input::clipboard {

// Reads the CLIPBOARD selection: the targets first, then only the listed ones, in the order
// private marker, files, text, PNG, bitmap. An owner change during the read makes it read
// again; a second change makes the content private. Images are looked at only when asked.
ClipContent read_x11_clipboard(kr_sys::x11::ClipboardSelection& selection, bool include_images);

}  // namespace kr_input::clipboard
