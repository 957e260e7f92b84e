/*
 * Checks how SecureStorage keeps two records and one device id on top of a keyring. The fixture
 * tests write through SecureStorage and look at the result through a separate
 * KeyringSecretService, so they compare what reached the keyring and not what the storage object
 * holds in memory. The device-id tests pass in a shared FakeKeyring, set its entries, queued
 * failures or state, and then use its call counters to tell a kept id from a new load. Calls
 * return tasks that awaitTask turns into a result or an exception, so tests of overlapping calls
 * start both tasks before waiting for either.
 */
#include "base/storage/secure_storage.h"

#include "support/keyring_test_support.h"
#include "base/storage/keyring_exception.h"
#include "base/storage/keyring_secret_service.h"
#include "support/keyring_fixture.h"

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::awaitTask;
using test::CountingKeyring;
using test::FakeKeyring;
using test::isDeviceId;

const QString kDeviceId = QString::fromLatin1(SecureStorage::kDeviceIdKey);

// Against a real gnome-keyring.

class SecureStorageTest : public test::KeyringFixture {};

TEST_F(SecureStorageTest, RecordsRoundTripUnderTheirOwnKeys) {
  SecureStorage storage;
  // A record never written reads as nullopt, neither an empty string nor an error.
  EXPECT_EQ(awaitTask(storage.readDeployments()), std::nullopt);
  EXPECT_EQ(awaitTask(storage.readNetworkSharing()), std::nullopt);

  const QString deployments = QStringLiteral("[{\"host\":\"198.51.100.4\",\"password\":\"s3cret\"}]");
  const QString sharing = QStringLiteral("{\"enabled\":true}");
  // Both records are written before either is read back, so two records sharing one key would show
  // up as the first holding the second's text.
  awaitTask(storage.writeDeployments(deployments));
  awaitTask(storage.writeNetworkSharing(sharing));

  EXPECT_EQ(awaitTask(storage.readDeployments()), deployments);
  EXPECT_EQ(awaitTask(storage.readNetworkSharing()), sharing);
  KeyringSecretService keyring;
  // The key names are spelled out here on purpose: renaming a key would cut users off from entries
  // already stored under the old name, and this comparison would then fail.
  EXPECT_EQ(awaitTask(keyring.read(QStringLiteral("zarv_self_hosted_deployments_v1"))), deployments);
  EXPECT_EQ(awaitTask(keyring.read(QStringLiteral("zarv_network_sharing_v1"))), sharing);
}

TEST_F(SecureStorageTest, DeviceIdIsCreatedOnceAndKept) {
  QString first;
  {
    // The inner scope destroys this storage, so the one created later has no id in memory and must
    // find it in the keyring.
    SecureStorage storage;
    first = awaitTask(storage.readOrCreateDeviceId());
  }
  EXPECT_TRUE(isDeviceId(first)) << first.toStdString();
  KeyringSecretService keyring;
  EXPECT_EQ(awaitTask(keyring.read(kDeviceId)), first);

  SecureStorage later;
  EXPECT_EQ(awaitTask(later.readOrCreateDeviceId()), first);
  // Read once more to show that the later storage did not overwrite the entry.
  EXPECT_EQ(awaitTask(keyring.read(kDeviceId)), first);
}

TEST_F(SecureStorageTest, ConcurrentFirstRequestsCreateOneId) {
  auto keyring = std::make_shared<CountingKeyring>(std::make_shared<KeyringSecretService>());
  SecureStorage storage(keyring);
  // Both calls start before either is awaited. If each did its own load, both could find no entry
  // and write different ids, leaving one caller with an id that is no longer stored; hence one
  // read and one write for the two.
  auto one = storage.readOrCreateDeviceId();
  auto two = storage.readOrCreateDeviceId();
  const QString first = awaitTask(std::move(one));
  const QString second = awaitTask(std::move(two));

  EXPECT_EQ(first, second);
  EXPECT_EQ(keyring->reads, 1);
  EXPECT_EQ(keyring->writes, 1);
  EXPECT_EQ(awaitTask(KeyringSecretService().read(kDeviceId)), first);
}

TEST_F(SecureStorageTest, EmptyStoredIdIsReplaced) {
  KeyringSecretService keyring;
  // An empty entry does exist, so the read gives an empty string and not nullopt; the storage has
  // to treat both as having no id.
  awaitTask(keyring.write(kDeviceId, QString()));

  SecureStorage storage;
  const QString id = awaitTask(storage.readOrCreateDeviceId());
  EXPECT_TRUE(isDeviceId(id)) << id.toStdString();
  EXPECT_EQ(awaitTask(keyring.read(kDeviceId)), id);
}

