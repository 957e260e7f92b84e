/*
 * Checks a log that redacts and formats each message, keeps the newest lines in memory and writes
 * them to a rotating file. Most tests make a log with a fixed clock in a temporary directory,
 * record lines, wait for flush and compare the bytes on disk with the lines in memory. Recording
 * returns before any file work; flush, shutdown or the log's destruction brings waiting lines to
 * the file. Initialization reads the older files back, oldest first, ahead of this run's lines.
 * The file and its two older generations share the directory, so tests that need earlier content
 * write it before the log is made.
 */
#include "base/diagnostics/connection_log.h"

#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zarv {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint utc(int year, int month, int day, int hour, int minute, int second, int micros) {
  // QTime holds no more than milliseconds, so the microseconds are added separately below. Qt::UTC
  // keeps the result independent of the machine's time zone.
  const qint64 seconds = QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
  return TimePoint(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
}

// Time stamps below are always 24 characters: "2026-03-01T08:05:09.000Z".
const TimePoint kWholeMillis = utc(2026, 3, 1, 8, 5, 9, 0);

QByteArray readAll(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // A file that is missing and one that is empty look the same to callers. Tests that must tell
    // them apart ask QFileInfo::exists.
    return {};
  }
  return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  // A failed ASSERT leaves just this helper, not the test that called it. Most callers therefore
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Lines of exactly `width` bytes (line feed included), numbered so that order
// and fragments can be told apart, filling `size` bytes (the last may be shorter).
QByteArray numberedLines(const QString &prefix, qint64 size, int width = 100) {
  QByteArray out;
  int number = 0;
  while (out.size() < size) {
    QByteArray line = (prefix + QStringLiteral("-%1 ").arg(number++, 6, 10, QLatin1Char('0'))).toUtf8();
    // The last line takes what is left. A size of 250 with width 100 gives lines of 100, 100 and
    // 50 bytes.
    const qint64 room = std::min<qint64>(width, size - out.size());
    // One byte is kept back for the line feed. The final argument also cuts a line that is too
    // long, so a short last line may lose part of its number.
    line = line.leftJustified(room - 1, 'x', true);
    out += line + '\n';
  }
  return out;
}

class ConnectionLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_root = std::make_unique<QTemporaryDir>(QDir(test::scratchDir()).filePath(QStringLiteral("log-XXXXXX")));
    ASSERT_TRUE(m_root->isValid());
    // The two nested folders are not created here, so a log made without prepareDir has to create
    // them itself.
    m_dir = QDir(m_root->path()).filePath(QStringLiteral("app/logs"));
  }

  std::unique_ptr<ConnectionLog> makeLog(TimePoint now = kWholeMillis) {
    // The path is copied into the log's callback, so a later change of m_dir does not reach a log
    // that already exists. A test that wants another directory must set it before calling makeLog.
    const QString dir = m_dir;
    // The clock stands still, so every line of one log has the same stamp and whole lines can be
    // compared.
    return std::make_unique<ConnectionLog>([dir] { return dir; }, [now] { return now; });
  }

  QString file(const QString &suffix = QString()) const {
    return QDir(m_dir).filePath(QStringLiteral("connection.log") + suffix);
  }

  void prepareDir() { ASSERT_TRUE(QDir().mkpath(m_dir)); }

  std::unique_ptr<QTemporaryDir> m_root;
  QString m_dir;
};

// --- redaction ---

struct RedactCase {
  // The name becomes part of the GoogleTest test name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char *name;
  const char *input;
  const char *expected;
};

class RedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTest, ReplacesSecretsInOrder) {
  const RedactCase &c = GetParam();
  EXPECT_EQ(ConnectionLog::redact(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
}

// The steps work on each other's output, so their order shows in the results. "Authorization:
// Bearer abc.def" first becomes "Authorization: [credentials redacted]"; the field step then takes
// "[credentials" as the value up to the blank, which leaves "Authorization: [redacted] redacted]".
// Rows ending in "untouched" and the prose rows guard the other side: a pattern made wider must
// not eat ordinary text.
const RedactCase kRedactCases[] = {
    // The ordered steps as given.
    {"terminal_colours", "\x1B[31mred\x1B[0m and \x1B[1;32mgreen\x1B[m", "red and green"},
    {"token_value_then_word", "token=abc123 next", "token=[redacted] next"},
    {"json_password_with_blank", "{\"password\": \"a b c\", \"user\": \"x\"}",
     "{\"password\": [redacted], \"user\": \"x\"}"},
    {"single_quoted_api_key", "api-key: 'v a l' end", "api-key: [redacted] end"},
    {"value_ends_at_ampersand", "access_token=aa&state=1", "access_token=[redacted]&state=1"},
    {"vmess_in_capitals", "import VMESS://eyJhZGQiOiJ4In0= done", "import [proxy link redacted] done"},
    {"link_ends_at_quote", "\"ss://YWVzOnB3@1.2.3.4:8388#n\"", "\"[proxy link redacted]\""},
    {"url_port_path_query", "GET https://Example.COM:8443/api/v1?page=2#top ok", "GET https://example.com/[redacted] ok"},
    {"url_in_quotes", "url=\"http://a.example/x/y\"", "url=\"http://a.example/[redacted]\""},
    // Step 3 leaves "[redacted]@", which the strict URL parser rejects.
    {"url_with_user_info", "via https://user:pw@host.example:8443/p?q=1 now", "via [URL redacted] now"},
    {"url_not_parseable", "see http://host/%zz", "see [URL redacted]"},
    {"bearer_alone", "sent Bearer abc.def-1", "sent [credentials redacted]"},
    {"basic_alone", "Basic dXNlcjpwdw==", "[credentials redacted]"},
    // Step 5 matches again after step 4; the value ends at the first blank.
    {"authorization_header", "Authorization: Bearer abc.def", "Authorization: [redacted] redacted]"},
    {"plain_text_untouched", "Core started on port 7890", "Core started on port 7890"},
    {"public_key_untouched", "public-key: PUBKEY stays", "public-key: PUBKEY stays"},
    // Every share-link scheme the link parser accepts.
    {"scheme_ss", "a ss://x b", "a [proxy link redacted] b"},
    {"scheme_ssr", "a ssr://x b", "a [proxy link redacted] b"},
    {"scheme_vmess", "a vmess://x b", "a [proxy link redacted] b"},
    {"scheme_vless", "a vless://uuid@h:443?security=reality b", "a [proxy link redacted] b"},
    {"scheme_trojan", "a trojan://pw@h:443 b", "a [proxy link redacted] b"},
    {"scheme_hysteria", "a hysteria://h:443?auth=x b", "a [proxy link redacted] b"},
    {"scheme_hysteria2", "a hysteria2://pw@h:443 b", "a [proxy link redacted] b"},
    {"scheme_hy2", "a hy2://pw@h:443 b", "a [proxy link redacted] b"},
    {"scheme_tuic", "a tuic://uuid:pw@h:443 b", "a [proxy link redacted] b"},
    {"scheme_socks", "a socks://dXNlcjpwdw==@h:1080 b", "a [proxy link redacted] b"},
    {"scheme_socks5", "a socks5://u:p@h:1080 b", "a [proxy link redacted] b"},
    {"scheme_snell", "a snell://psk@h:8000 b", "a [proxy link redacted] b"},
    {"scheme_anytls", "a anytls://pw@h:443 b", "a [proxy link redacted] b"},
    {"scheme_mieru", "a mieru://u:p@h:2999 b", "a [proxy link redacted] b"},
    {"scheme_sudoku", "a sudoku://key@h:443 b", "a [proxy link redacted] b"},
    {"scheme_masque", "a masque://pk@h:443 b", "a [proxy link redacted] b"},
    {"scheme_trusttunnel", "a TrustTunnel://u:p@h:443 b", "a [proxy link redacted] b"},
    {"scheme_ssh", "a ssh://root:pw@h:22 b", "a [proxy link redacted] b"},
    {"scheme_wireguard", "a wireguard://key@h:51820 b", "a [proxy link redacted] b"},
    {"scheme_wg", "a wg://key@h:51820 b", "a [proxy link redacted] b"},
    // Credential fields of the protocols' links and configuration entries.
    {"field_uuid", "uuid: 1b2c3d4e-0000-4000-8000-000000000001, tls: true", "uuid: [redacted], tls: true"},
    {"field_psk", "psk=s3cr3t obfs=tls", "psk=[redacted] obfs=tls"},
    {"field_private_key_dash", "private-key: cPr1v4te= x", "private-key: [redacted] x"},
    {"field_private_key_underscore", "private_key=cPr1v4te=", "private_key=[redacted]"},
    {"field_private_key_camel", "{\"privateKey\":\"cPr1v4te=\"}", "{\"privateKey\":[redacted]}"},
    {"field_pre_shared_key", "pre-shared-key: Zm9vYmFy x", "pre-shared-key: [redacted] x"},
    {"field_auth", "auth=hunter2&x=1", "auth=[redacted]&x=1"},
    {"field_auth_str", "auth-str: 'hunter 2'", "auth-str: [redacted]"},
    {"field_auth_str_underscore", "auth_str=hunter2", "auth_str=[redacted]"},
    {"field_obfs_password", "obfs-password: hunter2 mode", "obfs-password: [redacted] mode"},
    {"field_passphrase", "private-key-passphrase: hunter2", "private-key-passphrase: [redacted]"},
    {"field_sudoku_key", "key: \"c2VjcmV0\" aead", "key: [redacted] aead"},
    {"field_password", "PASSWORD=hunter2", "PASSWORD=[redacted]"},
    // Share links written percent-encoded, as inside another link or a form.
    {"percent_encoded_vless", "import vless%3A%2F%2Fa1b2c3d4-0000-4000-8000-000000000001%40h.example%3A443%3Fsecurity%3Dreality done",
     "import [proxy link redacted] done"},
    {"percent_encoded_lower_case", "url=ss%3a%2f%2fYWVzOnB3%40h%3A8388 next", "url=[proxy link redacted] next"},
    {"percent_encoded_twice", "q=trojan%253A%252F%252Fpw%2540h%253A443 x", "q=[proxy link redacted] x"},
    // The user id inside a vmess link's JSON; plain numeric ids stay.
    {"vmess_json_id", "{\"v\":\"2\",\"add\":\"h.example\",\"port\":\"443\",\"id\":\"a1b2c3d4-0000-4000-8000-000000000001\",\"aid\":\"0\"}",
     "{\"v\":\"2\",\"add\":\"h.example\",\"port\":\"443\",\"id\":[redacted],\"aid\":\"0\"}"},
    {"vmess_json_id_spaced", "{ \"id\" : \"a1b2 c3d4\" }", "{ \"id\" : [redacted] }"},
    {"numeric_id_untouched", "{\"id\":12,\"name\":\"n\"}", "{\"id\":12,\"name\":\"n\"}"},
    // Quoted passwords holding blanks, in every quoting the configuration
    // formats use.
    {"password_double_quoted_with_blanks", "password: \"correct horse battery\" cipher", "password: [redacted] cipher"},
    {"password_escaped_quotes_with_blanks", "{\\\"password\\\":\\\"correct horse\\\"}", "{\\\"password\\\":[redacted]}"},
    {"password_yaml_single_quotes", "password: 'it''s a secret' cipher", "password: [redacted] cipher"},
    {"password_with_escaped_quote", "\"password\": \"a \\\" b c\", \"port\": 1", "\"password\": [redacted], \"port\": 1"},
    {"field_pass", "pass=hunter2 next", "pass=[redacted] next"},
    {"field_user_pass", "user-pass=alice:hunter2 next", "user-pass=[redacted] next"},
    {"field_user_pass_underscore", "user_pass: 'a b'", "user_pass: [redacted]"},
    {"bypass_untouched", "bypass=lan,local", "bypass=lan,local"},
    {"field_protocol_param", "protocol-param: 12345:hunter2 obfs: plain", "protocol-param: [redacted] obfs: plain"},
    {"field_protoparam", "protoparam=MTIzNDU6aHVudGVyMg&obfsparam=x", "protoparam=[redacted]&obfsparam=x"},
    // Sentences that use a key's word are prose, not fields; a credential
    // written after a word is still a credential.
    {"prose_after_authorization", "The core cannot ask for system authorization: pkexec is not installed.",
     "The core cannot ask for system authorization: pkexec is not installed."},
    {"prose_with_a_path_after_authorization",
     "Bad state: The core cannot ask for system authorization: the setup program /opt/z/zarv-core-setup is missing",
     "Bad state: The core cannot ask for system authorization: the setup program /opt/z/zarv-core-setup is missing"},
    {"prose_after_password", "Could not read the password: Permission denied",
     "Could not read the password: Permission denied"},
    {"header_after_a_prefix", "request failed: Authorization: Bearer abc.def",
     "request failed: Authorization: [redacted] redacted]"},
    {"raw_header_value_after_a_prefix", "sent: Authorization: abc123def", "sent: Authorization: [redacted]"},
    {"token_after_a_word", "invalid token: eyJhbGciOi.x9 sent", "invalid token: [redacted] sent"},
    {"password_ending_a_sentence", "wrong password: hunter", "wrong password: [redacted]"},
    {"password_before_punctuation", "wrong password: hunter, retry", "wrong password: [redacted], retry"},
    {"key_equals_after_a_word", "login with password=hunter two", "login with password=[redacted] two"},
    {"quoted_key_after_a_word", "sent \"token\": \"abc def\" now", "sent \"token\": [redacted] now"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RedactTest, ::testing::ValuesIn(kRedactCases),
                         [](const ::testing::TestParamInfo<RedactCase> &info) { return std::string(info.param.name); });

// --- line preparation ---

TEST_F(ConnectionLogTest, LineFormatShowsMicrosecondsOnlyWhenNotZero) {
  struct Case {
    TimePoint time;
    const char *stamp;
  };
  // A remainder below one millisecond switches the stamp to six digits: 123000 microseconds gives
  // ".123", while 7 gives ".000007" with its leading zeros.
  const Case cases[] = {
      {utc(2026, 3, 1, 8, 5, 9, 123456), "2026-03-01T08:05:09.123456Z"},
      {utc(2026, 3, 1, 8, 5, 9, 123000), "2026-03-01T08:05:09.123Z"},
      {utc(2026, 3, 1, 8, 5, 9, 7), "2026-03-01T08:05:09.000007Z"},
      {kWholeMillis, "2026-03-01T08:05:09.000Z"},
  };
  for (const Case &c : cases) {
    // The clock is fixed when the log is made, so each time needs a log of its own.
    auto log = makeLog(c.time);
    // Level and category are written as given, without redaction.
    log->record(QStringLiteral("INFO"), QStringLiteral("token=x"), QStringLiteral("hello token=abc"));
    EXPECT_EQ(log->entries(), QStringList{QString::fromLatin1(c.stamp) + QStringLiteral(" [INFO] [token=x] hello token=[redacted]")});
  }
}

// A fixed message kept in Chinese is written in English and whole: the word
// after "authorization:" is part of the sentence.
TEST_F(ConnectionLogTest, AnAuthorizationFailureIsWrittenInEnglishAndWhole) {
  auto log = makeLog();
  log->record(QStringLiteral("ERROR"), QStringLiteral("connection"),
              QStringLiteral("Subscription connection failed: Bad state: "
                             "无法为核心申请系统授权：未安装 pkexec。请安装 pkexec 软件包（polkit）后重试。"));
  // The Chinese part is replaced inside a longer message, and the English words before it stay.
  // Had the redaction taken the word after "authorization:", "pkexec" would be missing here.
  EXPECT_EQ(log->text(), QStringLiteral("2026-03-01T08:05:09.000Z [ERROR] [connection] Subscription connection failed: "
                                        "Bad state: The core cannot ask for system authorization: pkexec is not "
                                        "installed. Install the pkexec package (polkit), then retry."));
}

TEST_F(ConnectionLogTest, LongMessagesAreCutBeforeLineBreaksAreReplaced) {
  auto log = makeLog();
  const QString prefix = QStringLiteral("2026-03-01T08:05:09.000Z [INFO] [test] ");
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QString(4000, QLatin1Char('a')));
  // One code unit over the limit is enough for a cut: 4000 remain and the ellipsis is added on
  // top, so the stored message has 4001.
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QString(4001, QLatin1Char('b')));
  // 4001 code units: the cut keeps the first line break, the replacement then
  // makes the line longer than the limit.
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QString(3999, QLatin1Char('c')) + QStringLiteral("\n\n"));
  const QStringList lines = log->entries();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], prefix + QString(4000, QLatin1Char('a')));
  EXPECT_EQ(lines[1], prefix + QString(4000, QLatin1Char('b')) + QChar(0x2026));
  // Of the 3999 letters and two line breaks, the cut at 4000 keeps one break. It becomes the three
  // characters " | ", which gives 4002 before the ellipsis.
  EXPECT_EQ(lines[2], prefix + QString(3999, QLatin1Char('c')) + QStringLiteral(" | ") + QChar(0x2026));
}

