#pragma once

// The key-value box store: one database file per named box in one directory.
// A box is reachable only between openBox and closeAll; the store owns the
// Box objects for its own lifetime, so a Box pointer stays valid and simply
// refuses access (StateError) while its box is closed.

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace zarv {

class Box;
class BoxWriteQueue;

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
  // As openBox, but a file that cannot be read as a box at all (not a
  // database, or damaged beyond opening) is moved aside with its companion
  // files, its bytes kept, and an empty box is opened in its place. Every
  // other failure (no permission, disk full) is thrown as by openBox.
  Box *openBoxOrSetAside(const QString &name);

  // The files of the named boxes that exist and are not open, as the worker
  // of passingFileCheck takes them.
  std::vector<QString> closedFiles(const QStringList &names) const;
  // Boxes whose files passingFileCheck found whole: their next opening does
  // not read every page again on this thread.
  void markChecked(const QStringList &paths);
  // How many stored files an opening read whole for damage on the opening
  // thread, not found whole beforehand.
  int filesReadOnOpening() const { return m_filesReadOnOpening; }

  // A box file that is 0 bytes long has lost its content (cut short by a
  // crash or by hand) when another of the named boxes holds data: such files
  // are moved aside as openBoxOrSetAside does, and the boxes then open empty.
  // On a first start (no other box holds data) an empty file stays. Call it
  // before the boxes are opened; open boxes are left alone.
  void setAsideEmptiedBoxes(const QStringList &names);

  // A box whose unreadable file openBoxOrSetAside moved aside in this run.
  struct SetAsideBox {
    QString name;
    QString movedTo; // the file's new path
    QString error;   // why it could not be read
  };
  const std::vector<SetAsideBox> &setAsideBoxes() const { return m_setAside; }

  // An open box; StateError when it is not open.
  Box *box(const QString &name) const;
  bool isOpen(const QString &name) const;
  // Writes of the open boxes held back by another writer's lock: closeAll
  // waits for them on its own thread, so a caller on the window's thread
  // waits for these on a worker first.
  std::vector<std::shared_ptr<BoxWriteQueue>> heldBackWrites() const;
  void closeAll();

private:
  void moveAside(const QString &name, const QString &error);

  QString m_directory;
  std::map<QString, std::unique_ptr<Box>> m_boxes;
  std::vector<SetAsideBox> m_setAside;
  QStringList m_checked;
  int m_filesReadOnOpening = 0;
};

// On a worker: of the box files at `paths`, those that open and whose every
// page reads back (SQLite's quick check). A file left out is checked again
// when its box opens, which reports what is wrong with it.
QStringList passingFileCheck(const std::vector<QString> &paths);

} // namespace zarv
