/*
 * Checks how text is read from an X11 selection, against a private X server instead of the
 * desktop's own. VirtualDisplay starts the server and supplies the display name that the owners
 * and the reader connect to. SelectionOwner puts data on a selection through an `xclip` process,
 * while SilentOwner claims the clipboard over a raw connection and leaves requests unanswered. The
 * display has to be up before an owner is made, and owners live in inner scopes so that they let
 * go before the next claim and before the server is killed.
 */
#include "base/async/async.h"
#include "platform/linux/x11_selection_text.h"
#include "support/event_wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <sys/prctl.h>

#include <csignal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace zarv;
using namespace std::chrono_literals;

namespace {

// A program started here ends with the test process, however that ends.
void endWithTheTest(QProcess &process) {
  // The modifier runs in the child between fork and exec, and the death signal stays set across
  // exec. It therefore has to be installed before start().
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A virtual X server of the test's own, on the first free display.
class VirtualDisplay {
public:
  // If the server cannot start, exits early or stays quiet past the wait, the loop ends with the
  // name still empty; the tests assert on that before using the display.
  VirtualDisplay() {
    m_server.setProgram(QStringLiteral("Xvfb"));
    endWithTheTest(m_server);
    // -noreset: the server would start over each time its last client
    // leaves, and refuse the next one meanwhile.
    m_server.setArguments({QStringLiteral("-noreset"), QStringLiteral("-displayfd"), QStringLiteral("1"),
                           QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("64x64x24")});
    m_server.start();
    // The server writes its display number once it takes connections.
    while (m_server.waitForReadyRead(test::kEventWaitMs)) {
      m_line += m_server.readAllStandardOutput();
      // The number can arrive in pieces, so it counts only once its newline is there: "99\n"
      // becomes ":99".
      if (m_line.endsWith('\n')) {
        m_name = ':' + m_line.trimmed();
        break;
      }
    }
  }
  ~VirtualDisplay() {
    m_server.kill();
    m_server.waitForFinished(5000);
  }
  const QByteArray &name() const { return m_name; }

private:
  QProcess m_server;
  QByteArray m_line;
  QByteArray m_name;
};

// `xclip` holding `data` on `selection` as `type` until it is let go.
class SelectionOwner {
public:
  // Returns once the server reports an owner for the selection, or when the wait runs out; a
  // timeout is not reported here and shows up as a failed read in the test.
  SelectionOwner(const QByteArray &display, const QByteArray &data, const char *selection,
                 const char *type = "UTF8_STRING") {
    m_xclip.setProgram(QStringLiteral("xclip"));
    endWithTheTest(m_xclip);
    // waitForReadyRead() below watches standard output, and merging brings the message from the
    // error output there.
    m_xclip.setProcessChannelMode(QProcess::MergedChannels);
    // `-quiet` keeps xclip in the foreground. Otherwise it would fork, and the kill in the
    // destructor would miss the process holding the selection.
    m_xclip.setArguments({QStringLiteral("-display"), QString::fromLatin1(display), QStringLiteral("-selection"),
                          QString::fromLatin1(selection), QStringLiteral("-t"), QString::fromLatin1(type),
                          QStringLiteral("-quiet"), QStringLiteral("-i")});
    m_xclip.start();
    m_xclip.write(data);
    // xclip reads its input to the end before it claims the selection, so the channel must be
    // closed first.
    m_xclip.closeWriteChannel();
    // It says that it waits for requests (on its error output) just before
    // the server has its claim: the claim is waited for too.
    m_xclip.waitForReadyRead(test::kEventWaitMs);
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    // Selection atoms are upper case and case matters: "clipboard" is looked up as "CLIPBOARD".
    // The 0 lets the server create the atom if nobody has named it yet.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(selection), QByteArray(selection).toUpper().constData()),
        nullptr);
    QElapsedTimer waited;
    waited.start();
    while (atom != nullptr && waited.elapsed() < test::kEventWaitMs) {
      xcb_get_selection_owner_reply_t *owner =
          xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
      const bool owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
      std::free(owner);
      if (owned) {
        break;
      }
      QThread::msleep(10);
    }
    std::free(atom);
    xcb_disconnect(connection);
  }
  ~SelectionOwner() {
    m_xclip.kill();
    m_xclip.waitForFinished(5000);
  }

private:
  QProcess m_xclip;
};

// A program that takes the clipboard and never answers a request for it.
class SilentOwner {
public:
  // The connection's events are never read, so a request to convert the selection gets no reply.
  // After an early return the destructor still disconnects, which xcb requires even for a failed
  // connection.
  explicit SilentOwner(const QByteArray &display) : m_connection(xcb_connect(display.constData(), nullptr)) {
    if (xcb_connection_has_error(m_connection) != 0) {
      ADD_FAILURE() << "the silent owner could not reach the X server";
      return;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const xcb_window_t window = xcb_generate_id(m_connection);
    // An input-only window is enough to own a selection and is never mapped. X demands border
    // width 0 and no depth of its own for this class.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_intern_atom_reply_t *clipboard = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::strlen("CLIPBOARD"), "CLIPBOARD"), nullptr);
    if (clipboard == nullptr) {
      ADD_FAILURE() << "the silent owner could not reach the X server";
      return;
    }
    xcb_set_selection_owner(m_connection, window, clipboard->atom, XCB_CURRENT_TIME);
    std::free(clipboard);
    // Requests are buffered, so this round trip flushes them and waits until the server has
    // handled the claim. Without it a read could still find the clipboard unowned.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  }
  ~SilentOwner() { xcb_disconnect(m_connection); }

private:
  xcb_connection_t *m_connection;
};

// Adds whole lines until at least `bytes` are reached, so manyLinks(1) gives one full line. The
// running number makes each line different, so a lost, repeated or swapped piece changes the text.
QByteArray manyLinks(int bytes) {
  QByteArray text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "trojan://secret" + QByteArray::number(i) + "@127.0.0.1:443#%E8%8A%82%E7%82%B9%20" +
            QByteArray::number(i) + '\n';
  }
  return text;
}

} // namespace

TEST(X11SelectionText, ReadsAnotherProgramsTextWholeInEveryFormItTakes) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
  const QByteArray shortText = QStringLiteral("vless://id@example.com:443#节点 Ü\n").toUtf8();
  // Several megabytes go over in pieces, each asked for once the last was taken.
  const QByteArray longText = manyLinks(3 * 1024 * 1024);
  const struct {
    const char *what;
    QByteArray data;
    const char *selection;
    // The target xclip offers the data as. In the "STRING" case the lone byte 0xE9 is "é" in
    // Latin-1 but not valid UTF-8, so the reader has to decode by type.
    const char *type;
    X11Selection read;
    QString expected;
  } cases[] = {
      {"short UTF-8 on the clipboard", shortText, "clipboard", "UTF8_STRING", X11Selection::Clipboard,
       QString::fromUtf8(shortText)},
      {"megabytes on the clipboard", longText, "clipboard", "UTF8_STRING", X11Selection::Clipboard,
       QString::fromUtf8(longText)},
      {"the primary selection", shortText, "primary", "UTF8_STRING", X11Selection::Primary,
       QString::fromUtf8(shortText)},
      {"Latin-1 text only", QByteArray("caf\xe9"), "clipboard", "STRING", X11Selection::Clipboard,
       QStringLiteral("café")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SelectionOwner owner(display.name(), c.data, c.selection, c.type);
    const X11SelectionText read = waitForTask(readX11SelectionText(display.name(), c.read, 5s));
    EXPECT_EQ(read.outcome, X11SelectionText::Outcome::Text) << read.detail.toStdString();
    EXPECT_EQ(read.text.size(), c.expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes; the size check
    // above gives the first hint.
    EXPECT_TRUE(read.text == c.expected);
  }
}

TEST(X11SelectionText, TellsNoTextFromNoDisplayAndGivesUpOnASilentOwner) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";

  // Nothing has claimed the clipboard on this fresh server yet.
  const X11SelectionText none = readX11SelectionTextNow(display.name(), X11Selection::Clipboard, 2s);
  EXPECT_EQ(none.outcome, X11SelectionText::Outcome::NoText);

  {
    // The length is explicit: one byte 0x89, "PNG" and the two line-end characters make 6. An
    // owner that exists but offers only a picture must read like an empty clipboard.
    SelectionOwner picture(display.name(), QByteArray("\x89PNG\r\n", 6), "clipboard", "image/png");
    const X11SelectionText read = readX11SelectionTextNow(display.name(), X11Selection::Clipboard, 2s);
    EXPECT_EQ(read.outcome, X11SelectionText::Outcome::NoText);
    EXPECT_TRUE(read.text.isEmpty());
  }

  {
    SilentOwner silent(display.name());
    // The owner never replies, so only the 300 ms limit ends this read. The outcome is the same as
    // for an empty clipboard; the detail tells the two apart.
    const X11SelectionText read = readX11SelectionTextNow(display.name(), X11Selection::Clipboard, 300ms);
    EXPECT_EQ(read.outcome, X11SelectionText::Outcome::NoText);
    EXPECT_TRUE(read.detail.contains(QStringLiteral("did not answer"))) << read.detail.toStdString();
  }

  // No server: the caller reads the clipboard its own way.
  const X11SelectionText unreachable = readX11SelectionTextNow(":4097", X11Selection::Clipboard, 300ms);
  EXPECT_EQ(unreachable.outcome, X11SelectionText::Outcome::Unavailable);
}
