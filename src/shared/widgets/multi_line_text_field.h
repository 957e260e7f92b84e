#pragma once

// The program's one multi-line text field. It takes text alone: a paste or a
// drop whose data holds no text (a clipboard whose owner has gone offers
// data without any format) is ignored without a word. Qt 6.4 hands such
// data to a part that reads the first format of the empty list and crashes.

#include <QPlainTextEdit>

class QMimeData;

namespace zarv {

class MultiLineTextField : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit MultiLineTextField(QWidget *parent = nullptr);

  // Whether `source` holds anything this field takes.
  static bool holdsText(const QMimeData *source);

protected:
  bool canInsertFromMimeData(const QMimeData *source) const override;
  void insertFromMimeData(const QMimeData *source) override;
};

} // namespace zarv
