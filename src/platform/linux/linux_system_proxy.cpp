#include "platform/linux/linux_system_proxy.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/private_directory.h"
#include "platform/linux/process_exception.h"
#include "platform/linux/process_runner.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace zarv {

namespace {

const QString kGnome = QStringLiteral("gnome");
const QString kKde = QStringLiteral("kde");
const QString kProxySection = QStringLiteral("[Proxy Settings]");

// Addresses that never go through the proxy: loopback, private and link-local
// ranges and plain host names.
const QStringList kIgnoredHosts = {
    QStringLiteral("localhost"),      QStringLiteral("127.0.0.1"),      QStringLiteral("::1"),
    QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),  QStringLiteral("192.168.0.0/16"),
    QStringLiteral("169.254.0.0/16"), QStringLiteral("<local>"),
};

// Exactly as `gsettings get` prints a string list, so that the ownership test
// compares the text read back equal to the text written.
QString gnomeIgnoreList() {
  QStringList quoted;
  for (const QString &host : kIgnoredHosts) {
    quoted << QLatin1Char('\'') + host + QLatin1Char('\'');
  }
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

template <typename ValuesT> const std::optional<QString> *lookup(const ValuesT &values, const QString &key) {
  for (const auto &entry : values) {
    if (entry.first == key) {
      return &entry.second;
    }
  }
  return nullptr;
}

template <typename ValuesT> void assign(ValuesT &values, const QString &key, const std::optional<QString> &value) {
  for (auto &entry : values) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  values.emplace_back(key, value);
}

bool holds(const std::optional<QString> *current, const std::optional<QString> *applied) {
  return current && applied && current->has_value() && applied->has_value() && **current == **applied;
}

const QString kGnomeMode = QStringLiteral("org.gnome.system.proxy/mode");
const QString kGnomeOff = QStringLiteral("'none'");
const QString kGnomeManual = QStringLiteral("'manual'");
const QString kKdeProxyType = QStringLiteral("ProxyType");

// The keys that name a proxy address: GNOME's hosts and ports, KDE's proxies.
bool isProxyAddress(const QString &key, bool kde) {
  if (kde) {
    return key.endsWith(QStringLiteral("Proxy"));
  }
  return key.startsWith(QStringLiteral("org.gnome.system.proxy.")) &&
         (key.endsWith(QStringLiteral("/host")) || key.endsWith(QStringLiteral("/port")));
}

QStringList readLines(const QString &path) {
  QFile file(path);
  if (!file.exists()) {
    return {};
  }
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Reading"), path, file.errorString());
  }
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  // The final line feed ends the last line; it does not start another.
  if (!lines.isEmpty() && lines.last().isEmpty()) {
    lines.removeLast();
  }
  return lines;
}

} // namespace

QString GsettingsMissingException::toString() const {
  return QStringLiteral("ProcessException: ") + QString::fromLatin1(kSentence) + QStringLiteral(" (cause=") +
         message() + QLatin1Char(')');
}

LinuxSystemProxy::LinuxSystemProxy(ProcessRunner &runner, DirectorySource applicationSupport,
                                   QProcessEnvironment environment)
    : m_runner(runner), m_applicationSupport(std::move(applicationSupport)), m_environment(std::move(environment)) {}

LinuxSystemProxy::~LinuxSystemProxy() { *m_alive = false; }

QCoro::Task<void> LinuxSystemProxy::enable(QString host, int port) {
  static const QRegularExpression kHost(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9.:_-]+")));
  if (port < 1 || port > 65535 || !kHost.match(host).hasMatch()) {
    throw ArgumentError(QStringLiteral("Invalid proxy endpoint"));
  }
  // g++ 12 destroys a lambda temporary of a co_await statement twice: start
  // the queued task in a statement of its own.
  std::function<QCoro::Task<void>()> job = [this, alive = m_alive, host, port]() -> QCoro::Task<void> {
    // Its turn comes after the operations queued before it.
    if (*alive) {
      co_await enableNow(host, port);
    }
  };
  QCoro::Task<void> queued = m_serial.enqueue<void>(std::move(job));
  co_await std::move(queued);
}

