#pragma once

// A real desktop keyring for tests: gnome-keyring, unlocked, on a private
// session bus. Derive a test from KeyringFixture and the ordinary keyring
// code (QtKeychain over libsecret) talks to it.
//
// - The bus is started by the first such test of the process and stopped
//   after the last test; it offers no service activation, so nothing else
//   starts on it and no password prompt can appear.
// - Each test gets its own keyring daemon with empty keyring files, stopped
//   by TearDown.
// - DBUS_SESSION_BUS_ADDRESS points at the private bus during the test and is
//   restored afterwards.
// - Both processes also die with the test process if it crashes.

#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace zarv::test {

class KeyringFixture : public ::testing::Test {
protected:
  KeyringFixture();
  ~KeyringFixture() override;

  void SetUp() override;
  void TearDown() override;

private:
  std::unique_ptr<QTemporaryDir> m_keyringData;
  std::unique_ptr<QProcess> m_daemon;
  QByteArray m_savedBusAddress;
  bool m_hadBusAddress = false;
};

} // namespace zarv::test
