/*
 * Builds QR pictures in memory, encodes them as image bytes and checks what the decoder returns or
 * which failure it reports. Text passes through qrImage to become a drawn code, then through
 * encoded to become PNG or JPG bytes, so the decoder gets the same kind of input as from an image
 * file. Refusals go through failureOf, which turns the thrown exception into a comparable value.
 * Pictures too large to draw are instead assembled chunk by chunk as PNG bytes. The last test runs
 * the same decoding as an awaited task.
 */
#include "base/async/async.h"
#include "features/nodes/services/node_qr_image_decoder.h"
#include "features/nodes/services/node_qr_image_exception.h"

#include <QBuffer>
#include <QCoroTask>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <qrencode.h>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;

namespace {

const QString kQrVlessLink = QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01@192.0.2.10:443?security=tls#A");
const QString kQrTrojanLink = QStringLiteral("trojan://pw@192.0.2.11:443#B");

// scale is in pixels per module, while margin counts modules, so the quiet zone grows with the
// scale: 4 modules at scale 6 give 24 pixels on each side.
struct QrOptions {
  int scale = 6;
  int margin = 4;
  QColor dark = Qt::black;
  QColor light = Qt::white;
  QSize canvas; // empty: just the code
};

// A real QR code made by libqrencode, drawn into an image.
QImage qrImage(const QString &text, const QrOptions &options = {}) {
  // Version 0 lets the library pick the smallest symbol that fits the text, so code->width depends
  // on the text's length. The deleter is needed because the library allocates the code and expects
  // QRcode_free.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) {
    ADD_FAILURE() << "qrencode failed";
    return {};
  }
  // Both margins are included: a code 21 modules wide at the defaults gives (21 + 8) * 6 = 174
  // pixels.
  const int side = (code->width + 2 * options.margin) * options.scale;
  const QSize size = options.canvas.isEmpty() ? QSize(side, side) : options.canvas;
  QImage image(size, QImage::Format_ARGB32);
  image.fill(options.light);
  QPainter painter(&image);
  // Centres the code with its margin, then steps over the margin to the first module. A canvas
  // smaller than side makes the offset negative and clips the code.
  const int left = (size.width() - side) / 2 + options.margin * options.scale;
  const int top = (size.height() - side) / 2 + options.margin * options.scale;
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Only the lowest bit tells dark from light; libqrencode keeps other facts about the module
      // in the higher bits, so testing the whole byte would paint light modules too.
      if (code->data[y * code->width + x] & 1) {
        painter.fillRect(left + x * options.scale, top + y * options.scale, options.scale, options.scale, options.dark);
      }
    }
  }
  return image;
}

