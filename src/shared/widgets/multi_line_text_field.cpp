/*
 * Refuses data without text before the base class sees it, both when asked whether it can be
 * inserted and when inserting, and tells apart data that another program owns on X11.
 */
#include "shared/widgets/multi_line_text_field.h"

#include <QGuiApplication>
#include <QMimeData>

namespace zarv {

MultiLineTextField::MultiLineTextField(QWidget *parent) : QPlainTextEdit(parent) {}

bool MultiLineTextField::holdsText(const QMimeData *source) { return source != nullptr && source->hasText(); }

std::optional<QClipboard::Mode> MultiLineTextField::otherProgramsX11Selection(const QMimeData *source) {
  if (source == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
    return std::nullopt;
  }
  QClipboard *clipboard = QGuiApplication::clipboard();
  // Compared by address: a drop brings its own data object and so matches neither mode.
  if (source == clipboard->mimeData(QClipboard::Clipboard) && !clipboard->ownsClipboard()) {
    return QClipboard::Clipboard;
  }
  if (source == clipboard->mimeData(QClipboard::Selection) && !clipboard->ownsSelection()) {
    return QClipboard::Selection;
  }
  return std::nullopt;
}

bool MultiLineTextField::canInsertFromMimeData(const QMimeData *source) const {
  return holdsText(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void MultiLineTextField::insertFromMimeData(const QMimeData *source) {
  // Qt's paste() comes here without asking canInsertFromMimeData, so the check is needed again.
  if (!holdsText(source)) {
    return;
  }
  QPlainTextEdit::insertFromMimeData(source);
}

} // namespace zarv