TEST_F(ConnectionLogTest, MultiLineMessageBecomesOneLine) {
  auto log = makeLog();
  log->record(QStringLiteral("ERROR"), QStringLiteral("application"),
              QStringLiteral("Error: boom\r\n  at a()\n  at b()\r"));
  // CR LF counts as one break, so there is a single separator after "boom". The indent of the next
  // line is kept behind it, and the lone CR at the end leaves nothing.
  EXPECT_EQ(log->text(), QStringLiteral("2026-03-01T08:05:09.000Z [ERROR] [application] Error: boom |   at a() |   at b()"));
}

TEST_F(ConnectionLogTest, ControlCharactersAreWrittenAsEscapes) {
  struct Case {
    QString message;
    QString written;
  };
  const Case cases[] = {
      {QStringLiteral("Percent") + QChar(0) + QStringLiteral("Nul"), QStringLiteral("Percent\\x00Nul")},
      {QStringLiteral("bell\a unit\x1f del\x7f"), QStringLiteral("bell\\x07 unit\\x1f del\\x7f")},
      {QStringLiteral("tab\tnext") + QChar(0x85) + QChar(0x2028), QStringLiteral("tab next\\x85\\u2028")},
      {QStringLiteral("mixed\r\nline"), QStringLiteral("mixed | line")},
  };
  auto log = makeLog();
  QCoro::waitFor(log->initialize());
  QByteArray expected;
  for (const Case &c : cases) {
    log->record(QStringLiteral("INFO"), QStringLiteral("nodes"), c.message);
    expected += "2026-03-01T08:05:09.000Z [INFO] [nodes] " + c.written.toUtf8() + '\n';
  }
  QCoro::waitFor(log->flush());
  const QByteArray written = readAll(file());
  EXPECT_EQ(written, expected);
  for (const char byte : written) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and fail the
    // comparison. The line feed that ends a line is the one control byte allowed.
    EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << int(byte);
  }
}

