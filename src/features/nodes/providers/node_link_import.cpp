/*
 * Turns pasted share links or a QR image into input for the node store, without widgets. New text
 * is cut to the limits, trimmed and parsed, in place when short and on a worker when long; both
 * paths end in one step that replaces preview, error and suggested name together. A generation
 * number ties each worker result to the text it came from. Submitting sends the text, not the
 * preview, which supplies just the number of links offered. The QR half reads the file, passes the
 * bytes to the decoder and maps a failure to a message.
 */
#include "features/nodes/providers/node_link_import.h"

#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/node_link_parse_exception.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_qr_image_decoder.h"
#include "features/nodes/services/node_qr_image_exception.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace zarv {

NodeLinkImportModel::NodeLinkImportModel(Translate translate, QObject *parent)
    : QObject(parent), m_translate(std::move(translate)) {}

// Touches no member, so it can run on the worker as well as on the model's thread. A parse failure
// becomes the outcome's error, with the links left empty.
NodeLinkImportModel::ParseOutcome NodeLinkImportModel::parseLinkText(const QString &trimmed) {
  ParseOutcome outcome;
  try {
    outcome.links = NodeLinkParser::parseImport(trimmed);
  } catch (const NodeLinkParseException &error) {
    outcome.error = error.message();
  }
  return outcome;
}

// Must run on the model's thread. An outcome with an error has no links, so a failed parse also
// clears the earlier preview.
void NodeLinkImportModel::applyParse(ParseOutcome outcome) {
  m_parsing = false;
  // A preview of thousands of links takes a while to free.
  releaseOnWorker(std::exchange(m_preview, std::move(outcome.links)));
  // Moves on each applied parse, even when the links are the same as before; editing the name or
  // submitting leaves it alone.
  ++m_previewRevision;
  m_error = outcome.error.isEmpty() ? QString() : userMessage(outcome.error);
  // A name the user typed is never overwritten; a suggested one follows the
  // text as it stands, so a link typed character by character ends up with
  // the name of its complete fragment, not of its first readable prefix.
  if (!m_nameTyped) {
    m_name = m_preview.size() == 1 ? m_preview.first().name : QString();
  }
  Q_EMIT changed();
}

void NodeLinkImportModel::setLinkText(const QString &text) {
  // Raised before the paths split, so a short text also outdates a running worker: if a long text
  // took generation 5 and the field is then cleared (6), the result carrying 5 is dropped.
  const quint64 generation = ++m_parseGeneration;
  if (text.size() <= kInlineParseChars) {
    // A short text can still hold a line over the line limit, so it is cut as well.
    m_linkText = cappedLinkText(text);
    const QString trimmed = m_linkText.trimmed();
    applyParse(trimmed.isEmpty() ? ParseOutcome{} : parseLinkText(trimmed));
    return;
  }
  // Cutting, trimming and reading a long text each take time that grows
  // with it: all on a worker. The preview of the earlier text stays until
  // this one is read; submitting waits for it.
  m_linkText = text;
  m_parsing = true;
  Q_EMIT changed();
  auto *watcher = new QFutureWatcher<ParseOutcome>(this);
  // With the model as context object and as the watcher's parent, nothing is called back once the
  // model is destroyed.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    // An outdated result is ignored, while its watcher is still deleted.
    if (generation == m_parseGeneration) {
      ParseOutcome outcome = watcher->result();
      m_linkText = outcome.text;
      applyParse(std::move(outcome));
    }
  });
  // Set after connecting, so that finished cannot be missed. The lambda captures the text and not
  // the model, which may be gone before the worker ends.
  watcher->setFuture(QtConcurrent::run(&workerPool(), [text] {
    const QString capped = cappedLinkText(text);
    const QString trimmed = capped.trimmed();
    ParseOutcome outcome = trimmed.isEmpty() ? ParseOutcome{} : parseLinkText(trimmed);
    // The capped text travels back with the links, because m_linkText holds the uncut text until
    // then.
    outcome.text = capped;
    return outcome;
  }));
}

namespace {

// The first `size` code units of `text`, one fewer when that would split a
// surrogate pair.
QStringView linkTextPrefix(QStringView text, qsizetype size) {
  if (text.size() <= size) {
    return text;
  }
  // If a cut at 8192 would leave a high surrogate as the last unit, 8191 units are kept.
  if (size > 0 && text.at(size - 1).isHighSurrogate()) {
    --size;
  }
  return text.left(size);
}

} // namespace

QString NodeLinkImportModel::cappedLinkText(const QString &text, bool *cut) {
  bool anyCut = false;
  QString out;
  const QStringView all(text);
  for (qsizetype begin = 0;;) {
    // After a final line break, begin equals the text size; the search then finds nothing and the
    // loop ends with an empty last line.
    qsizetype end = all.indexOf(u'\n', begin);
    const bool last = end < 0;
    if (last) {
      end = all.size();
    }
    const QStringView line = all.mid(begin, end - begin);
    const QStringView kept = linkTextPrefix(line, kMaxLinkLineChars);
    anyCut = anyCut || kept.size() < line.size();
    out += kept;
    if (last) {
      break;
    }
    out += u'\n';
    begin = end + 1;
    // Stopping here bounds the work to the limit plus about one line, however long the input. Text
    // left over counts as cut; if the input ended with this break, nothing was lost.
    if (out.size() >= kMaxLinkTextChars) {
      anyCut = anyCut || begin < all.size();
      break;
    }
  }
  if (out.size() > kMaxLinkTextChars) {
    // Whole lines only, the last with its line break: half a link would make
    // the whole text unreadable, and text added after it starts a line.
    anyCut = true;
    // With a limit of 10, "aaaa\nbbbbbbb" has its last break within the limit at index 4, so the
    // first 5 units, "aaaa\n", are kept.
    const qsizetype lastBreak = QStringView(out).left(kMaxLinkTextChars).lastIndexOf(u'\n');
    out = lastBreak >= 0 ? out.left(lastBreak + 1) : linkTextPrefix(out, kMaxLinkTextChars).toString();
  }
  if (cut != nullptr) {
    *cut = anyCut;
  }
  // Uncut text is returned as the caller's own string, which shares its data, and the rebuilt copy
  // is dropped.
  return anyCut ? out : text;
}

