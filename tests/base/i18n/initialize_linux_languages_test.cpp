/*
 * Tests the font probe, which asks a channel which languages the fonts can render and marks the
 * others unavailable in AppI18n. The FontProbeRules tests run the probe against scripted channels
 * that answer, throw or come late, then read the process-wide language state, which the fixture
 * resets around each test. The LinuxAppsChannelFonts tests use the real channel, so their results
 * depend on the fonts of the machine. The calls are coroutines, and QCoro::waitFor runs an event
 * loop until they end.
 */
#include "support/event_wait.h"
#include "base/exceptions.h"
#include "platform/linux/initialize_linux_languages.h"
#include "i18n_fixture.h"
#include "platform/linux/linux_apps_channel.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

#include <chrono>

using namespace zarv;
using namespace std::chrono_literals;
using zarv::test::I18nTest;

namespace {

// Expected whenever the probe gets no usable answer: the call threw, the reply had the wrong form
// or the time limit passed.
const QSet<QString> kThaiAndHindi = {"th", "hi"};

// Answers with a fixed reply after an optional delay, and records the call.
class ReplyingChannel : public LinuxAppsChannel {
public:
  explicit ReplyingChannel(QVariant reply, std::chrono::milliseconds delay = 0ms)
      : m_reply(std::move(reply)), m_delay(delay) {}

  QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &args) override {
    methods.append(method);
    lastArgs = args;
    // Without a delay the coroutine never suspends, so the reply is ready when the call returns.
    if (m_delay > 0ms) {
      co_await QCoro::sleepFor(m_delay);
    }
    // Counted after the wait, so the value stays 0 while a delayed call is still pending; the time
    // limit test relies on this.
    ++answered;
    co_return m_reply;
  }

  QStringList methods;
  QVariant lastArgs;
  int answered = 0;

private:
  QVariant m_reply;
  std::chrono::milliseconds m_delay;
};

// Sleeps before it throws, so the failure arrives after the caller already holds a pending task.
class ThrowingChannel : public LinuxAppsChannel {
public:
  QCoro::Task<QVariant> invokeMethod(const QString &, const QVariant &) override {
    co_await QCoro::sleepFor(1ms);
    throw StateError("no native handler");
  }
};

// QCoro::waitFor never returns when the task throws, so the failure is caught inside.
template <typename Exception>
QCoro::Task<bool> failsWithTask(QCoro::Task<QVariant> task) {
  try {
    co_await task;
  } catch (const Exception &) {
    co_return true;
  } catch (...) {
    // Another exception type gives false here too, since letting it out would hang the waiting
    // test.
    co_return false;
  }
  // Reached when the task ends normally: a call that succeeds has not failed as expected.
  co_return false;
}

template <typename Exception>
bool failsWith(QCoro::Task<QVariant> task) {
  return QCoro::waitFor(failsWithTask<Exception>(std::move(task)));
}

void probe(LinuxAppsChannel &channel, std::chrono::milliseconds limit = 2s) {
  QCoro::waitFor(initializeLinuxLanguages(channel, limit));
}

// The starting point for the tests that spoil single entries: with true for every probed code, a
// language can only drop out because of the entry the test changed.
QVariantMap allRenderable() {
  QVariantMap reply;
  for (const auto &[code, sample] : fontProbeSamples()) {
    reply.insert(code, true);
  }
  return reply;
}

} // namespace

using FontProbeRules = I18nTest;

TEST_F(FontProbeRules, SendsEverySampleInListOrder) {
  ReplyingChannel channel(allRenderable());
  probe(channel);
  ASSERT_EQ(channel.methods, QStringList({"fontSupport"}));
  // The exact type matters: a QVariantMap would sort by code and put "ar" before "zh", losing the
  // list order checked below.
  ASSERT_EQ(channel.lastArgs.metaType(), QMetaType::fromType<LanguageSamples>());
  const LanguageSamples samples = channel.lastArgs.value<LanguageSamples>();
  ASSERT_EQ(samples.size(), 16);
  for (int i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].first, AppLanguage::all().at(i).code);
  }
  EXPECT_EQ(samples[0].second, "中文连接节点");
  // size() counts UTF-16 units; Thai and Devanagari characters take one each, so it equals the
  // number of characters.
  EXPECT_EQ(samples[6].second.size(), 68); // Thai consonants, vowel signs and tone marks
  EXPECT_EQ(samples[7].second.size(), 58); // Devanagari vowels, consonants and signs
  EXPECT_TRUE(AppI18n::unavailableLanguages().isEmpty());
}

TEST_F(FontProbeRules, OnlyExplicitTrueKeepsALanguage) {
  QVariantMap reply = allRenderable();
  reply.insert("ar", false);
  reply.remove("ko");              // missing
  // QVariant::toBool() would turn both "true" and 1 into true, so these two entries show that the
  // type is checked and not just the converted value.
  reply.insert("ja", "true");      // not a boolean
  reply.insert("vi", 1);           // not a boolean
  reply.insert("en", false);       // English stays
  reply.insert("xx", false);       // not asked, ignored
  ReplyingChannel channel(reply);
  probe(channel);
  EXPECT_EQ(AppI18n::unavailableLanguages(), QSet<QString>({"ar", "ko", "ja", "vi"}));
  EXPECT_TRUE(AppI18n::isSupported("en"));
  EXPECT_TRUE(AppI18n::isSupported("th"));
}

