#pragma once

// Typed access to the box "settings". Every setting has one typed key; an
// absent key reads as the key's fallback, and so does a stored value of
// another type, which is set aside first (its text kept as stored under a key
// of its own, logged and told: see set_aside_values.h) so that the next
// change of the setting does not overwrite it. Keys owned by other parts of
// the application are declared beside their owners and go through read/write
// as well.

#include "base/json/json.h"
#include "base/storage/setting_key.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace zarv {

class Box;
class FormatException;

namespace setting {
// "system" or a language code.
inline const SettingKey<QString> locale{"locale", QStringLiteral("system")};
inline constexpr SettingKey<bool> systemProxyEnabled{"system_proxy_enabled", true};
inline constexpr SettingKey<bool> tunEnabled{"tun_enabled", false};
inline constexpr SettingKey<bool> processRulesEnabled{"process_rules_enabled", false};
// Never written by this application; an earlier installation may have.
inline constexpr SettingKey<int> mihomoApiPort{"mihomo_api_port", 9090};
inline constexpr SettingKey<int> mihomoMixedPort{"mihomo_mixed_port", 7890};
inline constexpr SettingKey<bool> startMinimized{"start_minimized", false};
inline constexpr SettingKey<bool> autoConnectOnStart{"auto_connect_on_start", false};
inline constexpr SettingKey<bool> launchAtStartup{"launch_at_startup", false};
inline constexpr SettingKey<bool> closeToTray{"close_to_tray", true};
inline constexpr SettingKey<bool> autoCheckUpdate{"auto_check_update", true};
inline constexpr SettingKey<bool> autoDownloadUpdate{"auto_download_update", false};
// Writing nullopt removes the key.
inline constexpr SettingKey<std::optional<qint64>> lastNodeId{"last_node_id"};
inline constexpr SettingKey<std::optional<qint64>> lastPolicyId{"last_policy_id"};
inline constexpr SettingKey<std::optional<qint64>> lastNodeGroupId{"last_node_group_id"};
// Outbound key -> node id of its front proxy.
inline constexpr SettingKey<OrderedJson> frontProxyByOutbound{"front_proxy_by_outbound"};
} // namespace setting

// The keys of the front-proxy map: the outbound a front proxy was chosen
// for, "node:<id>", "group:<id>" or "subscription:<source key>", where a
// subscription's source key is its id, a line break and its address.
namespace front_proxy {
QString nodeOutbound(qint64 id);
QString groupOutbound(qint64 id);
// What the keys of a subscription's entries begin with, whatever its address.
QString subscriptionOutboundPrefix(qint64 id);
} // namespace front_proxy

class AppStorage {
public:
  explicit AppStorage(Box *box);

  Box *box() const { return m_box; }

  // T is bool, int, QString, std::optional<qint64> or OrderedJson.
  template <typename T>
  T read(const SettingKey<T> &key) const;
  template <typename T>
  void write(const SettingKey<T> &key, const T &value);

  QString locale() const { return read(setting::locale); }
  void setLocale(const QString &value) { write(setting::locale, value); }
  bool systemProxyEnabled() const { return read(setting::systemProxyEnabled); }
  void setSystemProxyEnabled(bool value) { write(setting::systemProxyEnabled, value); }
  bool tunEnabled() const { return read(setting::tunEnabled); }
  void setTunEnabled(bool value) { write(setting::tunEnabled, value); }
  bool processRulesEnabled() const { return read(setting::processRulesEnabled); }
  void setProcessRulesEnabled(bool value) { write(setting::processRulesEnabled, value); }
  int mihomoApiPort() const { return read(setting::mihomoApiPort); }
  int mihomoMixedPort() const { return read(setting::mihomoMixedPort); }
  void setMihomoMixedPort(int value) { write(setting::mihomoMixedPort, value); }
  bool startMinimized() const { return read(setting::startMinimized); }
  void setStartMinimized(bool value) { write(setting::startMinimized, value); }
  bool autoConnectOnStart() const { return read(setting::autoConnectOnStart); }
  void setAutoConnectOnStart(bool value) { write(setting::autoConnectOnStart, value); }
  bool launchAtStartup() const { return read(setting::launchAtStartup); }
  void setLaunchAtStartup(bool value) { write(setting::launchAtStartup, value); }
  bool closeToTray() const { return read(setting::closeToTray); }
  void setCloseToTray(bool value) { write(setting::closeToTray, value); }
  bool autoCheckUpdate() const { return read(setting::autoCheckUpdate); }
  void setAutoCheckUpdate(bool value) { write(setting::autoCheckUpdate, value); }
  bool autoDownloadUpdate() const { return read(setting::autoDownloadUpdate); }
  void setAutoDownloadUpdate(bool value) { write(setting::autoDownloadUpdate, value); }

