// The small pieces of the core layer: exception texts, traffic samples and
// byte texts, the probe URL migration, the controller secret, the readiness
// and start-up error reading of the core's lines, and the container's
// providers of the secret and the controller client.
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_language.h"
#include "base/i18n/user_message.h"
#include "platform/platform_providers.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "mihomo/core_listeners.h"
#include "mihomo/default_probe_url.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_controller_secret.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/traffic_stats.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "mihomo/mihomo_providers.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// The class names differ but the text begins "MihomoException: " for all the classes built here.
// Later tests put that same prefix before a kept text by hand, so they depend on this form.
TEST(MihomoExceptionTest, EveryClassShowsTheSameTextFormWithItsCause) {
  EXPECT_EQ(MihomoStartException(QStringLiteral("Mihomo 已经在运行")).toString(),
            QStringLiteral("MihomoException: Mihomo 已经在运行"));
  // The 401 passed next to the message leaves no trace in the text.
  EXPECT_EQ(MihomoApiException(QStringLiteral("x"), 401).toString(), QStringLiteral("MihomoException: x"));
  // The cause travels as an exception_ptr and is written with its own text form. StateError("no
  // exec") reads "Bad state: no exec", which then lands inside "(cause=...)" after the message.
  const MihomoUnavailableException withCause(QStringLiteral("无法启动 Mihomo: /opt/core"),
                                             std::make_exception_ptr(StateError(QStringLiteral("no exec"))));
  EXPECT_EQ(withCause.toString(), QStringLiteral("MihomoException: 无法启动 Mihomo: /opt/core (cause=Bad state: no exec)"));
  EXPECT_EQ(describeException(std::make_exception_ptr(MihomoException(QStringLiteral("m")))),
            QStringLiteral("MihomoException: m"));
  // The readiness wait and the node tests pick the start failure by class.
  try {
    // Thrown as the derived class and caught by reference to the base, so the dynamic type
    // survives for the casts below. A catch by value would slice it, and the first cast would give
    // null.
    throw MihomoStartException(QStringLiteral("s"));
  } catch (const MihomoException &e) {
    EXPECT_NE(dynamic_cast<const MihomoStartException *>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const MihomoUnavailableException *>(&e), nullptr);
  }
}

TEST(TrafficStatsTest, SamplesAreReadStrictlyAndCutToIntegers) {
  const auto read = [](const char *text) { return TrafficStats::fromJson(json::parse(std::string(text))); };
  EXPECT_EQ(read(R"({"up": 1024, "down": 2048})"), (TrafficStats{1024, 2048}));
  // Fractions are cut, not rounded: 1.9 gives 1. A null counts as 0, just as a missing key does in
  // the next check.
  EXPECT_EQ(read(R"({"up": 1.9, "down": null})"), (TrafficStats{1, 0}));
  EXPECT_EQ(read(R"({})"), TrafficStats::zero());
  // The running totals may be present, even with a fraction, but the sample still equals one built
  // from up and down alone.
  EXPECT_EQ(read(R"({"up": 5, "down": 6, "upTotal": 10, "downTotal": 12.5})"), (TrafficStats{5, 6}));
  // This is 2^53 + 1, the first whole number a double cannot hold. Reading it by way of a double
  // would give 9007199254740992, so integers have to stay integers all the way.
  EXPECT_EQ(read(R"({"up": 9007199254740993, "down": 0})").up, 9007199254740993LL);
  // A string, a boolean or an array is refused instead of being read as 0. That holds for the
  // totals too, although they play no part in the comparison above.
  for (const char *bad : {R"({"up": "x"})", R"({"down": true})", R"({"up": 1, "upTotal": "5"})",
                          R"({"downTotal": []})"}) {
    EXPECT_THROW(read(bad), FormatException) << bad;
  }
}

