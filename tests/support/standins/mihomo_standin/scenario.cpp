/*
 * Loads the scenario's JSON object and answers typed lookups on it, where a missing key or a value
 * of the wrong type counts as not set.
 */
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <QFile>

#include <stdexcept>

namespace zarv::standin {

Scenario::Scenario() : m_data(std::make_unique<OrderedJson>(OrderedJson::object())) {}

Scenario::~Scenario() = default;

void Scenario::load() {
  const QString path = qEnvironmentVariable(kEnvironmentVariable).trimmed();
  if (path.isEmpty()) {
    *m_data = OrderedJson::object();
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read scenario " + path.toStdString() + ": " + file.errorString().toStdString());
  }
  // With exceptions turned off, broken JSON yields a discarded value, which is no object either,
  // so both cases end in the error below. m_data is replaced only after that check.
  OrderedJson parsed = OrderedJson::parse(file.readAll().toStdString(), nullptr, false);
  if (!parsed.is_object()) {
    throw std::runtime_error("scenario " + path.toStdString() + " is not a JSON object");
  }
  *m_data = std::move(parsed);
}

bool Scenario::has(const char *key) const { return m_data->contains(key); }

// Only a JSON true switches a flag on; 1 or "true" does not.
bool Scenario::flag(const char *key) const {
  const auto it = m_data->find(key);
  return it != m_data->end() && it->is_boolean() && it->get<bool>();
}

// A fraction is cut off: 2.7 gives 2.
qint64 Scenario::number(const char *key, qint64 fallback) const {
  const auto it = m_data->find(key);
  return it != m_data->end() && it->is_number() ? it->get<qint64>() : fallback;
}

QString Scenario::text(const char *key, const QString &fallback) const {
  const auto it = m_data->find(key);
  return it != m_data->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

} // namespace zarv::standin
