#pragma once

// The program's one multi-line text field. It takes text alone: a paste or a
// drop whose data holds no text (a clipboard whose owner has gone offers
// data without any format) is ignored without a word. Qt 6.4 hands such
// data to a part that reads the first format of the empty list and crashes.

#include <QClipboard>
#include <QPlainTextEdit>

#include <optional>

class QMimeData;

namespace zarv {

class MultiLineTextField : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit MultiLineTextField(QWidget *parent = nullptr);

  // Whether `source` holds anything this field takes.
  static bool holdsText(const QMimeData *source);

  // The X11 selection `source` stands for, when it is another program's
  // clipboard or primary selection, whose text the toolkit would read here,
  // on the window's thread, waiting for that program; none for the
  // program's own data, a drop, or another windowing system.
  static std::optional<QClipboard::Mode> otherProgramsX11Selection(const QMimeData *source);

protected:
  bool canInsertFromMimeData(const QMimeData *source) const override;
  void insertFromMimeData(const QMimeData *source) override;
};

} // namespace zarv
