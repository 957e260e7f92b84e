#include "support/keyring_fixture.h"

#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace zarv::test {

namespace {

constexpr int kStartLimitMs = kEventWaitMs;
constexpr const char *kSecretsName = "org.freedesktop.secrets";
// Only ever unlocks the throw-away keyring files of one test.
constexpr const char *kKeyringPassword = "zarv-test-keyring";

// A process started here must not outlive the test process, even when that
// one crashes before it can stop it.
void dieWithParent(QProcess &process) {
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

void stopProcess(QProcess &process) {
  if (process.state() == QProcess::NotRunning) {
    return;
  }
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

// The few GLib calls needed to manage the connection that libsecret shares.
// GLib is already loaded by QtKeychain's libsecret; resolving the calls at run
// time keeps GLib's headers out of the build.
struct GLibCalls {
  struct Error {
    quint32 domain;
    int code;
    char *message;
  };
  using BusGetSync = void *(*)(int busType, void *cancellable, Error **error);
  using SetExitOnClose = void (*)(void *connection, int exitOnClose);
  using Unref = void (*)(void *object);
  using FreeError = void (*)(Error *error);
  using Disconnect = void (*)();

  BusGetSync busGetSync = nullptr;
  SetExitOnClose setExitOnClose = nullptr;
  Unref unref = nullptr;
  FreeError freeError = nullptr;
  Disconnect secretServiceDisconnect = nullptr;

  static const GLibCalls &get() {
    static const GLibCalls calls = [] {
      GLibCalls c;
      QLibrary gio(QStringLiteral("gio-2.0"), 0);
      QLibrary secret(QStringLiteral("secret-1"), 0);
      c.busGetSync = reinterpret_cast<BusGetSync>(gio.resolve("g_bus_get_sync"));
      c.setExitOnClose = reinterpret_cast<SetExitOnClose>(gio.resolve("g_dbus_connection_set_exit_on_close"));
      c.unref = reinterpret_cast<Unref>(gio.resolve("g_object_unref"));
      c.freeError = reinterpret_cast<FreeError>(gio.resolve("g_error_free"));
      c.secretServiceDisconnect = reinterpret_cast<Disconnect>(secret.resolve("secret_service_disconnect"));
      return c;
    }();
    return calls;
  }

  bool complete() const { return busGetSync && setExitOnClose && unref && freeError && secretServiceDisconnect; }
};

// The private session bus, one per test process. It is not restarted per
// test: GLib keeps one shared session connection per process, and a new bus
// would leave that connection pointing at the old, closed one.
class PrivateSessionBus {
public:
  static PrivateSessionBus &instance() {
    static PrivateSessionBus bus;
    return bus;
  }

  // Starts the bus unless it runs; returns an error text or an empty string.
  QString ensureStarted() {
    if (m_process) {
      return m_process->state() == QProcess::Running ? QString()
                                                     : QStringLiteral("the private session bus has stopped");
    }
    const GLibCalls &glib = GLibCalls::get();
    if (!glib.complete()) {
      return QStringLiteral("libgio-2.0 or libsecret-1 cannot be loaded");
    }
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
      runtime = scratchDir();
    }
    const QString configPath = QDir(scratchDir()).filePath(QStringLiteral("keyring-session-bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return QStringLiteral("cannot write %1").arg(configPath);
    }
    // No service directories: nothing is started on demand, so a missing
    // keyring fails at once instead of starting one that would prompt. The
    // limits are those of a desktop session bus: each restart of the keyring
    // daemon leaves one unanswered call on the shared connection, and the
    // built-in limit of 128 would end a long repeated run.
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
</busconfig>
)")
                     .arg(runtime.toHtmlEscaped())
                     .toUtf8());
    config.close();

    m_process = new QProcess;
    dieWithParent(*m_process);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
    if (!m_process->waitForStarted(kStartLimitMs)) {
      return QStringLiteral("dbus-daemon cannot be started: ") + m_process->errorString();
    }
    while (!m_process->canReadLine()) {
      if (!m_process->waitForReadyRead(kStartLimitMs)) {
        return QStringLiteral("dbus-daemon printed no address: ") +
               QString::fromLocal8Bit(m_process->readAllStandardError());
      }
    }
    m_address = m_process->readLine().trimmed();
    return QString();
  }

  // Makes GLib's shared session connection point at this bus and survive its
  // end. By default GLib raises SIGTERM in the whole process when the session
  // bus goes away, which would kill the test binary when the bus stops.
  QString adoptSharedConnection() {
    if (m_sharedConnection) {
      return QString();
    }
    const GLibCalls &glib = GLibCalls::get();
    GLibCalls::Error *error = nullptr;
    m_sharedConnection = glib.busGetSync(2 /* G_BUS_TYPE_SESSION */, nullptr, &error);
    if (!m_sharedConnection) {
      const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
      if (error) {
        glib.freeError(error);
      }
      return QStringLiteral("cannot connect to the private session bus: ") + text;
    }
    glib.setExitOnClose(m_sharedConnection, 0);
    return QString();
  }

  QByteArray address() const { return m_address; }

  void stop() {
    if (m_process) {
      stopProcess(*m_process);
      delete m_process;
      m_process = nullptr;
    }
    if (m_sharedConnection) {
      GLibCalls::get().unref(m_sharedConnection);
      m_sharedConnection = nullptr;
    }
  }

private:
  // Deleted by stop() while the application object still exists; left alone
  // at exit otherwise, where the parent-death signal ends the daemon.
  QProcess *m_process = nullptr;
  QByteArray m_address;
  void *m_sharedConnection = nullptr;
};

class PrivateSessionBusEnvironment : public ::testing::Environment {
public:
  void TearDown() override { PrivateSessionBus::instance().stop(); }
};

[[maybe_unused]] ::testing::Environment *const g_busEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateSessionBusEnvironment);

