#include "shared/widgets/multi_line_text_field.h"

#include <QMimeData>

namespace zarv {

MultiLineTextField::MultiLineTextField(QWidget *parent) : QPlainTextEdit(parent) {}

bool MultiLineTextField::holdsText(const QMimeData *source) { return source != nullptr && source->hasText(); }

bool MultiLineTextField::canInsertFromMimeData(const QMimeData *source) const {
  return holdsText(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void MultiLineTextField::insertFromMimeData(const QMimeData *source) {
  if (!holdsText(source)) {
    return;
  }
  QPlainTextEdit::insertFromMimeData(source);
}

} // namespace zarv
