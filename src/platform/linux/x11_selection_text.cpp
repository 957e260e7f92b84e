/*
 * Fetches text from an X11 selection by acting as a requesting client over its own xcb connection.
 * The reader checks for an owner, creates an unseen window to receive answers, asks which formats
 * are offered and then tries the text formats in turn. Each question goes through the same request
 * object, which sends the conversion, waits for the notification and takes the data from a
 * property of that window, whole or in pieces. Questions must run one after another, since they
 * share that property and the connection's event queue.
 */
#include "platform/linux/x11_selection_text.h"

#include "base/async/worker_task.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zarv {

namespace {

// xcb hands out replies and events allocated with malloc, which the receiver must release with
// free, not delete.
struct FreeReply {
  void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Owns the connection for one read. Disconnecting makes the server destroy the window and property
// created over it, so nothing below removes them.
class X11Connection {
public:
  explicit X11Connection(const QByteArray &display)
      : m_connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), &m_screen)) {}
  // xcb_connect returns an object even when it fails, and that too has to be released here.
  ~X11Connection() { xcb_disconnect(m_connection); }
  X11Connection(const X11Connection &) = delete;
  X11Connection &operator=(const X11Connection &) = delete;

  bool ok() const { return xcb_connection_has_error(m_connection) == 0; }
  xcb_connection_t *get() const { return m_connection; }

  // Steps to the screen named by the display string: ":0.1" gives m_screen 1, so the iterator
  // advances once. Null when the server has fewer screens than that.
  xcb_screen_t *screen() const {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; it.rem > 0 && i < m_screen; ++i) {
      xcb_screen_next(&it);
    }
    return it.rem > 0 ? it.data : nullptr;
  }

  // The next event, or none once `timer` has run past `limitMs` without one
  // (or the connection broke).
  Reply<xcb_generic_event_t> nextEvent(QElapsedTimer &quiet, qint64 limitMs) {
    // Requests sit in xcb's buffer until flushed; without this the wait could be for an answer to
    // a question never sent.
    xcb_flush(m_connection);
    for (;;) {
      if (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // Any event restarts the clock, even one the caller skips, so the limit measures silence
        // and not the whole transfer. With a limit of 5000 ms and an event after 4000, the wait
        // may last until 9000.
        quiet.restart();
        return Reply<xcb_generic_event_t>(event);
      }
      // Worked out anew on each turn because poll can wake without a complete event: with a limit
      // of 5000 ms and 1200 elapsed, the next wait is at most 3800.
      const qint64 left = limitMs - quiet.elapsed();
      if (!ok() || left <= 0) {
        return nullptr;
      }
      pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(left));
    }
  }

private:
  // Must stay declared before m_connection: members are initialised in this order, and the 0 would
  // otherwise overwrite the number xcb_connect stored.
  int m_screen = 0;
  xcb_connection_t *m_connection;
};

// The 0 passed for only_if_exists makes the server create an unknown atom, so none comes back only
// when the request itself fails.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The whole property, deleted as it is read (which, during an incremental
// transfer, asks the owner for the next piece).
Reply<xcb_get_property_reply_t> takeProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property) {
  // The 1 asks for deletion after reading. The length counts units of four bytes, hence the
  // division by 4.
  return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
      connection, xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
      nullptr));
}

QByteArray propertyBytes(xcb_get_property_reply_t *reply) {
  return QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
}

X11SelectionText noText(const QString &detail) { return {X11SelectionText::Outcome::NoText, QString(), detail}; }

// The owner's answer to one request: its type and bytes, none when it
// refused the format, or why it could not be had.
struct SelectionAnswer {
  bool converted = false;
  xcb_atom_t type = XCB_ATOM_NONE;
  QByteArray bytes;
  QString failure;
};

struct SelectionRequest {
  X11Connection &x;
  xcb_window_t window;
  xcb_atom_t selection;
  xcb_atom_t property;
  xcb_atom_t incremental;
  qint64 quietLimitMs;