// With no keyring at all (the test environment's bus address leads nowhere).

TEST(SecureStorageWithoutKeyring, EveryCallFailsWithTheStoresError) {
  SecureStorage storage;
  EXPECT_THROW(awaitTask(storage.readOrCreateDeviceId()), KeyringException);
  // Not a remembered failure: the second call asks the keyring again.
  EXPECT_THROW(awaitTask(storage.readOrCreateDeviceId()), KeyringException);
  EXPECT_THROW(awaitTask(storage.readDeployments()), KeyringException);
  EXPECT_THROW(awaitTask(storage.writeDeployments(QStringLiteral("[]"))), KeyringException);
  EXPECT_THROW(awaitTask(storage.readNetworkSharing()), KeyringException);
  EXPECT_THROW(awaitTask(storage.writeNetworkSharing(QStringLiteral("{}"))), KeyringException);
}

// Device-id loading, with a keyring that fails when told to.

TEST(SecureStorageDeviceId, FailedReadIsRetriedByTheNextCall) {
  auto keyring = std::make_shared<FakeKeyring>();
  keyring->entries[kDeviceId] = QStringLiteral("0f1e2d3c-4b5a-4968-8776-655443322110");
  // One queued failure affects one read: the first call fails, the second finds the entry.
  keyring->failReads.push_back(QStringLiteral("The keyring is locked"));
  SecureStorage storage(keyring);

  try {
    awaitTask(storage.readOrCreateDeviceId());
    ADD_FAILURE() << "no error";
  } catch (const KeyringException &error) {
    EXPECT_EQ(error.message(), QStringLiteral("The keyring is locked"));
  }
  EXPECT_EQ(awaitTask(storage.readOrCreateDeviceId()), QStringLiteral("0f1e2d3c-4b5a-4968-8776-655443322110"));
  EXPECT_EQ(keyring->reads, 2);
  // No write may happen: taking a failed read for an absent entry would replace the user's
  // existing id with a new one.
  EXPECT_EQ(keyring->writes, 0);
}

TEST(SecureStorageDeviceId, FailedWriteOfANewIdIsRetriedFromTheRead) {
  auto keyring = std::make_shared<FakeKeyring>();
  keyring->failWrites.push_back(QStringLiteral("Access denied"));
  SecureStorage storage(keyring);

  EXPECT_THROW(awaitTask(storage.readOrCreateDeviceId()), KeyringException);
  EXPECT_TRUE(keyring->entries.empty());

  const QString id = awaitTask(storage.readOrCreateDeviceId());
  EXPECT_TRUE(isDeviceId(id)) << id.toStdString();
  EXPECT_EQ(keyring->entries[kDeviceId], id);
  // The failed write is counted too: read, failed write, then read and successful write make two
  // of each.
  EXPECT_EQ(keyring->reads, 2);
  EXPECT_EQ(keyring->writes, 2);
}

TEST(SecureStorageDeviceId, ConcurrentCallersShareOneFailureThenRetry) {
  auto keyring = std::make_shared<FakeKeyring>();
  // Only one failure is queued, so if the second caller started its own read it would succeed;
  // both throwing proves that they wait on the same load.
  keyring->failReads.push_back(QStringLiteral("No keyring"));
  SecureStorage storage(keyring);

  auto one = storage.readOrCreateDeviceId();
  auto two = storage.readOrCreateDeviceId();
  EXPECT_THROW(awaitTask(std::move(one)), KeyringException);
  EXPECT_THROW(awaitTask(std::move(two)), KeyringException);
  EXPECT_EQ(keyring->reads, 1);

  EXPECT_TRUE(isDeviceId(awaitTask(storage.readOrCreateDeviceId())));
  EXPECT_EQ(keyring->reads, 2);
}

TEST(SecureStorageDeviceId, LoadedIdIsKeptForTheLifeOfTheStorage) {
  auto keyring = std::make_shared<FakeKeyring>();
  SecureStorage storage(keyring);
  const QString id = awaitTask(storage.readOrCreateDeviceId());

  // Changing the entry directly makes a second read visible, as it would return this text in place
  // of the first id.
  keyring->entries[kDeviceId] = QStringLiteral("changed behind our back");
  EXPECT_EQ(awaitTask(storage.readOrCreateDeviceId()), id);
  EXPECT_EQ(awaitTask(storage.readOrCreateDeviceId()), id);
  EXPECT_EQ(keyring->reads, 1);
  EXPECT_EQ(keyring->writes, 1);
}

