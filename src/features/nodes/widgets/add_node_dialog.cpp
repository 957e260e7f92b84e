#include "features/nodes/widgets/add_node_dialog.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/text/reading_direction.h"
#include "features/nodes/models/node_name.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/node_link_import.h"
#include "features/nodes/widgets/node_dialog_parts.h"
#include "features/nodes/widgets/node_parameter_dialog.h"
#include "platform/linux/x11_selection_text.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/multi_line_text_field.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/dialog_finished.h"

#include <QAction>
#include <QClipboard>
#include <QCoroTask>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace zarv {

namespace {

// The link schemes the box takes, as its placeholder: each a left-to-right
// run of its own, so that in a right-to-left window the colons and slashes
// stay with their scheme instead of being reordered around it.
QString linksPlaceholder() {
  QStringList runs;
  for (const char *scheme : {"vless://", "trojan://", "vmess://", "hysteria2://"}) {
    runs << QChar(0x2066) + QLatin1String(scheme) + QChar(0x2069);
  }
  return runs.join(QStringLiteral(" / ")) + QStringLiteral(" ...");
}

constexpr int kPanelWidth = 500;
constexpr int kPreviewHeight = 160;
// Cards beyond these are counted, not built: a list of thousands would take
// seconds of widgets nobody scrolls through.
constexpr int kPreviewCards = 100;
// Built this many at a time, a batch per turn of the event loop: the first
// cards show at once, and the dialog answers while the rest are made.
constexpr int kPreviewBatch = 10;
// The first batch is what the preview's height shows (three cards) and one
// more: it comes in the same turn as the paste's layout and drawing.
constexpr int kFirstPreviewBatch = 4;

// Frees a document where it lives: one made on a worker is handed to the
// interface thread first.
struct LinksDocumentDeleter {
  void operator()(QTextDocument *document) const {
    if (document->thread() == QThread::currentThread()) {
      delete document;
    } else {
      document->deleteLater();
    }
  }
};
using LinksDocument = std::unique_ptr<QTextDocument, LinksDocumentDeleter>;

// A pasted text as the links box will hold it, made on a worker.
struct PreparedLinks {
  QString text;
  qsizetype cursor = 0; // after the pasted part
  bool cut = false;
  LinksDocument document;
};

// A document holding `text`, made on a worker, with an (empty) line layout
// object for each line: putting twenty thousand lines into a text box, and
// making each line's layout object, take the interface thread most of a
// second. Nothing here measures text: fonts are used on one thread only, and
// the box's font and page layout are given to the document on the interface
// thread.
LinksDocument linksDocument(const QString &text) {
  LinksDocument document(new QTextDocument);
  document->setUndoRedoEnabled(false);
  document->setPlainText(text);
  for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
    block.layout();
  }
  document->setUndoRedoEnabled(true);
  document->moveToThread(QCoreApplication::instance()->thread());
  return document;
}

// `text` cut to what the dialog takes and to `room` characters, in whole
// lines, each with its line break: a part of a link would make the text
// unreadable, glued to what stands after it. When not one line fits, nothing
// is left.
QString linksThatFit(const QString &text, qsizetype room, bool *cut) {
  QString kept = NodeLinkImportModel::cappedLinkText(text, cut);
  if (kept.size() > room) {
    kept.truncate(QStringView(kept).left(room).lastIndexOf(u'\n') + 1);
    *cut = true;
  }
  return kept;
}

// `pasted` put between `before` and `after` as the links box will hold it,
// on a worker. (Made outside the coroutine that awaits it: GCC 12 destroys a
// lambda passed in an awaited expression twice.)
QCoro::Task<PreparedLinks> prepareLinks(QString pasted, QString before, QString after, qsizetype room) {
  return onWorker([pasted = std::move(pasted), before = std::move(before), after = std::move(after), room] {
    PreparedLinks links;
    const QString kept = linksThatFit(pasted, room, &links.cut);
    links.text = before + kept + after;
    links.cursor = before.size() + kept.size();
    links.document = linksDocument(links.text);
    return links;
  });
}