QCoro::Task<void> LinuxSystemProxy::disable() {
  std::function<QCoro::Task<void>()> job = [this, alive = m_alive]() -> QCoro::Task<void> {
    if (*alive) {
      co_await disableNow();
    }
  };
  QCoro::Task<void> queued = m_serial.enqueue<void>(std::move(job));
  co_await std::move(queued);
}

QCoro::Task<void> LinuxSystemProxy::recoverStaleProxy() { co_await disable(); }

QString LinuxSystemProxy::stateFile() const {
  return QDir(m_applicationSupport()).filePath(QString::fromLatin1(kRestoreFileName));
}

QString LinuxSystemProxy::kdeFile() const {
  // An empty XDG_CONFIG_HOME counts as unset, as the XDG base directory rules say.
  const QString configHome = m_environment.value(QStringLiteral("XDG_CONFIG_HOME"));
  const QString directory = !configHome.isEmpty()
                                ? configHome
                                : QDir(m_environment.value(QStringLiteral("HOME"))).filePath(QStringLiteral(".config"));
  return QDir(directory).filePath(QStringLiteral("kioslaverc"));
}

bool LinuxSystemProxy::isKde() const {
  return m_environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toLower().contains(kKde);
}

LinuxSystemProxy::Values LinuxSystemProxy::appliedValues(const QString &host, int port) const {
  const QString portText = QString::number(port);
  Values values;
  if (isKde()) {
    const QString endpoint = host + QLatin1Char(':') + portText;
    values.emplace_back(QStringLiteral("ProxyType"), QStringLiteral("1"));
    values.emplace_back(QStringLiteral("httpProxy"), QStringLiteral("http://") + endpoint);
    values.emplace_back(QStringLiteral("httpsProxy"), QStringLiteral("http://") + endpoint);
    values.emplace_back(QStringLiteral("socksProxy"), QStringLiteral("socks://") + endpoint);
    values.emplace_back(QStringLiteral("NoProxyFor"), kIgnoredHosts.join(QLatin1Char(',')));
    return values;
  }
  values.emplace_back(QStringLiteral("org.gnome.system.proxy/ignore-hosts"), gnomeIgnoreList());
  for (const char *scheme : {"http", "https", "socks"}) {
    const QString schema = QStringLiteral("org.gnome.system.proxy.") + QString::fromLatin1(scheme);
    values.emplace_back(schema + QStringLiteral("/host"), QLatin1Char('\'') + host + QLatin1Char('\''));
    values.emplace_back(schema + QStringLiteral("/port"), portText);
  }
  // The mode goes last, once host and port are in place.
  values.emplace_back(QStringLiteral("org.gnome.system.proxy/mode"), QStringLiteral("'manual'"));
  return values;
}

