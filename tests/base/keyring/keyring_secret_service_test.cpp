#include "base/storage/keyring_secret_service.h"

#include "support/keyring_test_support.h"
#include "support/keyring_fixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::awaitTask;

class KeyringSecretServiceTest : public test::KeyringFixture {};

TEST_F(KeyringSecretServiceTest, StoresReadsAndRemovesTextEntries) {
  KeyringSecretService keyring;
  const QString key = QStringLiteral("entry");

  EXPECT_EQ(awaitTask(keyring.read(key)), std::nullopt);

  const QString json = QStringLiteral("{\"host\":\"203.0.113.7\",\"password\":\"p\\u00e4ss \u5bc6\u7801\"}\n");
  awaitTask(keyring.write(key, json));
  EXPECT_EQ(awaitTask(keyring.read(key)), json);

  awaitTask(keyring.write(key, QStringLiteral("second")));
  EXPECT_EQ(awaitTask(keyring.read(key)), QStringLiteral("second"));

  // An empty value is an entry, not a missing one.
  awaitTask(keyring.write(key, QString()));
  EXPECT_EQ(awaitTask(keyring.read(key)), QString());

  awaitTask(keyring.remove(key));
  EXPECT_EQ(awaitTask(keyring.read(key)), std::nullopt);
  EXPECT_NO_THROW(awaitTask(keyring.remove(key)));
}

TEST_F(KeyringSecretServiceTest, EntriesBelongToOneApplication) {
  KeyringSecretService ours;
  KeyringSecretService other(QStringLiteral("another-application"));
  awaitTask(ours.write(QStringLiteral("device_id"), QStringLiteral("ours")));
  awaitTask(other.write(QStringLiteral("device_id"), QStringLiteral("theirs")));

  EXPECT_EQ(awaitTask(ours.read(QStringLiteral("device_id"))), QStringLiteral("ours"));
  awaitTask(other.remove(QStringLiteral("device_id")));
  EXPECT_EQ(awaitTask(ours.read(QStringLiteral("device_id"))), QStringLiteral("ours"));
}

// The look at the keyring touches no entry and tells an open keyring from
// one that would ask the user for its password.
TEST_F(KeyringSecretServiceTest, StatusTellsAnOpenKeyringFromALockedOne) {
  KeyringSecretService keyring;
  const KeyringStatus open = awaitTask(keyring.status());
  EXPECT_EQ(open.access, KeyringAccess::ready) << open.detail.toStdString();

  // Lock the default keyring as the desktop does after a while.
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("lock"));
  {
    QDBusMessage alias = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage reply = bus.call(alias);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QDBusObjectPath collection = reply.arguments().first().value<QDBusObjectPath>();
    ASSERT_NE(collection.path(), QStringLiteral("/"));
    QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
    const QDBusMessage locked = bus.call(lock);
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lock"));
  const KeyringStatus closed = awaitTask(keyring.status());
  EXPECT_EQ(closed.access, KeyringAccess::needsUser);
  EXPECT_FALSE(closed.detail.isEmpty());
}

// The test environment's session bus address leads nowhere: there is no
// keyring, and each call must fail at once with the store's own error.
TEST(KeyringSecretServiceWithoutKeyring, EveryCallFailsWithTheStoresError) {
  KeyringSecretService keyring;
  const auto expectStoreError = [](auto call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const KeyringException &error) {
      EXPECT_FALSE(error.message().isEmpty());
      EXPECT_TRUE(error.toString().startsWith(QStringLiteral("Secure storage is unavailable: ")))
          << error.toString().toStdString();
      EXPECT_TRUE(error.toString().endsWith(error.message()));
    }
  };
  expectStoreError([&] { awaitTask(keyring.read(QStringLiteral("device_id"))); });
  expectStoreError([&] { awaitTask(keyring.write(QStringLiteral("device_id"), QStringLiteral("x"))); });
  expectStoreError([&] { awaitTask(keyring.remove(QStringLiteral("device_id"))); });
}

// With no keyring service the look says so, and a failing call says it is
// the keyring that is missing, not merely that something failed.
TEST(KeyringSecretServiceWithoutKeyring, StatusAndErrorsSayTheKeyringIsMissing) {
  KeyringSecretService keyring;
  EXPECT_EQ(awaitTask(keyring.status()).access, KeyringAccess::missing);
  try {
    awaitTask(keyring.write(QStringLiteral("device_id"), QStringLiteral("x")));
    ADD_FAILURE() << "no error";
  } catch (const KeyringException &error) {
    EXPECT_EQ(error.kind(), KeyringException::Kind::missing) << error.message().toStdString();
  }
}

} // namespace
} // namespace zarv
