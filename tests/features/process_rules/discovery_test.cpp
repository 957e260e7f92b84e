// The scanner's reading of the channel, one running process per name, and
// the icon of each process rule.
#include "features/process_rules/providers/installed_apps_provider.h"
#include "features/process_rules/providers/running_processes_provider.h"
#include "features/process_rules/services/linux_process_scanner.h"
#include "features/process_rules/services/resolve_process_rule_icons.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/process_rules_cache.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/standin_process_scanner.h"
#include "support/test_environment.h"
#include "support/worker_pool_gate.h"
#include "platform/linux/linux_apps_channel.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// Answers each method with a canned reply and records the calls.
class CannedChannel : public LinuxAppsChannel {
public:
  // The call is recorded before the reply is looked up, so a method without a reply is counted
  // too. As this is a coroutine, the throw is kept in the task and comes out where the task is
  // awaited, just as a failing channel call would.
  QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &args) override {
    calls.append(method);
    lastArgs = args;
    if (!replies.contains(method)) {
      throw ArgumentError(QStringLiteral("Unknown method on zarv/linux_apps: %1").arg(method));
    }
    co_return replies.value(method);
  }
  // A key holding a null QVariant is a valid empty answer, while a missing key is a failed call.
  // The tests use both, so removing a key is how they make a method fail.
  QHash<QString, QVariant> replies;
  QStringList calls;
  // Holds the arguments of the latest call only; an earlier call's are overwritten.
  QVariant lastArgs;
};

// One entry in the form the channel sends for a running process. An empty icon means the scan
// itself found none, which leaves the icon to a later lookup by path.
QVariantMap process(const QString &name, const QString &path, const QString &icon, qint64 pid = 1) {
  return QVariantMap{{QStringLiteral("name"), name},
                     {QStringLiteral("pid"), pid},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("icon"), icon}};
}