QCoro::Task<void> LinuxSystemProxy::enableNow(QString host, int port) {
  const std::shared_ptr<bool> alive = m_alive;
  const bool kde = isKde();
  const Values applied = appliedValues(host, port);
  Values previous;
  if (kde) {
    const Values current = kdeRead();
    for (const auto &entry : applied) {
      const std::optional<QString> *value = lookup(current, entry.first);
      previous.emplace_back(entry.first, value ? *value : std::nullopt);
    }
  } else {
    for (const auto &entry : applied) {
      QString value = co_await gget(entry.first);
      if (!*alive) {
        co_return;
      }
      previous.emplace_back(entry.first, std::move(value));
    }
  }

  // Where the desktop still holds what an earlier enable wrote, the values
  // from before that first enable are the ones to restore later, never this
  // program's own values read back. Until this enable has written every
  // key, the earlier one's values left on the desktop are this program's
  // too: a cut before they are overwritten puts them back as well.
  Values earlierApplied;
  if (std::optional<Record> earlier = readState()) {
    const Values current = co_await readCurrent(*earlier);
    if (!*alive) {
      co_return;
    }
    for (const QString &key : ownKeys(*earlier, current)) {
      const std::optional<QString> *value = lookup(earlier->previous, key);
      if (!value || !lookup(previous, key)) {
        continue;
      }
      assign(previous, key, *value);
      const std::optional<QString> *now = lookup(current, key);
      if (now && now->has_value() && !holds(now, lookup(applied, key))) {
        earlierApplied.emplace_back(key, *now);
      }
    }
  }

  Record record;
  record.desktop = kde ? kKde : kGnome;
  record.previous = std::move(previous);
  record.applied = applied;
  record.earlierApplied = std::move(earlierApplied);
  record.complete = false;
  save(record);

  std::exception_ptr failure;
  try {
    if (kde) {
      co_await kdeWrite(applied);
    } else {
      for (const auto &entry : applied) {
        co_await gset(entry.first, *entry.second);
        if (!*alive) {
          break;
        }
      }
    }
    // Left incomplete, the record lets the next start's recovery undo it.
    if (!*alive) {
      co_return;
    }
    // Every key now holds this enable's value: the earlier one's are gone.
    Record done = record;
    done.earlierApplied.clear();
    done.complete = true;
    save(done);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Put back whatever was already written; a failing restore reports its own error.
    if (*alive) {
      co_await restore(record);
    }
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> LinuxSystemProxy::disableNow() {
  std::optional<Record> record = readState();
  if (!record) {
    co_return;
  }
  co_await restore(*record);
}

std::optional<LinuxSystemProxy::Record> LinuxSystemProxy::readState() {
  const QString path = stateFile();
  QFile file(path);
  if (!file.exists()) {
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Reading"), path, file.errorString());
  }
  const QByteArray bytes = file.readAll();
  file.close();
  try {
    const OrderedJson document = json::parse(bytes);
    if (!document.is_object()) {
      throw FormatException(QStringLiteral("the restore record is not a JSON object"));
    }
    Record record;
    record.desktop = json::requireString(document, "desktop");
    if (record.desktop != kKde && record.desktop != kGnome) {
      throw FormatException(QStringLiteral("unknown desktop \"%1\"").arg(record.desktop));
    }
    const auto readValues = [&document](const char *name, bool allowNull, bool optional = false) {
      const auto found = document.find(name);
      if (optional && found == document.end()) {
        return Values();
      }
      if (found == document.end() || !found->is_object()) {
        throw FormatException(QStringLiteral("\"%1\" is not an object").arg(QLatin1String(name)));
      }
      Values values;
      for (const auto &item : found->items()) {
        const QString key = QString::fromStdString(item.key());
        if (item.value().is_string()) {
          values.emplace_back(key, QString::fromStdString(item.value().get<std::string>()));
        } else if (allowNull && item.value().is_null()) {
          values.emplace_back(key, std::nullopt);
        } else {
          throw FormatException(QStringLiteral("bad value of \"%1\" in \"%2\"").arg(key, QLatin1String(name)));
        }
      }
      return values;
    };
    record.previous = readValues("previous", true);
    record.applied = readValues("applied", false);
    // Absent from the records of versions that did not keep them.
    record.earlierApplied = readValues("earlierApplied", false, true);
    record.complete = json::requireBool(document, "complete");
    // Absent from the records of versions that did not mark a restore.
    const auto restoring = document.find("restoring");
    record.restoring = restoring != document.end() && restoring->is_boolean() && restoring->get<bool>();
    const auto switchedOff = document.find("switchedOff");
    if (switchedOff != document.end() && switchedOff->is_boolean()) {
      record.switchedOff = switchedOff->get<bool>();
    }
    return record;
  } catch (const std::exception &error) {
    // An unreadable record would block the system proxy for good: every
    // enable and disable would fail on it. Move it aside and go on as if
    // there were none.
    const QString aside = path + QString::fromLatin1(kCorruptSuffix);
    QFile::remove(aside);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
      throw FileSystemException(QStringLiteral("Rename"), path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ConnectionLog::instance().record(
        QStringLiteral("WARNING"), QStringLiteral("proxy"),
        QStringLiteral("Unreadable system proxy restore file moved to %1: %2").arg(aside, describeException(error)));
    return std::nullopt;
  }
}

void LinuxSystemProxy::save(const Record &record) {
  OrderedJson document = OrderedJson::object();
  document["desktop"] = record.desktop.toStdString();
  OrderedJson previous = OrderedJson::object();
  for (const auto &entry : record.previous) {
    previous[entry.first.toStdString()] = entry.second ? OrderedJson(entry.second->toStdString()) : OrderedJson(nullptr);
  }
  OrderedJson applied = OrderedJson::object();
  for (const auto &entry : record.applied) {
    applied[entry.first.toStdString()] = entry.second.value_or(QString()).toStdString();
  }
  document["previous"] = std::move(previous);
  document["applied"] = std::move(applied);
  if (!record.earlierApplied.empty()) {
    OrderedJson earlier = OrderedJson::object();
    for (const auto &entry : record.earlierApplied) {
      earlier[entry.first.toStdString()] = entry.second.value_or(QString()).toStdString();
    }
    document["earlierApplied"] = std::move(earlier);
  }
  document["complete"] = record.complete;
  if (record.restoring) {
    document["restoring"] = true;
  }
  if (record.switchedOff) {
    document["switchedOff"] = *record.switchedOff;
  }
  // The record holds the desktop's earlier proxy settings, credentials
  // included: the user's alone, like the folder it lives in.
  ensurePrivateDirectory(m_applicationSupport());
  writeFileAtomically(stateFile(), json::toBytes(document), 0600);
}

void LinuxSystemProxy::removeState() {
  const QString path = stateFile();
  QFile file(path);
  if (file.exists() && !file.remove()) {
    throw FileSystemException(QStringLiteral("Deletion"), path, file.errorString());
  }
}

QCoro::Task<LinuxSystemProxy::Values> LinuxSystemProxy::readCurrent(Record record) {
  const std::shared_ptr<bool> alive = m_alive;
  Values current;
  if (record.desktop == kKde) {
    const Values file = kdeRead();
    for (const auto &entry : record.applied) {
      const std::optional<QString> *value = lookup(file, entry.first);
      current.emplace_back(entry.first, value ? *value : std::nullopt);
    }
    co_return current;
  }
  for (const auto &entry : record.applied) {
    QString value = co_await gget(entry.first);
    if (!*alive) {
      co_return current;
    }
    current.emplace_back(entry.first, std::move(value));
  }
  co_return current;
}

std::vector<QString> LinuxSystemProxy::ownKeys(const Record &record, const Values &current) {
  const bool kde = record.desktop == kKde;
  const QString switchKey = kde ? kKdeProxyType : kGnomeMode;
  // A value the user set that equals one written here cannot be told from
  // it: it counts as this program's.
  const auto written = [&record](const QString &key, const std::optional<QString> *value) {
    return holds(value, lookup(record.applied, key)) || holds(value, lookup(record.earlierApplied, key));
  };
  // An address the user set (neither written here nor the earlier value)
  // is a proxy of their own, and it needs the switch on. A key back at its
  // earlier value shows a restore has written past its first step.
  bool userAddress = false;
  bool keyBack = false;
  for (const auto &entry : record.applied) {
    if (entry.first == switchKey) {
      continue;
    }
    const std::optional<QString> *value = lookup(current, entry.first);
    const std::optional<QString> *earlier = lookup(record.previous, entry.first);
    const bool ours = written(entry.first, value);
    const bool asBefore = value && earlier && *value == *earlier;
    keyBack = keyBack || (!ours && asBefore);
    userAddress = userAddress || (isProxyAddress(entry.first, kde) && !ours && !asBefore);
  }
  // A restore switches the GNOME proxy off before the addresses go back:
  // its "none" is this program's. Any other "none" is the user's, such as
  // one set after a restore cut before its first write. A version that did
  // not record the step leaves it to the keys: one already back shows it.
  const bool offHere = !kde && record.restoring && record.switchedOff.value_or(keyBack);

  std::vector<QString> keys;
  for (const auto &entry : record.applied) {
    const std::optional<QString> *value = lookup(current, entry.first);
    bool ours = written(entry.first, value);
    if (entry.first == switchKey) {
      ours = (ours || (offHere && value && *value == kGnomeOff)) && !userAddress;
    }
    if (ours) {
      keys.push_back(entry.first);
    }
  }
  return keys;
}

QCoro::Task<void> LinuxSystemProxy::restore(Record record) {
  // Gone before the restore file is removed, the proxy leaves it for the
  // next start's recovery.
  const std::shared_ptr<bool> alive = m_alive;
  const Values current = co_await readCurrent(record);
  if (!*alive) {
    co_return;
  }
  const std::vector<QString> keys = ownKeys(record, current);
  Values target;
  for (const auto &entry : record.previous) {
    if (std::find(keys.begin(), keys.end(), entry.first) != keys.end()) {
      target.push_back(entry);
    }
  }
  // Nothing of ours is on the desktop: rewriting it would only risk a
  // failure that keeps the restore file forever.
  if (!target.empty()) {
    // From the first value written back on, the desktop no longer holds
    // everything applied: the record says so, and a restore cut short is
    // finished key by key by the next disable or start.
    if (!record.restoring) {
      record.complete = false;
      record.restoring = true;
      record.switchedOff = false;
      save(record);
    }
    if (record.desktop == kKde) {
      // One file replaced at once: the proxy type goes with the rest.
      co_await kdeWrite(target);
      if (!*alive) {
        co_return;
      }
    } else {
      // A restore cut short must never leave the proxy on with some keys
      // put back and the others still pointing at a listener that is gone.
      // An earlier mode that leaves the addresses unused ("none", "auto")
      // goes back first; an earlier manual proxy is switched off first and
      // back on last. (The mode alone goes straight back.)
      const std::optional<QString> *mode = lookup(target, kGnomeMode);
      const std::optional<QString> *found = lookup(current, kGnomeMode);
      std::optional<QString> modeNow = found ? *found : std::nullopt;
      if (mode && mode->has_value() && target.size() > 1) {
        const QString step = **mode == kGnomeManual ? kGnomeOff : **mode;
        if (modeNow != step) {
          co_await gset(kGnomeMode, step);
          if (!*alive) {
            co_return;
          }
          modeNow = step;
          if (step == kGnomeOff) {
            // From here on a "none" is this program's, should the restore be cut.
            record.switchedOff = true;
            save(record);
          }
        }
      }
      for (const auto &entry : target) {
        if (entry.first == kGnomeMode || !entry.second) {
          continue;
        }
        co_await gset(entry.first, *entry.second);
        if (!*alive) {
          co_return;
        }
      }
      if (mode && mode->has_value() && modeNow != *mode) {
        co_await gset(kGnomeMode, **mode);
        if (!*alive) {
          co_return;
        }
      }
    }
  }
  removeState();
}

QCoro::Task<QString> LinuxSystemProxy::gget(QString setting) {
  const int slash = setting.lastIndexOf(QLatin1Char('/'));
  QStringList arguments;
  arguments << QStringLiteral("get") << setting.left(slash) << setting.mid(slash + 1);
  const QString failure = QStringLiteral("System proxy settings are unavailable.");
  const QByteArray output = co_await runGsettings(arguments, failure);
  co_return QString::fromUtf8(output).trimmed();
}

QCoro::Task<void> LinuxSystemProxy::gset(QString setting, QString value) {
  const int slash = setting.lastIndexOf(QLatin1Char('/'));
  QStringList arguments;
  arguments << QStringLiteral("set") << setting.left(slash) << setting.mid(slash + 1) << value;
  const QString failure = QStringLiteral("Could not update system proxy settings.");
  co_await runGsettings(arguments, failure);
}

QCoro::Task<QByteArray> LinuxSystemProxy::runGsettings(QStringList arguments, QString failureText) {
  ProcessOptions options;
  options.timeout = kGsettingsTimeLimit;
  options.environment = m_environment;
  const QString program = QStringLiteral("gsettings");
  const ProcessResult result = co_await m_runner.run(program, arguments, options);
  // The program itself could not be run (the runner's "execvp: …"): no
  // retry helps, only installing it or leaving the desktop proxy alone.
  if (!result.started && result.errorText.startsWith(QStringLiteral("execvp: "))) {
    ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("proxy"),
                                     QStringLiteral("The desktop proxy settings cannot be changed: ") + program +
                                         QStringLiteral(" cannot be run (") + result.errorText + QLatin1Char(')'));
    throw GsettingsMissingException(program, result.errorText);
  }
  ProcessException::throwIfNotStarted(program, result);
  if (result.timedOut) {
    throw TimeoutException(QStringLiteral("gsettings ") + arguments.mid(0, 3).join(QLatin1Char(' ')),
                           kGsettingsTimeLimit.count());
  }
  if (!result.succeeded()) {
    throw StateError(failureText);
  }
  co_return result.standardOutput;
}

LinuxSystemProxy::Values LinuxSystemProxy::kdeRead() const {
  Values values;
  bool inSection = false;
  for (const QString &line : readLines(kdeFile())) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('['))) {
      inSection = trimmed == kProxySection;
      continue;
    }
    if (!inSection || line.indexOf(QLatin1Char('='), 1) < 1 || trimmed.startsWith(QLatin1Char('#'))) {
      continue;
    }
    const int equals = line.indexOf(QLatin1Char('='));
    assign(values, line.left(equals).trimmed(), line.mid(equals + 1));
  }
  return values;
}

