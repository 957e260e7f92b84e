#pragma once

// Adding nodes by hand: the "Add node" menu of the nodes page's toolbar
// (paste links, read a QR image, or the parameter form of a protocol) and the
// import-links dialog with its parsed preview. Thin views of
// NodeLinkImportModel and NodeQrImport.

#include <QCoroFwd>
#include <QDialog>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class NodeLinkImportModel;
class OverflowTooltipText;

class AddNodeDialog : public QDialog {
  Q_OBJECT
public:
  AddNodeDialog(AppContainer &container, const QString &initialLinks, QWidget *parent = nullptr);
  ~AddNodeDialog() override;

  NodeLinkImportModel &model() { return *m_model; }

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void reject() override;

private:
  void build();
  void refresh();
  void rebuildPreview();
  // Adds the next batch of preview cards, and asks for the one after.
  void addPreviewCards();
  void fitToContent();
  void submit();

  AppContainer &m_container;
  NodeLinkImportModel *m_model;
  QLabel *m_title = nullptr;
  OverflowTooltipText *m_linksLabel = nullptr;
  QPlainTextEdit *m_links = nullptr;
  QLabel *m_linkError = nullptr;
  QLabel *m_cappedNote = nullptr;
  QLabel *m_parsingNote = nullptr;
  QWidget *m_content = nullptr;
  bool m_capped = false;
  // A long paste is being made ready for the links box.
  bool m_pastePending = false;
  int m_heightLimit = QWIDGETSIZE_MAX;
  QWidget *m_previewBox = nullptr;
  OverflowTooltipText *m_previewLabel = nullptr;
  QLabel *m_count = nullptr;
  QScrollArea *m_previewScroll = nullptr;
  QWidget *m_previewList = nullptr;
  QVBoxLayout *m_previewLayout = nullptr;
  QWidget *m_nameBox = nullptr;
  OverflowTooltipText *m_nameLabel = nullptr;
  QLineEdit *m_name = nullptr;
  QPushButton *m_cancel = nullptr;
  QPushButton *m_submit = nullptr;
  quint64 m_previewShown = 0;
  int m_previewCardsBuilt = 0;
};

// Opens the import-links dialog over the window of `context`, its link
// field filled with `initialLinks`; completes when it closes.
QCoro::Task<void> showAddNodeDialog(QWidget *context, AppContainer &container, QString initialLinks = QString());

// The "Add node" toolbar control of the nodes page.
class AddNodeMenu : public QWidget {
  Q_OBJECT
public:
  // The chosen file's path, empty when cancelled. Tests hand their own.
  using FileChooser = std::function<QString(QWidget *parent, const QString &title, const QString &filter)>;

  explicit AddNodeMenu(AppContainer &container, QWidget *parent = nullptr);

  void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
  bool isImporting() const { return m_importing; }
  QMenu *menu() const { return m_menu; }
  // What the "Add from QR image" entry runs.
  QCoro::Task<void> importQrImage();

protected:
  void changeEvent(QEvent *event) override;

private:
  void retranslate();
  void setImporting(bool importing);

  AppContainer &m_container;
  FileChooser m_chooser;
  QPushButton *m_button;
  QMenu *m_menu;
  bool m_importing = false;
};

} // namespace zarv