TEST_F(FontProbeRules, NullReplyMakesAllButEnglishUnavailable) {
  // The first value is an invalid QVariant, the second a valid one holding a null pointer. Both
  // count as an answer that nothing can be rendered, so 16 - 1 = 15 languages go, not just the two
  // of a failed call.
  for (const QVariant &null : {QVariant(), QVariant::fromValue(nullptr)}) {
    // Without this the second pass would start from the first one's result and pass even if its
    // reply were ignored.
    reset();
    ReplyingChannel channel(null);
    probe(channel);
    EXPECT_EQ(AppI18n::unavailableLanguages().size(), 15);
    ASSERT_EQ(AppI18n::availableLanguages().size(), 1);
    EXPECT_EQ(AppI18n::availableLanguages().first().code, "en");
  }
}

TEST_F(FontProbeRules, FailureMarksThaiAndHindiOnly) {
  ThrowingChannel throwing;
  probe(throwing);
  EXPECT_EQ(AppI18n::unavailableLanguages(), kThaiAndHindi);

  // A reply of the wrong form is a fault of the channel, not an answer.
  reset();
  ReplyingChannel wrongForm(QVariantList{true, true});
  probe(wrongForm);
  EXPECT_EQ(AppI18n::unavailableLanguages(), kThaiAndHindi);
}

TEST_F(FontProbeRules, LateAnswerIsIgnoredAfterTheTimeLimit) {
  // Thai is among the languages a timeout marks, so the probe also has to move the active language
  // to English.
  AppI18n::setActiveLanguage("th");
  ReplyingChannel slow(QVariantMap{}, 300ms);
  probe(slow, 50ms);
  EXPECT_EQ(slow.answered, 0);
  EXPECT_EQ(AppI18n::unavailableLanguages(), kThaiAndHindi);
  EXPECT_EQ(AppI18n::activeLanguage(), "en");

  // The call goes on; its answer, which would mark everything unavailable,
  // arrives after the probe finished and changes nothing.
  EXPECT_TRUE(QTest::qWaitFor([&slow] { return slow.answered == 1; }, test::kEventWaitMs));
  // Gives a wrong late update time to show itself before the last check. The wait for the answer
  // also keeps the channel alive until its suspended coroutine has written to its members.
  QTest::qWait(20);
  EXPECT_EQ(AppI18n::unavailableLanguages(), kThaiAndHindi);
}

TEST_F(FontProbeRules, AnswerWithinTheLimitIsUsed) {
  QVariantMap reply = allRenderable();
  reply.insert("tr", false);
  ReplyingChannel slowish(reply, 50ms);
  probe(slowish, 2s);
  EXPECT_EQ(AppI18n::unavailableLanguages(), QSet<QString>({"tr"}));
}

using LinuxAppsChannelFonts = I18nTest;

TEST_F(LinuxAppsChannelFonts, RealFontsRenderTheInstalledScripts) {
  LinuxAppsChannel channel;
  LanguageSamples samples = fontProbeSamples();
  // Unassigned code points: no font can have them.
  samples.append({"xx", QString::fromUcs4(U"a\U00000378\U00000379")});
  const QVariant reply = QCoro::waitFor(channel.invokeMethod("fontSupport", QVariant::fromValue(samples)));
  ASSERT_EQ(reply.metaType(), QMetaType::fromType<QVariantMap>());
  const QVariantMap renderable = reply.toMap();
  // The 16 probed languages plus "xx": codes that cannot be rendered are reported as false, not
  // left out.
  EXPECT_EQ(renderable.size(), 17);
  // fonts-noto-cjk and fonts-dejavu-core are installed on every build machine.
  for (const char *code : {"zh", "en", "ru", "ja", "ko", "de", "tr", "vi"}) {
    EXPECT_EQ(renderable.value(code), QVariant(true)) << code;
  }
  EXPECT_EQ(renderable.value("xx"), QVariant(false));

  // Thai and Hindi depend on optional fonts: compare with what fontconfig says.
  for (const char *code : {"th", "hi"}) {
    QProcess fcList;
    fcList.start("fc-list", {QStringLiteral(":lang=%1").arg(code), "family"});
    // Where fc-list is absent, hangs or fails there is nothing to compare with, so the language is
    // skipped.
    if (!fcList.waitForFinished(test::kEventWaitMs) || fcList.exitCode() != 0) {
      continue;
    }
    // fc-list prints the families that cover the language, so empty output means that no such font
    // is installed.
    const bool installed = !fcList.readAllStandardOutput().trimmed().isEmpty();
    EXPECT_EQ(renderable.value(code), QVariant(installed)) << code;
  }
}

TEST_F(LinuxAppsChannelFonts, ProbeWithTheRealChannelKeepsInstalledLanguages) {
  QCoro::waitFor(initializeLinuxLanguages());
  EXPECT_TRUE(AppI18n::isSupported("zh"));
  EXPECT_TRUE(AppI18n::isSupported("ru"));
  EXPECT_TRUE(AppI18n::isSupported("en"));
}

TEST_F(LinuxAppsChannelFonts, UnknownMethodsAndMalformedArgumentsFail) {
  LinuxAppsChannel channel;
  EXPECT_TRUE(failsWith<ArgumentError>(channel.invokeMethod("scanEverything", QVariant())));
  // The right content in the wrong container: a map has no list order, and the channel takes only
  // LanguageSamples.
  const QVariantMap unordered{{"zh", "中文"}};
  EXPECT_TRUE(failsWith<ArgumentError>(channel.invokeMethod("fontSupport", unordered)));
}