bool secretsNameOwned(const QDBusConnection &connection) {
  const QDBusReply<bool> reply = connection.interface()->isServiceRegistered(QString::fromLatin1(kSecretsName));
  return reply.isValid() && reply.value();
}

} // namespace

KeyringFixture::KeyringFixture() = default;
KeyringFixture::~KeyringFixture() = default;

void KeyringFixture::SetUp() {
  m_hadBusAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
  m_savedBusAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");

  PrivateSessionBus &bus = PrivateSessionBus::instance();
  QString error = bus.ensureStarted();
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  error = bus.adoptSharedConnection();
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();

  m_keyringData = std::make_unique<QTemporaryDir>(QDir(scratchDir()).filePath(QStringLiteral("keyring-XXXXXX")));
  ASSERT_TRUE(m_keyringData->isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Fresh keyring files for every test; the keyring keeps them under
  // $XDG_DATA_HOME/keyrings.
  environment.insert(QStringLiteral("XDG_DATA_HOME"), m_keyringData->path());

  m_daemon = std::make_unique<QProcess>();
  dieWithParent(*m_daemon);
  m_daemon->setProcessEnvironment(environment);
  m_daemon->start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  ASSERT_TRUE(m_daemon->waitForStarted(kStartLimitMs))
      << "gnome-keyring-daemon cannot be started: " << m_daemon->errorString().toStdString();
  // --unlock reads the password for a new login keyring from standard input
  // until it is closed.
  m_daemon->write(kKeyringPassword);
  m_daemon->waitForBytesWritten(kStartLimitMs);
  m_daemon->closeWriteChannel();

  const QString probeName = QStringLiteral("zarv-keyring-fixture");
  bool ready = false;
  {
    QDBusConnection probe = QDBusConnection::connectToBus(QString::fromUtf8(bus.address()), probeName);
    ready = QTest::qWaitFor(
        [&] { return m_daemon->state() != QProcess::Running || secretsNameOwned(probe); }, kStartLimitMs) &&
            m_daemon->state() == QProcess::Running;
  }
  QDBusConnection::disconnectFromBus(probeName);
  ASSERT_TRUE(ready) << "gnome-keyring-daemon did not come up on the private bus: "
                     << m_daemon->readAllStandardError().toStdString();
}

void KeyringFixture::TearDown() {
  if (m_daemon) {
    stopProcess(*m_daemon);
    m_daemon.reset();
    // libsecret keeps its service proxy and session with the daemon; the
    // next test's daemon needs a fresh one.
    if (const GLibCalls &glib = GLibCalls::get(); glib.secretServiceDisconnect) {
      glib.secretServiceDisconnect();
    }
  }
  m_keyringData.reset();
  if (m_hadBusAddress) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedBusAddress);
  } else {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

} // namespace zarv::test
