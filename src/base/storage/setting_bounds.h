#pragma once

// A small setting (a switch, a port, a choice, the front proxies chosen, the
// LAN listener) holds a few bytes. One of megabytes was not written by this
// program: a hand edit, another program or damage left it, and parsing it on
// every read blocks the window for seconds. So a stored text over its
// setting's bound is damage: it is set aside (kept unchanged under a key of
// its own, logged and told, see set_aside_values.h) and the setting reads as
// absent, like a text that is not JSON.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace zarv {

struct BoxLocation;

// Far above anything this program writes for a switch, a number, a language,
// the LAN listener, a service's address or the connection's resume record.
inline constexpr std::size_t kSmallSettingBytes = 64 * 1024;
// The front proxies by outbound: one entry per node, group or subscription
// that has one (a subscription's is keyed by its address).
inline constexpr std::size_t kFrontProxyMapBytes = 1024 * 1024;
// The subscription chosen to connect with, by its id and address (an address
// of 32,767 characters, each written as an escape, still fits).
inline constexpr std::size_t kSourceKeyBytes = 256 * 1024;
// The traffic usage record: 90 days of the nodes that carried traffic. Read
// and written on every reading of the core's counters; its writer drops the
// oldest days before it would grow past this.
inline constexpr std::size_t kTrafficUsageBytes = 4 * 1024 * 1024;

// The most bytes the stored text of `key` in the settings box may hold;
// nullopt for a key without a bound (the lists: policies, groups, read on a
// worker). A text over its bound is never read: the box sets it aside, and
// refuses to write one (see Box::setTextBounds).
std::optional<std::size_t> settingTextBound(const QString &key);
// Every key of the settings box that has a bound.
QStringList boundedSettingKeys();
// Why such a value was set aside, for the log.
QString oversizedSettingReason(std::size_t bound);

// On a worker, before the settings box at `box` is opened: sets aside every
// bounded setting whose stored text is over its bound, on connections of its
// own, and returns the keys they were kept under. Failures throw
// StorageException.
QStringList setAsideOversizedSettings(const BoxLocation &box);

} // namespace zarv
