#pragma once

#include "base/exceptions.h"

namespace zarv {

// The box store could not open, read or write one of its files (disk full,
// a file that is not a database, no permission). "StorageException: <message>".
class StorageException : public ZarvException {
public:
  using ZarvException::ZarvException;
  QString toString() const override;
};

// The box's file is there but is not a database, or one damaged beyond
// opening: its bytes cannot be read as a box at all.
class UnreadableBoxException : public StorageException {
public:
  using StorageException::StorageException;
};

// The store's folder or a file in it cannot be made, opened or written at
// all. The message is a fixed text that names the folder (or file), why, and
// what to do; the database's or the system's words are in the log.
class DataFolderException : public StorageException {
public:
  using StorageException::StorageException;
};

} // namespace zarv

namespace zarv {

// A stored value could not be read and was set aside under `keptAs` (see
// set_aside_values.h); the key now reads as absent. The message says so in
// the interface language.
class SetAsideValueException : public FormatException {
public:
  SetAsideValueException(const QString &message, QString keptAs)
      : FormatException(message), m_keptAs(std::move(keptAs)) {}
  const QString &keptAs() const { return m_keptAs; }

private:
  QString m_keptAs;
};

} // namespace zarv