// The links field. Pasted or dropped text is cut to what the dialog takes
// before it reaches the text box, which would spend minutes laying out one
// very long line. A long paste is made ready on a worker, the box read-only
// meanwhile, and then takes the box's place as a whole.
class CappedLinksEdit : public MultiLineTextField {
public:
  using MultiLineTextField::MultiLineTextField;
  std::function<void()> onCapped;
  // A long paste is being made ready (true), or that is over (false).
  std::function<void(bool)> onPreparing;
  // The box is about to hold `text` as a whole.
  std::function<void(const QString &text)> onReplacing;

  // The box's text is being replaced as a whole: its change is told by onReplacing.
  bool isReplacing() const { return m_replacing; }

protected:
  void insertFromMimeData(const QMimeData *source) override {
    if (m_preparing) {
      return;
    }
    if (const std::optional<QClipboard::Mode> mode = otherProgramsX11Selection(source)) {
      runDetached(pasteFromX11(*mode), QStringLiteral("Paste links"));
      return;
    }
    if (!holdsText(source)) {
      MultiLineTextField::insertFromMimeData(source);
      return;
    }
    pasteText(source->text());
  }

private:
  void pasteText(QString pasted) {
    const QTextCursor cursor = textCursor();
    const qsizetype from = cursor.selectionStart();
    const qsizetype to = cursor.selectionEnd();
    // The text's length without copying it out: the document counts one
    // character more, its last paragraph's end.
    const qsizetype length = document()->characterCount() - 1;
    const qsizetype room = std::max<qsizetype>(0, NodeLinkImportModel::kMaxLinkTextChars - (length - (to - from)));
    if (pasted.size() > NodeLinkImportModel::kInlineParseChars) {
      runDetached(pasteOnWorker(std::move(pasted), from, to, room), QStringLiteral("Paste links"));
      return;
    }
    bool cut = false;
    const QString text = linksThatFit(pasted, room, &cut);
    if (!text.isEmpty()) {
      insertPlainText(text);
      ensureCursorVisible();
    }
    if (cut && onCapped) {
      onCapped();
    }
  }

  void setPreparing(bool preparing) {
    m_preparing = preparing;
    setReadOnly(preparing);
    if (onPreparing) {
      onPreparing(preparing);
    }
  }

  // Another program's selection: it hands its text over as fast as it
  // answers, a large one in many pieces, so it is read on a worker, the box
  // read-only meanwhile.
  QCoro::Task<void> pasteFromX11(QClipboard::Mode mode) {
    QPointer<CappedLinksEdit> self(this);
    QTextDocument *shown = document();
    const int revision = shown->revision();
    setPreparing(true);
    X11SelectionText read;
    QCoro::Task<X11SelectionText> reading = readX11SelectionText(
        QByteArray(), mode == QClipboard::Selection ? X11Selection::Primary : X11Selection::Clipboard);
    try {
      read = co_await std::move(reading);
    } catch (...) {
      read.detail = QStringLiteral("the selection could not be read");
    }
    if (!self) {
      co_return;
    }
    setPreparing(false);
    if (document() != shown || shown->revision() != revision) {
      co_return;
    }
    switch (read.outcome) {
    case X11SelectionText::Outcome::Text:
      pasteText(std::move(read.text));
      break;
    case X11SelectionText::Outcome::Unavailable:
      pasteText(QGuiApplication::clipboard()->text(mode));
      break;
    case X11SelectionText::Outcome::NoText:
      ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("nodes"),
                                       QStringLiteral("Nothing pasted: %1").arg(read.detail));
      break;
    }
  }

  QCoro::Task<void> pasteOnWorker(QString pasted, qsizetype from, qsizetype to, qsizetype room) {
    QPointer<CappedLinksEdit> self(this);
    QTextDocument *shown = document();
    const int revision = shown->revision();
    QString before;
    QString after;
    if (!shown->isEmpty()) {
      const QString all = toPlainText();
      before = all.left(from);
      after = all.mid(to);
    }
    setPreparing(true);
    std::optional<PreparedLinks> prepared;
    QCoro::Task<PreparedLinks> work = prepareLinks(std::move(pasted), std::move(before), std::move(after), room);
    try {
      prepared = co_await std::move(work);
    } catch (...) {
      // Nothing was pasted; the box stays as it was.
    }
    if (!self) {
      co_return;
    }
    m_preparing = false;
    setReadOnly(false);
    // A text changed meanwhile is the user's: the paste made for the earlier one is dropped.
    if (prepared && document() == shown && shown->revision() == revision) {
      replaceDocument(std::move(*prepared));
    }
    if (onPreparing) {
      onPreparing(false);
    }
  }

  void replaceDocument(PreparedLinks prepared) {
    if (onReplacing) {
      onReplacing(prepared.text);
    }
    // The box's first document belongs to its text control, which deletes it
    // when it takes another; one made here earlier is deleted here.
    QTextDocument *previous = document();
    const bool madeHere = previous->parent() == this;
    // Before the page layout is set, these take no time.
    QTextDocument *next = prepared.document.get();
    next->setDefaultFont(previous->defaultFont());
    next->setDefaultTextOption(previous->defaultTextOption());
    next->setDocumentMargin(previous->documentMargin());
    next->setDocumentLayout(new QPlainTextDocumentLayout(next));
    m_replacing = true;
    setDocument(prepared.document.release());
    m_replacing = false;
    document()->setParent(this);
    if (madeHere) {
      previous->deleteLater();
    }
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(prepared.cursor));
    setTextCursor(cursor);
    ensureCursorVisible();
    if (prepared.cut && onCapped) {
      onCapped();
    }
  }

  bool m_preparing = false;
  bool m_replacing = false;
};

