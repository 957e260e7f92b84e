// The shared desktop views as a person uses them: a select field that opens
// where there is room, a switch, a one-line text with a tooltip only when cut,
// and the page toolbar with its buttons.
#include "base/text/reading_direction.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/form_field.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/multi_line_text_field.h"
#include "shared/widgets/placeholder_screen.h"
#include "shared/widgets/plain_text_guard.h"
#include "shared/widgets/reading_side_label.h"
#include "shared/widgets/wrapped_label.h"
#include "shared/widgets/spinner_view.h"
#include "shared/widgets/text_line_ranges.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/unseen_drawing.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using namespace zarv;

namespace {

void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

QList<DesktopDropdownOption> numberedOptions(int count) {
  QList<DesktopDropdownOption> options;
  for (int i = 0; i < count; ++i) {
    options << DesktopDropdown::option(QStringLiteral("v%1").arg(i), QStringLiteral("Option %1").arg(i));
  }
  return options;
}

// A window with one dropdown at a chosen place.
class DropdownTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_window = std::make_unique<QWidget>();
    m_window->resize(800, 600);
    m_dropdown = new DesktopDropdown(m_window.get());
    m_dropdown->setGeometry(100, 40, 240, 36);
    m_dropdown->setOnChanged([this](const QVariant &value) { m_changes << value.toString(); });
    m_window->show();
    settle();
  }
  void TearDown() override { m_window.reset(); }

  void clickField() {
    QTest::mouseClick(m_dropdown, Qt::LeftButton, {}, m_dropdown->rect().center());
    settle();
  }
  QWidget *item(int index) {
    return m_window->findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-%1").arg(index));
  }

  std::unique_ptr<QWidget> m_window;
  DesktopDropdown *m_dropdown = nullptr;
  QStringList m_changes;
};

} // namespace

TEST_F(DropdownTest, ValueWithoutOptionShowsTheHint) {
  m_dropdown->setOptions(numberedOptions(3));
  m_dropdown->setDecoration({QStringLiteral("Protocol"), QStringLiteral("Choose one")});
  m_dropdown->setValue(QStringLiteral("missing"));
  EXPECT_EQ(m_dropdown->selectedIndex(), -1);
  EXPECT_TRUE(m_dropdown->showsHint());
  EXPECT_EQ(m_dropdown->displayedText(), QStringLiteral("Choose one"));
  m_dropdown->setValue(QStringLiteral("v1"));
  EXPECT_FALSE(m_dropdown->showsHint());
  EXPECT_EQ(m_dropdown->displayedText(), QStringLiteral("Option 1"));
}