TEST(SecureStorageDeviceId, RunningCallsOutliveTheStorage) {
  auto keyring = std::make_shared<FakeKeyring>();
  auto storage = std::make_unique<SecureStorage>(keyring);
  auto id = storage->readOrCreateDeviceId();
  auto write = storage->writeDeployments(QStringLiteral("[]"));
  // Neither task has been awaited yet, so each must hold what it needs without relying on the
  // storage object.
  storage.reset();

  EXPECT_TRUE(isDeviceId(awaitTask(std::move(id))));
  awaitTask(std::move(write));
  EXPECT_EQ(keyring->entries[QString::fromLatin1(SecureStorage::kDeploymentsKey)], QStringLiteral("[]"));
}

// Work the user did not ask for never opens a closed keyring: a locked or
// new keyring would make the desktop ask for a password.
TEST(SecureStorageDeviceId, WithoutAskingOnlyAnOpenKeyringIsUsed) {
  struct Case {
    KeyringAccess access;
    KeyringException::Kind kind;
  };
  // A keyring that needs the user reports the general kind, and only an absent one reports
  // missing.
  for (const Case &c : {Case{KeyringAccess::needsUser, KeyringException::Kind::other},
                        Case{KeyringAccess::missing, KeyringException::Kind::missing}}) {
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->state = KeyringStatus{c.access, QStringLiteral("closed")};
    SecureStorage storage(keyring);
    try {
      awaitTask(storage.deviceIdWithoutAsking());
      ADD_FAILURE() << "a closed keyring gave a device id";
    } catch (const KeyringException &error) {
      EXPECT_EQ(error.kind(), c.kind);
    }
    // The state is checked before any read, since reading a locked keyring could itself bring up
    // the password prompt.
    EXPECT_EQ(keyring->reads, 0);
    EXPECT_EQ(keyring->writes, 0);

    // Once open, the id is created and is the one every caller gets.
    keyring->state = KeyringStatus{};
    // The same storage is used again, so the earlier refusal must not have been remembered.
    const QString id = awaitTask(storage.deviceIdWithoutAsking());
    EXPECT_TRUE(isDeviceId(id));
    EXPECT_EQ(awaitTask(storage.readOrCreateDeviceId()), id);
    EXPECT_EQ(keyring->writes, 1);
    // A kept id needs no keyring, open or not.
    keyring->state = KeyringStatus{c.access, QString()};
    // The calls above already checked the state, so the count is compared with this value and not
    // with zero.
    const int checks = keyring->statusChecks;
    EXPECT_EQ(awaitTask(storage.deviceIdWithoutAsking()), id);
    EXPECT_EQ(keyring->statusChecks, checks);
  }
}

TEST(SecureStorageDeviceId, WithoutAskingSharesTheLoadOfAConcurrentCall) {
  auto keyring = std::make_shared<FakeKeyring>();
  SecureStorage storage(keyring);
  auto asked = storage.readOrCreateDeviceId();
  // Joins the load already begun by the other call, so one id is written and both get it.
  auto quiet = storage.deviceIdWithoutAsking();
  const QString first = awaitTask(std::move(asked));
  EXPECT_EQ(awaitTask(std::move(quiet)), first);
  EXPECT_EQ(keyring->writes, 1);
}

TEST(KeyringProblemText, SaysWhatIsMissingInsteadOfTheStoresWords) {
  const QString head = QStringLiteral("Deployment needs the system keyring");
  const KeyringException missing(QStringLiteral("Could not connect: No such file or directory"),
                                 KeyringException::Kind::missing);
  EXPECT_EQ(keyringProblemText(head, missing),
            head + QStringLiteral(": No keyring service is running. Start one (such as GNOME Keyring or KWallet), "
                                  "then retry."));
  const KeyringException refused(QStringLiteral("Cancelled"), KeyringException::Kind::refused);
  EXPECT_EQ(keyringProblemText(head, refused),
            head + QStringLiteral(": Access to the keyring was refused. Retry and unlock it when asked."));
  // Without an explicit kind the store's own message is kept and follows the heading after a
  // colon; the two kinds above replace it with advice.
  const KeyringException other(QStringLiteral("collection is read-only"));
  EXPECT_EQ(keyringProblemText(head, other), head + QStringLiteral(": collection is read-only"));
}

} // namespace
} // namespace zarv
