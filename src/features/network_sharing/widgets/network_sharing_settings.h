#pragma once

// The settings card "Local network sharing": the explanation, the master
// switch, LAN access, the allowed subnets with their Save button, the
// interface in use and the last failure. Every value comes from the sharing
// service; only the subnet text is the user's until it is saved.

#include "shared/widgets/setting_rows.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zarv {

class CompactSwitch;
class NetworkSharingService;

class NetworkSharingSettings : public SettingSection {
  Q_OBJECT
public:
  explicit NetworkSharingSettings(NetworkSharingService &service, QWidget *parent = nullptr);

private:
  void refresh();
  void saveLan(bool allow);

  NetworkSharingService &m_service;
  CompactSwitch *m_share;
  CompactSwitch *m_lan;
  QLineEdit *m_subnets;
  QPushButton *m_save;
  QLabel *m_interface;
  QLabel *m_error;
  // The entry of the field that was refused, and why: stays until the next save.
  QLabel *m_subnetsError;
  // The field is filled from the service once, when loading has ended.
  bool m_filled = false;
};

} // namespace zarv