NodeLinkImportModel::Translate translatorOf(QWidget *view) {
  QPointer<QWidget> guard(view);
  return [guard](const QString &en, const QString &zh) { return DesktopI18nContext(guard.data()).tr(en, zh); };
}

// One parsed link: protocol, name, address and a TLS tag.
QWidget *previewCard(const ParsedNodeLink &link, int index, QWidget *parent) {
  const AppTheme theme = AppTheme::dark();
  auto *card = new QWidget(parent);
  card->setObjectName(QStringLiteral("node-import-preview-%1").arg(index));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                          .arg(card->objectName(), theme.cardFill.name(QColor::HexArgb),
                               theme.hairline.name(QColor::HexArgb)));
  auto *row = new QHBoxLayout(card);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(10);
  auto *badge = new QLabel(label(link.protocol), card);
  badge->setObjectName(QStringLiteral("node-import-preview-protocol"));
  badge->setFont(AppTheme::uiFont(10.5, QFont::DemiBold));
  badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 5px; padding: 2px 7px; }")
                           .arg(QColor(0xFF93C5FD).name(),
                                AppTheme::withAlpha(node_dialog::kAccent, 0.18).name(QColor::HexArgb)));
  row->addWidget(badge, 0, Qt::AlignVCenter);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto *name = new OverflowTooltipText(card);
  name->setObjectName(QStringLiteral("node-import-preview-name"));
  name->setFont(AppTheme::uiFont(13, QFont::DemiBold));
  name->setTextColor(theme.text);
  name->setText(isolatedName(link.name));
  texts->addWidget(name);
  auto *address = new OverflowTooltipText(card);
  address->setObjectName(QStringLiteral("node-import-preview-address"));
  address->setFont(AppTheme::monoFont(11));
  address->setTextColor(theme.textSecondary);
  // An address reads left to right in every language.
  address->setTextDirection(Qt::LeftToRight);
  address->setText(link.server + QLatin1Char(':') + QString::number(link.port));
  texts->addWidget(address);
  row->addLayout(texts, 1);
  if (link.tls) {
    auto *tls = new QLabel(QStringLiteral("TLS"), card);
    tls->setObjectName(QStringLiteral("node-import-preview-tls"));
    tls->setFont(AppTheme::uiFont(10, QFont::Bold));
    tls->setStyleSheet(QStringLiteral("QLabel { color: #22C55E; border: 1px solid #2022C55E; background: #1A22C55E; "
                                      "border-radius: 4px; padding: 1px 5px; }"));
    row->addWidget(tls, 0, Qt::AlignVCenter);
  }
  return card;
}

} // namespace

