/*
 * Reads a share link out of the bytes of a QR picture. The bytes are size-checked and decoded to
 * an image, laid over white, and tried at a reduced and then at full size. Each try turns pixels
 * into luminance and calls a reader module loaded at run time. The text found must parse as node
 * links before it is returned. The coroutine at the end runs all this on a worker thread and
 * brings the text or the exception back to its caller.
 */
#include "features/nodes/services/node_qr_image_decoder.h"

#include "base/async/worker_task.h"
#include "features/nodes/services/node_link_parse_exception.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_qr_image_exception.h"

#include "base/build_info.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/nodes/services/qr_reader_module.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLibrary>
#include <QCoroFuture>
#include <QCoroTask>
#include <QImage>
#include <QImageReader>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>
#include <optional>
#include <vector>

namespace zarv {
namespace {

[[noreturn]] void fail(NodeQrImageFailure failure) { throw NodeQrImageException(failure); }

// The product is taken in 64 bits, because 65536 × 65536 would overflow an int. An invalid size
// does not count as too large.
bool tooLarge(const QSize &size) {
  return size.isValid() && static_cast<qint64>(size.width()) * size.height() > NodeQrImageDecoder::kMaxImagePixels;
}

// Runs the cheap checks first: empty input, then the byte count, then the announced size, and only
// then the decoding.
QImage readImage(const QByteArray &bytes) {
  if (bytes.isEmpty()) {
    fail(NodeQrImageFailure::invalidImage);
  }
  if (bytes.size() > NodeQrImageDecoder::kMaxImageBytes) {
    fail(NodeQrImageFailure::imageTooLarge);
  }
  QByteArray data = bytes; // the buffer needs a non-const device
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Upright pixels: the orientation tag of a photo is applied.
  reader.setAutoTransform(true);
  // The size comes from the image's header, so an oversized picture is refused before its pixels
  // take memory. Some formats give no size in advance, so the decoded image is measured again
  // below.
  if (tooLarge(reader.size())) {
    fail(NodeQrImageFailure::imageTooLarge);
  }
  QImage image = reader.read();
  if (tooLarge(image.size())) {
    fail(NodeQrImageFailure::imageTooLarge);
  }
  // A failed read gives a null image of size 0 × 0, which passes the size check and is caught
  // here.
  if (image.isNull()) {
    fail(NodeQrImageFailure::invalidImage);
  }
  return image;
}

// Transparent areas read as white: the picture over a white ground.
QImage flatten(const QImage &image) {
  // In premultiplied form each colour is already scaled by alpha, so adding 255 - alpha puts it
  // over white. Black at alpha 128 becomes 127, and a clear pixel becomes 255. A colour is at most
  // its alpha, so the sum stays within 255.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(source.size(), QImage::Format_RGB32);
  for (int y = 0; y < source.height(); ++y) {
    const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
    auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      const QRgb p = in[x];
      const int background = 255 - qAlpha(p);
      row[x] = qRgb(qRed(p) + background, qGreen(p) + background, qBlue(p) + background);
    }
  }
  return out;
}

// The luminance of each pixel as (red + 2 green + blue) / 4.
std::vector<uint8_t> luminance(const QImage &image, bool inverted) {
  std::vector<uint8_t> lum(static_cast<size_t>(image.width()) * image.height());
  size_t i = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // The weights add up to 4, so the result stays in 0..255; pure green gives 510 / 4 = 127.
      // Inverting turns a light code on a dark ground into the usual dark on light.
      const int l = (qRed(row[x]) + 2 * qGreen(row[x]) + qBlue(row[x])) / 4;
      lum[i++] = static_cast<uint8_t>(inverted ? 255 - l : l);
    }
  }
  return lum;
}

// Holds either both functions or the reason why there are none.
struct QrReader {
  ZarvQrReadFunction read = nullptr;
  ZarvQrFreeFunction release = nullptr;
  QString failure;
};

// The reader module, opened once; it stays loaded for the life of the process.
const QrReader &qrReader() {
  // Initialised once, even when several threads arrive together. A failure is kept as well: later
  // calls do not search again.
  static const QrReader reader = [] {
    QStringList failures;
    QStringList places{QStringLiteral("%1/libzarv_qr_reader.so").arg(build_info::buildDirectory())};
    // The application's own folder is tried before the build folder, but its path needs an
    // application object.
    if (QCoreApplication::instance() != nullptr) {
      places.prepend(QCoreApplication::applicationDirPath() + QStringLiteral("/libzarv_qr_reader.so"));
    }
    for (const QString &place : places) {
      // Destroying a QLibrary does not unload the library, so the function pointers stay valid
      // after this object is gone.
      QLibrary library(place);
      if (!library.load()) {
        failures.append(library.errorString());
        continue;
      }
      const auto read = reinterpret_cast<ZarvQrReadFunction>(library.resolve("zarv_qr_read"));
      const auto release = reinterpret_cast<ZarvQrFreeFunction>(library.resolve("zarv_qr_free"));
      // Both functions are needed, as the text one returns must be freed by the other. A library
      // with only one is passed over.
      if (read != nullptr && release != nullptr) {
        return QrReader{read, release, QString()};
      }
      failures.append(library.errorString());
    }
    return QrReader{nullptr, nullptr, failures.join(QStringLiteral("; "))};
  }();
  // Thrown outside the initialiser, so the stored result stays and each call reports the same
  // reason.
  if (reader.read == nullptr) {
    throw StateError(AppI18n::pickCurrent(QStringLiteral("QR reading is unavailable: %1"),
                                          QStringLiteral("二维码识别不可用：%1"))
                         .arg(reader.failure));
  }
  return reader;
}

