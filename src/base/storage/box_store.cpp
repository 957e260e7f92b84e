#include "base/storage/box_store.h"

#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/storage_exception.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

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
  if (!QDir().mkpath(m_directory)) {
    throw StorageException(QStringLiteral("Cannot create the directory %1").arg(m_directory));
  }
  if (it == m_boxes.end()) {
    it = m_boxes.emplace(name, std::unique_ptr<Box>(new Box(name, path))).first;
  }
  it->second->open();
  return it->second.get();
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

void BoxStore::closeAll() {
  for (auto &entry : m_boxes) {
    entry.second->close();
  }
}

} // namespace zarv