AddNodeDialog::AddNodeDialog(AppContainer &container, const QString &initialLinks, QWidget *parent)
    : QDialog(parent), m_container(container) {
  setObjectName(QStringLiteral("add-node-dialog"));
  setModal(true);
  if (parent != nullptr) {
    setLayoutDirection(parent->layoutDirection());
  }
  m_model = new NodeLinkImportModel(translatorOf(this), this);
  build();
  connect(m_model, &NodeLinkImportModel::changed, this, [this] { refresh(); });
  setFixedWidth(kPanelWidth);
  if (parent != nullptr) {
    m_heightLimit = parent->window()->height() - 40;
  }
  // The initial text is parsed at once, as typed text would be.
  bool cut = false;
  m_links->setPlainText(NodeLinkImportModel::cappedLinkText(initialLinks, &cut));
  m_capped = cut;
  refresh();
}

AddNodeDialog::~AddNodeDialog() = default;

void AddNodeDialog::build() {
  // The whole panel scrolls when the window is lower than it.
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("node-import-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto *content = new QWidget;
  m_content = content;
  content->setStyleSheet(node_dialog::fieldStyle());
  scroll->setWidget(content);
  node_dialog::clearBackground(scroll);
  outer->addWidget(scroll);
  auto *layout = new QVBoxLayout(content);
  layout->setContentsMargins(22, 18, 22, 18);
  layout->setSpacing(8);

  auto *titleRow = new QHBoxLayout;
  auto *icon = node_dialog::iconButton(QStringLiteral("link"), content);
  icon->setEnabled(false);
  titleRow->addWidget(icon);
  m_title = node_dialog::title(content);
  m_title->setObjectName(QStringLiteral("node-import-title"));
  titleRow->addWidget(m_title, 1);
  titleRow->addWidget(new FeatureHelpButton(FeatureHelpTopic::nodes, content));
  auto *close = node_dialog::iconButton(QStringLiteral("x"), content);
  close->setObjectName(QStringLiteral("node-import-close"));
  connect(close, &QPushButton::clicked, this, [this] { QDialog::reject(); });
  titleRow->addWidget(close);
  layout->addLayout(titleRow);
  layout->addSpacing(6);

  m_linksLabel = node_dialog::smallLabel(content);
  layout->addWidget(m_linksLabel);
  auto *links = new CappedLinksEdit(content);
  links->onCapped = [this] {
    m_capped = true;
    refresh();
  };
  links->onPreparing = [this](bool preparing) {
    m_pastePending = preparing;
    refresh();
  };
  links->onReplacing = [this](const QString &text) {
    m_capped = false;
    m_model->setLinkText(text);
  };
  m_links = links;
  m_links->setObjectName(QStringLiteral("node-import-links"));
  m_links->setFont(AppTheme::monoFont(12));
  m_links->setTabChangesFocus(true);
  m_links->setPlaceholderText(linksPlaceholder());
  const int line = m_links->fontMetrics().lineSpacing();
  m_links->setMinimumHeight(line * 3 + 16);
  m_links->setMaximumHeight(line * 5 + 16);
  connect(m_links, &QPlainTextEdit::textChanged, this, [this, links] {
    if (links->isReplacing()) {
      return;
    }
    if (m_links->document()->isEmpty()) {
      m_capped = false;
    }
    const QString text = m_links->toPlainText();
    if (text != m_model->linkText()) {
      m_model->setLinkText(text);
    }
  });
  layout->addWidget(m_links);
  m_linkError = node_dialog::errorText(content);
  m_linkError->setObjectName(QStringLiteral("node-import-links-error"));
  layout->addWidget(m_linkError);
  m_cappedNote = node_dialog::errorText(content);
  m_cappedNote->setObjectName(QStringLiteral("node-import-links-capped"));
  layout->addWidget(m_cappedNote);
  m_parsingNote = new QLabel(content);
  m_parsingNote->setObjectName(QStringLiteral("node-import-reading"));
  m_parsingNote->setFont(AppTheme::uiFont(11.5));
  m_parsingNote->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().textSecondary.name()));
  layout->addWidget(m_parsingNote);

  m_previewBox = new QWidget(content);
  auto *preview = new QVBoxLayout(m_previewBox);
  preview->setContentsMargins(0, 6, 0, 0);
  preview->setSpacing(6);
  auto *previewHead = new QHBoxLayout;
  m_previewLabel = node_dialog::smallLabel(m_previewBox);
  previewHead->addWidget(m_previewLabel, 1);
  m_count = new QLabel(m_previewBox);
  m_count->setObjectName(QStringLiteral("node-import-count"));
  m_count->setFont(AppTheme::uiFont(11.5));
  m_count->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().textSecondary.name()));
  previewHead->addWidget(m_count);
  preview->addLayout(previewHead);
  m_previewScroll = new QScrollArea(m_previewBox);
  m_previewScroll->setObjectName(QStringLiteral("node-import-preview"));
  m_previewScroll->setWidgetResizable(true);
  m_previewScroll->setFrameShape(QFrame::NoFrame);
  m_previewScroll->setMaximumHeight(kPreviewHeight);
  m_previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_previewList = new QWidget;
  m_previewLayout = new QVBoxLayout(m_previewList);
  m_previewLayout->setContentsMargins(0, 0, 0, 0);
  m_previewLayout->setSpacing(6);
  m_previewScroll->setWidget(m_previewList);
  node_dialog::clearBackground(m_previewScroll);
  preview->addWidget(m_previewScroll);
  m_nameBox = new QWidget(m_previewBox);
  auto *nameColumn = new QVBoxLayout(m_nameBox);
  nameColumn->setContentsMargins(0, 6, 0, 0);
  nameColumn->setSpacing(4);
  m_nameLabel = node_dialog::smallLabel(m_nameBox);
  nameColumn->addWidget(m_nameLabel);
  m_name = new QLineEdit(m_nameBox);
  m_name->setObjectName(QStringLiteral("node-edit-name"));
  // The name shows without emoji presentation selectors, which would cut a
  // flag sequence into pieces; what the user does not touch keeps them.
  connect(m_name, &QLineEdit::textEdited, this,
          [this](const QString &text) { m_model->setNameText(storedEmojiText(m_model->nameText(), text)); });
  nameColumn->addWidget(m_name);
  preview->addWidget(m_nameBox);
  layout->addWidget(m_previewBox);

  layout->addSpacing(8);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_cancel = node_dialog::secondaryButton(content);
  m_cancel->setObjectName(QStringLiteral("node-import-cancel"));
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(m_cancel);
  m_submit = node_dialog::primaryButton(content);
  m_submit->setObjectName(QStringLiteral("node-import-submit"));
  connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
  buttons->addWidget(m_submit);
  layout->addLayout(buttons);
}

