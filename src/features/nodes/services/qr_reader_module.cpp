// Compiled into libzarv_qr_reader.so only (see qr_reader_module.h).
#include "features/nodes/services/qr_reader_module.h"

#include <ZXing/ReadBarcode.h>

#include <cstdlib>
#include <cstring>

// Wraps the caller's pixels in a view without copying them, so they must stay valid for the whole
// call. On every path that returns 0, *text and *length are left as they were, so the caller must
// test the result before reading either.
extern "C" __attribute__((visibility("default"))) int zarv_qr_read(const unsigned char *luminance, int width,
                                                                    int height, int globalHistogram, char **text,
                                                                    std::size_t *length) {
  try {
    const ZXing::ImageView view(luminance, width, height, ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setBinarizer(globalHistogram != 0 ? ZXing::Binarizer::GlobalHistogram : ZXing::Binarizer::LocalAverage);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
      return 0;
    }
    const std::string decoded = result.text();
    // Allocated with malloc because zarv_qr_free releases it with std::free. The extra byte holds
    // the terminator and is not counted in *length: a five-byte text takes six bytes and reports
    // 5.
    char *copy = static_cast<char *>(std::malloc(decoded.size() + 1));
    if (copy == nullptr) {
      return 0;
    }
    std::memcpy(copy, decoded.data(), decoded.size());
    copy[decoded.size()] = '\0';
    *text = copy;
    *length = decoded.size();
    return 1;
  } catch (...) {
    return 0; // nothing may cross the C boundary
  }
}

// A null pointer is harmless here, as std::free ignores it.
extern "C" __attribute__((visibility("default"))) void zarv_qr_free(char *text) { std::free(text); }
