#pragma once

// The QR reader as a module of its own (libzarv_qr_reader.so), opened on the
// first image import: the barcode library it links would otherwise be
// loaded and relocated by every start. Plain C across the boundary.

#include <cstddef>

extern "C" {

// Reads one QR code from 8-bit luminance pixels (row after row, no padding).
// `globalHistogram` picks the binarizer (0: local average). On success
// returns 1 and sets *text to a NUL-terminated UTF-8 copy of the code's text,
// which the caller frees with zarv_qr_free; returns 0 when no readable code
// is found.
using ZarvQrReadFunction = int (*)(const unsigned char *luminance, int width, int height, int globalHistogram,
                                   char **text, std::size_t *length);
using ZarvQrFreeFunction = void (*)(char *text);

} // extern "C"
