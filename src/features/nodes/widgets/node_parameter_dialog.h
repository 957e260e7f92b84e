#pragma once

// The parameter form of one node: a new node of a chosen protocol, or an
// edit of a stored node. A thin view of NodeParameterForm; stores through the
// node store and closes itself after a successful save.

#include "features/nodes/models/node.h"

#include <QCoroFwd>
#include <QDialog>
#include <QHash>

#include <map>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class NodeParameterForm;
struct NodeParameterField;

class NodeParameterDialog : public QDialog {
  Q_OBJECT
public:
  NodeParameterDialog(AppContainer &container, NodeProtocol protocol, std::optional<Node> node,
                      QWidget *parent = nullptr);
  ~NodeParameterDialog() override;

  NodeParameterForm &form() { return *m_form; }

  // Opens the form over the window of `context` and completes when it
  // closes: a new node of `protocol`, or an edit of `node`.
  static QCoro::Task<void> open(QWidget *context, AppContainer &container, NodeProtocol protocol,
                                std::optional<Node> node = std::nullopt);

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void reject() override;

private:
  struct FieldView;
  void build();
  FieldView &fieldView(const NodeParameterField &field);
  void refresh();
  void layoutSections();
  void save();

  AppContainer &m_container;
  NodeParameterForm *m_form;
  QLabel *m_title = nullptr;
  QPushButton *m_close = nullptr;
  QScrollArea *m_scroll = nullptr;
  QWidget *m_formBox = nullptr;
  QVBoxLayout *m_formLayout = nullptr;
  QHash<QString, QLabel *> m_sectionTitles;
  QHash<QString, QWidget *> m_sectionBoxes;
  // Every field built so far, kept while hidden so its text survives a
  // change of the controlling field.
  std::map<QString, std::unique_ptr<FieldView>> m_fields;
  QPushButton *m_advancedToggle = nullptr;
  QLabel *m_message = nullptr;
  QPushButton *m_cancel = nullptr;
  QPushButton *m_save = nullptr;
  int m_laidOutWidth = -1;
  QString m_laidOutKeys;
};

// The edit entry of the nodes page: the form of the protocol the node's link
// parses to, or of its stored protocol when the link no longer parses.
QCoro::Task<void> showEditNodeDialog(QWidget *context, AppContainer &container, Node node);

} // namespace zarv
