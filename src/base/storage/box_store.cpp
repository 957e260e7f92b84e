#include "base/storage/box_store.h"

#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_write_failure.h"
#include "base/storage/setting_bounds.h"
#include "base/storage/box_write_queue.h"
#include "base/storage/storage_exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zarv {
namespace {

// Box names become file names: nothing that could leave the directory.
void checkName(const QString &name) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]*$"));
  if (!pattern.match(name).hasMatch()) {
    throw ArgumentError(QStringLiteral("Not a valid box name: \"%1\"").arg(name));
  }
}

} // namespace

BoxStore::BoxStore(QString directory) : m_directory(std::move(directory)) {}

BoxStore::~BoxStore() { closeAll(); }

QString BoxStore::defaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString BoxStore::pathOf(const QString &name) const {
  checkName(name);
  return QDir(m_directory).filePath(name + QStringLiteral(".box.sqlite"));
}

bool BoxStore::boxExists(const QString &name) const { return QFileInfo::exists(pathOf(name)); }

Box *BoxStore::openBox(const QString &name) {
  const QString path = pathOf(name);
  auto it = m_boxes.find(name);
  if (it != m_boxes.end() && it->second->isOpen()) {
    return it->second.get();
  }
  // A folder or file that cannot be made or opened at all is told by its
  // name, with why and what to do; a file that is not a box passes on.
  if (!QDir().mkpath(m_directory)) {
    throwDataFolderFailure(m_directory, QString(), QStringLiteral("Cannot create the directory %1").arg(m_directory));
  }
  if (it == m_boxes.end()) {
    it = m_boxes.emplace(name, std::unique_ptr<Box>(new Box(name, path))).first;
    // The small settings are bounded on every path that reads or writes
    // them, whoever holds the box.
    if (name == box_names::settings) {
      it->second->setTextBounds(&settingTextBound);
    }
  }
  const bool checked = m_checked.removeAll(path) > 0;
  if (!checked && QFileInfo::exists(path)) {
    ++m_filesReadOnOpening;
  }
  try {
    it->second->open(checked);
  } catch (const UnreadableBoxException &) {
    throw;
  } catch (const StorageException &error) {
    throwDataFolderFailure(m_directory, path, error.message());
  }
  return it->second.get();
}

std::vector<QString> BoxStore::closedFiles(const QStringList &names) const {
  std::vector<QString> files;
  for (const QString &name : names) {
    if (!isOpen(name) && boxExists(name)) {
      files.push_back(pathOf(name));
    }
  }
  return files;
}

void BoxStore::markChecked(const QStringList &paths) { m_checked << paths; }

QStringList passingFileCheck(const std::vector<QString> &paths) {
  QStringList passing;
  for (const QString &path : paths) {
    if (boxFileIsWhole(path)) {
      passing << path;
    }
  }
  return passing;
}

Box *BoxStore::openBoxOrSetAside(const QString &name) {
  try {
    return openBox(name);
  } catch (const UnreadableBoxException &error) {
    moveAside(name, error.message());
    return openBox(name);
  }
}

void BoxStore::setAsideEmptiedBoxes(const QStringList &names) {
  QStringList emptied;
  for (const QString &name : names) {
    // Pages still in the write-ahead log are content too.
    const QFileInfo file(pathOf(name));
    const QFileInfo log(pathOf(name) + QStringLiteral("-wal"));
    if (!isOpen(name) && file.isFile() && file.size() == 0 && (!log.exists() || log.size() == 0)) {
      emptied.append(name);
    }
  }
  if (emptied.isEmpty()) {
    return;
  }
  // A first start interrupted before anything was written leaves empty files
  // too; only data in another box tells that this one lost its content.
  bool othersHoldData = false;
  for (const QString &name : names) {
    if (!emptied.contains(name) && boxExists(name) && !openBoxOrSetAside(name)->keys().isEmpty()) {
      othersHoldData = true;
    }
  }
  if (!othersHoldData) {
    return;
  }
  for (const QString &name : emptied) {
    moveAside(name, QStringLiteral("The file is empty (0 bytes) while other boxes hold data"));
  }
}

void BoxStore::moveAside(const QString &name, const QString &error) {
  const QString path = pathOf(name);
  // A name no earlier move took, so nothing set aside before is overwritten.
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target = path + QStringLiteral(".unreadable-") + stamp;
  for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal")); ++n) {
    target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
  }
  // The journal files belong to the unreadable content and go with it; the
  // database file goes last, so a failure leaves the box where it was.
  for (const char *suffix : {"-wal", "-shm", "-journal", ""}) {
    const QString from = path + QLatin1String(suffix);
    if (!QFileInfo::exists(from)) {
      continue;
    }
    const QString to = target + QLatin1String(suffix);
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
      throw StorageException(QStringLiteral("Cannot move the unreadable box \"%1\" aside to %2: %3")
                                 .arg(name, to, QString::fromLocal8Bit(std::strerror(errno))));
    }
  }
  m_setAside.push_back(SetAsideBox{name, target, error});
}

Box *BoxStore::box(const QString &name) const {
  const auto it = m_boxes.find(name);
  if (it == m_boxes.end() || !it->second->isOpen()) {
    throw StateError(QStringLiteral("The box \"%1\" is not open").arg(name));
  }
  return it->second.get();
}

bool BoxStore::isOpen(const QString &name) const {
  const auto it = m_boxes.find(name);
  return it != m_boxes.end() && it->second->isOpen();
}

std::vector<std::shared_ptr<BoxWriteQueue>> BoxStore::heldBackWrites() const {
  std::vector<std::shared_ptr<BoxWriteQueue>> queues;
  for (const auto &entry : m_boxes) {
    if (entry.second->isOpen() && entry.second->writesHeldBack()) {
      queues.push_back(entry.second->location().queue);
    }
  }
  return queues;
}

void BoxStore::closeAll() {
  for (auto &entry : m_boxes) {
    entry.second->close();
  }
}

} // namespace zarv
