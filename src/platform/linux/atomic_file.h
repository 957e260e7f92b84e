#pragma once

// Whole-file writes that neither a reader nor a crash ever sees half done: the
// bytes go to a temporary file in the target's folder, which gets its mode, is
// flushed to disk and is renamed over the target. The rename keeps the
// target's old mode unless the writer asks for one: rewriting a user's file
// must not open it to others, and a new file is the user's alone (0600).

#include <QString>

#include <memory>
#include <optional>

class QByteArray;
class QFile;

namespace zarv {

// Mode of a file the writer creates when it names no mode itself.
inline constexpr unsigned kNewFileMode = 0600;

class AtomicFile {
public:
  // Opens a temporary file beside `path` for writing. With a `mode` the new
  // file has exactly that mode; without one it keeps the mode of the file it
  // replaces (0600 when there is none). Throws FileSystemException.
  explicit AtomicFile(QString path, std::optional<unsigned> mode = std::nullopt);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // Where the bytes go until commit(). size() and reads of temporaryPath()
  // see what was written so far, for checks before the commit.
  QFile &device();
  QString temporaryPath() const;
  // Flushes, sets the mode, syncs and renames over the target. Throws
  // FileSystemException, leaving the target untouched.
  void commit();

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Replaces `path` with `bytes` through an AtomicFile.
void writeFileAtomically(const QString &path, const QByteArray &bytes, std::optional<unsigned> mode = std::nullopt);

} // namespace zarv
