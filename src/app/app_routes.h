#pragma once

#include <QString>

class QWidget;

namespace zarv {

class AppContainer;

// The page of a location. Pages read their own query parameters; pages of
// features not yet built are placeholders showing the page's name.
QWidget *buildRoutePage(const QString &location, AppContainer &container);

} // namespace zarv
