/*
 * Shows the help of one topic in a frameless modal dialog that paints its own border and is
 * dragged by its header. The constructor fixes the language first and then builds the widgets once
 * from the shared help table. Size and position are worked out later, at each show event, from the
 * windows above it. Closing deletes the dialog, so it must be created with new and not be used
 * afterwards.
 */
#include "shared/help/feature_help_dialog.h"

#include "shared/theme/app_theme.h"
#include "shared/help/feature_help_content.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/desktop_locale_scope.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/plain_text_guard.h"
#include "shared/widgets/wrapped_label.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Line heights are multiples of the font size; the toolkit's proportional
// line height is relative to the font's own line spacing instead.
int lineHeightPercent(const QFont &font, qreal multiple) {
  // pixelSize() is -1 for a font sized in points, so the font must be sized in pixels. For 13
  // pixels, a multiple of 1.6 and a line spacing of 16, the result is 100 * 1.6 * 13 / 16 = 130
  // percent.
  const QFontMetricsF metrics(font);
  return qRound(100.0 * multiple * font.pixelSize() / metrics.lineSpacing());
}

ProgramMarkup paragraphMarkup(const QString &text, int lineHeightPercent) {
  return ProgramMarkup::of(QStringLiteral("<p style=\"line-height:%1%; margin:0;\">%2</p>"),
                           {QString::number(lineHeightPercent), text});
}

QLabel *selectableLabel(QWidget *parent) {
  auto *label = new WrappedLabel(parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setCursor(Qt::IBeamCursor);
  return label;
}

} // namespace

FeatureHelpDialog::FeatureHelpDialog(FeatureHelpTopic topic, const QString &language, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_topic(topic) {
  setObjectName(QStringLiteral("feature-help-dialog"));
  setModal(true);
  setAttribute(Qt::WA_DeleteOnClose);
  // The dialog's own scope: it keeps this language even when the interface changes.
  DesktopLocaleScope::set(this, language);
  // Only the exact code "ar" mirrors the layout. Child widgets inherit the direction unless they
  // set their own, as the example box does.
  setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
  // Comes after the scope is set, because build() takes its texts through a context made from this
  // dialog.
  build();
}

QString FeatureHelpDialog::language() const { return DesktopLocaleScope::of(this); }

QSize FeatureHelpDialog::sizeFor(const QSize &area) {
  // Leaves at least 24 pixels free on each side when centred: a 1280 by 800 area gives 680 by 680,
  // a 600 by 500 area gives 552 by 452. Below 48 the difference turns negative and the lower bound
  // makes it 0.
  return QSize(qBound(0, area.width() - 48, 680), qBound(0, area.height() - 48, 680));
}

void FeatureHelpDialog::build() {
  const AppTheme theme = AppTheme::dark();
  const DesktopI18nContext i18n(this);
  const FeatureHelpContent &content = featureHelpContent(m_topic);

  auto *outer = new QVBoxLayout(this);
  // Leaves the outermost pixel free for the border that paintEvent() draws.
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);

  auto *header = new QWidget(this);
  auto *headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(22, 16, 14, 14);
  headerRow->setSpacing(10);
  auto *icon = new QLabel(header);
  icon->setPixmap(LucideIcon::pixmap(QStringLiteral("circle-help"), theme.accent, 22, devicePixelRatioF()));
  icon->setFixedSize(22, 22);
  headerRow->addWidget(icon);
  m_title = new QLabel(i18n.tr(content.title.en, content.title.zh), header);
  m_title->setObjectName(QStringLiteral("feature-help-title"));
  m_title->setFont(AppTheme::uiFont(17, QFont::Bold));
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
  headerRow->addWidget(m_title, 1);
  auto *close = new QToolButton(header);
  close->setObjectName(QStringLiteral("feature-help-close"));
  close->setToolTip(i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭")));
  close->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("x"), theme.textSecondary, 18, devicePixelRatioF())));
  close->setIconSize(QSize(18, 18));
  close->setFixedSize(32, 32);
  close->setCursor(Qt::PointingHandCursor);
  close->setAutoRaise(true);
  close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; background: transparent; }"
                                      "QToolButton:hover { background: rgba(255,255,255,20); }"));
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  headerRow->addWidget(close);
  outer->addWidget(header);

  auto *divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
  outer->addWidget(divider);

  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("feature-help-scroll"));
  // Keeps the text width independent of the content: a bar that came and went would change the
  // viewport width and wrap the text again.
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->viewport()->setAutoFillBackground(false);
  auto *body = new QWidget(m_scroll);
  body->setObjectName(QStringLiteral("feature-help-body"));
  m_sections = new QVBoxLayout(body);
  m_sections->setContentsMargins(22, 18, 18, 22);
  m_sections->setSpacing(24);

  const QString textColor = theme.text.name();
  const QString bodyColor = QColor(0xC4, 0xCC, 0xDA).name();
  int index = 0;
  for (const HelpSection &section : content.sections) {
    auto *block = new QWidget(body);
    block->setObjectName(QStringLiteral("feature-help-section-%1").arg(index++));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QString text = i18n.tr(section.copy.en, section.copy.zh);
    // Splits after translation and at the first feed only, so further feeds stay in the body. A
    // text without one becomes all heading, and its empty body label is hidden.
    const qsizetype feed = text.indexOf(QLatin1Char('\n'));
    const QString heading = feed < 0 ? text : text.left(feed);
    const QString rest = feed < 0 ? QString() : text.mid(feed + 1);

    QLabel *headingLabel = selectableLabel(block);
    headingLabel->setObjectName(QStringLiteral("feature-help-heading"));
    headingLabel->setTextFormat(Qt::PlainText);
    headingLabel->setText(heading);
    headingLabel->setFont(AppTheme::uiFont(14.5, QFont::Bold));
    headingLabel->setStyleSheet(QStringLiteral("color: %1;").arg(textColor));
    column->addWidget(headingLabel);

    QLabel *bodyLabel = selectableLabel(block);
    bodyLabel->setObjectName(QStringLiteral("feature-help-text"));
    // Set before the markup, since lineHeightPercent() reads the label's font.
    bodyLabel->setFont(AppTheme::uiFont(13));
    setProgramMarkup(bodyLabel, paragraphMarkup(rest, lineHeightPercent(bodyLabel->font(), 1.6)));
    // Keeps the wording without tags beside the markup that the label displays.
    bodyLabel->setProperty("plainText", rest);
    bodyLabel->setStyleSheet(QStringLiteral("color: %1;").arg(bodyColor));
    bodyLabel->setVisible(!rest.isEmpty());
    column->addWidget(bodyLabel);

    if (section.example) {
      // Examples are addresses, paths and links: always left to right.
      auto *box = new QFrame(block);
      box->setObjectName(QStringLiteral("feature-help-example"));
      box->setLayoutDirection(Qt::LeftToRight);
      box->setStyleSheet(QStringLiteral("QFrame#feature-help-example { background: rgba(255,255,255,13);"
                                        " border: 1px solid rgba(255,255,255,18); border-radius: 8px; }"));
      auto *boxLayout = new QVBoxLayout(box);
      boxLayout->setContentsMargins(12, 10, 12, 10);
      QLabel *code = selectableLabel(box);
      code->setObjectName(QStringLiteral("feature-help-example-text"));
      code->setLayoutDirection(Qt::LeftToRight);
      // AlignAbsolute stops Qt from mirroring AlignLeft in a right-to-left layout.
      code->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
      code->setFont(AppTheme::monoFont(12));
      ProgramMarkup example = ProgramMarkup::of(QStringLiteral("<div dir=\"ltr\">"));
      example += paragraphMarkup(*section.example, lineHeightPercent(code->font(), 1.5));
      example += ProgramMarkup::of(QStringLiteral("</div>"));
      setProgramMarkup(code, example);
      code->setProperty("plainText", *section.example);
      code->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(QColor(0xBF, 0xDB, 0xFE).name()));
      boxLayout->addWidget(code);
      column->addWidget(box);
    }
    m_sections->addWidget(block);
  }
  // Takes up spare height so that a short help stays at the top.
  m_sections->addStretch(1);
  // QScrollArea expects the body's layout to exist by the time setWidget() is called.
  m_scroll->setWidget(body);
  outer->addWidget(m_scroll, 1);
}

