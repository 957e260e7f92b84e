#include "app/set_aside_notice.h"

#include "base/i18n/app_i18n.h"
#include "base/storage/set_aside_values.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/dialog_button.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace zarv {
namespace {

void tell(QWidget *window, QPointer<QMessageBox> &open) {
  const std::vector<SetAsideValue> untold = SetAsideValues::instance().takeUntold();
  if (untold.empty() || window == nullptr) {
    return;
  }
  QStringList paragraphs;
  for (const SetAsideValue &value : untold) {
    paragraphs << setAsideValueText(value);
  }
  if (open) {
    // Still on screen: the new ones are added to it.
    open->setText(open->text() + QStringLiteral("\n\n") + paragraphs.join(QStringLiteral("\n\n")));
    return;
  }
  auto *box = new QMessageBox(window->window());
  box->setObjectName(QStringLiteral("setAsideValueNotice"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(
      AppI18n::pickCurrent(QStringLiteral("Saved data could not be read"), QStringLiteral("已保存的数据无法读取")));
  box->setText(paragraphs.join(QStringLiteral("\n\n")));
  QPushButton *ok =
      box->addButton(AppI18n::pickCurrent(QStringLiteral("OK"), QStringLiteral("确定")), QMessageBox::AcceptRole);
  ok->setObjectName(QStringLiteral("setAsideValueNoticeOk"));
  styleDialogButton(ok, DialogButtonRole::primary);
  box->setStyleSheet(QStringLiteral("QMessageBox { background: %1; } QMessageBox QLabel { color: %2; padding: 6px 8px; }")
                         .arg(AppTheme::dark().surface.name(), AppTheme::dark().text.name()));
  box->setDefaultButton(ok);
  box->setWindowModality(Qt::WindowModal);
  box->open();
  box->raise();
  box->activateWindow();
  open = box;
}

} // namespace

void watchSetAsideValues(QWidget *window) {
  if (window == nullptr) {
    return;
  }
  auto open = std::make_shared<QPointer<QMessageBox>>();
  auto scheduled = std::make_shared<bool>(false);
  const QPointer<QWidget> guard(window);
  const auto later = [guard, open, scheduled] {
    if (*scheduled) {
      return;
    }
    *scheduled = true;
    // After the turn that set it aside: values set aside together (every
    // key a page reads) are told together.
    QTimer::singleShot(0, guard.data(), [guard, open, scheduled] {
      *scheduled = false;
      if (guard) {
        tell(guard, *open);
      }
    });
  };
  QObject::connect(&SetAsideValues::instance(), &SetAsideValues::recorded, window, later);
  later();
}

} // namespace zarv