TEST(LinuxProcessScannerTest, ReadsTheChannelsAnswers) {
  CannedChannel channel;
  LinuxProcessScanner scanner(channel);
  // The entries arrive out of order, with one that is not a map between them and with keys left
  // out, so one reply covers sorting, skipping and missing values.
  channel.replies[QStringLiteral("scanInstalled")] = QVariantList{
      QVariantMap{{QStringLiteral("name"), QStringLiteral("alpha")}, {QStringLiteral("icon_path"), QVariant()}},
      QStringLiteral("not a map"),
      QVariantMap{{QStringLiteral("name"), QStringLiteral("Zed")}, {QStringLiteral("exec_path"), QStringLiteral("/z")}}};
  const QList<InstalledApp> apps = waitForTask(scanner.scanInstalled());
  // Three entries give two applications: the bare string is dropped without failing the scan.
  ASSERT_EQ(apps.size(), 2);
  // Plain character order puts "Z" (0x5A) before "a" (0x61), although "alpha" came first in the
  // reply.
  EXPECT_EQ(apps[0].name, QStringLiteral("Zed")); // upper case sorts first
  // A null icon_path is read as no icon at all, not as an empty path.
  EXPECT_FALSE(apps[1].iconPath);

  // A null answer to the scan counts as an empty list, not as an error.
  channel.replies[QStringLiteral("scanRunning")] = QVariant();
  EXPECT_TRUE(waitForTask(scanner.scanRunning()).isEmpty());
  // This entry is a map, but its name is a number. Unlike the stray string above, a value of the
  // wrong type fails the whole scan.
  channel.replies[QStringLiteral("scanRunning")] =
      QVariantList{QVariantMap{{QStringLiteral("name"), 5}}};
  EXPECT_THROW(waitForTask(scanner.scanRunning()), FormatException);

  // Forgets the scans above, so that the list shows only what the next lookup sends.
  channel.calls.clear();
  // Empty paths are dropped first, and with nothing left to ask the channel is not called. No
  // reply is set for the method yet, so a call would also throw here.
  EXPECT_TRUE(waitForTask(scanner.iconsForExecutables({QString(), QString()})).isEmpty());
  EXPECT_TRUE(channel.calls.isEmpty());
  channel.replies[QStringLiteral("iconsForExecutables")] =
      QVariantMap{{QStringLiteral("/a"), QStringLiteral("/a.png")}, {QStringLiteral("/b"), QString()}};
  const ExecutableIcons icons =
      waitForTask(scanner.iconsForExecutables({QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/a")}));
  // The path asked for twice is sent once, in order of first appearance: /a, /b, /a becomes /a,
  // /b.
  EXPECT_EQ(channel.lastArgs.toStringList(), (QStringList{"/a", "/b"}));
  // The answer for /b is an empty icon, which is left out of the result, so only the pair for /a
  // remains.
  ASSERT_EQ(icons.size(), 1);
  EXPECT_EQ(icons[0].second, QStringLiteral("/a.png"));
}

TEST(RunningProcessesTest, OneProcessPerNamePreferringOneWithAnIcon) {
  // For chromium, pid 1 has no icon and gives way to pid 3, the first that has one; pid 4 has an
  // icon too but comes too late. Names differing in case are separate, and the two empty names
  // count as one name, for which the first, pid 6, stays.
  const QList<RunningProcess> scanned = {{QStringLiteral("chromium"), 1, QStringLiteral("/c"), QString()},
                                         {QStringLiteral("bash"), 2, QStringLiteral("/b"), QString()},
                                         {QStringLiteral("chromium"), 3, QStringLiteral("/c"), QStringLiteral("/c1.png")},
                                         {QStringLiteral("chromium"), 4, QStringLiteral("/c"), QStringLiteral("/c2.png")},
                                         {QStringLiteral("Bash"), 5, QStringLiteral("/B"), QString()},
                                         {QString(), 6, QString(), QString()},
                                         {QString(), 7, QString(), QString()}};
  const QList<RunningProcess> kept = RunningProcessesProvider::onePerName(scanned);
  std::vector<std::pair<std::string, qint64>> got;
  for (const RunningProcess &p : kept) {
    got.emplace_back(p.name.toStdString(), p.pid);
  }
  // The order ignores case, so bash and Bash stand together ahead of chromium. Plain character
  // order would put Bash before bash; here they stay as they were scanned.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, qint64>>{{"", 6}, {"bash", 2}, {"Bash", 5}, {"chromium", 3}}));
}

TEST(ProcessRuleIconsTest, ExecutablesFromRulesAppsAndRunningProcesses) {
  CannedChannel channel;
  LinuxProcessScanner scanner(channel);
  // The process has a path but no icon, so the icon for "firefox" can only be reached in two
  // steps: name to path through this scan, then path to icon through iconsForExecutables.
  channel.replies[QStringLiteral("scanRunning")] =
      QVariantList{process(QStringLiteral("firefox"), QStringLiteral("/usr/lib/firefox/firefox"), QString())};
  channel.replies[QStringLiteral("iconsForExecutables")] =
      QVariantMap{{QStringLiteral("/usr/lib/firefox/firefox"), QStringLiteral("/icons/firefox.png")},
                  {QStringLiteral("/usr/bin/code"), QStringLiteral("/icons/code.png")},
                  {QStringLiteral("/opt/tool"), QStringLiteral("/icons/tool.png")}};
  // Gives the name "code" a path from the installed applications, since no running process has
  // that name.
  InstalledApp code;
  code.processName = QStringLiteral("code");
  code.execPath = QStringLiteral("/usr/bin/code");
  // Fixes the arguments that are the same for every rule here. The id matters most: the resolved
  // icons are keyed by it.
  auto make = [](const QString &id, RuleMatchType type, const QString &value, std::optional<QString> exe,
                 std::optional<QString> icon) {
    return ProcessRule::make(ProcessRuleAction::direct, QString(), exe, icon, type, value, std::nullopt, true, id);
  };
  // Each rule takes a different way to its icon. "/x/code/" is matched by its last part, "code",
  // despite the closing slash; " /opt/tool " is trimmed and used as a path directly; "unknown"
  // leads to no path and falls back to its stored icon; "nothing" has only an empty stored icon.
  const QList<ProcessRule> rules = {
      make(QStringLiteral("ff"), RuleMatchType::processName, QStringLiteral("firefox"), std::nullopt, std::nullopt),
      make(QStringLiteral("code"), RuleMatchType::processName, QStringLiteral("/x/code/"), std::nullopt, std::nullopt),
      make(QStringLiteral("tool"), RuleMatchType::processPath, QStringLiteral(" /opt/tool "), std::nullopt,
           std::nullopt),
      make(QStringLiteral("stored"), RuleMatchType::processName, QStringLiteral("unknown"), std::nullopt,
           QStringLiteral("/stored.png")),
      make(QStringLiteral("none"), RuleMatchType::processName, QStringLiteral("nothing"), std::nullopt, QString()),
      // Longer than any path: it names no program, whatever it ends with (a
      // stored value of 50 MB was looked through for seconds).
      make(QStringLiteral("long"), RuleMatchType::processName, QString(5000, QLatin1Char('x')) + QStringLiteral("/firefox"),
           std::nullopt, QStringLiteral("/stored-long.png"))};
  const QHash<QString, QString> icons = waitForTask(resolveProcessRuleIcons({code}, rules, scanner));
  // Six rules give five entries: "none" is absent rather than mapped to an empty string. "long"
  // keeps its stored icon; had its ending been matched, it would show the firefox one.
  EXPECT_EQ(icons, (QHash<QString, QString>{{"ff", "/icons/firefox.png"},
                                            {"code", "/icons/code.png"},
                                            {"tool", "/icons/tool.png"},
                                            {"stored", "/stored.png"},
                                            {"long", "/stored-long.png"}}));

  // A failed running-process scan only means fewer names; a failed icon
  // lookup fails the whole resolution.
  channel.replies.remove(QStringLiteral("scanRunning"));
  // Without the scan, "firefox" has no path and the rule has no stored icon, so the hash has no
  // entry and value() returns an empty string.
  EXPECT_EQ(waitForTask(resolveProcessRuleIcons({code}, rules, scanner)).value(QStringLiteral("ff")), QString());
  channel.replies.remove(QStringLiteral("iconsForExecutables"));
  // The lookup is still made after the failed scan, because "code" and "tool" get their paths
  // without it; its error then reaches the caller.
  EXPECT_THROW(waitForTask(resolveProcessRuleIcons({code}, rules, scanner)), ArgumentError);
}

// A process-rules box of its own, and what a scanner finds: one installed
// application and one running process.
struct DiscoveryStore {
  // The order of these members matters: each is built from the one before it, and they are
  // destroyed in reverse, so the directory is removed only after the cache and the store are gone.
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/discovery-XXXXXX")};
  BoxStore store{dir.path()};
  ProcessRulesCache cache{store.openBox(QStringLiteral("process_rules"))};
};

// The tests compare against these same fields afterwards, so the expected lists are whatever is
// set here.
void findOneOfEach(test::StandinProcessScanner &scanner) {
  scanner.installed = {InstalledApp{QStringLiteral("Firefox"), QStringLiteral("/usr/bin/firefox"),
                                    QStringLiteral("firefox"), std::nullopt, QString()}};
  scanner.running = {RunningProcess{QStringLiteral("curl"), 7, QStringLiteral("/usr/bin/curl"), QString()}};
}

// Both lists are kept after the first scan; every later read answers the
// same list without scanning again.
TEST(DiscoveryProvidersTest, AKeptListAnswersEveryLaterReadWhole) {
  DiscoveryStore stored;
  ProcessRulesCache &cache = stored.cache;
  test::StandinProcessScanner scanner;
  findOneOfEach(scanner);

  // Only the installed applications are given the cache; the running processes provider has no box
  // to write to.
  InstalledAppsProvider installed(cache, scanner);
  RunningProcessesProvider running(scanner);
  // The first round scans, and the second and third must give equal lists from what was kept.
  for (int read = 0; read < 3; ++read) {
    EXPECT_EQ(waitForTask(installed.value()), scanner.installed) << "read " << read;
    EXPECT_EQ(waitForTask(running.value()), scanner.running) << "read " << read;
  }
  EXPECT_EQ(scanner.runningScans, 1);
}

// The scan is kept in the cache by a worker: a commit may wait for the disk,
// which the window's thread never does. While every worker is busy the
// scan is not written and not answered; then it is both, and announced.
TEST(DiscoveryProvidersTest, TheScanIsWrittenOnAWorkerAndAnnounced) {
  DiscoveryStore stored;
  ProcessRulesCache &cache = stored.cache;
  test::StandinProcessScanner scanner;
  findOneOfEach(scanner);
  // Opening the box may already have written, so the checks compare with this starting count and
  // not with zero.
  const quint64 writes = cache.box()->writeCount();
  QStringList announced;
  QObject::connect(cache.box(), &Box::keyChanged, [&](const QString &key) { announced.append(key); });
  InstalledAppsProvider installed(cache, scanner);
  // The gate must hold the workers before the read is launched; otherwise a free worker could
  // finish the write before the checks below.
  auto gate = std::make_unique<test::WorkerPoolGate>();
  // Launched rather than waited for: with the workers held, waiting here for the answer would not
  // end.
  auto apps = detail::launch(installed.value());
  // Runs the event loop long enough for the scan to come back and for a write on this thread to
  // show up in the count.
  QTest::qWait(50);
  EXPECT_FALSE(apps->done.isDone());
  EXPECT_EQ(cache.box()->writeCount(), writes) << "written on the window's thread";
  gate->release();
  // An assertion, because take() below needs a finished task.
  ASSERT_TRUE(QTest::qWaitFor([&] { return apps->done.isDone(); }, test::kEventWaitMs));
  EXPECT_EQ(apps->take(), scanner.installed);
  EXPECT_EQ(cache.box()->writeCount(), writes + 1) << "one write for the list, its version and its time";
  // One write still announces each of its three keys, the list first and its time last.
  EXPECT_EQ(announced,
            (QStringList{"installed_apps_cache", "installed_apps_cache_version", "installed_apps_scanned_at"}));
  EXPECT_EQ(cache.box()->mapCount(QStringLiteral("installed_apps_cache")), 1);
}

// The providers go (with their container) while their first scan runs: the
// scan still answers its callers, and nothing of the providers is written.
TEST(DiscoveryProvidersTest, ProvidersDestroyedDuringTheirFirstScanKeepNothing) {
  DiscoveryStore stored;
  ProcessRulesCache &cache = stored.cache;
  test::StandinProcessScanner scanner;
  findOneOfEach(scanner);
  // Set before either read starts, so both scans stop at it and are still under way when the
  // providers are destroyed.
  scanner.gate = std::make_shared<Completion>();
  const quint64 writes = cache.box()->writeCount();
  auto installed = std::make_unique<InstalledAppsProvider>(cache, scanner);
  auto running = std::make_unique<RunningProcessesProvider>(scanner);
  auto apps = detail::launch(installed->value());
  auto processes = detail::launch(running->value());
  {
    // Made before the resets so that it covers the memory they free, and kept until both tasks are
    // done, as that is when a leftover use of a provider would happen.
    test::FreedMemoryPoison poison;
    installed.reset();
    running.reset();
    // Opened only after both providers are gone, so everything the two reads still do runs without
    // them.
    scanner.gate->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return apps->done.isDone() && processes->done.isDone(); }, test::kEventWaitMs));
  }
  EXPECT_EQ(apps->take(), scanner.installed);
  EXPECT_EQ(processes->take(), scanner.running);
  EXPECT_EQ(cache.box()->writeCount(), writes) << "the scan of a provider that went is not kept";
}

} // namespace
} // namespace zarv
