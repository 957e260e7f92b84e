#pragma once

// What the import-links dialog and the add-node menu's QR import show and do,
// without widgets: the preview of pasted share links, the suggested name, the
// submission through the node store and its messages; reading a chosen QR
// image file with the decoder's size limit, and the message of each failure.

#include "features/nodes/models/parsed_node_link.h"

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace zarv {

class NodesNotifier;

class NodeLinkImportModel : public QObject {
  Q_OBJECT
public:
  using Translate = std::function<QString(const QString &en, const QString &zh)>;

  // The most text the dialog takes (a list of thousands of links is well
  // below it), and the longest line (a share link is a few thousand
  // characters at most; laying out one very long line in a text box takes
  // time that grows with the square of its length). More is cut, and the cut
  // is said.
  static constexpr qsizetype kMaxLinkTextChars = 1024 * 1024;
  static constexpr qsizetype kMaxLinkLineChars = 8192;
  // Text longer than this is read on a worker thread: the window stays live
  // while thousands of links are parsed.
  static constexpr qsizetype kInlineParseChars = 16 * 1024;

  explicit NodeLinkImportModel(Translate translate, QObject *parent = nullptr);

  // Parses the text again: the preview, the link error and, for a single
  // link while the user has not typed a name, the name (the suggestion
  // follows the text). A long text is cut to the limits and parsed on a
  // worker: isParsing() until `changed` brings its result (linkText() is the
  // text as given until then); a newer text replaces a parse still running.
  void setLinkText(const QString &text);
  bool isParsing() const { return m_parsing; }
  // Cuts every line of `text` to kMaxLinkLineChars and the whole to
  // kMaxLinkTextChars: after the last whole line that fits, its line break
  // kept (and never inside a surrogate pair). Whether anything was cut goes
  // to `cut`.
  static QString cappedLinkText(const QString &text, bool *cut = nullptr);
  // The message shown after a cut.
  QString cappedMessage() const;
  const QString &linkText() const { return m_linkText; }
  void setNameText(const QString &text);
  const QString &nameText() const { return m_name; }

  const QList<ParsedNodeLink> &preview() const { return m_preview; }
  // Counts the previews applied: a view rebuilds its cards only when it moved.
  quint64 previewRevision() const { return m_previewRevision; }
  // "2 nodes".
  QString countText() const;
  // The name field is offered for exactly one link.
  bool showsName() const { return m_preview.size() == 1; }
  const QString &linkError() const { return m_error; }
  bool isBusy() const { return m_busy; }
  bool canSubmit() const { return !m_preview.isEmpty() && !m_busy && !m_parsing; }

  // Imports the text as typed with the trimmed name. Answers the message for
  // the window's message bar on success (busy then stays on: the dialog
  // closes); none when nothing was submitted or it failed, the failure then
  // being the link error. Safe to call after the model is gone.
  QCoro::Task<std::optional<QString>> submit(NodesNotifier &nodes);

  // "Imported 3 nodes", followed by "(2 duplicates skipped)" when links were skipped.
  static QString importedMessage(int added, int skipped, const Translate &translate);

Q_SIGNALS:
  void changed();

private:
  struct ParseOutcome {
    QList<ParsedNodeLink> links;
    QString error;
    QString text; // the text the links come from, cut to the limits
  };
  static ParseOutcome parseLinkText(const QString &trimmed);
  void applyParse(ParseOutcome outcome);

  Translate m_translate;
  QString m_linkText;
  bool m_parsing = false;
  quint64 m_parseGeneration = 0;
  QString m_name;
  // The name came from the user, not from the parsed link.
  bool m_nameTyped = false;
  QList<ParsedNodeLink> m_preview;
  quint64 m_previewRevision = 0;
  QString m_error;
  bool m_busy = false;
};

class NodeQrImport {
public:
  NodeQrImport() = delete;

  // The bytes of the chosen image. A file larger than the decoder accepts is
  // refused before anything is read (NodeQrImageException, invalidImage);
  // an unreadable file throws FormatException.
  static QByteArray readImageFile(const QString &path);
  // readImageFile, then the decoder on its worker: the link text of the code.
  static QCoro::Task<QString> linksFromFile(QString path);
  // The message of a failed QR import: one per decoder failure kind, one
  // for everything else.
  static QString failureMessage(std::exception_ptr error, const NodeLinkImportModel::Translate &translate);
};

} // namespace zarv
