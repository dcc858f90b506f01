// Pieces of the image checks shared by their sources and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "imageutil/imageutil.hpp"

namespace tarvo::imageutil {

// "<ErrImageTooLarge>: <detail>", wrapping ErrImageTooLarge.
Error tooLarge(std::string_view detail);

// The format name its signature gives the data ("png", "jpeg", "gif",
// "webp", "bmp", "ico", "tiff"), or "" for none of them.
std::string_view sniffFormat(std::string_view data);

// The header of `data` read by Qt's reader for `format` only.
Result<Config> readHeader(std::string_view data, std::string_view format);

// Whether the data holds everything its decoder needs for a whole first
// image. Checked for JPEG (the end-of-image marker is reached), GIF (the
// first frame's compressed data covers all its pixels) and BMP (the pixel
// rows or the run-length stream are all there), whose Qt readers otherwise
// return a partly filled image; true for the other formats, whose readers
// fail on short data themselves.
bool completeStream(std::string_view data, std::string_view format);

// ICO files: data of at least 6 bytes beginning 00 00 01 00.
bool isICO(std::string_view data);
// The directory, each frame's header and the frames' total area, read once
// by the directory's offsets and once with the frames packed after it.
Status validateICOEntries(std::string_view data);
// One frame (a PNG stream or a bitmap with its information header);
// `total` is the running pixel count of the pass.
Status validateICOPayload(std::string_view frame, std::int64_t& total);
Status addICOPixels(std::int64_t& total, std::int64_t pixels);

// "%g" of a number: its shortest form, in exponent form ("2e+06") when the
// decimal exponent is below -4 or at least 6.
std::string formatG(double v);

}  // namespace tarvo::imageutil
