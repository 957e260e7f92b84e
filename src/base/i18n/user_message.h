#pragma once

// The text a user reads for a failure. Failures keep their text form
// ("Bad state: …", "MihomoException: …", "ApiException(code=…, message=…)")
// in state, logs and stored records; wherever one reaches the screen (message
// bar, banner, dialog, error view, tray) it goes through userMessage(), which
// drops the class names and shows the message in the interface language. The
// fixed messages of the services and the core layer, thrown in Chinese, in
// English or as one "English / Chinese" text, are looked up in a table keyed by
// that fixed text; a message the table does not know is shown as it is.

#include <QString>

#include <exception>

namespace zarv {

// For a failure's text form or a bare message.
QString userMessage(const QString &failureText, const QString &language);
QString userMessage(const QString &failureText);
// For a caught failure.
QString userMessage(const std::exception &error, const QString &language);
QString userMessage(const std::exception &error);
QString userMessage(std::exception_ptr error, const QString &language);
QString userMessage(std::exception_ptr error);

// The text without class names, untranslated: "Bad state: x" gives "x",
// "ApiException(code=-1, message=y)" gives "y", also where such a form is
// embedded after a caller's own prefix.
QString withoutFailureClassNames(const QString &failureText);

// A line for the log: a failure's fixed message after its class name
// ("MihomoException: 本地代理端口…") in English, whatever the interface
// language; the class names, a caller's prefix and a " (cause=…)" are kept.
// Any other text, such as a line naming a node in Chinese, is returned as it is.
QString failureTextInEnglish(const QString &text);

// The lead of a failure line ("Save failed", "保存失败") with the colon that
// joins it to its reason in the lead's own script: the full-width "：" after
// Chinese or Japanese, as the translated sentences themselves have it, ": "
// after any other.
QString withReasonColon(const QString &lead);

// The plural form of a count in a language. `en` holds the English forms
// "one|other" and `zh` the one Chinese form; both carry "%n" for the count.
// The other languages' forms come from the translation tables, keyed by `zh`,
// separated by "|" in the order of that language's plural categories.
QString pickPlural(long long count, const QString &en, const QString &language, const QString &zh);
QString pickPluralCurrent(long long count, const QString &en, const QString &zh);
// A sentence about a measured count ("within %1 s"), in the language: where
// its translation has plural forms ("|" between them) the one that agrees
// with the count, a fraction taking the form of fractions; "%1" is the count.
QString pickCounted(double count, const QString &en, const QString &language, const QString &zh);
QString pickCountedCurrent(double count, const QString &en, const QString &zh);
// The form for a count among forms already translated, where only a
// translating function is at hand: the number of forms tells the rule (three:
// Russian, six: Arabic, two: one|other, one: no plural).
QString pluralForm(long long count, const QString &forms);

// Text in the quotation marks of a language: “x” in English, 「x」 in Chinese
// and Japanese, «x» in Russian and Arabic, and so on.
QString quoted(const QString &text, const QString &language);

} // namespace zarv
