#pragma once

// The desktop proxy on Linux: GNOME-family desktops through `gsettings`, KDE
// through its "kioslaverc" file. Before writing, the values being replaced are
// saved in the restore file "linux-system-proxy.json" in the
// application-support directory; disable, shutdown and the next start after a
// crash put them back. Only a key that still holds what was written here goes
// back: one the user changed since stays theirs. The record is removed once
// every such key has gone back, and kept while a write fails.

#include "base/async/async.h"
#include "platform/linux/process_exception.h"
#include "platform/linux/system_proxy.h"

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zarv {

class ProcessRunner;

// `gsettings` cannot be run: not installed, or not a program. Its text form
// is the sentence users read, which the message table gives in their
// language with what to do; the system's own words follow as its cause,
// which the screen leaves out and the log keeps.
class GsettingsMissingException final : public ProcessException {
public:
  static constexpr const char *kSentence =
      "The desktop's proxy settings cannot be changed: the gsettings program is missing.";
  using ProcessException::ProcessException;
  QString toString() const override;
};

class LinuxSystemProxy final : public SystemProxy {
public:
  // The application-support directory, asked on every use.
  using DirectorySource = std::function<QString()>;

  // Every command has a time limit so that a hung settings daemon cannot hold
  // up start-up, shutdown or a connection; an operation ends at the first
  // command that runs out of time.
  static constexpr std::chrono::milliseconds kGsettingsTimeLimit{std::chrono::seconds(5)};
  static constexpr std::chrono::milliseconds kNotifyTimeLimit{std::chrono::seconds(3)};

  static constexpr const char *kRestoreFileName = "linux-system-proxy.json";
  // An unreadable restore file is moved aside under this suffix.
  static constexpr const char *kCorruptSuffix = ".corrupt";

  // `environment` is read once here: it decides the desktop and the location
  // of "kioslaverc", and it is the environment of every command.
  LinuxSystemProxy(ProcessRunner &runner, DirectorySource applicationSupport,
                   QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
  ~LinuxSystemProxy() override;

  QCoro::Task<void> enable(QString host, int port) override;
  QCoro::Task<void> disable() override;
  QCoro::Task<void> recoverStaleProxy() override;

  // Full path of the restore file.
  QString stateFile() const;
  // The "kioslaverc" that KDE reads.
  QString kdeFile() const;
  bool isKde() const;

private:
  // Ordered setting key -> value; std::nullopt for a KDE key that was absent.
  using Values = std::vector<std::pair<QString, std::optional<QString>>>;
  struct Record {
    QString desktop; // "kde" or "gnome"
    Values previous;
    Values applied;
    // Values an earlier enable wrote that were still on the desktop when
    // this one began (a change of port): this program's too until this
    // enable completes and overwrites them.
    Values earlierApplied;
    bool complete = false;
    // Set (with "complete" false, so that an older version restores it key
    // by key too) before a restore writes its first value back.
    bool restoring = false;
    // Of a restore: whether it has switched the GNOME proxy off on its way
    // (true only once that write has landed). Absent from the records of a
    // version that did not say.
    std::optional<bool> switchedOff;
  };

  QCoro::Task<void> enableNow(QString host, int port);
  QCoro::Task<void> disableNow();

  Values appliedValues(const QString &host, int port) const;
  std::optional<Record> readState();
  void save(const Record &record);
  void removeState();
  // The desktop's current value of every key the record applied.
  QCoro::Task<Values> readCurrent(Record record);
  // The keys whose current value is this program's and so go back to the
  // record's previous value: each key still holding a value written here;
  // the switch (GNOME's mode, KDE's proxy type) only while no proxy address
  // is one the user set, since their own proxy needs it on.
  static std::vector<QString> ownKeys(const Record &record, const Values &current);
  QCoro::Task<void> restore(Record record);
  QCoro::Task<QString> gget(QString setting);
  QCoro::Task<void> gset(QString setting, QString value);
  QCoro::Task<QByteArray> runGsettings(QStringList arguments, QString failureText);
  Values kdeRead() const;
  QCoro::Task<void> kdeWrite(Values values);

  ProcessRunner &m_runner;
  DirectorySource m_applicationSupport;
  QProcessEnvironment m_environment;
  SerialChain m_serial;
  // Cleared when the proxy goes: its container may be disposed while a
  // command runs, and nothing of the proxy is touched after that.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