// The figures repeat kMaxLinkTextChars and kMaxLinkLineChars in words, so both translations must
// change with those constants.
QString NodeLinkImportModel::cappedMessage() const {
  return m_translate(QStringLiteral("The pasted text was too long and was cut: at most 1 MB in all, and at most 8192 "
                                    "characters per line."),
                     QStringLiteral("粘贴的内容过长，已被截断：总共最多 1 MB，每行最多 8192 个字符。"));
}

void NodeLinkImportModel::setNameText(const QString &text) {
  // A cleared field takes suggestions again.
  m_nameTyped = !text.isEmpty();
  // The flag is set even when the text equals the name shown, so a view should pass on user edits
  // here, not echo a suggestion back.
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
  // 3 added and 2 skipped give "Imported 3 nodes (2 duplicates skipped)"; with none skipped the
  // note is left out.
  if (skipped > 0) {
    const QString note = pluralForm(skipped, translate(QStringLiteral("(%n duplicate skipped)|(%n duplicates skipped)"),
                                                       QStringLiteral("（已跳过 %n 个重复链接）")));
    // Full-width brackets carry their own spacing.
    text += (note.startsWith(QChar(0xFF08)) ? QString() : QStringLiteral(" ")) + note;
  }
  return text;
}

QCoro::Task<std::optional<QString>> NodeLinkImportModel::submit(NodesNotifier &nodes) {
  if (!canSubmit()) {
    co_return std::nullopt;
  }
  // Everything needed after the await is copied first, since the model may be destroyed while the
  // import runs.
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
  // Checked before any member is touched, on success and failure alike; without the model there is
  // nobody to show a message to.
  if (!self) {
    co_return std::nullopt;
  }
  if (failure.isEmpty()) {
    // 5 links offered and 3 added count as 2 skipped; the lower bound of 0 covers an import that
    // adds more than the preview held.
    co_return importedMessage(added, qMax(0, offered - added), translate);
  }
  // Only a failure clears busy, which lets the user submit the same text again.
  m_busy = false;
  m_error = withReasonColon(translate(QStringLiteral("Submission failed"), QStringLiteral("提交失败"))) +
            userMessage(failure);
  Q_EMIT changed();
  co_return std::nullopt;
}

QByteArray NodeQrImport::readImageFile(const QString &path) {
  const QFileInfo info(path);
  if (info.exists() && info.size() > NodeQrImageDecoder::kMaxImageBytes) {
    throw NodeQrImageException(NodeQrImageFailure::imageTooLarge);
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FormatException(file.errorString());
  }
  // The file may have grown since it was measured: never read past the limit.
  QByteArray bytes = file.read(NodeQrImageDecoder::kMaxImageBytes + 1);
  // Asking for one byte beyond the limit tells a file of exactly the limit, which passes, from a
  // larger one.
  if (bytes.size() > NodeQrImageDecoder::kMaxImageBytes) {
    throw NodeQrImageException(NodeQrImageFailure::imageTooLarge);
  }
  return bytes;
}

// The file is read on the calling thread, before the first suspension; what readImageFile throws
// reaches the caller when the task is awaited.
QCoro::Task<QString> NodeQrImport::linksFromFile(QString path) {
  QByteArray bytes = readImageFile(path);
  co_return co_await decodeNodeQrImage(std::move(bytes));
}

// Rethrows to sort the error by its type, so error must hold an exception, not be null.
QString NodeQrImport::failureMessage(std::exception_ptr error, const NodeLinkImportModel::Translate &translate) {
  try {
    std::rethrow_exception(error);
  } catch (const NodeQrImageException &qr) {
    switch (qr.failure()) {
    case NodeQrImageFailure::invalidImage:
      return translate(QStringLiteral("Cannot read this image. Choose a PNG, JPG or another supported image."),
                       QStringLiteral("无法识别图片格式，请选择 PNG、JPG 等图片。"));
    case NodeQrImageFailure::imageTooLarge:
      return translate(QStringLiteral("This image is too large to read (at most 32 MB and 50 megapixels). Crop it to the "
                                      "QR code or choose a smaller image."),
                       QStringLiteral("图片过大，无法读取（最大 32 MB、5000 万像素）。请裁剪出二维码部分或选择较小的图片。"));
    case NodeQrImageFailure::noQrCode:
      return translate(QStringLiteral("No QR code found. Choose an image with a clear, complete QR code."),
                       QStringLiteral("图片中未识别到二维码，请选择清晰、完整的二维码图片。"));
    case NodeQrImageFailure::invalidLink:
      return translate(QStringLiteral("The QR code does not contain valid node links."),
                       QStringLiteral("二维码中没有有效的节点链接。"));
    }
  } catch (...) {
  }
  // Reached for other exception types, such as the FormatException of a file that cannot be
  // opened, and for a failure kind the switch does not name.
  return translate(QStringLiteral("Cannot read the QR image. Please choose it again."),
                   QStringLiteral("无法读取二维码图片，请重新选择。"));
}

} // namespace zarv
