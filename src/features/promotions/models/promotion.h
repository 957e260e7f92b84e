#pragma once

// One offer of the maker: a name, an optional description and a link. The
// maker's API, the cache and the shipped list all give them as JSON objects
// whose texts may be plain or one per language.

#include "base/json/json.h"

#include <QList>
#include <QString>

namespace zarv {

struct Promotion {
  QString name;
  QString description;
  QString url;

  bool operator==(const Promotion &other) const = default;

  // Throws FormatException "Invalid promotions response" for a value that is
  // not a list, "Invalid promotion" for an element that is not an object with
  // a text "url" and a name and url that are not empty; one bad element
  // fails the whole list.
  static QList<Promotion> parseList(const OrderedJson &value, const QString &locale = QStringLiteral("en"));
  OrderedJson toJson() const;
};

// "zh" for a Chinese code ("zh", "zh_CN", "zh-Hant"), else "en".
QString promotionLocale(const QString &code);
// A text of the API: absent or null gives "", a text itself trimmed, an object
// its entry for promotionLocale(locale) (for "zh" the "en" entry when there is
// none). Throws FormatException "Invalid promotion translation" for an entry
// that is not a text and "Invalid promotion text" for any other value.
QString localizedPromotionText(const OrderedJson *value, const QString &locale);

} // namespace zarv
