#pragma once

// Reads a QR code from an image file's bytes and checks that it holds
// importable share links. Decoding is CPU-bound: decodeNodeQrImage runs it on
// a short-lived background worker that shares nothing with the caller.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class NodeQrImageDecoder {
public:
  // Images beyond these limits are refused before they are decoded: a small
  // file can declare a huge picture, and decoding it would take the memory
  // and time of the whole application.
  static constexpr qint64 kMaxImageBytes = 32LL * 1024 * 1024;
  static constexpr qint64 kMaxImagePixels = 50LL * 1000 * 1000;
  // The longer side of the reduced first candidate.
  static constexpr int kReducedSide = 1600;

  // The trimmed text of the code. Throws NodeQrImageException, or an error of
  // the image or reader code. Blocks: call it off the user-interface thread.
  static QString decode(const QByteArray &bytes);

  // The sizes tried in order: the reduced copy (only when the longer side is
  // above 1600 pixels), then the full size.
  static QList<QSize> candidateSizes(const QSize &size);
};

// decode() on a background worker; the caller awaits the text or the failure.
QCoro::Task<QString> decodeNodeQrImage(QByteArray bytes);

} // namespace zarv