void FeatureHelpDialog::placeOverParent() {
  QWidget *host = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  // Sized for the application's main window even when a dialog opened it.
  QWidget *main = host;
  // Climbs from window to parent window until one has no parent, so nested dialogs all lead to the
  // same main window.
  while (main != nullptr && main->parentWidget() != nullptr) {
    main = main->parentWidget()->window();
  }
  const QRect area = main != nullptr ? main->geometry() : QRect(0, 0, 1280, 800);
  QSize size = sizeFor(area.size());
  QRect over = area;
  if (host != nullptr && host != main) {
    // Over a dialog it covers the dialog whole: a help smaller than the
    // dialog would leave the dialog's edge and buttons showing around it.
    over = host->frameGeometry();
    // Grows but never shrinks: over a 900 by 500 dialog, a 680 by 680 help becomes 900 by 680. The
    // vertical offset below is then (500 - 680) / 2 = -90, so it sticks out equally above and
    // below.
    size = size.expandedTo(over.size());
  }
  resize(size);
  // From the corner, not the centre: a centre rounds, and the help would
  // miss the dialog's last row of pixels.
  move(over.topLeft() + QPoint((over.width() - size.width()) / 2, (over.height() - size.height()) / 2));
}

void FeatureHelpDialog::showEvent(QShowEvent *event) {
  // Comes before the base handler: move() marks the dialog as positioned, so QDialog does not
  // centre it by itself.
  placeOverParent();
  QDialog::showEvent(event);
}

void FeatureHelpDialog::changeEvent(QEvent *event) {
  // The interface changing language leaves an open help dialog as it is: its
  // texts were taken in its own language, which does not change.
  QDialog::changeEvent(event);
}

void FeatureHelpDialog::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.fillRect(rect(), theme.surface);
  painter.setPen(QPen(QColor::fromRgba(0x24FFFFFF), 1));
  painter.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1-pixel pen on the outermost pixels; without it, the right
  // and bottom lines would fall outside the widget.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void FeatureHelpDialog::mousePressEvent(QMouseEvent *event) {
  // The dialog has no system title bar; its header moves it.
  if (event->button() == Qt::LeftButton && event->position().y() < 64) {
    // The offset from the window's corner stays constant during a drag. A null offset means no
    // drag, so a press elsewhere clears what an earlier one left.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
  } else {
    m_dragOffset = QPoint();
  }
  QDialog::mousePressEvent(event);
}

void FeatureHelpDialog::mouseMoveEvent(QMouseEvent *event) {
  if ((event->buttons() & Qt::LeftButton) && !m_dragOffset.isNull()) {
    move(event->globalPosition().toPoint() - m_dragOffset);
  }
  QDialog::mouseMoveEvent(event);
}

} // namespace zarv
