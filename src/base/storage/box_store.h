#pragma once

// The key-value box store: one database file per named box in one directory.
// A box is reachable only between openBox and closeAll; the store owns the
// Box objects for its own lifetime, so a Box pointer stays valid and simply
// refuses access (StateError) while its box is closed.

#include <QString>

#include <map>
#include <memory>

namespace zarv {

class Box;

class BoxStore {
public:
  // The directory is created on the first openBox when it is missing.
  explicit BoxStore(QString directory = defaultDirectory());
  ~BoxStore();
  BoxStore(const BoxStore &) = delete;
  BoxStore &operator=(const BoxStore &) = delete;

  // The user's documents directory.
  static QString defaultDirectory();

  const QString &directory() const { return m_directory; }
  // The file of the box with this name, whether it exists or not.
  QString pathOf(const QString &name) const;

  // Whether the box's file exists; opens nothing and creates nothing.
  bool boxExists(const QString &name) const;
  // Opens (creating when missing) the box; an open box is returned as is.
  // Box names are letters, digits, '_', '-' and '.', not starting with '.'.
  Box *openBox(const QString &name);
  // An open box; StateError when it is not open.
  Box *box(const QString &name) const;
  bool isOpen(const QString &name) const;
  void closeAll();

private:
  QString m_directory;
  std::map<QString, std::unique_ptr<Box>> m_boxes;
};

} // namespace zarv
