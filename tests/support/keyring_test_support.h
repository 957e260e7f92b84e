#pragma once

// Helpers of the keyring tests: running a task to its end from a test, an
// in-memory keyring whose next calls can be made to fail, and a counting
// wrapper around a real keyring.

#include "base/storage/keyring.h"
#include "support/event_wait.h"
#include "base/storage/keyring_exception.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QRegularExpression>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>

namespace zarv::test {

// Runs `task` in a nested event loop and returns its value or rethrows its
// error. The limit only keeps a hanging call from blocking the whole run.
template <typename T> T awaitTask(QCoro::Task<T> task, int limitMs = kEventWaitMs) {
  struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    QEventLoop loop;
  };
  auto outcome = std::make_shared<Outcome>();
  auto run = [](QCoro::Task<T> work, std::shared_ptr<Outcome> into) -> QCoro::Task<void> {
    try {
      into->value = co_await std::move(work);
    } catch (...) {
      into->error = std::current_exception();
    }
    into->done = true;
    into->loop.quit();
  };
  run(std::move(task), outcome);
  if (!outcome->done) {
    QTimer::singleShot(limitMs, &outcome->loop, &QEventLoop::quit);
    outcome->loop.exec();
  }
  if (!outcome->done) {
    throw std::runtime_error("the task did not finish");
  }
  if (outcome->error) {
    std::rethrow_exception(outcome->error);
  }
  return std::move(*outcome->value);
}

inline void awaitTask(QCoro::Task<void> task, int limitMs = kEventWaitMs) {
  auto wrapped = [](QCoro::Task<void> work) -> QCoro::Task<bool> {
    co_await std::move(work);
    co_return true;
  };
  awaitTask(wrapped(std::move(task)), limitMs);
}

// An in-memory keyring. Every call first yields to the event loop, as the
// real one does, so that calls made one after another really overlap.
class FakeKeyring : public Keyring {
public:
  std::map<QString, QString> entries;
  int reads = 0;
  int writes = 0;
  // Error texts for the next failing reads and writes, used up in order.
  std::deque<QString> failReads;
  std::deque<QString> failWrites;
  // What status() says; counted, as a look is not a use.
  KeyringStatus state;
  int statusChecks = 0;

  QCoro::Task<KeyringStatus> status() override {
    ++statusChecks;
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return state;
  }

  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    failIfAsked(failReads);
    const auto found = entries.find(key);
    co_return found == entries.end() ? std::nullopt : std::optional<QString>(found->second);
  }

  QCoro::Task<void> write(QString key, QString value) override {
    ++writes;
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    failIfAsked(failWrites);
    entries[key] = value;
  }

  QCoro::Task<void> remove(QString key) override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    entries.erase(key);
  }

private:
  // A keyring that says it is missing fails as a missing one does.
  void failIfAsked(std::deque<QString> &failures) const {
    if (!failures.empty()) {
      const QString text = failures.front();
      failures.pop_front();
      throw KeyringException(text, state.access == KeyringAccess::missing ? KeyringException::Kind::missing
                                                                          : KeyringException::Kind::other);
    }
  }
};

// Passes every call to another keyring and counts them.
class CountingKeyring : public Keyring {
public:
  explicit CountingKeyring(std::shared_ptr<Keyring> inner) : m_inner(std::move(inner)) {}
  int reads = 0;
  int writes = 0;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    co_return co_await m_inner->read(key);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    ++writes;
    co_await m_inner->write(key, value);
  }
  QCoro::Task<void> remove(QString key) override { co_await m_inner->remove(key); }

private:
  std::shared_ptr<Keyring> m_inner;
};

// A device id as it must look: a version 4 UUID, lower case, no braces.
inline bool isDeviceId(const QString &text) {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  return pattern.match(text).hasMatch();
}

} // namespace zarv::test