// Up to four tries: normal and inverted luminance, each with both values of the histogram switch.
// The first success ends the search.
std::optional<std::string> readQr(const QImage &image) {
  const QrReader &reader = qrReader();
  for (bool inverted : {false, true}) {
    const std::vector<uint8_t> lum = luminance(image, inverted);
    for (int globalHistogram : {0, 1}) {
      char *text = nullptr;
      std::size_t length = 0;
      if (reader.read(lum.data(), image.width(), image.height(), globalHistogram, &text, &length) == 1) {
        // Copied with its explicit length before the module frees its buffer.
        std::string decoded(text, length);
        reader.release(text);
        return decoded;
      }
      // No code, or one that failed its checksum or format: try the next way.
    }
  }
  return std::nullopt;
}

// The parsed links serve only as a check; the result is the whole trimmed text. One bad line
// rejects the picture.
QString checkedLinks(const std::string &raw) {
  const QString text = QString::fromStdString(raw).trimmed();
  try {
    for (const ParsedNodeLink &parsed : NodeLinkParser::parseImport(text)) {
      const QUrl url(parsed.link, QUrl::TolerantMode);
      if (!url.isValid()) {
        continue;
      }
      const QString scheme = url.scheme();
      if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        continue;
      }
      // A plain web address in a QR code is not a proxy: demand a port and no path.
      const QString path = url.path(QUrl::FullyEncoded);
      // A host with port 8080 passes; the same host without a port, or with "/menu" after it, is
      // refused.
      if (url.port(-1) < 0 || !(path.isEmpty() || path == QLatin1String("/"))) {
        throw NodeLinkParseException(QStringLiteral("HTTP proxy QR requires a host and explicit port"));
      }
    }
  } catch (const NodeLinkParseException &) {
    fail(NodeQrImageFailure::invalidLink);
  }
  return text;
}

// Carries the exception as a value, because QtConcurrent would replace one that is not a
// QException with its own type.
struct WorkerResult {
  QString text;
  std::exception_ptr error;
};

} // namespace

// The reduced size comes first as it is quicker to search; full size follows for codes too fine to
// survive scaling. A picture whose longer side is within the limit is tried once and is not
// enlarged.
QList<QSize> NodeQrImageDecoder::candidateSizes(const QSize &size) {
  QList<QSize> sizes;
  const int longer = std::max(size.width(), size.height());
  if (longer > kReducedSide) {
    sizes.append(QSize(static_cast<int>(std::lround(static_cast<double>(size.width()) * kReducedSide / longer)),
                       static_cast<int>(std::lround(static_cast<double>(size.height()) * kReducedSide / longer))));
  }
  sizes.append(size);
  return sizes;
}

QString NodeQrImageDecoder::decode(const QByteArray &bytes) {
  const QImage flat = flatten(readImage(bytes));
  for (const QSize &size : candidateSizes(flat.size())) {
    const QImage candidate =
        size == flat.size() ? flat : flat.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The first text found decides: when its links are refused, the exception ends the decoding
    // and no other size is tried.
    if (const auto text = readQr(candidate)) {
      return checkedLinks(*text);
    }
  }
  fail(NodeQrImageFailure::noQrCode);
}

QCoro::Task<QString> decodeNodeQrImage(QByteArray bytes) {
  // The worker gets its own copy of the bytes and hands back either the text
  // or the failure; nothing else is shared.
  QFuture<WorkerResult> future = QtConcurrent::run(&workerPool(), [data = std::move(bytes)]() {
    // Pool threads are reused, so the old name is put back afterwards. The catch below makes sure
    // that line is reached on failure too.
    QThread *thread = QThread::currentThread();
    const QString previousName = thread->objectName();
    thread->setObjectName(QStringLiteral("node-qr-image"));
    WorkerResult result;
    try {
      result.text = NodeQrImageDecoder::decode(data);
    } catch (...) {
      result.error = std::current_exception();
    }
    thread->setObjectName(previousName);
    return result;
  });
  const WorkerResult result = co_await future;
  // Rethrown after the await, so the caller sees the original exception type.
  if (result.error) {
    std::rethrow_exception(result.error);
  }
  co_return result.text;
}

} // namespace zarv
