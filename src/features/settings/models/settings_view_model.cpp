/*
 * Computes what the settings tabs show as free functions that keep no state between calls.
 * Language choices and labels come from AppI18n, and the About links from the build's values, with
 * the site pages built by one shared helper. The remaining functions check typed ports and links,
 * filter log lines, and name and write the log export.
 */
#include "features/settings/models/settings_view_model.h"

#include "base/api/api_host.h"
#include "base/build_info.h"
#include "base/i18n/app_i18n.h"
#include "platform/linux/atomic_file.h"

#include <QDateTime>
#include <QUrlQuery>

namespace zarv::settingsView {

QList<LanguageOption> languageOptions(const QString &interfaceLanguage) {
  QList<LanguageOption> options;
  options.append({QStringLiteral("system"),
                  AppI18n::pick(QStringLiteral("System default"), interfaceLanguage, QStringLiteral("跟随系统"))});
  for (const AppLanguage &language : AppI18n::availableLanguages()) {
    options.append({language.code, language.listLabel(interfaceLanguage)});
  }
  return options;
}

QString selectedLanguage(const QString &storedLocale) {
  // "system" must bypass normalize(), which deals in language codes.
  return storedLocale == QLatin1String("system") ? storedLocale : AppI18n::normalize(storedLocale);
}

std::optional<int> parsePort(const QString &text) {
  const QString trimmed = text.trimmed();
  // The length limit comes before the conversion, so the largest number reached is 99999, well
  // within int. "00080" passes and gives 80.
  if (trimmed.isEmpty() || trimmed.size() > 5) {
    return std::nullopt;
  }
  for (const QChar c : trimmed) {
    // Compares with ASCII digits, so signs, inner spaces and digits of other scripts are refused:
    // "+80" gives none.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return std::nullopt;
    }
  }
  const int port = trimmed.toInt();
  if (port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

namespace {

QUrl sitePage(const QString &path, const QString &language) {
  QString origin = build_info::websiteUrl();
  if (origin.isEmpty()) {
    origin = ApiHost::origin().toString();
  }
  QUrl url(origin);
  // An origin written without a scheme parses as a bare path with no host, and so yields an empty
  // link.
  if (!url.isValid() || url.host().isEmpty()) {
    return QUrl();
  }
  // The site is always reached over HTTPS, whatever the configured origin says.
  url.setScheme(QStringLiteral("https"));
  // Replaces whatever path the origin had, as setQuery() below replaces its query.
  url.setPath(path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("lang"), language);
  url.setQuery(query);
  return url;
}

QUrl configured(const QString &text) { return text.isEmpty() ? QUrl() : QUrl(text); }

} // namespace

// The rows and their order are fixed; a link the build does not name keeps its row with an empty
// url.
QList<AboutLink> aboutLinks(const QString &language) {
  QList<AboutLink> links;
  links.append({QStringLiteral("website"), QStringLiteral("Official website"), QStringLiteral("官方网站"),
                sitePage(QStringLiteral("/"), language), QString()});
  links.append({QStringLiteral("privacy"), QStringLiteral("Privacy policy"), QStringLiteral("隐私政策"),
                sitePage(QStringLiteral("/privacy/"), language), QString()});
  links.append({QStringLiteral("terms"), QStringLiteral("Terms of service"), QStringLiteral("服务条款"),
                sitePage(QStringLiteral("/terms/"), language), QString()});
  links.append({QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("X"), configured(build_info::socialXUrl()),
                QString()});
  links.append({QStringLiteral("telegram"), QStringLiteral("Telegram"), QStringLiteral("Telegram"),
                configured(build_info::telegramUrl()), QString()});
  const QString email = build_info::contactEmail();
  links.append({QStringLiteral("email"), QStringLiteral("Contact email"), QStringLiteral("联系邮箱"),
                email.isEmpty() ? QUrl() : QUrl(QStringLiteral("mailto:") + email), email});
  return links;
}

bool isOpenableLink(const QUrl &url, bool allowMail) {
  if (!url.isValid() || url.isEmpty()) {
    return false;
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    return !url.host().isEmpty();
  }
  // A mailto address sits in the path, not the host, so a bare "mailto:" is refused.
  return allowMail && scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

QStringList visibleLogLines(const QStringList &entries, bool errorsOnly) {
  QStringList lines;
  lines.reserve(entries.size());
  // Walks backwards because the entries are taken as oldest first; the tags match anywhere in a
  // line.
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
    if (!errorsOnly || it->contains(QLatin1String("[ERROR]")) || it->contains(QLatin1String("[WARNING]"))) {
      lines.append(*it);
    }
  }
  return lines;
}

QString logExportFileName(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  // Rounds down for times before 1970 too, which keeps the fraction from 0 to 999999: -1
  // microsecond gives second -1 and fraction 999999.
  const qint64 seconds = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
  const qint64 fraction = micros - seconds * 1000000;
  const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  // 1500250 microseconds give second 1 and fraction 500250, so the text ends in "00-00-01.500" and
  // the next step adds "250"; 1500000 stops at ".500".
  QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")) + QLatin1Char('.') +
                 QStringLiteral("%1").arg(fraction / 1000, 3, 10, QLatin1Char('0'));
  if (fraction % 1000 != 0) {
    text += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QLatin1Char('0'));
  }
  return QStringLiteral("Zarv-connection-") + text + QStringLiteral("Z.log");
}

// Mode 0600 gives read and write to the owner and nothing to others.
void writeLogExport(const QString &path, const QString &text) { writeFileAtomically(path, text.toUtf8(), 0600); }

} // namespace zarv::settingsView
