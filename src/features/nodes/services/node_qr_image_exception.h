#pragma once

#include "base/exceptions.h"

namespace zarv {

enum class NodeQrImageFailure {
  invalidImage,  // the bytes are not a decodable image
  imageTooLarge, // a file or a picture over the decoder's limits, which may well be valid
  noQrCode,     // no QR code was found
  invalidLink,  // a code was found but it holds no importable link list
};

// The add-node menu turns the failure into its own message.
class NodeQrImageException : public ZarvException {
public:
  explicit NodeQrImageException(NodeQrImageFailure failure);
  NodeQrImageFailure failure() const { return m_failure; }
  QString toString() const override;

private:
  NodeQrImageFailure m_failure;
};

} // namespace zarv