TEST_F(DropdownTest, ListHeightFollowsOptionsAndScrollsAtTheMaximum) {
  m_dropdown->setOptions(numberedOptions(10));
  m_dropdown->setMenuMaxHeight(288);
  clickField();
  ASSERT_TRUE(m_dropdown->isOpen());
  EXPECT_EQ(m_dropdown->menuGeometry().height(), 288);
  EXPECT_EQ(m_dropdown->menuGeometry().top(), 40 + 36 + 4);
  EXPECT_EQ(item(0)->height(), 36);
  auto *scroll = m_window->findChild<QScrollArea *>(QStringLiteral("desktop-dropdown-scroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  clickField();
  EXPECT_FALSE(m_dropdown->isOpen());

  m_dropdown->setOptions(numberedOptions(2));
  settle();
  clickField();
  EXPECT_EQ(m_dropdown->menuGeometry().height(), 80);
}

TEST(DropdownPlacement, OpensWhereThereIsRoom) {
  const QSizeF overlay(800, 600);
  struct Case {
    const char *name;
    QRectF field;
    int options;
    QRectF expected;
  };
  // Usable bottom is 592; below = 592 - top - 36 - 4; above = top - 12.
  const Case cases[] = {
      {"room below", QRectF(100, 40, 240, 36), 2, QRectF(100, 80, 240, 80)},
      {"near the bottom opens upwards", QRectF(100, 500, 240, 36), 10, QRectF(100, 208, 240, 288)},
      // Equal room above and below: downwards, shortened to the room below.
      {"equal room opens downwards", QRectF(100, 282, 240, 36), 10, QRectF(100, 322, 240, 270)},
      {"clamped to the window's right edge", QRectF(700, 40, 240, 36), 2, QRectF(700, 80, 100, 80)},
  };
  for (const Case &c : cases) {
    const auto placed = DesktopDropdown::placeMenu(c.field, overlay, 0, 36, c.options, 288);
    ASSERT_TRUE(placed.has_value()) << c.name;
    EXPECT_EQ(*placed, c.expected) << c.name;
  }
  EXPECT_FALSE(DesktopDropdown::placeMenu(QRectF(900, 40, 100, 36), overlay, 0, 36, 2, 288).has_value());
  EXPECT_FALSE(DesktopDropdown::placeMenu(QRectF(0, 12, 100, 580), overlay, 0, 36, 2, 288).has_value());
}

TEST(DropdownPlacement, ItemHeightFromTheTextStyle) {
  EXPECT_EQ(DesktopDropdown::itemHeight(std::nullopt), 36);
  EXPECT_EQ(DesktopDropdown::itemHeight(DesktopDropdownTextStyle{}), 36);
  EXPECT_NEAR(DesktopDropdown::itemHeight(DesktopDropdownTextStyle{20.0}), 44, 1e-9);
}

TEST_F(DropdownTest, ChoosingCallsBackEvenForTheSelectedOption) {
  auto options = numberedOptions(3);
  options[2].enabled = false;
  m_dropdown->setOptions(options);
  m_dropdown->setValue(QStringLiteral("v1"));
  clickField();
  QTest::mouseClick(item(1), Qt::LeftButton, {}, item(1)->rect().center());
  settle();
  EXPECT_FALSE(m_dropdown->isOpen());
  EXPECT_EQ(m_changes, QStringList{QStringLiteral("v1")});
  // The field shows the value its owner passes, not the click.
  clickField();
  QTest::mouseClick(item(0), Qt::LeftButton, {}, item(0)->rect().center());
  settle();
  EXPECT_EQ(m_changes.last(), QStringLiteral("v0"));
  EXPECT_EQ(m_dropdown->displayedText(), QStringLiteral("Option 1"));
  // A disabled option ignores clicks and keeps the list open.
  clickField();
  QTest::mouseClick(item(2), Qt::LeftButton, {}, item(2)->rect().center());
  settle();
  EXPECT_TRUE(m_dropdown->isOpen());
  EXPECT_EQ(m_changes.size(), 2);
  // A click outside the list closes it without a choice.
  QWidget *overlay = m_window->findChild<QWidget *>(QStringLiteral("desktop-dropdown-overlay"));
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(700, 500));
  settle();
  EXPECT_FALSE(m_dropdown->isOpen());
  EXPECT_EQ(m_changes.size(), 2);
}

TEST_F(DropdownTest, WithoutCallbackItNeitherOpensNorShowsAHand) {
  m_dropdown->setOptions(numberedOptions(3));
  m_dropdown->setValue(QStringLiteral("v0"));
  m_dropdown->setOnChanged({});
  EXPECT_NE(m_dropdown->cursor().shape(), Qt::PointingHandCursor);
  clickField();
  EXPECT_FALSE(m_dropdown->isOpen());
  EXPECT_EQ(m_dropdown->findChild<OverflowTooltipText *>()->textColor(), AppTheme::dark().textDim);
}

TEST_F(DropdownTest, ResizingTheWindowOrChangingInputsClosesAfterTheNextFrame) {
  m_dropdown->setOptions(numberedOptions(3));
  clickField();
  ASSERT_TRUE(m_dropdown->isOpen());
  m_window->resize(820, 600);
  EXPECT_TRUE(m_dropdown->isOpen()); // not within the same frame
  settle();
  EXPECT_FALSE(m_dropdown->isOpen());

  clickField();
  m_dropdown->setOptions(numberedOptions(3)); // identical inputs keep it open
  settle();
  EXPECT_TRUE(m_dropdown->isOpen());
  auto changed = numberedOptions(3);
  changed[1].label = QStringLiteral("Renamed");
  m_dropdown->setOptions(changed);
  settle();
  EXPECT_FALSE(m_dropdown->isOpen());

  clickField();
  m_dropdown->setValue(QStringLiteral("v2"));
  settle();
  EXPECT_FALSE(m_dropdown->isOpen());

  clickField();
  ASSERT_TRUE(m_dropdown->isOpen());
  delete m_dropdown; // removing the field removes its list
  m_dropdown = nullptr;
  settle();
  EXPECT_EQ(m_window->findChild<QWidget *>(QStringLiteral("desktop-dropdown-overlay")), nullptr);
}

TEST_F(DropdownTest, ShortSelectedLabelAlwaysOffersTheFullLabel) {
  m_dropdown->setOptions({DesktopDropdown::option(QStringLiteral("vr"), QStringLiteral("VLESS Vision + Reality over TCP"),
                                                  QStringLiteral("VLESS")),
                          DesktopDropdown::option(QStringLiteral("t"), QStringLiteral("Trojan"))});
  m_dropdown->setValue(QStringLiteral("vr"));
  EXPECT_EQ(m_dropdown->displayedText(), QStringLiteral("VLESS"));
  EXPECT_EQ(m_dropdown->displayedTooltip(), QStringLiteral("VLESS Vision + Reality over TCP"));
  m_dropdown->setValue(QStringLiteral("t"));
  EXPECT_TRUE(m_dropdown->displayedTooltip().isEmpty());
}

// Assistive technology meets the field as a button that opens a list: its
// enabled and expanded states follow the field, the selected label is its
// value, the label on its frame its name, and pressing it opens the list.
TEST_F(DropdownTest, AnnouncesItselfAsAButtonWithItsStatesAndValue) {
  m_dropdown->setOptions({DesktopDropdown::option(QStringLiteral("vr"), QStringLiteral("VLESS Vision + Reality over TCP"),
                                                  QStringLiteral("VLESS")),
                          DesktopDropdown::option(QStringLiteral("t"), QStringLiteral("Trojan"))});
  m_dropdown->setDecoration({QStringLiteral("Protocol"), QStringLiteral("Choose one")});
  QAccessibleInterface *field = QAccessible::queryAccessibleInterface(m_dropdown);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role(), QAccessible::Button);
  EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Protocol"));
  struct Case {
    const char *value;
    const char *announced;
  } cases[] = {{"missing", ""}, {"vr", "VLESS"}, {"t", "Trojan"}};
  for (const Case &c : cases) {
    m_dropdown->setValue(QString::fromLatin1(c.value));
    EXPECT_EQ(field->text(QAccessible::Value), QString::fromUtf8(c.announced)) << c.value;
  }

  EXPECT_FALSE(field->state().disabled);
  EXPECT_TRUE(field->state().expandable);
  EXPECT_FALSE(field->state().expanded);
  clickField();
  ASSERT_TRUE(m_dropdown->isOpen());
  EXPECT_TRUE(field->state().expanded);
  QAccessibleActionInterface *actions = field->actionInterface();
  ASSERT_NE(actions, nullptr);
  ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
  actions->doAction(QAccessibleActionInterface::pressAction());
  settle();
  EXPECT_FALSE(m_dropdown->isOpen());
  EXPECT_FALSE(field->state().expanded);

  // Without a callback no choice can be made: announced as disabled.
  m_dropdown->setOnChanged({});
  EXPECT_TRUE(field->state().disabled);
  EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("Trojan"));
  // Without a frame label the selected label names the field.
  m_dropdown->setDecoration({});
  EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Trojan"));
}

