#pragma once

// What the settings tabs show, worked out without widgets: the language
// choices, the port field's rule, the maker's links and the logs dialog's
// lines and export.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace zarv::settingsView {

struct LanguageOption {
  QString value; // "system" or a language code
  QString label;
  bool operator==(const LanguageOption &other) const = default;
};

// "System default" first, then every available language. A language's own
// name stands alone when the interface is Chinese or in that language,
// otherwise it is followed by " / " and its English name.
QList<LanguageOption> languageOptions(const QString &interfaceLanguage);
// The drop-down's value for the stored "locale": "system" stays, anything else
// is normalised (an unsupported code becomes "en").
QString selectedLanguage(const QString &storedLocale);

// A port typed into the port field: 1 to 65535, else none.
std::optional<int> parsePort(const QString &text);

struct AboutLink {
  QString name; // object-name suffix: "website", "privacy", "terms", "x", "telegram", "email"
  QString en;
  QString zh;
  QUrl url;     // empty when the build names no such link
  QString subtitle;
};
// The About section's link rows, with the site's pages in the language given.
QList<AboutLink> aboutLinks(const QString &language);

// Whether a link may be handed to the desktop: web pages over http or https,
// and the contact address as mailto.
bool isOpenableLink(const QUrl &url, bool allowMail = false);

// The log lines to show: newest first, with `errorsOnly` only the lines that
// hold "[ERROR]" or "[WARNING]".
QStringList visibleLogLines(const QStringList &entries, bool errorsOnly);
// "Zarv-connection-" + the UTC time with ":" as "-" + ".log", milliseconds
// always, microseconds only when they are not zero.
QString logExportFileName(std::chrono::system_clock::time_point now);
// Writes the text to `path` (UTF-8), replacing a file there; the file is the
// user's alone. Throws FileSystemException.
void writeLogExport(const QString &path, const QString &text);

} // namespace zarv::settingsView
