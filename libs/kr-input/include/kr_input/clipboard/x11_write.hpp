#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr_core/result.hpp"
#include "kr_input/clipboard/image.hpp"
#include "kr_sys/x11_selection_owner.hpp"

namespace kr_input::clipboard {

using TargetMap = std::map<std::string, Bytes>;

// What the clipboard offers for a text: UTF-8 under its X11 and MIME names.
TargetMap text_targets(const std::string& text);
// Copied files: the desktop's file-manager list ("copy", then one file URI a line) and a URI list.
TargetMap file_targets(const std::vector<std::string>& paths);
// An image as PNG and as a BMP file (a 32-bit bitmap), with the text beside it when given.
TargetMap image_targets(const ClipImage& image, const std::optional<std::string>& text);
// The same, taking the image: the BMP is made in its pixel buffer and its PNG moves over.
TargetMap image_targets(ClipImage&& image, const std::optional<std::string>& text);

// Makes this program the clipboard's owner with these targets; the error is the sentence
// "X11 did not take {what} onto the clipboard: {why}".
kr_core::Result<kr_core::Unit, std::string> write_x11_clipboard(kr_sys::x11::ClipboardOwner& owner,
                                                                const std::string& what,
                                                                TargetMap targets);

}  // namespace kr_input::clipboard