  // Asks for the selection in one format and waits for the outcome. A refusal returns with
  // `converted` false and no failure text, so the caller can try another format; a failure text
  // means the exchange itself broke down.
  SelectionAnswer ask(xcb_atom_t target) const {
    xcb_connection_t *c = x.get();
    SelectionAnswer answer;
    // Clears what an earlier question may have left, so that the data read below belongs to this
    // one.
    xcb_delete_property(c, window, property);
    xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
    QElapsedTimer quiet;
    quiet.start();
    Reply<xcb_get_property_reply_t> first;
    for (;;) {
      const Reply<xcb_generic_event_t> event = x.nextEvent(quiet, quietLimitMs);
      if (!event) {
        answer.failure = QStringLiteral("the selection's owner did not answer");
        return answer;
      }
      // The top bit marks events sent by another client, which is how an owner delivers this
      // notification, so it is masked off before comparing.
      if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
        continue;
      }
      const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event.get());
      if (notify->requestor != window) {
        continue;
      }
      if (notify->property == XCB_ATOM_NONE) {
        return answer; // refused
      }
      first = takeProperty(c, window, property);
      break;
    }
    if (!first) {
      answer.failure = QStringLiteral("the selection could not be read");
      return answer;
    }
    answer.converted = true;
    answer.type = first->type;
    // For an incremental transfer the first value only announces it and is not text, so its bytes
    // are dropped. Taking it has already deleted the property, which tells the owner to begin.
    if (first->type != incremental) {
      answer.bytes = propertyBytes(first.get());
      return answer;
    }
    // The owner writes the data piece by piece, each once the last was
    // taken; an empty piece ends it.
    answer.type = XCB_ATOM_NONE;
    for (;;) {
      const Reply<xcb_generic_event_t> event = x.nextEvent(quiet, quietLimitMs);
      if (!event) {
        answer.failure = QStringLiteral("the selection's owner stopped in the middle of the text");
        return answer;
      }
      const auto *changed = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
      // Deleting the property raises this event too, with another state; only a new value
      // announces a piece to read.
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY || changed->window != window ||
          changed->atom != property || changed->state != XCB_PROPERTY_NEW_VALUE) {
        continue;
      }
      const Reply<xcb_get_property_reply_t> piece = takeProperty(c, window, property);
      if (!piece) {
        answer.failure = QStringLiteral("a piece of the selection could not be read");
        return answer;
      }
      if (xcb_get_property_value_length(piece.get()) == 0) {
        return answer;
      }
      answer.type = piece->type;
      answer.bytes += propertyBytes(piece.get());
    }
  }
};

} // namespace

X11SelectionText readX11SelectionTextNow(const QByteArray &display, X11Selection selection,
                                         std::chrono::milliseconds quietLimit) {
  X11Connection x(display);
  // The screen list comes from the connection's setup data, which a failed connection does not
  // have, so the state is checked first.
  xcb_screen_t *screen = x.ok() ? x.screen() : nullptr;
  if (screen == nullptr) {
    return {X11SelectionText::Outcome::Unavailable, QString(), QStringLiteral("no X display")};
  }
  xcb_connection_t *c = x.get();
  const xcb_atom_t selectionAtom =
      selection == X11Selection::Clipboard ? internAtom(c, "CLIPBOARD") : xcb_atom_t(XCB_ATOM_PRIMARY);
  const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
  const xcb_atom_t plainUtf8 = internAtom(c, "text/plain;charset=utf-8");
  const xcb_atom_t targetsAtom = internAtom(c, "TARGETS");

  const Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selectionAtom), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) {
    return noText(QStringLiteral("the selection has no owner"));
  }

  // The window is never mapped; it only serves as the requestor. Property changes have to be
  // selected before the first question, or the pieces of an incremental transfer would arrive
  // unnoticed.
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, XCB_CW_EVENT_MASK, &events);
  const SelectionRequest request{x,         window, selectionAtom, internAtom(c, "ZARV_SELECTION_TEXT"),
                                 internAtom(c, "INCR"), quietLimit.count()};

  // Text formats in the order they are taken. An owner that lists its
  // formats is asked only for those it lists: some hand their data over
  // whatever was asked for (a picture as "text").
  std::vector<xcb_atom_t> wanted{utf8, plainUtf8, XCB_ATOM_STRING};
  const SelectionAnswer formats = request.ask(targetsAtom);
  if (!formats.failure.isEmpty()) {
    return noText(formats.failure);
  }
  // When the owner refuses the list or answers with another type, all three formats stay. A list
  // of 8 bytes holds two atoms of four; if they are TARGETS and STRING, only STRING is left to ask
  // for.
  if (formats.converted && formats.type == XCB_ATOM_ATOM) {
    std::vector<xcb_atom_t> offered(static_cast<size_t>(formats.bytes.size()) / sizeof(xcb_atom_t));
    std::memcpy(offered.data(), formats.bytes.constData(), offered.size() * sizeof(xcb_atom_t));
    std::erase_if(wanted, [&offered](xcb_atom_t format) {
      return std::find(offered.begin(), offered.end(), format) == offered.end();
    });
  }
  for (const xcb_atom_t target : wanted) {
    const SelectionAnswer answer = request.ask(target);
    // Gives up instead of trying the next format, so a silent owner costs one quiet limit and not
    // one for each format.
    if (!answer.failure.isEmpty()) {
      return noText(answer.failure);
    }
    // An empty answer is accepted whatever its type, because an incremental transfer that ends
    // without a piece leaves the type at none; it counts as empty text.
    if (!answer.converted || (answer.type != target && !answer.bytes.isEmpty())) {
      continue; // refused, or something else than what was asked for
    }
    // STRING is Latin-1 by X convention, so byte 0xE9 is "é" there, though on its own it is
    // invalid UTF-8.
    const QString text =
        target == XCB_ATOM_STRING ? QString::fromLatin1(answer.bytes) : QString::fromUtf8(answer.bytes);
    return {X11SelectionText::Outcome::Text, text, QString()};
  }
  return noText(QStringLiteral("the selection holds no text"));
}

QCoro::Task<X11SelectionText> readX11SelectionText(QByteArray display, X11Selection selection,
                                                   std::chrono::milliseconds quietLimit) {
  // The worker's function owns the display name, so the caller's copy need not live until the read
  // ends.
  return onWorker([display = std::move(display), selection, quietLimit] {
    return readX11SelectionTextNow(display, selection, quietLimit);
  });
}

} // namespace zarv