// A left-to-right value (a path) in a right-to-left row keeps its character
// order but starts at the row's leading edge, the right.
TEST(OverflowTooltipTextView, ALeftToRightValueSitsAtTheLeadingEdgeOfARightToLeftRow) {
  for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
    OverflowTooltipText text;
    text.setTextDirection(Qt::LeftToRight);
    text.setText(QStringLiteral("/usr/bin/app"));
    text.setTextColor(Qt::red);
    text.setLayoutDirection(direction);
    text.resize(400, 24);
    QImage image(text.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    text.render(&image);
    int first = image.width();
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.red() > 150 && pixel.green() < 90 && pixel.blue() < 90) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    ASSERT_GE(last, 0);
    if (direction == Qt::RightToLeft) {
      EXPECT_GT(first, image.width() / 2) << "drawn from " << first << " to " << last;
    } else {
      EXPECT_LT(last, image.width() / 2) << "drawn from " << first << " to " << last;
    }
  }
}

// A name that starts with a flag reads in the direction of its first
// letter, also isolated as the sidebar card shows it: a long flag-first
// Arabic name in an English row is cut at its left end, where it ends (the
// ellipsis is the lowest ink of the line), and an English one at its right.
TEST(OverflowTooltipTextView, AFlagFirstNameIsCutAtTheEndOfItsOwnDirection) {
  const struct {
    QString name;
    Qt::LayoutDirection direction;
  } cases[] = {
      {QString::fromUtf8("🇸🇦 الرياض السعودية خادم سريع جدا للبث المباشر 02"), Qt::RightToLeft},
      {QString::fromUtf8("🇺🇸 Los Angeles premium streaming line 02"), Qt::LeftToRight},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    OverflowTooltipText text(isolatedRun(c.name));
    text.setTextColor(Qt::red);
    text.resize(160, 24);
    ASSERT_TRUE(text.isOverflowing());
    QImage image(text.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    text.render(&image);
    QList<QPoint> tops;
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.red() > 150 && pixel.green() < 90 && pixel.blue() < 90) {
          tops.append(QPoint(x, y));
          break;
        }
      }
    }
    ASSERT_FALSE(tops.isEmpty());
    int leftTop = image.height();
    int rightTop = image.height();
    for (const QPoint &top : tops) {
      if (top.x() < tops.first().x() + 4) {
        leftTop = std::min(leftTop, top.y());
      }
      if (top.x() > tops.last().x() - 4) {
        rightTop = std::min(rightTop, top.y());
      }
    }
    if (c.direction == Qt::RightToLeft) {
      EXPECT_GT(leftTop, rightTop + 2) << "the ellipsis is not at the left end";
    } else {
      EXPECT_GT(rightTop, leftTop + 2) << "the ellipsis is not at the right end";
    }
  }
}

