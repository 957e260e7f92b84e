#include "features/nodes/providers/node_link_import.h"

#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/node_link_parse_exception.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_qr_image_decoder.h"
#include "features/nodes/services/node_qr_image_exception.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace zarv {

NodeLinkImportModel::NodeLinkImportModel(Translate translate, QObject *parent)
    : QObject(parent), m_translate(std::move(translate)) {}

void NodeLinkImportModel::setLinkText(const QString &text) {
  m_linkText = text;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    m_preview.clear();
    m_error.clear();
  } else {
    try {
      m_preview = NodeLinkParser::parseImport(trimmed);
      m_error.clear();
      // A name the user typed is never overwritten.
      if (m_preview.size() == 1 && m_name.isEmpty()) {
        m_name = m_preview.first().name;
      }
    } catch (const NodeLinkParseException &error) {
      m_preview.clear();
      m_error = userMessage(error.message());
    }
  }
  Q_EMIT changed();
}

void NodeLinkImportModel::setNameText(const QString &text) {
  if (m_name != text) {
    m_name = text;
    Q_EMIT changed();
  }
}

QString NodeLinkImportModel::countText() const {
  return pluralForm(m_preview.size(), m_translate(QStringLiteral("%n node|%n nodes"), QStringLiteral("%n 个节点")));
}

QString NodeLinkImportModel::importedMessage(int added, int skipped, const Translate &translate) {
  QString text =
      pluralForm(added, translate(QStringLiteral("Imported %n node|Imported %n nodes"), QStringLiteral("已导入 %n 个节点")));
  if (skipped > 0) {
    const QString note = pluralForm(skipped, translate(QStringLiteral("(%n duplicate skipped)|(%n duplicates skipped)"),
                                                       QStringLiteral("（已跳过 %n 个重复链接）")));
    // Full-width brackets carry their own spacing.
    text += (note.startsWith(QChar(0xFF08)) ? QString() : QStringLiteral(" ")) + note;
  }
  return text;
}

QCoro::Task<std::optional<QString>> NodeLinkImportModel::submit(NodesNotifier &nodes) {
  if (m_preview.isEmpty() || m_busy) {
    co_return std::nullopt;
  }
  const QString text = m_linkText;
  const QString name = m_name.trimmed();
  const Translate translate = m_translate;
  const int offered = static_cast<int>(m_preview.size());
  m_busy = true;
  Q_EMIT changed();
  QPointer<NodeLinkImportModel> self(this);
  int added = 0;
  QString failure;
  try {
    added = co_await nodes.importNodes(text, name);
  } catch (const std::exception &error) {
    failure = describeException(error);
  }
  if (!self) {
    co_return std::nullopt;
  }
  if (failure.isEmpty()) {
    co_return importedMessage(added, qMax(0, offered - added), translate);
  }
  m_busy = false;
  m_error = translate(QStringLiteral("Submission failed"), QStringLiteral("提交失败")) + QStringLiteral(": ") + userMessage(failure);
  Q_EMIT changed();
  co_return std::nullopt;
}

QByteArray NodeQrImport::readImageFile(const QString &path) {
  const QFileInfo info(path);
  if (info.exists() && info.size() > NodeQrImageDecoder::kMaxImageBytes) {
    throw NodeQrImageException(NodeQrImageFailure::invalidImage);
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FormatException(file.errorString());
  }
  // The file may have grown since it was measured: never read past the limit.
  QByteArray bytes = file.read(NodeQrImageDecoder::kMaxImageBytes + 1);
  if (bytes.size() > NodeQrImageDecoder::kMaxImageBytes) {
    throw NodeQrImageException(NodeQrImageFailure::invalidImage);
  }
  return bytes;
}

QCoro::Task<QString> NodeQrImport::linksFromFile(QString path) {
  QByteArray bytes = readImageFile(path);
  co_return co_await decodeNodeQrImage(std::move(bytes));
}

QString NodeQrImport::failureMessage(std::exception_ptr error, const NodeLinkImportModel::Translate &translate) {
  try {
    std::rethrow_exception(error);
  } catch (const NodeQrImageException &qr) {
    switch (qr.failure()) {
    case NodeQrImageFailure::invalidImage:
      return translate(QStringLiteral("Cannot read this image. Choose a PNG, JPG or another supported image."),
                       QStringLiteral("无法识别图片格式，请选择 PNG、JPG 等图片。"));
    case NodeQrImageFailure::noQrCode:
      return translate(QStringLiteral("No QR code found. Choose an image with a clear, complete QR code."),
                       QStringLiteral("图片中未识别到二维码，请选择清晰、完整的二维码图片。"));
    case NodeQrImageFailure::invalidLink:
      return translate(QStringLiteral("The QR code does not contain valid node links."),
                       QStringLiteral("二维码中没有有效的节点链接。"));
    }
  } catch (...) {
  }
  return translate(QStringLiteral("Cannot read the QR image. Please choose it again."),
                   QStringLiteral("无法读取二维码图片，请重新选择。"));
}

} // namespace zarv