TEST_F(ConnectionLogTest, MemoryKeepsTheNewestThousandLines) {
  auto log = makeLog();
  // The lines run from m0 to m1000, one more than memory holds, so m0 is the one dropped.
  for (int i = 0; i < 1001; ++i) {
    log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("m%1").arg(i));
  }
  const QStringList lines = log->entries();
  ASSERT_EQ(lines.size(), 1000);
  EXPECT_TRUE(lines.first().endsWith(QStringLiteral("] m1")));
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] m1000")));
  EXPECT_EQ(log->text(), lines.join(QLatin1Char('\n')));
}

// --- notification ---

TEST_F(ConnectionLogTest, NotificationIsCoalescedPerEventLoopTurn) {
  auto log = makeLog();
  QCoro::waitFor(log->initialize());
  // This delivers a notification that initialization may have left pending. The spy is made
  // afterwards, so it counts nothing but the records below.
  QCoreApplication::processEvents();
  QSignalSpy spy(log.get(), &ConnectionLog::changed);

  for (int i = 0; i < 5; ++i) {
    log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("x"));
  }
  EXPECT_EQ(spy.count(), 0) << "listeners are told on a later turn, not inside record";
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 1);
  // A second notification sent by a timer or a later turn would arrive in this time and raise the
  // count.
  QTest::qWait(20);
  EXPECT_EQ(spy.count(), 1);

  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("y"));
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 2);

  // Disposed between the request and its turn: nothing is sent.
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("z"));
  // The line above has already asked for a notification, and no turn has run since. Disposal must
  // cancel that request.
  log->dispose();
  QTest::qWait(20);
  EXPECT_EQ(spy.count(), 2);
  // Five lines "x", one "y" and one "z" make seven.
  EXPECT_EQ(log->entries().size(), 7) << "recording keeps working after dispose";
}

// --- file: appends, permissions, failures ---