// A long sentence's tip (a failure with its remedy) wraps at most 480 px
// wide, narrower in a narrow window, each line a run in the sentence's own
// direction; the words are all there, in order.
TEST(OverflowTooltipTextView, ALongTipWrapsToASensibleWidth) {
  const QString russian = QStringLiteral(
      "Не удалось подключиться: Для TUN требуется системное разрешение. Разрешите запрос или установите полный пакет "
      "DEB, затем повторите попытку.");
  const QString arabic = QStringLiteral("فشل الاتصال: يتطلب TUN تفويضًا من النظام. اسمح بالطلب أو ثبّت حزمة DEB الكاملة، ثم أعد المحاولة.");
  struct Case {
    const char *label;
    QString text;
    int window;
    int width; // the most a line may take
    QChar isolate;
  };
  const Case cases[] = {
      {"Russian on a wide screen", russian, 1920, kTooltipWrapWidth, QChar(0x2066)},
      {"Russian in a narrow window", russian, 300, 300 - 48, QChar(0x2066)},
      {"Arabic", arabic, 1280, kTooltipWrapWidth, QChar(0x2067)},
      {"a word longer than a line", QString(300, QLatin1Char('w')), 1920, kTooltipWrapWidth, QChar(0x2066)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    QWidget window;
    auto *text = new OverflowTooltipText(c.text, &window);
    text->setAlwaysShowTooltip(true);
    window.resize(c.window, 60);
    text->setGeometry(0, 0, 100, 20);
    window.show();
    settle();
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), text->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(text, &help);
    const QString tip = QToolTip::text();
    ASSERT_FALSE(tip.isEmpty());
    const QStringList lines = tip.split(QLatin1Char('\n'));
    EXPECT_GT(lines.size(), 1);
    const QFontMetricsF metrics(QToolTip::font());
    QString words;
    for (const QString &line : lines) {
      EXPECT_TRUE(line.startsWith(c.isolate) && line.endsWith(QChar(0x2069))) << line.toStdString();
      const QString bare = line.mid(1, line.size() - 2);
      EXPECT_LE(metrics.horizontalAdvance(bare), c.width + 0.5) << bare.toStdString();
      words += bare;
    }
    words.remove(QLatin1Char(' '));
    EXPECT_EQ(words, QString(c.text).remove(QLatin1Char(' ')));
    QToolTip::hideText();
  }
}

TEST(OverflowTooltipTextView, TooltipOnlyWhenCutOrForced) {
  QWidget row;
  auto *layout = new QHBoxLayout(&row);
  auto *text = new OverflowTooltipText(QStringLiteral("A rather long exit name that does not fit"), &row);
  layout->addWidget(text);
  row.resize(1000, 40);
  row.show();
  settle();
  // With all the room it wants, it is shown whole and offers no tooltip.
  EXPECT_FALSE(text->isOverflowing());
  EXPECT_TRUE(text->effectiveTooltip().isEmpty());
  text->setAlwaysShowTooltip(true);
  EXPECT_EQ(text->effectiveTooltip(), text->text());
  text->setAlwaysShowTooltip(false);

  row.resize(80, 40);
  settle();
  EXPECT_TRUE(text->isOverflowing());
  EXPECT_EQ(text->effectiveTooltip(), text->text());
  text->setTooltipText(QStringLiteral("Custom message"));
  EXPECT_EQ(text->effectiveTooltip(), QStringLiteral("Custom message"));

  // Two lines hold what one cannot.
  text->setTooltipText(std::nullopt);
  text->setText(QStringLiteral("one two three"));
  text->setMaxLines(2);
  text->resize(QFontMetrics(text->font()).horizontalAdvance(QStringLiteral("one two ")) + 2, 60);
  EXPECT_FALSE(text->isOverflowing());
  // The space a line breaks at takes no room: the words alone must fit.
  text->resize(QFontMetrics(text->font()).horizontalAdvance(QStringLiteral("one two")) + 1, 60);
  EXPECT_FALSE(text->isOverflowing());
  text->setMaxLines(1);
  EXPECT_TRUE(text->isOverflowing());
}

