#include "app/set_aside_notice.h"

#include "app/once_per_turn.h"
#include "app/settings_reset_notice.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "base/storage/application_support.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "platform/linux/private_directory.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>

#include <memory>

namespace zarv {
namespace {

// The notice on screen and the values it names.
struct OpenNotice {
  QPointer<QMessageBox> box;
  std::shared_ptr<QStringList> keptAs = std::make_shared<QStringList>();
};

void tell(QWidget *window, OpenNotice &open) {
  const std::vector<SetAsideValue> untold = SetAsideValues::instance().takeUntold();
  if (untold.empty() || window == nullptr) {
    return;
  }
  QStringList paragraphs;
  QStringList keptAs;
  for (const SetAsideValue &value : untold) {
    paragraphs << setAsideValueText(value);
    keptAs << value.keptAs;
  }
  if (open.box) {
    // Still on screen: the new ones are added to it.
    open.box->setText(open.box->text() + QStringLiteral("\n\n") + paragraphs.join(QStringLiteral("\n\n")));
    *open.keptAs << keptAs;
    return;
  }
  open.box = openWarningNotice(
      window, QStringLiteral("setAsideValueNotice"),
      AppI18n::pickCurrent(QStringLiteral("Saved data could not be read"), QStringLiteral("已保存的数据无法读取")),
      paragraphs.join(QStringLiteral("\n\n")));
  open.keptAs = std::make_shared<QStringList>(keptAs);
  // Told once the user closes it; a notice the quit takes down is told again.
  QObject::connect(open.box, &QDialog::finished, open.box, [named = open.keptAs] {
    for (const QString &kept : std::as_const(*named)) {
      SetAsideValues::instance().markTold(kept);
    }
  });
}

QString untoldFile() {
  return QDir(applicationSupportDirectory()).filePath(QStringLiteral("set-aside-untold.json"));
}

} // namespace

void watchSetAsideValues(QWidget *window) {
  if (window == nullptr) {
    return;
  }
  auto open = std::make_shared<OpenNotice>();
  const QPointer<QWidget> guard(window);
  // After the turn that set it aside: values set aside together (every key
  // a page reads) are told together.
  const auto later = oncePerTurn(window, [guard, open] {
    if (guard) {
      tell(guard, *open);
    }
  });
  QObject::connect(&SetAsideValues::instance(), &SetAsideValues::recorded, window, later);
  later();
}

void keepUntoldSetAsidesForNextStart() {
  const QString path = untoldFile();
  const std::vector<SetAsideValue> untold = SetAsideValues::instance().untold();
  try {
    if (untold.empty()) {
      QFile::remove(path);
      return;
    }
    OrderedJson list = OrderedJson::array();
    for (const SetAsideValue &value : untold) {
      list.push_back({{"box", value.box.toStdString()},
                      {"path", value.path.toStdString()},
                      {"key", value.key.toStdString()},
                      {"kept_as", value.keptAs.toStdString()},
                      {"reason", value.reason.toStdString()},
                      {"entries", value.entries}});
    }
    ensurePrivateDirectory(applicationSupportDirectory());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(json::dumpCompact(list))) < 0 ||
        !file.commit()) {
      throw StateError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
  } catch (const std::exception &error) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("shutdown"),
                                     QStringLiteral("The values set aside and not yet told were not kept: ") +
                                         describeException(error));
  }
}

void restoreUntoldSetAsides(const BoxStore &boxes) {
  const QString path = untoldFile();
  QFile file(path);
  if (!file.exists()) {
    return;
  }
  OrderedJson list;
  try {
    if (!file.open(QIODevice::ReadOnly)) {
      throw StateError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    // Written by the last run: a few short records.
    list = json::parse(file.read(1024 * 1024).toStdString());
  } catch (const std::exception &error) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("startup"),
                                     QStringLiteral("The values set aside in the last run could not be read: ") +
                                         describeException(error));
  }
  file.close();
  QFile::remove(path);
  if (!list.is_array()) {
    return;
  }
  const auto text = [](const OrderedJson &map, const char *key) {
    const auto found = map.find(key);
    return found != map.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
  };
  for (const OrderedJson &map : list) {
    if (!map.is_object()) {
      continue;
    }
    const auto entries = map.find("entries");
    SetAsideValue value{text(map, "box"),    text(map, "path"),   text(map, "key"), text(map, "kept_as"),
                        text(map, "reason"), entries != map.end() && entries->is_boolean() && entries->get<bool>()};
    // Told only while the text is still kept where the notice says.
    try {
      if (value.keptAs.isEmpty() || !boxes.isOpen(value.box) || !boxes.box(value.box)->keys().contains(value.keptAs)) {
        continue;
      }
    } catch (const std::exception &) {
      continue;
    }
    SetAsideValues::instance().record(value);
  }
}

} // namespace zarv
