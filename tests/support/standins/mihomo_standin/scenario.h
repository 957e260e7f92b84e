#pragma once

#include "base/json/json.h"

#include <QString>

#include <memory>

namespace zarv::standin {

// The test scenario: a JSON object read from the file named by the
// environment variable ZARV_STANDIN_SCENARIO (no variable: every switch off).
// The switches are listed at the top of main.cpp.
class Scenario {
public:
  static constexpr const char *kEnvironmentVariable = "ZARV_STANDIN_SCENARIO";

  Scenario();
  ~Scenario();

  // Reads the file again. Throws std::runtime_error for an unreadable file
  // or a document that is not a JSON object; the old switches then stay.
  void load();

  const OrderedJson &data() const { return *m_data; }
  bool has(const char *key) const;
  bool flag(const char *key) const;
  qint64 number(const char *key, qint64 fallback) const;
  QString text(const char *key, const QString &fallback = {}) const;

private:
  std::unique_ptr<OrderedJson> m_data;
};

} // namespace zarv::standin