  std::optional<qint64> lastNodeId() const { return read(setting::lastNodeId); }
  void setLastNodeId(std::optional<qint64> value) { write(setting::lastNodeId, value); }
  std::optional<qint64> lastPolicyId() const { return read(setting::lastPolicyId); }
  void setLastPolicyId(std::optional<qint64> value) { write(setting::lastPolicyId, value); }
  std::optional<qint64> lastNodeGroupId() const { return read(setting::lastNodeGroupId); }
  void setLastNodeGroupId(std::optional<qint64> value) { write(setting::lastNodeGroupId, value); }

  // The front proxy chosen for an outbound; entries that hold no integer
  // (written by hand or by an older version) read as nullopt.
  std::optional<qint64> frontProxyNodeId(const QString &outboundKey) const;
  // Rewrites the whole map with integer values, dropping entries that do not
  // convert and those of outbounds `outboundGone` names (a node, group or
  // subscription that no longer exists); nullopt removes the outbound's
  // entry. A map that would be over its bound (setting_bounds.h) is not
  // written: FormatException says what to do.
  void setFrontProxyNodeId(const QString &outboundKey, std::optional<qint64> nodeId,
                           const std::function<bool(const QString &outboundKey)> &outboundGone = {});
  // Removes the entries of the outbounds `outboundGone` names (a node, group
  // or subscription just deleted: an id used again must not find its front
  // proxy); writes only when one was there. True when one was removed.
  bool forgetFrontProxies(const std::function<bool(const QString &outboundKey)> &outboundGone);

  // A stored document that must be a list (or a map): a value of another
  // kind is of no use to its owner and would be overwritten by its next
  // write, so it is set aside (kept, logged, told) and reads as null.
  // `unreadable`, when given, tells whether the stored value could not be
  // used (and so reads as null now).
  OrderedJson readList(const SettingKey<OrderedJson> &key, bool *unreadable = nullptr);
  OrderedJson readMap(const SettingKey<OrderedJson> &key, bool *unreadable = nullptr);

  // The stored value under a key with no declared setting, as a T; nullopt
  // when absent, FormatException when of another type (the value is set
  // aside first, as read() does). T is one of bool, int, qint64, double,
  // QString or OrderedJson (any value: lists and maps).
  template <typename T>
  std::optional<T> get(const QString &key) const;
  void remove(const QString &key);

private:
  // Moves a stored value of the wrong type aside (see Box::setAside); the
  // key it is kept under, empty when it could not be moved.
  QString setAsideWronglyTyped(const QString &key, const FormatException &error) const;

  Box *m_box;
  // Key -> the wrongly typed value last reported for it, so that reading it
  // again does not repeat the warning; a write forgets the key.
  mutable QHash<QString, std::string> m_reported;
};

extern template bool AppStorage::read<bool>(const SettingKey<bool> &) const;
extern template void AppStorage::write<bool>(const SettingKey<bool> &, const bool &);
extern template int AppStorage::read<int>(const SettingKey<int> &) const;
extern template void AppStorage::write<int>(const SettingKey<int> &, const int &);
extern template QString AppStorage::read<QString>(const SettingKey<QString> &) const;
extern template void AppStorage::write<QString>(const SettingKey<QString> &, const QString &);
extern template std::optional<qint64> AppStorage::read<std::optional<qint64>>(const SettingKey<std::optional<qint64>> &) const;
extern template void AppStorage::write<std::optional<qint64>>(const SettingKey<std::optional<qint64>> &, const std::optional<qint64> &);
extern template OrderedJson AppStorage::read<OrderedJson>(const SettingKey<OrderedJson> &) const;
extern template void AppStorage::write<OrderedJson>(const SettingKey<OrderedJson> &, const OrderedJson &);

extern template std::optional<bool> AppStorage::get<bool>(const QString &) const;
extern template std::optional<int> AppStorage::get<int>(const QString &) const;
extern template std::optional<qint64> AppStorage::get<qint64>(const QString &) const;
extern template std::optional<double> AppStorage::get<double>(const QString &) const;
extern template std::optional<QString> AppStorage::get<QString>(const QString &) const;
extern template std::optional<OrderedJson> AppStorage::get<OrderedJson>(const QString &) const;

} // namespace zarv
