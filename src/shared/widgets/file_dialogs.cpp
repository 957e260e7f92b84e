#include "shared/widgets/file_dialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLayout>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace zarv {

namespace {

// Qt asks for the type of a folder or drive under a name its catalogues do
// not (yet) hold, so a Chinese or Arabic dialog calls folders "Folder"; the
// catalogues keep the same texts under the file dialog's name.
class CatalogueFileTypes : public QFileIconProvider {
public:
  QString type(const QFileInfo &info) const override {
    if (info.isRoot()) {
      return QCoreApplication::translate("QFileDialog", "Drive");
    }
    if (info.isDir()) {
      return QCoreApplication::translate("QFileDialog", "Folder");
    }
    return QFileIconProvider::type(info);
  }
};

// Paints the folder box as Qt does, with its text laid out left to right:
// Qt draws it in the interface's direction, which turns "/home/user" into
// "home/user/" in a right-to-left interface.
class LeftToRightPathBox : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *box = qobject_cast<QComboBox *>(watched);
    if (box == nullptr || event->type() != QEvent::Paint) {
      return false;
    }
    QStylePainter painter(box);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setPen(box->palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.direction = Qt::LeftToRight;
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.subControls = QStyle::SC_All;
    option.iconSize = box->iconSize();
    option.currentIcon = box->itemIcon(box->currentIndex());
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    option.currentText = option.fontMetrics.elidedText(box->currentText(), Qt::ElideMiddle,
                                                       field.width() - option.iconSize.width() - 4);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    return true;
  }
};

} // namespace

void prepareFileDialog(QFileDialog &dialog) {
  static CatalogueFileTypes types;
  dialog.setIconProvider(&types);
  // A path is written left to right in every language.
  if (auto *lookIn = dialog.findChild<QComboBox *>(QStringLiteral("lookInCombo"))) {
    lookIn->setLayoutDirection(Qt::LeftToRight);
    lookIn->installEventFilter(new LeftToRightPathBox(lookIn));
  }
  if (dialog.layout() == nullptr) {
    return; // the desktop's own dialog
  }
  // A button that shows an icon beside its word gets the word placed past
  // its left edge in a right-to-left dialog ("ألغ" for "ألغِ"): the words
  // alone there. The buttons are made anew when the accept mode changes, so
  // this comes after it.
  if (dialog.isRightToLeft()) {
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))) {
      for (QAbstractButton *button : buttons->buttons()) {
        button->setIcon(QIcon());
      }
    }
  }
  // The size its contents need in the interface's language and font, within
  // the screen the window is on.
  dialog.ensurePolished();
  dialog.layout()->activate();
  QSize size = dialog.sizeHint().expandedTo(dialog.minimumSizeHint());
  const QWidget *window = dialog.parentWidget() != nullptr ? dialog.parentWidget()->window() : nullptr;
  if (window != nullptr) {
    // As large as the window where it is larger, so that the columns have room.
    size = size.expandedTo(QSize(std::min(window->width() - 40, 900), std::min(window->height() - 40, 600)));
  }
  if (const QScreen *screen = window != nullptr ? window->screen() : dialog.screen()) {
    size = size.boundedTo(screen->availableGeometry().size());
  }
  dialog.resize(size.expandedTo(dialog.minimumSizeHint()));
}

QString chooseFileToOpen(QWidget *parent, const QString &title, const QString &filter) {
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  prepareFileDialog(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return dialog.selectedFiles().constFirst();
}

QString chooseFileToSave(QWidget *parent, const QString &title, const QString &filter, const QString &suggested) {
  QFileDialog dialog(parent, title, suggested, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  prepareFileDialog(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return dialog.selectedFiles().constFirst();
}

} // namespace zarv
