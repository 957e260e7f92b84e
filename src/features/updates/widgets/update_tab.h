#pragma once

// The settings tab of automatic updates, the core's rule-data files and the
// application's version with a manual update check.

#include <QWidget>

namespace zarv {

class AppContainer;
class SettingChevron;
class SpinnerView;
class AppStorage;
class GeoDataUpdateService;
class UpdateManager;

class UpdateTab : public QWidget {
  Q_OBJECT
public:
  UpdateTab(AppStorage &storage, UpdateManager &manager, GeoDataUpdateService &geoData, QWidget *parent = nullptr);
  static UpdateTab *create(AppContainer &container, QWidget *parent = nullptr);

  bool isCheckingApp() const { return m_checkingApp; }
  bool isCheckingGeoData() const { return m_checkingGeo; }

  void checkApp();
  void checkGeoData();

private:
  void build();
  void showMessage(const QString &text);
  // The rule-data row turns a spinner instead of its chevron while it checks.
  void setCheckingGeoData(bool checking);

  AppStorage &m_storage;
  UpdateManager &m_manager;
  GeoDataUpdateService &m_geoData;
  bool m_checkingApp = false;
  bool m_checkingGeo = false;
  SettingChevron *m_geoChevron = nullptr;
  SpinnerView *m_geoSpinner = nullptr;
};

} // namespace zarv