void AddNodeDialog::refresh() {
  const DesktopI18nContext i18n(this);
  const NodeLinkImportModel &model = *m_model;
  m_title->setText(i18n.tr(QStringLiteral("Import links"), QStringLiteral("导入链接")));
  setWindowTitle(m_title->text());
  m_linksLabel->setText(
      i18n.tr(QStringLiteral("Proxy links (one per line)"), QStringLiteral("代理链接（可粘贴多个，每行一个）")));
  m_links->setEnabled(!model.isBusy());
  m_linkError->setText(model.linkError());
  m_linkError->setVisible(!model.linkError().isEmpty() && !model.isParsing());
  m_cappedNote->setText(model.cappedMessage());
  m_cappedNote->setVisible(m_capped);
  m_parsingNote->setText(i18n.tr(QStringLiteral("Reading links…"), QStringLiteral("正在读取链接…")));
  m_parsingNote->setVisible(model.isParsing() || m_pastePending);
  m_previewBox->setVisible(!model.preview().isEmpty());
  m_previewLabel->setText(i18n.tr(QStringLiteral("Parsed preview"), QStringLiteral("解析预览")));
  m_count->setText(model.countText());
  rebuildPreview();
  m_nameBox->setVisible(model.showsName());
  m_nameLabel->setText(i18n.tr(QStringLiteral("Node name (editable)"), QStringLiteral("节点名（可修改）")));
  m_name->setPlaceholderText(i18n.tr(QStringLiteral("Node display name"), QStringLiteral("节点显示名")));
  // A selector the user typed stays in the field.
  const QString drawnName = drawnEmojiText(model.nameText());
  if (m_name->text() != drawnName && drawnEmojiText(m_name->text()) != drawnName) {
    m_name->setText(drawnName);
  }
  m_name->setEnabled(!model.isBusy());
  m_cancel->setText(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")));
  m_cancel->setEnabled(!model.isBusy());
  m_submit->setText(model.isBusy() ? QStringLiteral("…") : i18n.tr(QStringLiteral("Import links"), QStringLiteral("导入链接")));
  m_submit->setEnabled(model.canSubmit() && !m_pastePending);
  fitToContent();
}

void AddNodeDialog::fitToContent() {
  // The panel scrolls only when the screen (or the window it opens over) is
  // lower than its content: after a paste the preview and the buttons are in
  // view without scrolling.
  m_content->adjustSize();
  int room = m_heightLimit;
  if (const QScreen *shown = screen()) {
    room = std::min(room, shown->availableGeometry().height() - 40);
  }
  const int wanted = m_content->sizeHint().height() + 2;
  setFixedHeight(std::max(std::min(wanted, room), std::min(200, room)));
}

void AddNodeDialog::rebuildPreview() {
  if (m_previewShown == m_model->previewRevision()) {
    return;
  }
  m_previewShown = m_model->previewRevision();
  while (QLayoutItem *item = m_previewLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_previewCardsBuilt = 0;
  if (m_model->preview().size() > kPreviewCards) {
    // The count above names them all.
    auto *more = new QLabel(QStringLiteral("… +%1").arg(m_model->preview().size() - kPreviewCards), m_previewList);
    more->setObjectName(QStringLiteral("node-import-preview-more"));
    more->setAlignment(Qt::AlignCenter);
    more->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().textSecondary.name()));
    m_previewLayout->addWidget(more);
  }
  m_previewLayout->addStretch(1);
  // Up to 160 px: short lists take only the height they need.
  const int cards = qMin(int(m_model->preview().size()), 3);
  m_previewScroll->setFixedHeight(qMax(0, qMin(kPreviewHeight, cards * 50 + (cards - 1) * 6)));
  addPreviewCards();
}