// A row that goes on onto further lines: what does not fit the rest of a
// line starts the next one, a text of several lines is as high as it needs
// at the width it gets, and the next line starts below it.
TEST(FlowLayoutView, ATextOfTwoLinesPushesTheNextLineDown) {
  QWidget box;
  auto *flow = new FlowLayout(&box, 6, 4);
  auto *text = new OverflowTooltipText(QStringLiteral("one two three four"));
  text->setMaxLines(2);
  text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto *button = new QPushButton(QStringLiteral("Go"));
  flow->addWidget(text);
  flow->addWidget(button);
  const QFontMetrics metrics(text->font());
  const auto fitTo = [&](int width) {
    box.resize(width, flow->heightForWidth(width));
    settle();
  };
  box.show();
  fitTo(metrics.horizontalAdvance(QStringLiteral("one two three")) + 1);
  EXPECT_EQ(flow->lineCount(), 2);
  EXPECT_FALSE(text->isOverflowing());
  EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the second line of the text is cut off";
  EXPECT_GT(text->heightForWidth(text->width()), metrics.height());
  EXPECT_GE(button->y(), text->geometry().bottom());
  EXPECT_LE(button->geometry().bottom(), box.height());

  // With room for both: side by side, the text on one line.
  fitTo(metrics.horizontalAdvance(text->text()) + button->sizeHint().width() + 20);
  EXPECT_EQ(flow->lineCount(), 1);
  EXPECT_EQ(button->y() + button->height() / 2, text->y() + text->height() / 2);
  EXPECT_GT(button->x(), text->geometry().right());
}

TEST(CompactSwitchView, ReportsTogglesWithoutChangingItself) {
  QList<bool> reported;
  CompactSwitch toggle(false, [&](bool value) { reported << value; });
  toggle.resize(42, 26);
  toggle.show();
  EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_EQ(reported, QList<bool>{true});
  EXPECT_FALSE(toggle.value());
  toggle.setValue(true);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_EQ(reported, (QList<bool>{true, false}));

  toggle.setOnChanged({});
  EXPECT_FALSE(toggle.isEnabled());
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_EQ(reported.size(), 2);
}

