/*
 * Compares a value with its stored file as text, so key order, indentation and the final newline
 * count as well. Only when the texts differ is the file parsed and walked beside the actual value,
 * to name the place. Writing and comparing use the same text, so a freshly written file matches.
 */
#include "support/golden_file.h"

#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QFile>

namespace zarv::test {
namespace {

// The path of the first difference, for a readable failure.
QString firstDifference(const OrderedJson &expected, const OrderedJson &actual, const QString &path) {
  if (expected.type() != actual.type()) {
    return path;
  }
  if (expected.is_object()) {
    auto e = expected.begin();
    auto a = actual.begin();
    // Members are walked in step, so order matters: {"a":1,"b":2} against {"b":2,"a":1} stops at
    // "/a" and reports that actual has b.
    for (; e != expected.end() && a != actual.end(); ++e, ++a) {
      const QString child = path + QLatin1Char('/') + QString::fromStdString(e.key());
      if (e.key() != a.key()) {
        return child + QStringLiteral(" (key order or name: actual has ") + QString::fromStdString(a.key()) + QLatin1Char(')');
      }
      const QString inner = firstDifference(e.value(), a.value(), child);
      // An empty result means no difference below this member.
      if (!inner.isEmpty()) return inner;
    }
    // One side may run out first; the extra members are reported at the parent's path.
    return e == expected.end() && a == actual.end() ? QString() : path + QStringLiteral(" (member count)");
  }
  if (expected.is_array()) {
    // Checked first, so that both sides have an element at each index below.
    if (expected.size() != actual.size()) return path + QStringLiteral(" (length)");
    for (size_t i = 0; i < expected.size(); ++i) {
      const QString inner = firstDifference(expected[i], actual[i], path + QLatin1Char('/') + QString::number(i));
      if (!inner.isEmpty()) return inner;
    }
    return QString();
  }
  return expected == actual ? QString() : path;
}

} // namespace

OrderedJson readJsonFixture(const QString &relativePath) {
  QFile file(sourcePath(relativePath));
  if (!file.open(QIODevice::ReadOnly)) {
    // Marks the test as failed without stopping it; the caller goes on with a null value.
    ADD_FAILURE() << "cannot read fixture " << relativePath.toStdString();
    return nullptr;
  }
  return json::parse(file.readAll());
}

::testing::AssertionResult matchesGolden(const QString &relativePath, const OrderedJson &actual) {
  const std::string text = json::dumpPretty(actual) + "\n";
  // Only the exact value "1" rewrites the file, and the check then passes without comparing.
  if (qEnvironmentVariable("ZARV_UPDATE_GOLDEN") == QLatin1String("1")) {
    QFile file(sourcePath(relativePath));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return ::testing::AssertionFailure() << "cannot write " << relativePath.toStdString();
    }
    file.write(QByteArray::fromStdString(text));
    return ::testing::AssertionSuccess();
  }
  QFile file(sourcePath(relativePath));
  if (!file.open(QIODevice::ReadOnly)) {
    return ::testing::AssertionFailure() << "missing golden file " << relativePath.toStdString()
                                         << " (run with ZARV_UPDATE_GOLDEN=1 to create it)";
  }
  const QByteArray stored = file.readAll();
  if (stored.toStdString() == text) {
    return ::testing::AssertionSuccess();
  }
  // If only the layout differs, the values match and the path in the message is empty.
  const OrderedJson expected = json::parse(stored);
  return ::testing::AssertionFailure() << relativePath.toStdString() << " differs at "
                                       << firstDifference(expected, actual, QString()).toStdString();
}

} // namespace zarv::test