QCoro::Task<void> LinuxSystemProxy::kdeWrite(Values values) {
  const QString path = kdeFile();
  Values pending = values;
  QStringList out;
  const auto flushPending = [&out, &pending]() {
    for (const auto &entry : pending) {
      if (entry.second) {
        out << entry.first + QLatin1Char('=') + *entry.second;
      }
    }
    pending.clear();
  };

  bool inSection = false;
  bool sawSection = false;
  for (const QString &line : readLines(path)) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('['))) {
      // New keys go at the end of the proxy section, before the next header.
      if (inSection) {
        flushPending();
      }
      inSection = trimmed == kProxySection;
      sawSection = sawSection || inSection;
      out << line;
      continue;
    }
    if (inSection) {
      const int equals = line.indexOf(QLatin1Char('='));
      const QString key = equals > 0 ? line.left(equals).trimmed() : QString();
      if (!key.isEmpty() && lookup(values, key)) {
        // A duplicate line of the same key finds it gone from pending and is dropped.
        const std::optional<QString> *value = lookup(pending, key);
        if (value && value->has_value()) {
          out << key + QLatin1Char('=') + **value;
        }
        std::erase_if(pending, [&key](const auto &entry) { return entry.first == key; });
        continue;
      }
    }
    out << line;
  }
  if (!sawSection) {
    out << kProxySection;
  }
  flushPending();

  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    throw FileSystemException(QStringLiteral("Creation of directory"), QFileInfo(path).absolutePath(),
                              QStringLiteral("cannot create"));
  }
  // Keeps the file's mode: it may hold the user's own proxy password.
  writeFileAtomically(path, (out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());

  // Running KIO workers reread their settings on this signal. Without a
  // session bus it fails, which is harmless: the file is written.
  QStringList arguments;
  arguments << QStringLiteral("--type=signal") << QStringLiteral("/KIO/Scheduler")
            << QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration") << QStringLiteral("string:");
  ProcessOptions options;
  options.timeout = kNotifyTimeLimit;
  options.environment = m_environment;
  try {
    co_await m_runner.run(QStringLiteral("dbus-send"), arguments, options);
  } catch (const std::exception &) {
  }
}

} // namespace zarv