TEST(ToolbarButtonView, ColoursFollowTheState) {
  const AppTheme theme = AppTheme::dark();
  int pressed = 0;
  auto action = [&] { ++pressed; };
  struct Case {
    bool withAction;
    bool danger;
    bool active;
    QColor foreground;
  };
  const Case cases[] = {
      {true, false, false, theme.textSecondary}, {true, true, false, theme.danger}, {true, false, true, theme.active},
      {true, true, true, theme.danger},          {false, true, true, theme.textDim},
  };
  for (const Case &c : cases) {
    ToolbarButton button(QStringLiteral("Refresh"), c.withAction ? ToolbarButton::Action(action) : nullptr,
                         QStringLiteral("f4bd"), c.danger, c.active);
    EXPECT_EQ(button.foregroundColor(), c.foreground) << c.withAction << c.danger << c.active;
    if (c.danger) {
      EXPECT_EQ(button.fillColor(), AppTheme::withAlpha(theme.danger, 0.10));
    }
  }
  ToolbarButton disabled(QStringLiteral("Delete"), nullptr);
  disabled.show();
  QTest::mouseClick(&disabled, Qt::LeftButton);
  EXPECT_EQ(pressed, 0);
  ToolbarButton enabled(QStringLiteral("Add"), action);
  enabled.show();
  EXPECT_EQ(enabled.cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(&enabled, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
}

TEST(DesktopToolbarView, TitleThenHelpThenActionsAtTheRightEnd) {
  auto *help = new FeatureHelpButton(FeatureHelpTopic::nodes);
  auto *add = new ToolbarButton(QStringLiteral("Add"), [] {});
  auto *remove = new ToolbarButton(QStringLiteral("Delete"), [] {}, QString(), true);
  DesktopToolbar toolbar(QStringLiteral("Nodes"), help, {add, remove});
  toolbar.resize(900, 56);
  toolbar.show();
  settle();
  EXPECT_EQ(toolbar.title(), QStringLiteral("Nodes"));
  QWidget *title = toolbar.titleView();
  // The help button follows the title directly; the actions sit at the right end, in order.
  EXPECT_LT(help->geometry().left() - title->geometry().right(), 12);
  EXPECT_LT(add->geometry().right(), remove->geometry().left());
  EXPECT_GT(remove->geometry().right(), 860);
  EXPECT_GT(add->geometry().left(), 600);

  toolbar.setTitle(QStringLiteral("A title far too long for the little room that a very narrow toolbar leaves it"));
  toolbar.resize(320, 56);
  settle();
  EXPECT_TRUE(toolbar.titleView()->isOverflowing());
}

TEST(PlaceholderScreenView, ShowsItsText) {
  PlaceholderScreen page(QStringLiteral("Logs — Coming soon"));
  EXPECT_EQ(page.text(), QStringLiteral("Logs — Coming soon"));
}

// A busy button shows the turning spinner in place of its label and keeps its
// width; when the work ends the label is back and the spinner gone.
TEST(SpinnerViewButton, BusyButtonSwapsItsLabelForASpinner) {
  QWidget window;
  auto *row = new QHBoxLayout(&window);
  auto *button = new QPushButton(QStringLiteral("Create"));
  row->addWidget(button);
  row->addStretch(1);
  window.show();
  settle();
  const int idleWidth = button->width();

  SpinnerView::setButtonBusy(button, true, QStringLiteral("Create"), 14);
  settle();
  SpinnerView *spinner = SpinnerView::buttonSpinner(button);
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_TRUE(spinner->isTurning());
  EXPECT_TRUE(button->text().isEmpty());
  EXPECT_GE(button->width(), idleWidth);
  EXPECT_TRUE(button->rect().contains(spinner->geometry()));
  EXPECT_LE(std::abs(spinner->geometry().center().x() - button->rect().center().x()), 1);

  SpinnerView::setButtonBusy(button, false, QStringLiteral("Create"), 14);
  settle();
  EXPECT_EQ(button->text(), QStringLiteral("Create"));
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_FALSE(spinner->isTurning());
}

// A label in Latin letters starts where its right-to-left neighbours start:
// alignment follows the layout direction, not the text's script, also when
// the direction changes after the field was made.
TEST(FormFieldView, LatinLabelsStartAtTheLeadingEdgeInEitherDirection) {
  QWidget window;
  auto *row = new QHBoxLayout(&window);
  auto *latin = new FormField(QStringLiteral("Reality SNI"), new QLineEdit);
  auto *arabic = new FormField(QStringLiteral("اسم الخادم"), new QLineEdit);
  row->addWidget(latin);
  row->addWidget(arabic);
  window.resize(600, 120);
  window.show();
  settle();
  for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight, Qt::RightToLeft}) {
    window.setLayoutDirection(direction);
    settle();
    const Qt::Alignment expected = direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    for (FormField *field : {latin, arabic}) {
      const Qt::Alignment shown =
          QStyle::visualAlignment(field->label()->text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight,
                                  field->label()->alignment()) &
          Qt::AlignHorizontal_Mask;
      EXPECT_EQ(shown & (Qt::AlignLeft | Qt::AlignRight), expected)
          << field->label()->text().toStdString() << " in " << (direction == Qt::RightToLeft ? "rtl" : "ltr");
    }
  }
}

// Fields of different kinds side by side line up: same label gap, same input height.
TEST(FormFieldView, TextAndSelectFieldsLineUp) {
  QWidget window;
  auto *row = new QHBoxLayout(&window);
  // A Latin label beside a Chinese one, whose fallback font is taller.
  auto *name = new FormField(QStringLiteral("Reality SNI"), new QLineEdit);
  auto *choice = new FormField(QStringLiteral("分发策略"), new DesktopDropdown);
  row->addWidget(name, 1, Qt::AlignTop);
  row->addWidget(choice, 1, Qt::AlignTop);
  window.resize(600, 120);
  window.show();
  settle();
  EXPECT_EQ(name->input()->height(), FormField::kInputHeight);
  EXPECT_EQ(choice->input()->height(), FormField::kInputHeight);
  EXPECT_EQ(name->input()->mapTo(&window, QPoint()).y(), choice->input()->mapTo(&window, QPoint()).y());
  EXPECT_EQ(name->label()->mapTo(&window, QPoint()).y(), choice->label()->mapTo(&window, QPoint()).y());
}

