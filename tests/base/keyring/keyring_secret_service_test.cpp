#include "base/storage/keyring_secret_service.h"

#include "support/keyring_test_support.h"
#include "support/keyring_fixture.h"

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

} // namespace
} // namespace zarv
