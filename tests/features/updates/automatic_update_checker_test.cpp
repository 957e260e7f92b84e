// When the automatic check asks the server and when it offers, on the fake
// clock.

#include "update_test_support.h"

#include "base/async/async.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "features/updates/services/automatic_update_checker.h"
#include "features/updates/services/update_manager.h"

using namespace zarv;
using namespace zarv::test;

namespace {

// The members build on each other in this order: the store needs the folder, the storage needs the
// store, and the checker refers to manager, storage and clock. Destruction runs backwards, so the
// checker goes first. The callbacks capture this, so a rig must stay where it was built.
struct CheckRig : UpdateRig {
  QTemporaryDir boxes;
  BoxStore store{boxes.path()};
  AppStorage storage{store.openBox(QStringLiteral("settings"))};
  UpdateManager manager{*updater, {}};
  // Read at the moment the checker asks, so a test can change it between two triggers.
  bool visible = true;
  QStringList shown;
  AutomaticUpdateChecker checker{AutomaticUpdateChecker::Services{
      manager, storage, clock, [] { return true; },
      [this]() -> QCoro::Task<bool> { co_return visible; },
      [this](UpdateInfo offer) -> QCoro::Task<void> {
        // What showUpdateDialog does with the manager.
        manager.markOffered(offer.identity());
        shown << offer.latestVersion;
        co_return;
      }}};

  void answer(bool hasUpdate) {
    api.reply("GET", QStringLiteral("/api/client/check-update"),
              MakerApiStandin::success(json::parse(
                  QByteArray(R"({"has_update":)") + (hasUpdate ? "true" : "false") +
                  R"(,"latest_version":"1.0.500","download_url":"https://127.0.0.1/x","sha256":"ab"})")));
  }
  int serverChecks() const { return api.requests(QStringLiteral("/api/client/check-update")).size(); }
  // Returns only when the check has ended, including any offer it made, so shown can be read right
  // afterwards.
  void trigger() { waitForTask(checker.check()); }
};

} // namespace

TEST(AutomaticUpdateCheck, AsksTheServerAtMostOncAMinute) {
  CheckRig rig;
  rig.answer(false);
  rig.trigger();
  rig.clock.advance(std::chrono::seconds(10));
  rig.trigger();
  EXPECT_EQ(rig.serverChecks(), 1);
  rig.clock.advance(std::chrono::seconds(49));
  rig.trigger();
  EXPECT_EQ(rig.serverChecks(), 1);
  // 10 + 49 + 1 makes 60 seconds since the first request, and now the server is asked again. The
  // skipped triggers at 10 and 59 seconds did not restart the minute.
  rig.clock.advance(std::chrono::seconds(1));
  rig.trigger();
  EXPECT_EQ(rig.serverChecks(), 2);

  // A failed check counts as a check too.
  rig.api.reply("GET", QStringLiteral("/api/client/check-update"), MakerApiStandin::envelope(500, "down", nullptr));
  rig.clock.advance(std::chrono::seconds(60));
  rig.trigger();
  EXPECT_EQ(rig.serverChecks(), 3);
  // Only 30 seconds after the failed request, so there is no early retry.
  rig.clock.advance(std::chrono::seconds(30));
  rig.trigger();
  EXPECT_EQ(rig.serverChecks(), 3);
  EXPECT_TRUE(rig.shown.isEmpty());
}

TEST(AutomaticUpdateCheck, OffersEachOfferOnceAndOnlyWhenVisible) {
  CheckRig rig;
  rig.answer(true);
  rig.visible = false;
  // The server is asked although nothing can be shown. The answer is kept as the pending offer.
  rig.trigger();
  EXPECT_TRUE(rig.shown.isEmpty());
  EXPECT_TRUE(rig.checker.pendingOffer().has_value());
  // The next focus shows the pending offer without asking the server.
  rig.visible = true;
  rig.trigger();
  EXPECT_EQ(rig.shown, QStringList{QStringLiteral("1.0.500")});
  EXPECT_EQ(rig.serverChecks(), 1);
  // Not again in this run, even a minute later ("later" was pressed).
  rig.clock.advance(std::chrono::seconds(61));
  rig.trigger();
  // The minute has passed, so the server is asked a second time. It returns the same offer, which
  // markOffered has already recorded, so shown stays at one entry.
  EXPECT_EQ(rig.serverChecks(), 2);
  EXPECT_EQ(rig.shown.size(), 1);
}

TEST(AutomaticUpdateCheck, DoesNothingWhenTurnedOff) {
  CheckRig rig;
  rig.answer(true);
  rig.visible = false;
  rig.trigger();
  ASSERT_TRUE(rig.checker.pendingOffer().has_value());
  rig.storage.setAutoCheckUpdate(false);
  rig.visible = true;
  // Well beyond the minute, so the missing second request comes from the setting and not from the
  // interval. Turning the check off also holds back the offer that was already pending.
  rig.clock.advance(std::chrono::seconds(120));
  rig.trigger();
  EXPECT_EQ(rig.serverChecks(), 1);
  EXPECT_TRUE(rig.shown.isEmpty());
}

TEST(AutomaticUpdateCheck, NoOfferWhileADialogIsOpen) {
  CheckRig rig;
  rig.answer(true);
  rig.manager.setDialogOpen(true);
  rig.trigger();
  // An open dialog does not stop the request, only the showing of its result.
  EXPECT_EQ(rig.serverChecks(), 1);
  EXPECT_TRUE(rig.shown.isEmpty());
}

TEST(AutomaticUpdateCheck, WithAutomaticDownloadAPreparedPackageIsOfferedWithoutAServerCheck) {
  CheckRig rig;
  rig.storage.setAutoDownloadUpdate(true);
  const UpdateInfo info = rig.offer(QStringLiteral("/p"), "package");
  // Leaves a finished, prepared package in the manager. The trigger can then offer it with no
  // request to the server at all.
  waitForTask(rig.manager.download(info));
  rig.trigger();
  EXPECT_EQ(rig.serverChecks(), 0);
  EXPECT_EQ(rig.shown, QStringList{QStringLiteral("1.0.500")});
}

// The view that owns the checker closes while the server is still asked:
// the check that comes back must leave the gone checker alone, offer
// nothing and call none of its services.
TEST(AutomaticUpdateCheck, AViewClosedDuringTheServerCheckIsNotTouched) {
  CheckRig rig;
  rig.answer(true);
  // Shared with the callbacks, so the count outlives the checker and any copies of its services.
  auto calls = std::make_shared<int>(0);
  auto checker = std::make_unique<AutomaticUpdateChecker>(AutomaticUpdateChecker::Services{
      rig.manager, rig.storage, rig.clock,
      [calls] {
        ++*calls;
        return true;
      },
      [calls]() -> QCoro::Task<bool> {
        ++*calls;
        co_return true;
      },
      [calls, &rig](UpdateInfo offer) -> QCoro::Task<void> {
        ++*calls;
        rig.shown << offer.latestVersion;
        co_return;
      }});
  // Starts the check without waiting for it, which lets the test act while the request is still
  // open.
  auto running = detail::launch(checker->check());
  ASSERT_FALSE(running->done.isDone());
  ASSERT_EQ(*calls, 1); // the first look before asking
  checker.reset();
  // Runs the event loop until the orphaned check has ended; take() then gives out its result or
  // its exception.
  detail::runLoopUntil(running->done);
  EXPECT_NO_THROW(running->take());
  EXPECT_EQ(rig.serverChecks(), 1);
  EXPECT_EQ(*calls, 1);
  EXPECT_TRUE(rig.shown.isEmpty());
}
