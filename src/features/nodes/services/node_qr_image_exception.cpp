/*
 * Builds the exception for a failed QR image read: the failure's name becomes the base class's
 * message, and the typed value is kept for callers to branch on.
 */
#include "features/nodes/services/node_qr_image_exception.h"

namespace zarv {
namespace {

QString failureName(NodeQrImageFailure failure) {
  switch (failure) {
  case NodeQrImageFailure::invalidImage:
    return QStringLiteral("invalidImage");
  case NodeQrImageFailure::imageTooLarge:
    return QStringLiteral("imageTooLarge");
  case NodeQrImageFailure::noQrCode:
    return QStringLiteral("noQrCode");
  // Leaves the switch for the shared return below, so a value outside the enum is also named
  // invalidLink.
  case NodeQrImageFailure::invalidLink:
    break;
  }
  return QStringLiteral("invalidLink");
}

} // namespace

NodeQrImageException::NodeQrImageException(NodeQrImageFailure failure)
    : ZarvException(failureName(failure)), m_failure(failure) {}

QString NodeQrImageException::toString() const { return QStringLiteral("NodeQrImageException: ") + message(); }

} // namespace zarv