TEST_F(ConnectionLogTest, LinesRecordedBeforeInitializationReachTheFileOnALaterTurn) {
  auto log = makeLog();
  log->record(QStringLiteral("INFO"), QStringLiteral("startup"), QStringLiteral("first"));
  log->record(QStringLiteral("INFO"), QStringLiteral("startup"), QStringLiteral("second"));
  EXPECT_FALSE(QFileInfo::exists(file())) << "no file work inside record";

  const QByteArray expected("2026-03-01T08:05:09.000Z [INFO] [startup] first\n"
                            "2026-03-01T08:05:09.000Z [INFO] [startup] second\n");
  // Nobody asks for it: the lines go to the writer on a later turn.
  EXPECT_TRUE(QTest::qWaitFor([&] { return readAll(file()) == expected; }, test::kEventWaitMs)) << readAll(file()).toStdString();
  // The wait above ended without a flush, so the error state is checked for the writer's own turn
  // as well.
  EXPECT_FALSE(log->lastWriteError().has_value());

  // Only the user may read the directory and the file.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(m_dir).constData(), &info), 0);
  // The mask removes the file type bits from st_mode and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConnectionLogTest, UncreatableDirectorySetsRedactedErrorAndKeepsMemory) {
  // A plain file where a parent directory should be: fails even for root.
  const QString blocker = QDir(m_root->path()).filePath(QStringLiteral("token=hunter2"));
  ASSERT_NO_FATAL_FAILURE(writeAll(blocker, "not a directory"));
  // The blocker's own name contains a token, so an error text that quotes the path shows whether
  // errors are redacted too. The directory must be changed before makeLog copies it.
  m_dir = QDir(blocker).filePath(QStringLiteral("logs"));
  auto log = makeLog();
  QSignalSpy spy(log.get(), &ConnectionLog::changed);

  log->record(QStringLiteral("INFO"), QStringLiteral("startup"), QStringLiteral("kept in memory"));
  EXPECT_NO_THROW(QCoro::waitFor(log->flush()));
  ASSERT_TRUE(log->lastWriteError().has_value());
  EXPECT_TRUE(log->lastWriteError()->contains(QStringLiteral("Cannot create directory"))) << log->lastWriteError()->toStdString();
  EXPECT_FALSE(log->lastWriteError()->contains(QStringLiteral("hunter2")));
  EXPECT_EQ(log->entries().size(), 1);

  // Not retried: later lines live in memory only, quietly.
  log->record(QStringLiteral("INFO"), QStringLiteral("startup"), QStringLiteral("also kept"));
  EXPECT_NO_THROW(QCoro::waitFor(log->flush()));
  EXPECT_EQ(log->entries().size(), 2);
  QCoreApplication::processEvents();
  // Notifications are merged per turn, and the number of turns taken by the flushes is not fixed.
  // The test therefore asks for at least one.
  EXPECT_GE(spy.count(), 1);
}

TEST_F(ConnectionLogTest, FailedAppendDoesNotBlockLaterOnes) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  // A directory in the file's place makes the append fail.
  ASSERT_TRUE(QDir().mkpath(file()));
  auto log = makeLog();
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("lost on disk"));
  QCoro::waitFor(log->flush());
  ASSERT_TRUE(log->lastWriteError().has_value());

  // With the obstacle gone, the same log object must open the file anew at its next append.
  ASSERT_TRUE(QDir(file()).removeRecursively());
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("saved"));
  QCoro::waitFor(log->flush());
  // A successful append clears the error left by the failed one. The lost line is not written
  // again, as the file content below shows.
  EXPECT_FALSE(log->lastWriteError().has_value());
  EXPECT_EQ(readAll(file()), QByteArray("2026-03-01T08:05:09.000Z [INFO] [test] saved\n"));
  EXPECT_EQ(log->entries().size(), 2) << "memory keeps the line the file lost";
}

// The file deleted or moved away while the program runs, or its folder
// deleted with it, is created again by the next line, which is not lost in
// the old file; rotation counts the new file.
TEST_F(ConnectionLogTest, AFileDeletedOrMovedAwayIsCreatedAgain) {
  const QByteArray first = "2026-03-01T08:05:09.000Z [INFO] [test] first\n";
  const QByteArray second = "2026-03-01T08:05:09.000Z [INFO] [test] second\n";
  const struct {
    const char *what;
    std::function<bool(const QString &)> takeAway;
    QByteArray kept; // what the moved file holds afterwards
  } cases[] = {
      {"deleted", [](const QString &path) { return QFile::remove(path); }, QByteArray()},
      {"moved away", [](const QString &path) { return QFile::rename(path, path + QStringLiteral(".moved")); }, first},
      {"deleted with its folder", [](const QString &path) { return QDir(QFileInfo(path).path()).removeRecursively(); },
       QByteArray()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The previous round removed the directory, so it is made again here. In the last case the log
    // has to create it once more after takeAway.
    prepareDir();
    auto log = makeLog();
    log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("first"));
    QCoro::waitFor(log->flush());
    ASSERT_EQ(readAll(file()), first);
    ASSERT_TRUE(c.takeAway(file()));

    log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("second"));
    QCoro::waitFor(log->flush());
    // A log that kept writing through its old open file would put "second" into the moved file, or
    // into a deleted one that no path reaches.
    EXPECT_EQ(readAll(file()), second);
    // In the two cases that delete the file there is no ".moved" file, and readAll gives empty
    // bytes for it, which is what `kept` holds.
    EXPECT_EQ(readAll(file(QStringLiteral(".moved"))), c.kept);
    EXPECT_FALSE(log->lastWriteError().has_value()) << log->lastWriteError().value_or(QString()).toStdString();
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(m_dir).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Filling the new file rotates it, and only it.
    const QString big = QString(3900, QLatin1Char('z'));
    // A line takes 3900 letters, 39 characters of prefix and a line feed, so 140 lines are 551600
    // bytes. That is past the limit, which the rotation tests below show to be under 524300.
    for (int i = 0; i < 140; ++i) {
      log->record(QStringLiteral("INFO"), QStringLiteral("test"), big);
    }
    QCoro::waitFor(log->flush());
    EXPECT_TRUE(readAll(file(QStringLiteral(".1"))).startsWith(second));
    // The destructor still writes waiting lines, so the log goes first; otherwise it could work on
    // a directory that is being removed.
    log.reset();
    ASSERT_TRUE(QDir(m_dir).removeRecursively());
  }
}