void AddNodeDialog::addPreviewCards() {
  const QList<ParsedNodeLink> &preview = m_model->preview();
  const int wanted = int(qMin<qsizetype>(preview.size(), kPreviewCards));
  const int until = qMin(wanted, m_previewCardsBuilt + (m_previewCardsBuilt == 0 ? kFirstPreviewBatch : kPreviewBatch));
  for (; m_previewCardsBuilt < until; ++m_previewCardsBuilt) {
    // Before the count of the others and the stretch, which come last.
    m_previewLayout->insertWidget(m_previewCardsBuilt,
                                  previewCard(preview.at(m_previewCardsBuilt), m_previewCardsBuilt, m_previewList));
  }
  if (m_previewCardsBuilt < wanted) {
    // A timer, not a posted call: it waits for the paint of this batch.
    const quint64 revision = m_previewShown;
    QTimer::singleShot(1, this, [this, revision] {
      if (revision == m_previewShown && revision == m_model->previewRevision()) {
        addPreviewCards();
      }
    });
  }
}

namespace {

QCoro::Task<void> submitAndClose(QPointer<AddNodeDialog> dialog, NodesNotifier &nodes) {
  const std::optional<QString> message = co_await dialog->model().submit(nodes);
  if (!message || !dialog) {
    co_return;
  }
  QPointer<QWidget> anchor = dialog->parentWidget();
  dialog->accept();
  if (anchor) {
    TransientMessage::show(anchor, *message);
  }
}

} // namespace

void AddNodeDialog::submit() {
  runDetached(submitAndClose(QPointer<AddNodeDialog>(this), nodesProvider(m_container)),
              QStringLiteral("Import links"));
}

void AddNodeDialog::reject() {
  if (!m_model->isBusy()) {
    QDialog::reject();
  }
}

void AddNodeDialog::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange && m_title != nullptr) {
    refresh();
  }
  QDialog::changeEvent(event);
}

void AddNodeDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), node_dialog::kPanel);
  painter.setPen(AppTheme::dark().hairline);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

QCoro::Task<void> showAddNodeDialog(QWidget *context, AppContainer &container, QString initialLinks) {
  auto *dialog = new AddNodeDialog(container, initialLinks, context != nullptr ? context->window() : nullptr);
  dialog->open();
  co_await dialogFinished(dialog);
  dialog->deleteLater();
}

// --- The menu.

AddNodeMenu::AddNodeMenu(AppContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container),
      m_chooser([](QWidget *owner, const QString &title, const QString &filter) {
        return QFileDialog::getOpenFileName(owner, title, QString(), filter);
      }) {
  setObjectName(QStringLiteral("add-node-menu-host"));
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_button = new node_dialog::MenuButton(this);
  m_button->setObjectName(QStringLiteral("add-node-menu"));
  m_menu = new QMenu(m_button);
  m_menu->setObjectName(QStringLiteral("add-node-menu-popup"));
  m_button->setMenu(m_menu);
  layout->addWidget(m_button);
  retranslate();
}

void AddNodeMenu::retranslate() {
  const DesktopI18nContext i18n(this);
  const QColor color = m_importing ? AppTheme::dark().textDim : AppTheme::dark().text;
  node_dialog::setIcon(m_button, m_importing ? QStringLiteral("loader-circle") : QStringLiteral("plus"), color);
  m_button->setText(i18n.tr(QStringLiteral("Add node"), QStringLiteral("添加节点")));
  m_button->setEnabled(!m_importing);
  m_menu->clear();
  QAction *links = m_menu->addAction(i18n.tr(QStringLiteral("Import links"), QStringLiteral("导入链接")));
  links->setObjectName(QStringLiteral("node-menu-import-links"));
  connect(links, &QAction::triggered, this, [this] {
    runDetached(showAddNodeDialog(this, m_container), QStringLiteral("Import links"));
  });
  QAction *qr = m_menu->addAction(i18n.tr(QStringLiteral("Add from QR image"), QStringLiteral("从二维码中添加")));
  qr->setObjectName(QStringLiteral("node-menu-import-qr-image"));
  connect(qr, &QAction::triggered, this, [this] { runDetached(importQrImage(), QStringLiteral("QR image import")); });
  m_menu->addSeparator();
  for (NodeProtocol protocol : NodeParameterSchema::protocols()) {
    QAction *add = m_menu->addAction(NodeParameterSchema::label(protocol));
    add->setObjectName(QStringLiteral("node-menu-add-") + key(protocol));
    connect(add, &QAction::triggered, this, [this, protocol] {
      runDetached(NodeParameterDialog::open(this, m_container, protocol), QStringLiteral("Add node"));
    });
  }
}

void AddNodeMenu::setImporting(bool importing) {
  m_importing = importing;
  retranslate();
}

QCoro::Task<void> AddNodeMenu::importQrImage() {
  if (m_importing) {
    co_return;
  }
  setImporting(true);
  QPointer<AddNodeMenu> self(this);
  const DesktopI18nContext i18n(this);
  const QString filter = i18n.tr(QStringLiteral("QR code image"), QStringLiteral("二维码图片")) +
                         QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.bmp *.gif)");
  const QString path = m_chooser(window(), i18n.tr(QStringLiteral("Add from QR image"), QStringLiteral("从二维码中添加")),
                                 filter);
  if (!self) {
    co_return;
  }
  QString links;
  QString message;
  if (!path.isEmpty()) {
    const NodeLinkImportModel::Translate translate = translatorOf(this);
    try {
      links = co_await NodeQrImport::linksFromFile(path);
    } catch (...) {
      message = NodeQrImport::failureMessage(std::current_exception(), translate);
    }
  }
  if (!self) {
    co_return;
  }
  setImporting(false);
  if (!links.isEmpty()) {
    co_await showAddNodeDialog(this, m_container, links);
  } else if (!message.isEmpty()) {
    TransientMessage::show(this, message);
  }
}

void AddNodeMenu::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
  }
  QWidget::changeEvent(event);
}

} // namespace zarv