// A clipboard whose owner has gone, or one taken by a program that came
// later, offers data without any format. The multi-line field ignores such a
// paste or drop without a word and keeps its text; text still goes in.
TEST(MultiLineTextFieldView, DataWithoutTextIsIgnoredAndTextStillGoesIn) {
  QWidget window;
  auto *layout = new QHBoxLayout(&window);
  auto *field = new MultiLineTextField(&window);
  field->setObjectName(QStringLiteral("field"));
  layout->addWidget(field);
  window.resize(400, 200);
  window.show();
  settle();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("kept"));
  const auto ctrlV = [field] {
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    settle();
  };
  const QPoint inside = field->viewport()->rect().center();
  // Whether a drag of `data` may drop here, and the drop itself.
  const auto drop = [field, inside](QMimeData *data) {
    QDragEnterEvent enter(inside, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field->viewport(), &enter);
    QDropEvent dropped(QPointF(inside), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field->viewport(), &dropped);
    settle();
    return enter.isAccepted();
  };

  QGuiApplication::clipboard()->setMimeData(new QMimeData);
  ctrlV();
  EXPECT_EQ(field->toPlainText(), QStringLiteral("kept"));
  QMimeData nothing;
  EXPECT_FALSE(drop(&nothing));
  EXPECT_EQ(field->toPlainText(), QStringLiteral("kept"));
  // Data of other kinds without text: no different.
  auto *image = new QMimeData;
  image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
  QGuiApplication::clipboard()->setMimeData(image);
  ctrlV();
  EXPECT_EQ(field->toPlainText(), QStringLiteral("kept"));

  QGuiApplication::clipboard()->setText(QStringLiteral(" and pasted"));
  field->moveCursor(QTextCursor::End);
  ctrlV();
  EXPECT_EQ(field->toPlainText(), QStringLiteral("kept and pasted"));
  QMimeData text;
  text.setText(QStringLiteral("dropped "));
  EXPECT_TRUE(drop(&text));
  EXPECT_TRUE(field->toPlainText().contains(QStringLiteral("dropped "))) << field->toPlainText().toStdString();
}

// A wrapped label remembers its height for a width; every change of what it
// shows or how (text, font, margins, indent, wrapping, format, direction)
// gives the height a label showing the same would have, also for widths it
// was asked before the change.
template <typename Label> void expectHeightsFollowEveryChange() {
  const QString sentence = QStringLiteral("Routes every connection through the chosen node unless a rule sends it "
                                          "elsewhere; applies at the next connection.");
  Label label(sentence);
  label.setWordWrap(true);
  label.setFont(AppTheme::uiFont(13));
  const auto sameAs = [&label] {
    auto reference = std::make_unique<QLabel>(label.text());
    reference->setTextFormat(label.textFormat());
    if (showsProgramMarkup(&label)) {
      setProgramMarkup(reference.get(), ProgramMarkup::of(label.text()));
    }
    reference->setFont(label.font());
    reference->setWordWrap(label.wordWrap());
    reference->setAlignment(label.alignment());
    reference->setMargin(label.margin());
    reference->setIndent(label.indent());
    reference->setContentsMargins(label.contentsMargins());
    reference->setLayoutDirection(label.layoutDirection());
    reference->setStyleSheet(label.styleSheet());
    // A style sheet takes effect when the label is polished, as it is
    // before it is first laid out.
    reference->ensurePolished();
    return reference;
  };
  struct Change {
    const char *name;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"as made", [] {}},
      {"a longer text", [&] { label.setText(sentence + QLatin1Char(' ') + sentence); }},
      {"a shorter text", [&] { label.setText(QStringLiteral("Short")); }},
      {"the long text again", [&] { label.setText(sentence); }},
      {"a larger font", [&] { label.setFont(AppTheme::uiFont(18)); }},
      {"contents margins", [&] { label.setContentsMargins(12, 4, 30, 4); }},
      {"an indent", [&] { label.setIndent(40); }},
      {"a margin", [&] { label.setMargin(9); }},
      {"a style sheet's font",
       [&] { label.setStyleSheet(QStringLiteral("QLabel { font-size: 22px; }")); }},
      {"rich text", [&] {
         setProgramMarkup(&label,
                          ProgramMarkup::of(QStringLiteral("<b>Routes</b> every connection<br>through the chosen node")));
       }},
      {"right to left", [&] { label.setLayoutDirection(Qt::RightToLeft); }},
      {"no wrapping", [&] { label.setWordWrap(false); }},
  };
  for (const Change &change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    label.ensurePolished();
    const std::unique_ptr<QLabel> reference = sameAs();
    for (const int width : {90, 220, 640}) {
      // Asked twice: the second answer is the remembered one.
      EXPECT_EQ(label.heightForWidth(width), reference->heightForWidth(width)) << width;
      EXPECT_EQ(label.heightForWidth(width), reference->heightForWidth(width)) << width;
    }
  }
}