TEST_F(ConnectionLogTest, RecordFromAnotherThreadIsCarriedToTheLogThread) {
  auto log = makeLog();
  ConnectionLog *target = log.get();
  // The lambda holds a plain pointer, so the log must outlive the thread. The wait below makes
  // sure the thread has finished.
  QThread *worker = QThread::create([target] {
    target->record(QStringLiteral("WARNING"), QStringLiteral("test"), QStringLiteral("from worker"));
  });
  worker->start();
  ASSERT_TRUE(worker->wait(5000));
  delete worker;
  // The worker has ended, yet the line is not there: it travels as an event and is added when this
  // thread's event loop turns.
  EXPECT_TRUE(log->entries().isEmpty());
  QTest::qWait(20);
  EXPECT_EQ(log->entries(), QStringList{QStringLiteral("2026-03-01T08:05:09.000Z [WARNING] [test] from worker")});
}

mode_t modeOf(const QString &path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
    // Zero stands for a file that cannot be examined. It equals neither 0700 nor 0600, so a
    // missing file fails the checks.
    return 0;
  }
  return info.st_mode & 0777;
}

TEST_F(ConnectionLogTest, WiderModesOfAnEarlierRunAreNarrowedOnStart) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  ASSERT_NO_FATAL_FAILURE(writeAll(file(), "current\n"));
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".1")), "previous\n"));
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".2")), "oldest\n"));
  // The modes are set explicitly because those given at creation depend on the umask of the
  // process.
  ASSERT_EQ(::chmod(QFile::encodeName(m_dir).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(file(QStringLiteral(".1"))).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(file(QStringLiteral(".2"))).constData(), 0604), 0);

  auto log = makeLog();
  QCoro::waitFor(log->initialize());
  EXPECT_EQ(modeOf(m_dir), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(file(QStringLiteral(".1"))), 0600u);
  EXPECT_EQ(modeOf(file(QStringLiteral(".2"))), 0600u);
  EXPECT_FALSE(log->lastWriteError().has_value());
  // The three files are read back from the oldest generation to the current one. Their lines carry
  // no stamp and are taken as they are.
  EXPECT_EQ(log->entries(), (QStringList{"oldest", "previous", "current"}));
}

