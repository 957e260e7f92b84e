#include "platform/linux/initialize_linux_languages.h"

#include "base/async/first_emission.h"
#include "base/i18n/app_i18n.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <memory>

namespace zarv {

namespace {

// What the channel call ended with; shared with the call, which may outlive
// the probe when it does not answer in time.
struct ProbeOutcome {
  bool settled = false;
  bool failed = false;
  QVariant reply;
};

// Wakes the probe when the channel call ends before the time limit.
class ProbeWatch : public QObject {
  Q_OBJECT

Q_SIGNALS:
  void settled();
};

QCoro::Task<void> callFontSupport(LinuxAppsChannel *channel, QVariant args, std::shared_ptr<ProbeOutcome> outcome,
                                  QPointer<ProbeWatch> watch) {
  try {
    QVariant reply = co_await channel->invokeMethod(QStringLiteral("fontSupport"), args);
    outcome->reply = reply;
  } catch (...) {
    outcome->failed = true;
  }
  outcome->settled = true;
  if (watch) {
    Q_EMIT watch->settled();
  }
}

QSet<QString> fallbackUnavailable() {
  return {QStringLiteral("th"), QStringLiteral("hi")};
}

QSet<QString> unavailableFromReply(const ProbeOutcome &outcome) {
  if (!outcome.settled || outcome.failed) {
    return fallbackUnavailable();
  }
  const LanguageSamples &samples = fontProbeSamples();
  QSet<QString> unavailable;
  if (outcome.reply.isNull()) {
    for (const auto &[code, sample] : samples) {
      unavailable.insert(code);
    }
    return unavailable; // "en" is dropped by setUnavailableLanguages
  }
  if (outcome.reply.metaType() != QMetaType::fromType<QVariantMap>()) {
    // A reply of another form is a channel fault, not an answer.
    return fallbackUnavailable();
  }
  const QVariantMap renderable = outcome.reply.toMap();
  for (const auto &[code, sample] : samples) {
    const QVariant value = renderable.value(code);
    const bool yes = value.metaType() == QMetaType::fromType<bool>() && value.toBool();
    if (!yes) {
      unavailable.insert(code);
    }
  }
  return unavailable;
}

} // namespace

const LanguageSamples &fontProbeSamples() {
  static const LanguageSamples samples = {
      {QStringLiteral("zh"), QStringLiteral("中文连接节点")},
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("ru"), QStringLiteral("Русский подключение")},
      {QStringLiteral("ko"), QStringLiteral("한국어 연결 노드")},
      {QStringLiteral("ja"), QStringLiteral("日本語接続")},
      {QStringLiteral("ar"), QStringLiteral("العربية اتصال")},
      {QStringLiteral("th"), QStringLiteral("กขฃคฅฆงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรฤลฦวศษสหฬอฮะัาำิีึืุูเแโใไๅ็่้๊๋์")},
      {QStringLiteral("hi"), QStringLiteral("अआइईउऊऋएऐओऔकखगघङचछजझञटठडढणतथदधनपफबभमयरलवशषसहािीुूृेैोौंँः्")},
      {QStringLiteral("es"), QStringLiteral("Español conexión")},
      {QStringLiteral("la"), QStringLiteral("Latina")},
      {QStringLiteral("de"), QStringLiteral("Deutsch Größe")},
      {QStringLiteral("it"), QStringLiteral("Italiano è")},
      {QStringLiteral("pt"), QStringLiteral("Português conexão")},
      {QStringLiteral("tr"), QStringLiteral("Türkçe bağlantı")},
      {QStringLiteral("vi"), QStringLiteral("Tiếng Việt kết nối")},
      {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
  };
  return samples;
}

QCoro::Task<void> initializeLinuxLanguages() {
  // Kept for the life of the process: a call that outlives the time limit
  // still runs against it.
  static LinuxAppsChannel channel;
  co_await initializeLinuxLanguages(channel);
}

QCoro::Task<void> initializeLinuxLanguages(LinuxAppsChannel &channel, std::chrono::milliseconds timeLimit) {
  auto outcome = std::make_shared<ProbeOutcome>();
  ProbeWatch watch;
  const QVariant args = QVariant::fromValue(fontProbeSamples());
  // Not awaited directly: the time limit stops the waiting, not the call.
  callFontSupport(&channel, args, outcome, QPointer<ProbeWatch>(&watch));
  if (!outcome->settled) {
    co_await firstEmission(&watch, &ProbeWatch::settled, timeLimit);
  }
  AppI18n::setUnavailableLanguages(unavailableFromReply(*outcome));
}

} // namespace zarv

#include "initialize_linux_languages.moc"
