#include "app/unsaved_changes_notice.h"

#include "app/once_per_turn.h"
#include "app/settings_reset_notice.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/user_message.h"
#include "base/storage/unsaved_changes.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace zarv {
namespace {

void tell(QWidget *window, QPointer<QMessageBox> &open) {
  const QStringList untold = UnsavedChanges::instance().takeUntold();
  if (untold.isEmpty() || window == nullptr) {
    return;
  }
  QStringList paragraphs;
  for (const QString &text : untold) {
    const QString shown = userMessage(text);
    if (!paragraphs.contains(shown)) {
      paragraphs << shown;
    }
  }
  if (open) {
    // Still on screen: the new ones are added to it.
    QStringList held = open->text().split(QStringLiteral("\n\n"));
    for (const QString &paragraph : std::as_const(paragraphs)) {
      if (!held.contains(paragraph)) {
        held << paragraph;
      }
    }
    open->setText(held.join(QStringLiteral("\n\n")));
    return;
  }
  open = openWarningNotice(window, QStringLiteral("unsavedChangesNotice"),
                           AppI18n::pickCurrent(QStringLiteral("Changes were not saved"), QStringLiteral("更改未能保存")),
                           paragraphs.join(QStringLiteral("\n\n")));
  // The texts name files and say what other programs did: plain text.
  open->setTextFormat(Qt::PlainText);
}

} // namespace

void watchUnsavedChanges(QWidget *window) {
  if (window == nullptr) {
    return;
  }
  auto open = std::make_shared<QPointer<QMessageBox>>();
  const QPointer<QWidget> guard(window);
  // After the turn that recorded it: failures of one write are told
  // together.
  const auto later = oncePerTurn(window, [guard, open] {
    if (guard) {
      tell(guard, *open);
    }
  });
  QObject::connect(&UnsavedChanges::instance(), &UnsavedChanges::recorded, window, later);
  later();
}

} // namespace zarv