// The file is written off the recorder's thread: a file that stops taking
// bytes (here a pipe nobody reads) does not hold up recording or the event
// loop. The pipe is drained once the event loop has shown it keeps turning,
// or, should the loop be stuck, by the rescue after a long wait, which the
// test then reports.
TEST_F(ConnectionLogTest, AStuckFileDoesNotHoldUpTheRecordersThread) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  auto log = makeLog();
  // Initialization reads the existing files, so it has to finish before a pipe takes the log
  // file's place.
  QCoro::waitFor(log->initialize());
  ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
  // Opening a pipe for writing waits until a reader exists, so the test opens the reading end
  // itself. O_NONBLOCK lets this open return without a writer, and lets a read from an empty pipe
  // return at once.
  const int reader = ::open(QFile::encodeName(file()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
  std::atomic<bool> rescued{false};
  std::atomic<bool> stop{false};
  std::atomic<qint64> received{0};
  std::thread drainer([&] {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // wait_for with a condition returns the condition's last value. It is false only when 20
      // seconds passed without a release, so the negation marks a rescue.
      rescued = !wake.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    }
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) {
        received += n;
        continue;
      }
      // A read that gives no bytes means an empty pipe, or one without a writer at the moment, not
      // the end of the data. The thread therefore goes on until it is told to stop.
      if (stop) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // More than a pipe holds: the writer blocks in the middle of these.
  const QString big = QString(3900, QLatin1Char('p'));
  // Forty lines of 3940 bytes are 157600 bytes, while a Linux pipe holds 65536 by default.
  for (int i = 0; i < 40; ++i) {
    log->record(QStringLiteral("INFO"), QStringLiteral("test"), big);
  }
  qint64 expected = 0;
  for (const QString &line : log->entries()) {
    // The count is in UTF-8 bytes, as in the file, with one more for the line feed.
    expected += line.toUtf8().size() + 1;
  }
  // Several turns of the event loop while the writer is stuck, and recording
  // goes on.
  int turns = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
  // The loop below sleeps until an event arrives. This timer supplies one about every millisecond,
  // so it can count its turns and notice a rescue.
  ticker.start(1);
  while (turns < 5 && !rescued) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("still recording"));
  expected += log->entries().last().toUtf8().size() + 1;
  // Forty long lines and the short one are in memory although the writer may still be blocked.
  EXPECT_EQ(log->entries().size(), 41);
  {
    // The flag is changed under the mutex. Without it, the change could fall between the drainer's
    // check and its sleep, and the wake-up would be lost.
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  wake.notify_one();

  // The flush can finish only while the drainer empties the pipe, so the release must come first.
  // The drainer is stopped after the flush and joined before its descriptor is closed.
  QCoro::waitFor(log->flush());
  stop = true;
  drainer.join();
  ::close(reader);
  EXPECT_FALSE(rescued) << "the event loop stood still while the file was stuck";
  // Comparing byte totals shows that neither the blocked write nor the lines queued behind it lost
  // or repeated anything in size.
  EXPECT_EQ(received.load(), expected);
  EXPECT_FALSE(log->lastWriteError().has_value());
}

TEST_F(ConnectionLogTest, ShutdownWritesEveryLineBeforeItReturns) {
  auto log = makeLog();
  log->record(QStringLiteral("INFO"), QStringLiteral("shutdown"), QStringLiteral("providers"));
  log->record(QStringLiteral("ERROR"), QStringLiteral("shutdown"), QStringLiteral("last words"));
  // No event-loop turn in between: the event loop has already stopped.
  log->shutdown();
  EXPECT_EQ(readAll(file()), QByteArray("2026-03-01T08:05:09.000Z [INFO] [shutdown] providers\n"
                                        "2026-03-01T08:05:09.000Z [ERROR] [shutdown] last words\n"));

  // Recording keeps working afterwards, and a log that goes away writes
  // what is still waiting.
  log->record(QStringLiteral("INFO"), QStringLiteral("shutdown"), QStringLiteral("after"));
  // There is no flush here: the destructor alone must bring the last line to the file.
  log.reset();
  EXPECT_TRUE(readAll(file()).endsWith("[INFO] [shutdown] after\n"));
}

// --- rotation ---

// One line of exactly `bytes` bytes in the file (line feed included).
QString messageForLineBytes(int bytes) {
  // The prefix is 39 characters and the line feed one more, so 100 bytes need a message of 60
  // letters. The text is ASCII, so its length equals its bytes; `bytes` must be at least 40.
  const int overhead = QStringLiteral("2026-03-01T08:05:09.000Z [INFO] [test] ").size() + 1;
  return QString(bytes - overhead, QLatin1Char('n'));
}

TEST_F(ConnectionLogTest, AppendBeyondTheLimitRotatesAndShiftsGenerations) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  // The file holds 524200 bytes, or 5242 lines. The 100 bytes recorded below would make it 524300,
  // which is over the limit.
  const QByteArray current = numberedLines(QStringLiteral("cur"), 524200);
  ASSERT_NO_FATAL_FAILURE(writeAll(file(), current));
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".1")), "previous\n"));
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".2")), "oldest\n"));
  auto log = makeLog();

  log->record(QStringLiteral("INFO"), QStringLiteral("test"), messageForLineBytes(100));
  QCoro::waitFor(log->flush());
  const QByteArray first = readAll(file());
  // The check comes before the append: the old file moves away whole, and the new line starts a
  // fresh file.
  EXPECT_EQ(first.size(), 100);
  EXPECT_EQ(readAll(file(QStringLiteral(".1"))), current);
  // The former ".1" has moved up to ".2", and the former ".2" is gone.
  EXPECT_EQ(readAll(file(QStringLiteral(".2"))), QByteArray("previous\n"));

  // The counter follows this run's appends: filling the fresh file rotates again.
  const QString big = QString(3900, QLatin1Char('z'));
  // These lines add 551600 bytes to the 100 already in the file, enough to pass the limit once but
  // not twice. The first content therefore ends up in ".2".
  for (int i = 0; i < 140; ++i) {
    log->record(QStringLiteral("INFO"), QStringLiteral("test"), big);
  }
  QCoro::waitFor(log->flush());
  EXPECT_EQ(readAll(file(QStringLiteral(".2"))), current);
  const QByteArray previous = readAll(file(QStringLiteral(".1")));
  // The 100-byte line opens this generation, so it was counted and kept together with the lines
  // that followed it.
  EXPECT_TRUE(previous.startsWith(first));
  EXPECT_LE(previous.size(), ConnectionLog::kFileLimit);
  EXPECT_GT(previous.size() + readAll(file()).size(), ConnectionLog::kFileLimit);
  EXPECT_FALSE(log->lastWriteError().has_value());
}

