#pragma once

// Sharing a node's definition: its links on the clipboard, or one link as a
// QR code another device can scan. Neither changes stored data.

#include "features/nodes/models/node.h"

#include <QCoroTask>
#include <QDialog>

class QLabel;

namespace zarv {

// Puts the links, one per line, on the clipboard and says how many were
// copied; nothing for no nodes or when a node has no link.
void copyNodeLinks(QWidget *context, const QList<Node> &nodes);

class NodeLinkQrDialog : public QDialog {
  Q_OBJECT
public:
  NodeLinkQrDialog(const Node &node, QWidget *parent = nullptr);
  // The drawn code; null when the link is too long for one.
  QImage qrImage() const { return m_image; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  Node m_node;
  QImage m_image;
};

// Opens the QR dialog over `context`; completes when it is closed.
QCoro::Task<void> showNodeLinkQr(QWidget *context, Node node);

} // namespace zarv
