// The read that sets aside the entries of a list that cannot be used: the
// set-aside and the rewrite of the list are one write, made only while the
// box is where the read found it. Another writer in between (on a thread of
// its own) keeps what it wrote, and the read starts again from it.

#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/usable_entries.h"
#include "support/raw_box_entries.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// A map with a text "name" can be used; anything else cannot.
std::optional<QString> needsAName(const OrderedJson &entry) {
  if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
    return QStringLiteral("no name");
  }
  return std::nullopt;
}

class UsableEntriesTest : public ::testing::Test {
protected:
  void SetUp() override { SetAsideValues::instance().clear(); }
  void TearDown() override {
    setBoxSnapshotReadHook({});
    SetAsideValues::instance().clear();
  }
  QTemporaryDir dir;
};

TEST_F(UsableEntriesTest, AWriteBetweenTheReadAndTheSetAsideIsKeptAndReadAgain) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  const QString key = QStringLiteral("list");
  box->put(key, OrderedJson::parse(R"([{"name":"a"},{"id":1},{"name":"b"}])"));
  const BoxLocation location = box->location();
  const struct {
    const char *name;
    const char *written; // what the other writer stores meanwhile
    const char *used;    // what the read ends with
    const char *kept;    // what is set aside; nullptr: nothing
  } cases[] = {
      {"a list of its own", R"([{"name":"other"}])", R"([{"name":"other"}])", nullptr},
      {"one that cannot be used either", R"([{"name":"other"},7])", R"([{"name":"other"}])", "[7]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    box->put(key, OrderedJson::parse(R"([{"name":"a"},{"id":1},{"name":"b"}])"));
    std::atomic<int> otherWrites{0};
    std::atomic<bool> first{true};
    setBoxSnapshotReadHook([&] {
      if (!first.exchange(false)) {
        return;
      }
      std::thread([&] {
        const quint64 now = BoxSnapshot(location, {}).generation();
        otherWrites += writeBoxTexts(location, now, {BoxText{key, QByteArray(c.written), 1}});
      }).join();
    });
    UsableEntries read;
    std::thread([&] { read = readUsableEntries(location, key, needsAName); }).join();
    setBoxSnapshotReadHook({});
    ASSERT_EQ(otherWrites.load(), 1);

    EXPECT_EQ(json::dumpCompact(OrderedJson(read.entries)), c.used);
    EXPECT_EQ(json::dumpCompact(*box->get(key)), c.used);
    const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
    // The entry of the list the other writer replaced is not set aside:
    // that list is no longer what is stored.
    ASSERT_EQ(setAside.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(read.keptAs, c.kept ? setAside.front().keptAs : QString());
    if (c.kept) {
      EXPECT_EQ(json::dumpCompact(*box->get(setAside.front().keptAs)), c.kept);
    }
  }
}

// A value that is no list at all is set aside whole and the list reads as
// absent; absent and null read as empty without a write.
TEST_F(UsableEntriesTest, AValueThatIsNoListIsSetAsideWholeAndNothingIsWrittenForNone) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  const QString key = QStringLiteral("list");
  const struct {
    const char *name;
    std::optional<QByteArray> stored;
    bool setAside;
  } cases[] = {
      {"absent", std::nullopt, false},
      {"null", QByteArray("null"), false},
      {"a map", QByteArray(R"({"name":"a"})"), true},
      {"cut short", QByteArray(R"([{"name":"a"},{"na)"), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    box->remove(key);
    if (c.stored) {
      ASSERT_TRUE(writeBoxTexts(box->location(), box->writeCount(), {BoxText{key, *c.stored, 0}}));
    }
    const quint64 before = box->writeCount();
    const UsableEntries read = readUsableEntries(box->location(), key, needsAName);
    EXPECT_TRUE(read.entries.empty());
    EXPECT_EQ(SetAsideValues::instance().all().size(), c.setAside ? 1u : 0u);
    EXPECT_EQ(box->writeCount(), before + (c.setAside ? 1 : 0));
    EXPECT_EQ(read.generation, box->writeCount());
    if (c.setAside) {
      EXPECT_EQ(read.written, QStringList{key});
      EXPECT_EQ(test::rawBoxEntries(box->path())[SetAsideValues::instance().all().front().keptAs], *c.stored);
    }
  }
}

} // namespace