TEST_F(ConnectionLogTest, AppendReachingExactlyTheLimitDoesNotRotate) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  ASSERT_NO_FATAL_FAILURE(writeAll(file(), numberedLines(QStringLiteral("cur"), ConnectionLog::kFileLimit - 100)));
  auto log = makeLog();
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), messageForLineBytes(100));
  QCoro::waitFor(log->flush());
  // The file is filled to the last byte and stays in place: rotation needs a size greater than the
  // limit, not equal to it.
  EXPECT_EQ(QFileInfo(file()).size(), ConnectionLog::kFileLimit);
  EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral(".1"))));

  // With 40 bytes of overhead, 41 bytes is a message of one letter. It is enough to push the full
  // file over the limit.
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), messageForLineBytes(41));
  QCoro::waitFor(log->flush());
  EXPECT_EQ(QFileInfo(file()).size(), 41);
  EXPECT_EQ(QFileInfo(file(QStringLiteral(".1"))).size(), ConnectionLog::kFileLimit);
}

// --- reload at initialization ---

TEST_F(ConnectionLogTest, ReloadReadsTheTailOfALargeFileWithoutItsFragment) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  // 600 lines of 1000 bytes: the read starts inside line 75, so line 76 is the first kept.
  ASSERT_NO_FATAL_FAILURE(writeAll(file(), numberedLines(QStringLiteral("big"), 600000, 1000)));
  auto log = makeLog();
  QCoro::waitFor(log->initialize());
  const QStringList lines = log->entries();
  ASSERT_EQ(lines.size(), 524);
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("big-000076 ")));
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("big-000599 ")));

  // Appends continue from the file's real size.
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("next"));
  QCoro::waitFor(log->flush());
  EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral(".1"))));
  // The reload shortened what is in memory but not the file. Its 600000 bytes were over the limit
  // already, so the next append moves it away whole.
  EXPECT_EQ(QFileInfo(file(QStringLiteral(".1"))).size(), 600000);
}

TEST_F(ConnectionLogTest, ReloadOrdersGenerationsOldestFirstBeforeThisRunsLines) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".2")), numberedLines(QStringLiteral("g2"), 900 * 20, 20)));
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".1")), numberedLines(QStringLiteral("g1"), 100 * 20, 20)));
  // Old lines are redacted again; CR LF and a lone CR split lines too; bad
  // UTF-8 is decoded leniently.
  ASSERT_NO_FATAL_FAILURE(writeAll(file(), "c-0 token=abc\r\nc-1 \xff\rc-2\n"));
  auto log = makeLog();
  // This line is recorded before the older ones are loaded, yet it must end up last: reloaded
  // lines are put in front of those already in memory.
  log->record(QStringLiteral("INFO"), QStringLiteral("startup"), QStringLiteral("this run"));
  QCoro::waitFor(log->initialize());

  const QStringList lines = log->entries();
  ASSERT_EQ(lines.size(), 1000);
  // 900 + 100 + 3 + 1 lines: the 4 oldest of ".2" are gone.
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("g2-000004 ")));
  // The 896 lines kept from ".2" fill places 0 to 895. The 100 from ".1" follow at 896 to 995, the
  // three of the current file at 996 to 998, and this run's line is last.
  EXPECT_TRUE(lines[895].startsWith(QStringLiteral("g2-000899 ")));
  EXPECT_TRUE(lines[896].startsWith(QStringLiteral("g1-000000 ")));
  EXPECT_TRUE(lines[995].startsWith(QStringLiteral("g1-000099 ")));
  EXPECT_EQ(lines[996], QStringLiteral("c-0 token=[redacted]"));
  // The byte 0xff is not valid UTF-8 and becomes the replacement character, while the rest of its
  // line survives.
  EXPECT_EQ(lines[997], QStringLiteral("c-1 ") + QChar(QChar::ReplacementCharacter));
  EXPECT_EQ(lines[998], QStringLiteral("c-2"));
  EXPECT_EQ(lines[999], QStringLiteral("2026-03-01T08:05:09.000Z [INFO] [startup] this run"));

  // A second call is the same finished initialization: nothing is reloaded twice.
  QCoro::waitFor(log->initialize());
  // A second load would put the old lines in front again and change the list, so equality is
  // enough to show it did not happen.
  EXPECT_EQ(log->entries(), lines);
}

// --- clear ---

TEST_F(ConnectionLogTest, ClearEmptiesMemoryAndRemovesAllGenerations) {
  ASSERT_NO_FATAL_FAILURE(prepareDir());
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".1")), "previous\n"));
  ASSERT_NO_FATAL_FAILURE(writeAll(file(QStringLiteral(".2")), "oldest\n"));
  auto log = makeLog();
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("a"));
  // After this flush "a" is on disk. The next line stays in the queue, so clear has to deal with
  // both states.
  QCoro::waitFor(log->flush());
  // Queued but not yet written when clear is called: removed with the rest.
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("b"));

  // If the queued "b" were written after the removal, the current file would exist again and the
  // checks below would fail.
  QCoro::waitFor(log->clear());
  EXPECT_TRUE(log->entries().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(file()));
  EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral(".1"))));
  EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral(".2"))));
  EXPECT_FALSE(log->lastWriteError().has_value());

  // The log stays usable after clear: the next line creates the file again and is the only one in
  // it and in memory.
  log->record(QStringLiteral("INFO"), QStringLiteral("test"), QStringLiteral("c"));
  QCoro::waitFor(log->flush());
  EXPECT_EQ(log->entries(), QStringList{QStringLiteral("2026-03-01T08:05:09.000Z [INFO] [test] c")});
  EXPECT_EQ(readAll(file()), QByteArray("2026-03-01T08:05:09.000Z [INFO] [test] c\n"));
}

} // namespace
} // namespace zarv
