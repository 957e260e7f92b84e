#pragma once

// The interface language as stored in the setting "locale", resolved to an
// available language code, and followed as the setting changes.

#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>

namespace zarv {

class AppStorage;

class AppLanguageNotifier : public QObject {
  Q_OBJECT
public:
  using SystemLocale = std::function<QLocale()>;

  explicit AppLanguageNotifier(AppStorage &storage, SystemLocale systemLocale = [] { return QLocale::system(); },
                               QObject *parent = nullptr);

  // The current language code; always an available one.
  QString value() const { return m_value; }

Q_SIGNALS:
  // Emitted for every change event of "locale", as the stored setting is
  // re-read; listeners compare with their own value when they care.
  void changed(const QString &code);

private:
  QString resolve() const;

  AppStorage &m_storage;
  SystemLocale m_systemLocale;
  QString m_value;
};

} // namespace zarv
