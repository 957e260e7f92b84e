#pragma once

// Typed access to the box "settings". An absent key reads as its default; a
// stored value of another type throws FormatException. Keys owned by other
// parts of the application go through get/remove or the box itself.

#include "base/json/json.h"

#include <QString>

#include <optional>

namespace zarv {

class Box;

class AppStorage {
public:
  explicit AppStorage(Box *box);

  Box *box() const { return m_box; }

  // "system" or a language code.
  QString locale() const;
  void setLocale(const QString &value);
  bool systemProxyEnabled() const;
  void setSystemProxyEnabled(bool value);
  bool tunEnabled() const;
  void setTunEnabled(bool value);
  bool processRulesEnabled() const;
  void setProcessRulesEnabled(bool value);
  // Never written by this application; an earlier installation may have.
  int mihomoApiPort() const;
  int mihomoMixedPort() const;
  void setMihomoMixedPort(int value);
  bool startMinimized() const;
  void setStartMinimized(bool value);
  bool autoConnectOnStart() const;
  void setAutoConnectOnStart(bool value);
  bool launchAtStartup() const;
  void setLaunchAtStartup(bool value);
  bool closeToTray() const;
  void setCloseToTray(bool value);
  bool autoCheckUpdate() const;
  void setAutoCheckUpdate(bool value);
  bool autoDownloadUpdate() const;
  void setAutoDownloadUpdate(bool value);

  // nullopt removes the key.
  std::optional<qint64> lastNodeId() const;
  void setLastNodeId(std::optional<qint64> value);
  std::optional<qint64> lastPolicyId() const;
  void setLastPolicyId(std::optional<qint64> value);
  std::optional<qint64> lastNodeGroupId() const;
  void setLastNodeGroupId(std::optional<qint64> value);

  // The front proxy chosen for an outbound; entries that hold no integer
  // (written by hand or by an older version) read as nullopt.
  std::optional<qint64> frontProxyNodeId(const QString &outboundKey) const;
  // Rewrites the whole map with integer values, dropping entries that do not
  // convert; nullopt removes the outbound's entry.
  void setFrontProxyNodeId(const QString &outboundKey, std::optional<qint64> nodeId);

  // The stored value as a T, nullopt when absent. T is one of bool, int,
  // qint64, double, QString or OrderedJson (any value: lists and maps).
  template <typename T>
  std::optional<T> get(const QString &key) const;
  void remove(const QString &key);

private:
  Box *m_box;
};

extern template std::optional<bool> AppStorage::get<bool>(const QString &) const;
extern template std::optional<int> AppStorage::get<int>(const QString &) const;
extern template std::optional<qint64> AppStorage::get<qint64>(const QString &) const;
extern template std::optional<double> AppStorage::get<double>(const QString &) const;
extern template std::optional<QString> AppStorage::get<QString>(const QString &) const;
extern template std::optional<OrderedJson> AppStorage::get<OrderedJson>(const QString &) const;

} // namespace zarv