QByteArray encoded(const QImage &image, const char *format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Other exception types pass through and fail the test. If decoding succeeds, the recorded failure
// fails the test even where the caller expects the invalidImage returned below.
NodeQrImageFailure failureOf(const QByteArray &bytes) {
  try {
    NodeQrImageDecoder::decode(bytes);
  } catch (const NodeQrImageException &error) {
    return error.failure();
  }
  ADD_FAILURE() << "decoded";
  return NodeQrImageFailure::invalidImage;
}

quint32 crc32(const QByteArray &data) {
  quint32 crc = 0xFFFFFFFFu;
  for (char byte : data) {
    crc ^= static_cast<quint8>(byte);
    // The subtraction yields a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header declares a picture far larger than its few bytes.
QByteArray pngDeclaring(quint32 width, quint32 height) {
  // The chunk type sits in the same array as the data because a PNG checksum covers both, but not
  // the length field.
  QByteArray ihdr("IHDR");
  char dims[8];
  qToBigEndian(width, dims);
  qToBigEndian(height, dims + 4);
  ihdr.append(dims, 8);
  ihdr.append("\x08\x02\x00\x00\x00", 5);
  char length[4];
  // 13 is the header's data alone: two 4-byte dimensions and the 5 bytes after them.
  qToBigEndian<quint32>(13, length);
  char crc[4];
  qToBigEndian(crc32(ihdr), crc);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  png.append(length, 4).append(ihdr).append(crc, 4);
  // A data chunk (an empty zlib stream): the header is that of a readable
  // picture, whose pixels would only be missed once decoded.
  QByteArray idat("IDAT");
  // The explicit size keeps the zero bytes, at which a plain C string would end.
  idat.append(QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  qToBigEndian<quint32>(8, length);
  qToBigEndian(crc32(idat), crc);
  png.append(length, 4).append(idat).append(crc, 4);
  png.append(QByteArray("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12));
  return png;
}

} // namespace

TEST(NodeQrImageDecoder, ReadsLinksFromRealCodes) {
  EXPECT_EQ(NodeQrImageDecoder::decode(encoded(qrImage(QStringLiteral("  ") + kQrVlessLink + QStringLiteral("\n") + kQrTrojanLink + QStringLiteral("\n ")))),
            kQrVlessLink + QStringLiteral("\n") + kQrTrojanLink);
  // Transparent ground with a black code, as screenshots of web pages often are.
  EXPECT_EQ(NodeQrImageDecoder::decode(encoded(qrImage(kQrVlessLink, {.light = Qt::transparent}))), kQrVlessLink);
  // Light code on a dark ground: found through the inverted source.
  EXPECT_EQ(NodeQrImageDecoder::decode(encoded(qrImage(kQrTrojanLink, {.dark = Qt::white, .light = Qt::black}))), kQrTrojanLink);
  EXPECT_EQ(NodeQrImageDecoder::decode(encoded(qrImage(kQrTrojanLink), "JPG")), kQrTrojanLink);
  // An HTTP proxy needs a port and no path.
  EXPECT_EQ(NodeQrImageDecoder::decode(encoded(qrImage(QStringLiteral("http://192.0.2.5:8080/")))), QStringLiteral("http://192.0.2.5:8080/"));
}

TEST(NodeQrImageDecoder, RefusesCodesWithoutImportableLinks) {
  EXPECT_EQ(failureOf(encoded(qrImage(QStringLiteral("https://www.example.com")))), NodeQrImageFailure::invalidLink);
  EXPECT_EQ(failureOf(encoded(qrImage(QStringLiteral("https://proxy.example.com:8443/login")))), NodeQrImageFailure::invalidLink);
  EXPECT_EQ(failureOf(encoded(qrImage(QStringLiteral("hello world")))), NodeQrImageFailure::invalidLink);
  EXPECT_EQ(failureOf(encoded(qrImage(kQrVlessLink + QStringLiteral("\nnot a link")))), NodeQrImageFailure::invalidLink);
}

TEST(NodeQrImageDecoder, HostileAndEmptyImages) {
  EXPECT_EQ(failureOf(QByteArray()), NodeQrImageFailure::invalidImage);
  EXPECT_EQ(failureOf(QByteArray("definitely not an image")), NodeQrImageFailure::invalidImage);
  const QByteArray png = encoded(qrImage(kQrVlessLink));
  // The cut file still begins like a PNG, so this must count as a damaged image and not as a
  // picture without a code.
  EXPECT_EQ(failureOf(png.left(png.size() / 3)), NodeQrImageFailure::invalidImage);
  QImage blank(300, 200, QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_EQ(failureOf(encoded(blank)), NodeQrImageFailure::noQrCode);
  // A picture declared at 60000 × 60000 pixels is refused before any decoding.
  // It may be a valid picture: the failure says it is too large, not damaged.
  EXPECT_EQ(failureOf(pngDeclaring(60000, 60000)), NodeQrImageFailure::imageTooLarge);
  // One byte over the limit. Zero bytes are no image either, so imageTooLarge shows that the size
  // check wins over the format check.
  EXPECT_EQ(failureOf(QByteArray(NodeQrImageDecoder::kMaxImageBytes + 1, '\0')), NodeQrImageFailure::imageTooLarge);
}

TEST(NodeQrImageDecoder, LargePhotosAreTriedReducedFirst) {
  // The longer side is brought to 1600 and the other follows: 3000 * 1600 / 4000 = 1200, and below
  // 1000 * 1600 / 3333 is about 480. A picture already at 1600 gets a single candidate, so it
  // isn't tried twice.
  EXPECT_EQ(NodeQrImageDecoder::candidateSizes(QSize(4000, 3000)), (QList<QSize>{QSize(1600, 1200), QSize(4000, 3000)}));
  EXPECT_EQ(NodeQrImageDecoder::candidateSizes(QSize(1000, 3333)), (QList<QSize>{QSize(480, 1600), QSize(1000, 3333)}));
  EXPECT_EQ(NodeQrImageDecoder::candidateSizes(QSize(1600, 900)), (QList<QSize>{QSize(1600, 900)}));
  EXPECT_EQ(NodeQrImageDecoder::decode(encoded(qrImage(kQrVlessLink, {.scale = 20, .canvas = QSize(4000, 3000)}))), kQrVlessLink);
}

TEST(NodeQrImageDecoder, DecodesOnAWorkerAndHandsBackFailures) {
  EXPECT_EQ(waitForTask(decodeNodeQrImage(encoded(qrImage(kQrTrojanLink)))), kQrTrojanLink);
  try {
    waitForTask(decodeNodeQrImage(QByteArray("junk")));
    ADD_FAILURE() << "no failure";
  } catch (const NodeQrImageException &error) {
    EXPECT_EQ(error.failure(), NodeQrImageFailure::invalidImage);
    EXPECT_EQ(error.toString(), QStringLiteral("NodeQrImageException: invalidImage"));
  }
}
