#pragma once

// The user's intent to be connected, kept so that the next start can restore
// it: the session record (was the core connected when this version last
// settled?) and the update record (written just before an update installs).
// Both live in the settings box. When a write finds the box file closed (the
// application is being shut down around it), the records go to a recovery
// file beside the box instead, and the next start moves them back.
//
// Writes run one after another; shutdown waits for the queue before closing
// the boxes.

#include "base/async/async.h"
#include "base/json/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class AppStorage;
class Clock;

class ConnectionResumeStore {
public:
  static constexpr qint64 kMaxRecoveryFileBytes = 65536;
  static constexpr const char *kSessionKey = "desktop_connection_session";
  static constexpr const char *kUpdateKey = "desktop_update_connection_resume";

  // `loadVersion` gives the running version text ("1.4.2+57"), asked once.
  ConnectionResumeStore(AppStorage &storage, std::function<QCoro::Task<QString>()> loadVersion, Clock &clock);
  // A store without a settings box: it keeps no records and decides nothing.
  ConnectionResumeStore();
  virtual ~ConnectionResumeStore();

  // The version text of this build: its version, "+" and its build number.
  static QString applicationVersionText();

  virtual QCoro::Task<void> recordConnection(bool connected);
  // From now on every session record of this run says `connected`.
  virtual QCoro::Task<void> preserveForInstallerShutdown(bool connected);
  virtual QCoro::Task<void> prepareUpdate(bool connected, QString targetVersion);
  virtual QCoro::Task<void> cancelUpdate();
  // The same for a caller that holds the settings: a store without its own
  // settings box keeps the records in these.
  QCoro::Task<void> prepareUpdate(AppStorage &storage, bool connected, QString targetVersion);
  QCoro::Task<void> cancelUpdate(AppStorage &storage);
  // The start-up decision: true or false to restore that state, none to
  // leave it to "auto_connect_on_start". Consumes the update record and
  // records "not connected" for this run.
  virtual QCoro::Task<std::optional<bool>> takeUpdateResume(bool resumeLegacyConnection, bool updated);
  // Completes when every write queued so far is done; never fails.
  virtual QCoro::Task<void> writeQueue();

  // The box file's path followed by ".connection-resume.json"; empty when
  // the box has no file.
  QString recoveryPath() const;
  // The settings box's file; empty when the store has no box file.
  QString boxPath() const;
  bool inRecoveryMode() const { return m_recoveryMode; }

private:
  using Records = std::map<std::string, std::optional<OrderedJson>>;

  QCoro::Task<void> write(std::function<QCoro::Task<void>()> action);
  QCoro::Task<QString> currentVersion();
  QCoro::Task<void> loadFallback();
  void loadFallbackNow();
  std::optional<OrderedJson> read(const std::string &key) const;
  // Notes the box's records while it is open, for a recovery file that
  // must start from them once the box is closed.
  void noteBoxRecords();
  void persist(const std::string &key, std::optional<OrderedJson> record);
  void writeRecoveryFile();

  AppStorage *m_storage = nullptr;
  std::function<QCoro::Task<QString>()> m_loadVersion;
  Clock *m_clock = nullptr;
  std::optional<QString> m_version;
  SerialChain m_writes;
  bool m_fallbackLoaded = false;
  std::optional<Records> m_pending;
  // The two records as the box holds them, as far as this store has seen.
  std::optional<Records> m_boxRecords;
  bool m_recoveryMode = false;
  std::optional<bool> m_pinnedConnected;
};

// Keeps only the known keys whose values are texts or booleans; none for a
// value that is not a map.
std::optional<OrderedJson> connectionIntentRecord(const OrderedJson &value);

} // namespace zarv