TEST(ReadingSideLabelView, ItsHeightFollowsEveryChangeOfWhatItShows) {
  {
    SCOPED_TRACE("wrapped label");
    expectHeightsFollowEveryChange<WrappedLabel>();
  }
  {
    SCOPED_TRACE("reading-side label");
    expectHeightsFollowEveryChange<ReadingSideLabel>();
  }
}

// A window is drawn unseen in parts of at most about a third of it: below
// its chain of only children, a large part split again, hidden and empty
// widgets left out.
TEST(UnseenDrawing, SplitsAWindowIntoItsShownPartsALargeOneAgain) {
  struct Painted : QWidget {
    using QWidget::QWidget;
    int paints = 0;
    void paintEvent(QPaintEvent *) override { ++paints; }
  };
  QWidget root;
  root.resize(300, 300);
  auto *host = new QWidget(&root);
  host->setGeometry(0, 0, 300, 300);
  auto *top = new Painted(host);
  top->setGeometry(0, 0, 300, 50);
  auto *large = new QWidget(host);
  large->setGeometry(0, 50, 300, 250);
  auto *upper = new Painted(large);
  upper->setGeometry(0, 0, 300, 100);
  auto *lower = new Painted(large);
  lower->setGeometry(0, 100, 300, 150);
  auto *hidden = new Painted(host);
  hidden->setGeometry(0, 0, 300, 300);
  hidden->hide();
  auto *empty = new Painted(large);
  empty->setGeometry(0, 0, 0, 0);

  EXPECT_EQ(unseenDrawingParts(&root), (QList<QWidget *>{top, upper, lower}));

  // Drawn while the window was never shown: the part and what is in it
  // paint, the window stays hidden.
  drawUnseen(large);
  EXPECT_EQ(upper->paints, 1);
  EXPECT_EQ(lower->paints, 1);
  EXPECT_EQ(top->paints, 0);
  EXPECT_EQ(hidden->paints, 0);
  EXPECT_FALSE(root.isVisible());

  // A window with nothing in it is its own only part.
  QWidget alone;
  alone.resize(40, 40);
  EXPECT_EQ(unseenDrawingParts(&alone), QList<QWidget *>{&alone});
}

namespace {

QImage drawnIcon(const QString &name, const QColor &color) {
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  LucideIcon::paint(painter, QRectF(0, 0, 48, 48), name, color);
  return image;
}

// The colour of the drawing's strongest pixel.
QColor inkOf(const QImage &image) {
  QColor ink(0, 0, 0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() > ink.alpha()) {
        ink = pixel;
      }
    }
  }
  return ink;
}

} // namespace

TEST(LucideIconDrawing, EveryColourOfADrawingShowsInItsOwnColourOnAnyThread) {
  // The same drawing in turn in several colours, and again in the first:
  // each shows in the colour it was asked for.
  const QList<QColor> colours{Qt::red, Qt::blue, QColor(0, 200, 0), Qt::red};
  for (const QColor &colour : colours) {
    const QColor ink = inkOf(drawnIcon(QStringLiteral("check"), colour));
    EXPECT_EQ(ink.alpha(), 255) << colour.name().toStdString();
    EXPECT_EQ(ink.rgb(), colour.rgb()) << colour.name().toStdString();
  }
  // Another drawing in a colour already used is that drawing.
  EXPECT_NE(drawnIcon(QStringLiteral("ban"), Qt::red), drawnIcon(QStringLiteral("check"), Qt::red));
  // A translucent colour draws the drawing at its opacity.
  EXPECT_NEAR(inkOf(drawnIcon(QStringLiteral("check"), QColor(0, 0, 255, 128))).alpha(), 128, 2);

  // Drawn on another thread (pictures are made on workers), the drawing is
  // the same as on the window's thread.
  const QImage onWindowThread = drawnIcon(QStringLiteral("check"), Qt::blue);
  QImage onWorker;
  std::thread worker([&onWorker] { onWorker = drawnIcon(QStringLiteral("check"), Qt::blue); });
  worker.join();
  EXPECT_EQ(onWorker, onWindowThread);
}