TEST(TrafficStatsTest, ByteAndRateTexts) {
  // The unit is chosen from the exact byte count, before rounding. 1048575 is one byte short of a
  // MB, so it is divided by 1024 to 1023.999 and shown as "1024.0 KB". GB has two decimals where
  // KB and MB have one, and a negative count stays in plain bytes.
  const std::vector<std::pair<std::int64_t, const char *>> bytes{
      {0, "0 B"},          {-5, "-5 B"},           {1023, "1023 B"},         {1024, "1.0 KB"},
      {1536, "1.5 KB"},    {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},      {5347737, "5.1 MB"},
      {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"}, {1610612736, "1.50 GB"},
  };
  // Number and unit are one left-to-right isolate, so "2.9 MB" never reads
  // "MB 2.9" in a right-to-left line.
  auto ltr = [](const QString &text) { return QChar(0x2066) + text + QChar(0x2069); };
  for (const auto &[value, text] : bytes) {
    EXPECT_EQ(TrafficStats::formatBytes(value), ltr(QString::fromUtf8(text))) << value;
  }
  // The "/s" belongs inside the isolate with the number and the unit, so a rate is not just a byte
  // text with a suffix added after the closing mark.
  EXPECT_EQ(TrafficStats::formatRate(0), ltr(QStringLiteral("0 B/s")));
  EXPECT_EQ(TrafficStats::formatRate(1023), ltr(QStringLiteral("1023 B/s")));
  EXPECT_EQ(TrafficStats::formatRate(1048576), ltr(QStringLiteral("1.0 MB/s")));
}

TEST(DefaultProbeUrlTest, OnlyNoneAndTheExactPreviousDefaultAreMigrated) {
  EXPECT_TRUE(defaultNodeProbeUrl().startsWith(QStringLiteral("https://")));
  EXPECT_NE(defaultNodeProbeUrl(), previousDefaultNodeProbeUrl());
  EXPECT_EQ(migrateDefaultNodeProbeUrl(std::nullopt), defaultNodeProbeUrl());
  EXPECT_EQ(migrateDefaultNodeProbeUrl(previousDefaultNodeProbeUrl()), defaultNodeProbeUrl());
  // Migration compares the whole string exactly. A trailing space, other letter case, a user's own
  // URL and an empty but present string all come back unchanged; std::nullopt is what stands for
  // "nothing stored".
  for (const QString &kept : {previousDefaultNodeProbeUrl() + QLatin1Char(' '), previousDefaultNodeProbeUrl().toUpper(),
                              QStringLiteral("http://my.probe/204"), QString()}) {
    EXPECT_EQ(migrateDefaultNodeProbeUrl(kept), kept) << kept.toStdString();
  }
}

TEST(MihomoControllerSecretTest, FreshUrlSafeBase64OfThirtyTwoBytes) {
  QSet<QString> seen;
  for (int i = 0; i < 50; ++i) {
    const QString secret = generateMihomoControllerSecret();
    // 32 bytes are ten groups of three plus two left over, so Base64 needs 11 blocks of 4
    // characters, 44 in all, the last one ending in a single '='.
    ASSERT_EQ(secret.size(), 44);
    EXPECT_TRUE(secret.endsWith(QLatin1Char('=')));
    // The URL-safe alphabet puts '-' and '_' in place of these two characters.
    EXPECT_FALSE(secret.contains(QLatin1Char('+')) || secret.contains(QLatin1Char('/')));
    EXPECT_EQ(QByteArray::fromBase64(secret.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
    // A repeated secret would not enlarge the set, so the size check after the loop fails if two
    // of the 50 are equal.
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 50);
}

// Gives both containers of the test below the same set of providers, so a difference between them
// comes from the container itself.
void registerMihomoContainer(AppContainer &container) {
  registerBaseProviders(container);
  registerPlatformProviders(container);
  registerMihomoProviders(container);
}

// The secret lives as long as its container and is not kept in the store: two containers on one
// store get different secrets. The port does come from the store.
TEST(MihomoProvidersTest, OneSecretPerContainerAndAClientOnTheStoredPort) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  store.openBox(box_names::settings);
  // Written before a container exists, because the client's base URL below is built from this
  // stored value.
  store.box(box_names::settings)->put(QStringLiteral("mihomo_api_port"), 19191);
  // Declared outside the block so that the first secret outlives its container and can be compared
  // with the second one.
  QString first;
  {
    AppContainer container(store);
    registerMihomoContainer(container);
    first = mihomoControllerSecretProvider(container);
    EXPECT_EQ(first.size(), 44);
    EXPECT_EQ(mihomoControllerApiProvider(container).baseUrl(), QStringLiteral("http://127.0.0.1:19191"));
    // Equal addresses show that repeated calls hand out one client, not a new one for each caller.
    EXPECT_EQ(&mihomoControllerApiProvider(container), &mihomoControllerApiProvider(container));
    EXPECT_EQ(mihomoControllerSecretProvider(container), first);
    // The test asks for the secret and then the client; the storage appears because building the
    // client needs it, and it is listed ahead of the client that asked for it. The repeated calls
    // above add no further entries.
    const std::vector<std::string> order{"mihomoControllerSecretProvider", "appStorageProvider",
                                         "mihomoControllerApiProvider"};
    EXPECT_EQ(container.createdProviders(), order);
  }
  AppContainer next(store);
  registerMihomoContainer(next);
  EXPECT_NE(mihomoControllerSecretProvider(next), first);
}

// The API line is needed in every case. The mixed line is needed as well once the config holds a
// real mixed port, and a port of 0 or null counts as none.
TEST(CoreListenersTest, ReadyNeedsTheMixedLineOnlyWithAMixedPort) {
  const QString api = QStringLiteral("level=info msg=\"RESTful API listening at: 127.0.0.1:9090\"\n");
  const QString mixed = QStringLiteral("level=info msg=\"Mixed(http+socks) proxy listening at: 127.0.0.1:7890\"\n");
  struct Case {
    const char *config;
    QString readiness;
    bool ready;
  };
  // The rows with port 7890 show that neither line is enough alone: the API line without the mixed
  // one, or the reverse, is not ready. The last row shows that the match is case-sensitive.
  const std::vector<Case> cases{
      {"{}", api, true},
      {R"({"mixed-port": 0})", api, true},
      {R"({"mixed-port": null})", api, true},
      {R"({"mixed-port": 7890})", api, false},
      {R"({"mixed-port": 7890})", mixed + api, true},
      {R"({"mixed-port": 7890})", mixed, false},
      {"{}", QString(), false},
      {"{}", api.toLower(), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(coreListenersReady(QString::fromUtf8(c.config), c.readiness), c.ready)
        << c.config << " / " << c.readiness.toStdString();
  }
  // A config that is valid JSON but not an object is an error, not a config without a mixed port.
  EXPECT_THROW(coreListenersReady(QStringLiteral("[]"), api), FormatException);
}

// The text kept for a port conflict, as an English screen shows it.
QString shownInEnglish(const std::optional<QString> &kept) {
  // A missing error becomes a visible placeholder, so a failed comparison prints both texts
  // instead of dereferencing an empty optional.
  return kept ? userMessage(*kept, QStringLiteral("en")) : QStringLiteral("<none>");
}

TEST(CoreListenersTest, NewestListenErrorWinsAndPortConflictsNameThePortTaken) {
  const QString conflict = QStringLiteral(
      "time=\"t\" level=error msg=\"Start Mixed(http+socks) server error: listen tcp 127.0.0.1:7890: bind: address "
      "already in use\"");
  // Has the words of a listen error but not those of a port conflict, so it is expected back
  // unchanged.
  const QString other = QStringLiteral("level=error msg=\"External controller listen error: permission denied\"");
  const QString portText = QStringLiteral(
      "Local proxy port 127.0.0.1:7890 is already in use. Close the previous Zarv instance or the program using this "
      "port and retry.");
  EXPECT_EQ(coreListenerStartupError(QStringLiteral("level=info msg=\"ok\"")), std::nullopt);
  EXPECT_EQ(coreListenerStartupError(QString()), std::nullopt);
  // The error line is found between unrelated lines, and those neighbours do not get into the
  // result.
  EXPECT_EQ(shownInEnglish(coreListenerStartupError(QStringLiteral("a\n") + conflict + QStringLiteral("\nb"))), portText);
  EXPECT_EQ(coreListenerStartupError(other), other);
  // Both orders are tried, here and in the next check, so it is the position of the line that
  // decides and not its kind.
  EXPECT_EQ(coreListenerStartupError(conflict + QLatin1Char('\n') + other), other);
  EXPECT_EQ(shownInEnglish(coreListenerStartupError(other + QLatin1Char('\n') + conflict)), portText);
  // Port-conflict wording without a recognisable address: no address part.
  EXPECT_EQ(shownInEnglish(coreListenerStartupError(QStringLiteral("server error: address already in use"))),
            QStringLiteral("Local proxy port is already in use. Close the previous Zarv instance or the program using "
                           "this port and retry."));
  // The controller's port is named as such, not as the proxy port.
  EXPECT_EQ(shownInEnglish(coreListenerStartupError(QStringLiteral(
                "time=\"t\" level=error msg=\"External controller listen error: listen tcp 127.0.0.1:9090: bind: "
                "address already in use\""))),
            QStringLiteral("Controller port 127.0.0.1:9090 is already in use. Close the previous Zarv instance or the "
                           "program using this port and retry."));
}

// Only "address already in use" is a conflict with another program; a port
// the user may not open and an address this computer lacks say so instead.
TEST(CoreListenersTest, EachRefusalOfTheListenerSaysWhatTheUserCanDo) {
  const QString admin = QStringLiteral(
      " needs administrator rights: ports below 1024 are reserved for the administrator. Choose a port above 1023 "
      "and retry.");
  const QString foreign =
      QStringLiteral(" is not an address of this computer. Choose one of its addresses (such as 127.0.0.1) and retry.");
  // Kept in a variable because the loop below recognises this row by its text and leaves it out of
  // the language check.
  const QString unknownBind = QStringLiteral(
      "time=\"t\" level=error msg=\"Start Mixed(http+socks) server error: listen tcp 127.0.0.1:7890: bind: invalid "
      "argument\"");
  struct Case {
    QString line;
    QString english;
  };
  // Two things pick the sentence: the reason after "bind:" and whether the line speaks of the
  // external controller. A line without those words, such as the udp one, is put down to the local
  // proxy. The IPv6 row checks that the address is taken with its brackets, as [::1]:53.
  const std::vector<Case> cases = {
      {QStringLiteral("time=\"t\" level=error msg=\"Start Mixed(http+socks) server error: listen tcp 127.0.0.1:80: "
                      "bind: permission denied\""),
       QStringLiteral("Local proxy port 127.0.0.1:80") + admin},
      {QStringLiteral("listen error: listen udp [::1]:53: bind: permission denied"),
       QStringLiteral("Local proxy port [::1]:53") + admin},
      {QStringLiteral("level=error msg=\"External controller listen error: listen tcp 127.0.0.1:90: bind: permission "
                      "denied\""),
       QStringLiteral("Controller port 127.0.0.1:90") + admin},
      {QStringLiteral("level=error msg=\"Start Mixed(http+socks) server error: listen tcp 192.0.2.7:7890: bind: cannot "
                      "assign requested address\""),
       QStringLiteral("Local proxy address 192.0.2.7:7890") + foreign},
      {QStringLiteral("level=error msg=\"External controller listen error: listen tcp 192.0.2.7:9090: bind: cannot "
                      "assign requested address\""),
       QStringLiteral("Controller address 192.0.2.7:9090") + foreign},
      {QStringLiteral("server error: listen tcp 127.0.0.1:7890: bind: address already in use"),
       QStringLiteral("Local proxy port 127.0.0.1:7890 is already in use. Close the previous Zarv instance or the "
                      "program using this port and retry.")},
      // Another refusal of bind() is kept whole for the log and said in plain words on screen.
      {unknownBind, QStringLiteral("The proxy core stopped with an error. Choose another node or check its settings; "
                                   "details are in the log.")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const std::optional<QString> kept = coreListenerStartupError(c.line);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(shownInEnglish(kept), c.english);
    // The general sentence for this row has no address in it, so there is nothing to look for in
    // the other languages.
    if (c.line == unknownBind) {
      continue;
    }
    // Every language has its own sentence with the address in it.
    const QString address = QRegularExpression(QStringLiteral("\\S+:\\d+")).match(c.english).captured(0);
    // Every string contains the empty string, so without this stop an address that was not found
    // would make the contains() checks below pass for nothing.
    ASSERT_FALSE(address.isEmpty());
    QSet<QString> seen;
    for (const AppLanguage &language : AppLanguage::all()) {
      // The prefix is the text form of the exception that carries the kept text. It has to be gone
      // from what the user sees.
      const QString shown = userMessage(QStringLiteral("MihomoException: ") + *kept, language.code);
      EXPECT_TRUE(shown.contains(address) && !shown.contains(QStringLiteral("Exception")))
          << language.code.toStdString() << ": " << shown.toStdString();
      seen.insert(shown);
    }
    // Two languages with the same sentence would leave the set smaller than the list, so a
    // language that falls back to another one's wording is noticed.
    EXPECT_EQ(seen.size(), static_cast<qsizetype>(AppLanguage::all().size()));
  }
}

// The kept text is the same whatever the language when it was made; each
// screen shows it in its language of the moment, without a class name.
TEST(CoreListenersTest, PortConflictTextReadsInTheLanguageItIsShownIn) {
  const QString line = QStringLiteral("server error: listen tcp 127.0.0.1:7890: bind: address already in use");
  // The active language is shared by the whole process. The guard below puts it back when the test
  // is left, also by an early return or an exception, so later tests do not inherit it.
  const QString before = AppI18n::activeLanguage();
  struct Restore {
    QString code;
    ~Restore() { AppI18n::setActiveLanguage(code); }
  } restore{before};
  AppI18n::setActiveLanguage(QStringLiteral("ar"));
  // Made under "ar" and compared with the text made under "en" two lines on. The kept text must
  // not depend on the language at that moment, since the later checks show this one text in
  // several languages.
  const QString kept = coreListenerStartupError(line).value_or(QString());
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  EXPECT_EQ(coreListenerStartupError(line).value_or(QString()), kept);
  const QString failure = QStringLiteral("MihomoException: ") + kept;
  EXPECT_EQ(userMessage(failure, QStringLiteral("zh")),
            QStringLiteral("本地代理端口 127.0.0.1:7890被占用。请退出旧版 Zarv 或占用该端口的程序后重试。"));
  EXPECT_EQ(userMessage(failure, QStringLiteral("de")),
            QStringLiteral("Der lokale Proxy-Port 127.0.0.1:7890 wird bereits verwendet. Bitte die vorherige "
                           "Zarv-Instanz oder das Programm, das diesen Port verwendet, beenden und erneut versuchen."));
  const QString controller = coreListenerStartupError(
                                 QStringLiteral("External controller listen error: listen tcp 127.0.0.1:9090: bind: "
                                                "address already in use"))
                                 .value_or(QString());
  for (const AppLanguage &language : AppLanguage::all()) {
    for (const QString &text : {userMessage(failure, language.code), userMessage(controller, language.code)}) {
      EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1:")) && !text.contains(QStringLiteral("Exception")))
          << language.code.toStdString() << ": " << text.toStdString();
      // 端口 is the word for port in the Chinese sentence expected above. Finding it in another
      // language would mean that Chinese wording had slipped through.
      if (language.code != QLatin1String("zh")) {
        EXPECT_FALSE(text.contains(QStringLiteral("端口"))) << language.code.toStdString();
      }
    }
  }
}

// Whoever reads the log reads a failure's fixed message in English, whatever
// the interface language; its class name, the recorder's words and its cause
// stay, and a line that is no failure's (a node named in Chinese) is kept.
TEST(CoreListenersTest, AFailureIsLoggedInEnglishWhateverTheInterfaceLanguage) {
  const QString before = AppI18n::activeLanguage();
  struct Restore {
    QString code;
    ~Restore() { AppI18n::setActiveLanguage(code); }
  } restore{before};
  // Set to Chinese on purpose: the log lines expected below are English all the same.
  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  const QString kept =
      coreListenerStartupError(QStringLiteral("server error: listen tcp 127.0.0.1:7890: bind: address already in use"))
          .value_or(QString());
  const QString english = userMessage(QStringLiteral("MihomoException: ") + kept, QStringLiteral("en"));
  // The expected log lines are built from this text, so the test stops here if it is not the
  // English sentence; otherwise both sides could agree on a wrong one.
  ASSERT_TRUE(english.startsWith(QStringLiteral("Local proxy port"))) << english.toStdString();
  // The Chinese node name must come through untouched, so Chinese characters alone are no reason
  // to rewrite a line.
  const QString coreLine = QStringLiteral("[TCP] 127.0.0.1:50000 --> example.com:443 match Match using 香港 01");
  struct Case {
    const char *name;
    QString recorded;
    QString logged;
  };
  // The first two rows replace just the fixed message: the words before it, the class name and the
  // "(cause=...)" part stay where they were. The third goes in and comes out the same.
  const std::vector<Case> cases = {
      {"as the connection controller records it",
       QStringLiteral("Subscription connection failed: ") + describeException(MihomoException(kept)),
       QStringLiteral("Subscription connection failed: MihomoException: ") + english},
      {"with its cause",
       describeException(MihomoException(kept, std::make_exception_ptr(StateError(QStringLiteral("bind refused"))))),
       QStringLiteral("MihomoException: ") + english + QStringLiteral(" (cause=Bad state: bind refused)")},
      {"a core line naming a node", coreLine, coreLine},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("connection"), c.recorded);
    // Pending events run before the entries are read, so an entry that arrives through the event
    // loop is in the list by then.
    QCoreApplication::processEvents();
    const QStringList lines = ConnectionLog::instance().entries();
    // last() must not be called on an empty list, so the test ends here if nothing was recorded.
    ASSERT_FALSE(lines.isEmpty());
    // The log is one shared instance and may hold earlier entries, so only the newest is looked
    // at. Comparing the end of the line leaves open what stands before the level.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[ERROR] [connection] ") + c.logged)) << lines.last().toStdString();
  }
}

} // namespace
} // namespace zarv
