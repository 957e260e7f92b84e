#include "app/set_aside_notice.h"

#include "app/settings_reset_notice.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/set_aside_values.h"

#include <QMessageBox>
#include <QPointer>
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
  open = openWarningNotice(
      window, QStringLiteral("setAsideValueNotice"),
      AppI18n::pickCurrent(QStringLiteral("Saved data could not be read"), QStringLiteral("已保存的数据无法读取")),
      paragraphs.join(QStringLiteral("\n\n")));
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
