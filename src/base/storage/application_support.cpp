/*
 * Asks Qt for the writable data path on each call.
 */
#include "base/storage/application_support.h"

#include <QStandardPaths>

namespace zarv {

// Empty when Qt finds none; the directory may not exist yet.
QString applicationSupportDirectory() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

} // namespace zarv
