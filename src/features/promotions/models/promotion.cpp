/*
 * Turns promotion JSON into Promotion values and back. parseList checks each element and sends its
 * texts through localizedPromotionText, which picks a language with promotionLocale; toJson writes
 * plain strings, so its output parses to the same texts under any locale.
 */
#include "features/promotions/models/promotion.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

// Callers check is_string() first; get<std::string>() throws the JSON library's own exception on
// other types.
QString textOf(const OrderedJson &value) { return QString::fromStdString(value.get<std::string>()); }

} // namespace

QString promotionLocale(const QString &code) {
  // "zh-Hant" becomes "zh_hant", whose first section is "zh"; "zho" or an empty code gives "en".
  QString normal = code.trimmed().toLower();
  normal.replace(QLatin1Char('-'), QLatin1Char('_'));
  return normal.section(QLatin1Char('_'), 0, 0) == QLatin1String("zh") ? QStringLiteral("zh") : QStringLiteral("en");
}

QString localizedPromotionText(const OrderedJson *value, const QString &locale) {
  if (value == nullptr || value->is_null()) {
    return QString();
  }
  if (value->is_string()) {
    return textOf(*value).trimmed();
  }
  if (value->is_object()) {
    // A member that is present but null has no text, as a missing one.
    const auto lookUp = [value](const char *key) -> const OrderedJson * {
      const auto found = value->find(key);
      return found == value->end() || found->is_null() ? nullptr : &*found;
    };
    const std::string wanted = promotionLocale(locale).toStdString();
    const OrderedJson *entry = lookUp(wanted.c_str());
    if (entry == nullptr && wanted == "zh") {
      // The fallback runs one way: an "en" reader of an object with only "zh" gets an empty text.
      entry = lookUp("en");
    }
    if (entry == nullptr) {
      return QString();
    }
    if (!entry->is_string()) {
      throw FormatException(QStringLiteral("Invalid promotion translation"));
    }
    return textOf(*entry).trimmed();
  }
  throw FormatException(QStringLiteral("Invalid promotion text"));
}

QList<Promotion> Promotion::parseList(const OrderedJson &value, const QString &locale) {
  if (!value.is_array()) {
    throw FormatException(QStringLiteral("Invalid promotions response"));
  }
  QList<Promotion> list;
  for (const OrderedJson &item : value) {
    if (!item.is_object()) {
      throw FormatException(QStringLiteral("Invalid promotion"));
    }
    const auto url = item.find("url");
    if (url == item.end() || !url->is_string()) {
      throw FormatException(QStringLiteral("Invalid promotion"));
    }
    const auto title = item.find("title");
    const OrderedJson *nameValue = nullptr;
    // A null title falls through to "name", but an empty title does not and fails the check below.
    if (title != item.end() && !title->is_null()) {
      nameValue = &*title;
    } else if (const auto name = item.find("name"); name != item.end()) {
      nameValue = &*name;
    }
    const auto description = item.find("description");
    Promotion promotion;
    promotion.name = localizedPromotionText(nameValue, locale);
    promotion.description = localizedPromotionText(description == item.end() ? nullptr : &*description, locale);
    promotion.url = textOf(*url).trimmed();
    // Tested after trimming, so a blank url fails too; an empty description passes.
    if (promotion.name.isEmpty() || promotion.url.isEmpty()) {
      throw FormatException(QStringLiteral("Invalid promotion"));
    }
    list.append(promotion);
  }
  return list;
}

OrderedJson Promotion::toJson() const {
  return OrderedJson{{"name", name.toStdString()}, {"description", description.toStdString()}, {"url", url.toStdString()}};
}

} // namespace zarv
