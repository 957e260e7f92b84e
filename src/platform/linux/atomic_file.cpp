#include "platform/linux/atomic_file.h"

#include "platform/linux/file_system_exception.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarv {

namespace {

FileSystemException fileError(const QString &operation, const QString &path, int error) {
  return FileSystemException(operation, path, QString::fromLocal8Bit(std::strerror(error)));
}

// The permission bits the new file gets: the requested ones, else those of
// the file being replaced, else the private default.
mode_t targetMode(const QString &path, std::optional<unsigned> requested) {
  if (requested) {
    return static_cast<mode_t>(*requested);
  }
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
    return info.st_mode & 07777;
  }
  return kNewFileMode;
}

// A rename is durable only once the folder's entry is on disk as well. A
// folder that cannot be synced (some file systems refuse) is no failure: the
// file itself is written.
void syncFolder(const QString &path) {
  const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

} // namespace

namespace {

// The temporary file beside `path` for mkstemp: the target's name with
// ".tmp-XXXXXX". A name has at most 255 bytes on Linux file systems, so a
// target name near that length (which the system takes) is cut for the
// temporary one, at the start of a UTF-8 character.
QByteArray temporaryTemplate(const QString &path) {
  constexpr qsizetype kMaxNameBytes = 255;
  const QByteArray suffix = QByteArrayLiteral(".tmp-XXXXXX");
  const QByteArray encoded = QFile::encodeName(path);
  const qsizetype slash = encoded.lastIndexOf('/');
  QByteArray name = encoded.mid(slash + 1);
  if (name.size() + suffix.size() > kMaxNameBytes) {
    qsizetype cut = kMaxNameBytes - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    name.truncate(cut);
  }
  return encoded.left(slash + 1) + name + suffix;
}

} // namespace

struct AtomicFile::Impl {
  QString path;
  std::optional<unsigned> mode;
  QByteArray temporary;
  QFile file;
  bool committed = false;
};

AtomicFile::AtomicFile(QString path, std::optional<unsigned> mode) : m_impl(std::make_unique<Impl>()) {
  m_impl->path = std::move(path);
  m_impl->mode = mode;
  // mkstemp creates the file 0600, so the bytes are never open to others
  // before the final mode is set.
  m_impl->temporary = temporaryTemplate(m_impl->path);
  const int fd = ::mkstemp(m_impl->temporary.data());
  if (fd < 0) {
    throw fileError(QStringLiteral("Opening the file"), m_impl->path, errno);
  }
  if (!m_impl->file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
    const QString reason = m_impl->file.errorString();
    ::close(fd);
    ::unlink(m_impl->temporary.constData());
    throw FileSystemException(QStringLiteral("Opening the file"), m_impl->path, reason);
  }
}

AtomicFile::~AtomicFile() {
  if (!m_impl->committed) {
    m_impl->file.close();
    ::unlink(m_impl->temporary.constData());
  }
}

QFile &AtomicFile::device() { return m_impl->file; }

QString AtomicFile::temporaryPath() const { return QFile::decodeName(m_impl->temporary); }

void AtomicFile::commit() {
  QFile &file = m_impl->file;
  const QString &path = m_impl->path;
  if (!file.flush()) {
    throw FileSystemException(QStringLiteral("Writing the file"), path, file.errorString());
  }
  const int fd = file.handle();
  if (::fchmod(fd, targetMode(path, m_impl->mode)) != 0) {
    throw fileError(QStringLiteral("Setting permissions"), path, errno);
  }
  if (::fsync(fd) != 0) {
    throw fileError(QStringLiteral("Flushing the file"), path, errno);
  }
  file.close();
  if (::rename(m_impl->temporary.constData(), QFile::encodeName(path).constData()) != 0) {
    throw fileError(QStringLiteral("Replacing the file"), path, errno);
  }
  m_impl->committed = true;
  syncFolder(path);
}

void writeFileAtomically(const QString &path, const QByteArray &bytes, std::optional<unsigned> mode) {
  AtomicFile file(path, mode);
  if (file.device().write(bytes) != bytes.size()) {
    throw FileSystemException(QStringLiteral("Writing the file"), path, file.device().errorString());
  }
  file.commit();
}

} // namespace zarv
