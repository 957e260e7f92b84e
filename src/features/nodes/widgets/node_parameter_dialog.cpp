/*
 * Builds the modal dialog that shows one node's parameters as sections of labelled fields, while a
 * NodeParameterForm holds the values, the errors and the choice of visible fields. User edits go
 * to the form; its changed signal runs refresh(), which copies the form's state into the widgets,
 * makes the ones still missing and ends in layoutSections(), which places them in one or two
 * columns. Field widgets stay in a map by key and are hidden, not deleted, when their field drops
 * out. build() must come before the first refresh(), which uses the title, buttons and section
 * widgets unchecked. Saving runs as a detached coroutine that closes the dialog only when the form
 * reports the node as stored.
 */
#include "features/nodes/widgets/node_parameter_dialog.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/text/reading_direction.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/node_parameter_form.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/widgets/node_dialog_parts.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/spinner_view.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/multi_line_text_field.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/dialog_finished.h"

#include <QCoroTask>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace zarv {

namespace {

// The width when there is room. The constructor takes the parent window's width less 24 when that
// is smaller: a window 700 wide gives a dialog 676 wide.
constexpr int kParameterPanelWidth = 760;
constexpr int kRowGap = 18;

// "Label · key": each part keeps its own direction, so an Arabic label and a
// Latin key do not run into each other.
QString isolated(const QString &label) {
  // The last separator counts, so a label that contains " · " itself stays whole and only the key
  // after it is split off.
  const int dot = label.lastIndexOf(QStringLiteral(" · "));
  if (dot < 0) {
    return label;
  }
  // U+2068 opens a run that takes its direction from its own first strong character, and U+2069
  // closes it. The separator has three characters, hence dot + 3: in "Port · port" dot is 4,
  // left(4) is "Port" and mid(7) is "port".
  return QChar(0x2068) + label.left(dot) + QChar(0x2069) + QStringLiteral(" · ") + QChar(0x2068) + label.mid(dot + 3) +
         QChar(0x2069);
}

} // namespace

// The widgets of one field. fieldView() sets the pointers the field's type needs, and refresh()
// picks its branch by which of line, multi, toggle and dropdown is not null, so one of the four
// has to be set. The widgets belong to their Qt parents; destroying this struct deletes none of
// them.
struct NodeParameterDialog::FieldView {
  // A copy from the first build. refresh() does not update it and works with the field it gets
  // from visibleFields().
  NodeParameterField field;
  QWidget *box = nullptr;
  OverflowTooltipText *label = nullptr;
  QLineEdit *line = nullptr;
  QPlainTextEdit *multi = nullptr;
  QLabel *switchText = nullptr;
  CompactSwitch *toggle = nullptr;
  DesktopDropdown *dropdown = nullptr;
  // The button after a line edit: it generates a value for the uuid field and reveals a secret
  // one. Null for other fields.
  QPushButton *trailing = nullptr;
  QLabel *error = nullptr;
};

// The order matters: build() asks the form whether this is an edit, so the form is made first, and
// the changed signal is connected only after build(), so no refresh meets half-built widgets. The
// form is a child of the dialog and is deleted with it.
NodeParameterDialog::NodeParameterDialog(AppContainer &container, NodeProtocol protocol, std::optional<Node> node,
                                         QWidget *parent)
    : QDialog(parent), m_container(container) {
  setObjectName(QStringLiteral("node-parameter-dialog"));
  setModal(true);
  // A window of its own does not inherit the direction of the one it opens over.
  if (parent != nullptr) {
    setLayoutDirection(parent->layoutDirection());
  }
  // The translator passed to the form holds a guarded pointer, so a call after the dialog is gone
  // would hand on null and not a dangling pointer.
  QPointer<QWidget> guard(this);
  m_form = new NodeParameterForm(
      protocol, std::move(node),
      [guard](const QString &en, const QString &zh) { return DesktopI18nContext(guard.data()).tr(en, zh); }, this);
  build();
  connect(m_form, &NodeParameterForm::changed, this, [this] { refresh(); });
  // The parent window's height less 80, or 720 without a parent, but at least 360: a window 900
  // high gives 820, one 400 high gives 360. The same number is the maximum height, so the dialog
  // opens as tall as it may get.
  const int available = parent != nullptr ? parent->window()->height() - 80 : 720;
  resize(parent != nullptr ? qMin(kParameterPanelWidth, parent->window()->width() - 24) : kParameterPanelWidth, qMax(360, available));
  setMaximumHeight(qMax(360, available));
  // The first fill is done by hand, because the signal only reports later changes.
  refresh();
}

// Defined here, where FieldView is complete: the header only declares it, and the map's unique_ptr
// needs the full type to delete it.
NodeParameterDialog::~NodeParameterDialog() = default;

// Makes the parts that live as long as the dialog. Their texts are left to refresh(), so a change
// of language needs no rebuild, and the field widgets are left to fieldView().
void NodeParameterDialog::build() {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 18);
  layout->setSpacing(12);

  auto *titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto *icon = node_dialog::iconButton(m_form->isEdit() ? QStringLiteral("pencil") : QStringLiteral("plus"), this);
  // The icon button serves as a picture here; disabled, it takes no clicks.
  icon->setEnabled(false);
  titleRow->addWidget(icon, 0, Qt::AlignTop);
  m_title = node_dialog::title(this);
  m_title->setObjectName(QStringLiteral("node-parameter-title"));
  // Room for two lines of text and 4 more: a line spacing of 20 gives 44.
  m_title->setMaximumHeight(m_title->fontMetrics().lineSpacing() * 2 + 4);
  titleRow->addWidget(m_title, 1);
  titleRow->addWidget(new FeatureHelpButton(FeatureHelpTopic::nodes, this), 0, Qt::AlignTop);
  m_close = node_dialog::iconButton(QStringLiteral("x"), this);
  m_close->setObjectName(QStringLiteral("node-parameter-close"));
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(m_close, 0, Qt::AlignTop);
  layout->addLayout(titleRow);

  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("node-parameter-scroll"));
  // The content follows the viewport's width. With the horizontal bar switched off, anything wider
  // than the viewport could not be scrolled to.
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  m_formBox = new QWidget;
  m_formBox->setObjectName(QStringLiteral("node-parameter-form"));
  m_formBox->setAutoFillBackground(false);
  m_formBox->setStyleSheet(node_dialog::fieldStyle());
  m_formLayout = new QVBoxLayout(m_formBox);
  // layoutSections() reads these margins back when it works out the free width, so a new value
  // here needs no change there.
  m_formLayout->setContentsMargins(0, 0, 6, 0);
  m_formLayout->setSpacing(10);
  const QStringList sections = NodeParameterForm::sectionKeys();
  for (const QString &section : sections) {
    // The toggle stands outside the section's title and box. Those two are hidden while the
    // section is closed, and a toggle inside them could not be reached to open it. refresh() uses
    // m_advancedToggle unchecked, so "advanced" has to stay among the section keys.
    if (section == QLatin1String("advanced")) {
      m_advancedToggle = node_dialog::secondaryButton(m_formBox);
      m_advancedToggle->setObjectName(QStringLiteral("node-advanced-toggle"));
      connect(m_advancedToggle, &QPushButton::clicked, this,
              [this] { m_form->setAdvancedShown(!m_form->advancedShown()); });
      m_formLayout->addWidget(m_advancedToggle, 0, Qt::AlignLeading);
    }
    auto *title = new QLabel(m_formBox);
    title->setObjectName(QStringLiteral("node-section-") + section);
    title->setFont(AppTheme::uiFont(13, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1; padding-top: 4px;").arg(node_dialog::kAccent.name()));
    m_formLayout->addWidget(title);
    auto *box = new QWidget(m_formBox);
    // layoutSections() casts the box's layout to QGridLayout without a check, so this layout must
    // keep that type.
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(NodeParameterForm::kColumnGap);
    grid->setVerticalSpacing(kRowGap);
    m_formLayout->addWidget(box);
    // refresh() and layoutSections() dereference what they look up here, so each section key needs
    // an entry in both maps.
    m_sectionTitles.insert(section, title);
    m_sectionBoxes.insert(section, box);
  }
  // Takes up the spare height, which keeps a short form at the top.
  m_formLayout->addStretch(1);
  // The box was made without a parent; the scroll area owns it from here on.
  m_scroll->setWidget(m_formBox);
  node_dialog::clearBackground(m_scroll);
  layout->addWidget(m_scroll, 1);

  m_message = node_dialog::errorText(this);
  m_message->setObjectName(QStringLiteral("node-parameter-message"));
  layout->addWidget(m_message);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_cancel = node_dialog::secondaryButton(this);
  m_cancel->setObjectName(QStringLiteral("node-parameter-cancel"));
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(m_cancel);
  m_save = node_dialog::primaryButton(this);
  m_save->setObjectName(QStringLiteral("node-parameter-save"));
  // Return in a line edit presses the default button, and does nothing while refresh() has it
  // disabled.
  m_save->setDefault(true);
  connect(m_save, &QPushButton::clicked, this, [this] { save(); });
  buttons->addWidget(m_save);
  layout->addLayout(buttons);
}

// Returns the widgets for the field's key, building them on the first call only. A new box is in
// no layout yet; layoutSections() places and shows it. The reference stays valid as long as the
// dialog, since the map holds each view by pointer and no entry is erased.
NodeParameterDialog::FieldView &NodeParameterDialog::fieldView(const NodeParameterField &field) {
  // Found by key alone, so a key has to keep its type: a later field with the same key but another
  // type would still get the first one's widgets.
  if (const auto existing = m_fields.find(field.key); existing != m_fields.end()) {
    return *existing->second;
  }
  auto owned = std::make_unique<FieldView>();
  FieldView *view = owned.get();
  view->field = field;
  const QString key = field.key;
  const QString objectKey = QStringLiteral("node-param-") + key;
  view->box = new QWidget(m_formBox);
  view->box->setObjectName(QStringLiteral("node-field-") + key);
  auto *column = new QVBoxLayout(view->box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  view->label = node_dialog::smallLabel(view->box);
  view->label->setObjectName(QStringLiteral("node-param-label-") + key);
  column->addWidget(view->label);
  auto *row = new QHBoxLayout;
  row->setSpacing(6);
  switch (field.type) {
  case NodeFieldType::boolean: {
    auto *frame = new QWidget(view->box);
    frame->setObjectName(QStringLiteral("node-param-box-") + key);
    // Makes a plain QWidget draw the border that its style sheet sets.
    frame->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one frame, so the label and the switch inside do not get a border
    // too.
    frame->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 6px; }")
                             .arg(frame->objectName(), AppTheme::dark().hairline.name(QColor::HexArgb)));
    auto *inner = new QHBoxLayout(frame);
    inner->setContentsMargins(10, 4, 8, 4);
    view->switchText = new QLabel(frame);
    view->switchText->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().text.name()));
    inner->addWidget(view->switchText, 1);
    view->toggle = new CompactSwitch(frame);
    view->toggle->setObjectName(objectKey);
    // The form keeps the switch as the text "true" or "false". refresh() turns it on for "true"
    // alone; any other value, an empty one included, shows it off.
    view->toggle->setOnChanged([this, key](bool on) {
      m_form->change(key, on ? QStringLiteral("true") : QStringLiteral("false"));
    });
    inner->addWidget(view->toggle);
    row->addWidget(frame, 1);
    break;
  }
  case NodeFieldType::choice:
    // Left without options and handler here: refresh() sets both, because the texts depend on the
    // language and the handler on whether the field is disabled.
    view->dropdown = new DesktopDropdown(view->box);
    view->dropdown->setObjectName(objectKey);
    row->addWidget(view->dropdown, 1);
    break;
  default:
    // A secret is obscured even where the schema allows several lines (a
    // private key): it is edited in one obscurable line.
    if (field.multiline && !field.secret) {
      view->multi = new MultiLineTextField(view->box);
      view->multi->setObjectName(key == QLatin1String("name") ? QStringLiteral("node-edit-name") : objectKey);
      view->multi->setFont(AppTheme::monoFont(12));
      view->multi->setPlaceholderText(field.hint);
      view->multi->setTabChangesFocus(true);
      const int line = view->multi->fontMetrics().lineSpacing();
      // Between three and five lines of text plus 16: a line spacing of 15 gives 61 to 91.
      view->multi->setMinimumHeight(line * 3 + 16);
      view->multi->setMaximumHeight(line * 5 + 16);
      // Filled before the signal is connected, so the first text does not come back as an edit.
      view->multi->setPlainText(m_form->value(key));
      // textChanged is also emitted when refresh() writes the text. The comparison then finds the
      // form's own value and stops, which breaks the circle of change, refresh and change again.
      connect(view->multi, &QPlainTextEdit::textChanged, this, [this, view] {
        if (view->multi->toPlainText() != m_form->value(view->field.key)) {
          m_form->change(view->field.key, view->multi->toPlainText());
        }
      });
      row->addWidget(view->multi, 1);
    } else {
      view->line = new QLineEdit(view->box);
      view->line->setObjectName(key == QLatin1String("name") ? QStringLiteral("node-edit-name") : objectKey);
      view->line->setPlaceholderText(field.hint);
      view->line->setText(m_form->shownValue(key));
      // A value longer than the box shows its beginning, not its end.
      view->line->setCursorPosition(0);
      // Hints steer input methods and on-screen keyboards; they do not validate what is typed.
      view->line->setInputMethodHints(field.type == NodeFieldType::integer ? Qt::ImhDigitsOnly
                                                                            : Qt::ImhNoPredictiveText |
                                                                                  Qt::ImhNoAutoUppercase);
      // textEdited, unlike textChanged, is emitted for the user's typing only, so the setText() in
      // refresh() does not return here.
      connect(view->line, &QLineEdit::textEdited, this, [this, key](const QString &text) { m_form->edit(key, text); });
      row->addWidget(view->line, 1);
      // The key is tested before the secret flag, and refresh() tells the two kinds of button
      // apart by the same key. Change both places together.
      if (key == QLatin1String("uuid")) {
        view->trailing = node_dialog::iconButton(QStringLiteral("refresh-cw"), view->box);
        view->trailing->setObjectName(QStringLiteral("node-param-generate-uuid"));
        connect(view->trailing, &QPushButton::clicked, this, [this] { m_form->generateUuid(); });
      } else if (field.secret) {
        view->trailing = node_dialog::iconButton(QStringLiteral("eye"), view->box);
        view->trailing->setObjectName(QStringLiteral("node-param-reveal-") + key);
        connect(view->trailing, &QPushButton::clicked, this, [this, key] { m_form->toggleRevealed(key); });
      }
      if (view->trailing != nullptr) {
        row->addWidget(view->trailing);
      }
    }
    break;
  }
  column->addLayout(row);
  view->error = node_dialog::errorText(view->box);
  view->error->setObjectName(QStringLiteral("node-param-error-") + key);
  // Room for three lines of message, so a long one does not push the fields far apart.
  view->error->setMaximumHeight(view->error->fontMetrics().lineSpacing() * 3 + 2);
  column->addWidget(view->error);
  m_fields.emplace(key, std::move(owned));
  return *view;
}

// Copies the form's state into the widgets after each change signal and each change of language.
// It runs while the user types, so texts are compared before they are written.
void NodeParameterDialog::refresh() {
  const DesktopI18nContext i18n(this);
  NodeParameterForm &form = *m_form;
  m_title->setText(form.title());
  setWindowTitle(form.title());
  // Off while a save runs; reject() blocks the other ways of closing in that time.
  m_close->setEnabled(!form.isSaving());
  m_cancel->setEnabled(!form.isSaving());
  m_cancel->setText(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")));
  m_save->setEnabled(form.canSave());
  SpinnerView::setButtonBusy(m_save, form.isSaving(), i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")), 16);
  const QString chevron = form.advancedShown() ? QStringLiteral("▴  ") : QStringLiteral("▾  ");
  m_advancedToggle->setText(chevron + i18n.tr(QStringLiteral("Advanced parameters"), QStringLiteral("高级参数")));
  m_message->setText(userMessage(form.formMessage()));
  m_message->setVisible(!form.formMessage().isEmpty());

  for (const QString &section : NodeParameterForm::sectionKeys()) {
    m_sectionTitles.value(section)->setText(form.sectionTitle(section));
    // The closed advanced section's fields are made when it first opens: they
    // are most of a protocol's fields, and the dialog opens with them hidden.
    if (section == QLatin1String("advanced") && !form.advancedShown()) {
      continue;
    }
    for (const NodeParameterField &field : form.visibleFields(section)) {
      FieldView &view = fieldView(field);
      view.label->setText(isolated(form.fieldLabel(field)));
      const bool disabled = form.isDisabled(field);
      const QString value = form.value(field.key);
      if (view.line != nullptr) {
        // A field that shows the value, or the value with a selector the
        // user typed into it, is left as it is.
        const QString shown = form.shownValue(field.key);
        if (view.line->text() != shown && drawnEmojiText(view.line->text()) != shown) {
          // setText() moves the cursor to the end, so it is kept for values that changed
          // elsewhere, such as a generated UUID.
          view.line->setText(shown);
        }
        view.line->setEnabled(!disabled);
        const bool obscured = field.secret && !form.isRevealed(field.key);
        view.line->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
        if (view.trailing != nullptr) {
          if (field.key == QLatin1String("uuid")) {
            view.trailing->setToolTip(i18n.tr(QStringLiteral("Generate UUID"), QStringLiteral("生成 UUID")));
            view.trailing->setEnabled(!form.isSaving());
          } else {
            view.trailing->setToolTip(i18n.tr(QStringLiteral("Show or hide"), QStringLiteral("显示或隐藏")));
            // The icon shows what a click will do: an open eye while the text is obscured, a
            // crossed one while it can be read.
            node_dialog::setIcon(view.trailing, obscured ? QStringLiteral("eye") : QStringLiteral("eye-off"),
                                 AppTheme::dark().textSecondary);
          }
        }
      } else if (view.multi != nullptr) {
        // Writing the same text again would reset the cursor and the undo history.
        if (view.multi->toPlainText() != value) {
          view.multi->setPlainText(value);
        }
        view.multi->setEnabled(!disabled);
      } else if (view.toggle != nullptr) {
        view.toggle->setValue(value == QLatin1String("true"));
        view.toggle->setEnabled(!disabled);
        view.switchText->setText(form.booleanText(value));
      } else if (view.dropdown != nullptr) {
        QList<DesktopDropdownOption> options;
        for (const QString &option : field.options) {
          options.append(DesktopDropdown::option(option, form.choiceText(option)));
        }
        view.dropdown->setOptions(options);
        view.dropdown->setValue(value);
        if (disabled) {
          // The dropdown is not disabled as a widget; it loses its handler, and gets one again at
          // the first refresh that finds the field enabled.
          view.dropdown->setOnChanged({});
        } else {
          // A copy for the handler, which outlives both this loop and the list the field comes
          // from.
          const QString key = field.key;
          view.dropdown->setOnChanged([this, key](const QVariant &chosen) { m_form->change(key, chosen.toString()); });
        }
      }
      const QString error = form.fieldError(field.key);
      view.error->setText(userMessage(error));
      view.error->setVisible(!error.isEmpty());
    }
  }
  // Comes last: layoutSections() looks up each visible field with at(), which throws for a key
  // whose widgets were not made above.
  layoutSections();
}

void NodeParameterDialog::layoutSections() {
  NodeParameterForm &form = *m_form;
  // From the dialog's own width, not the list's: the list's width is stale
  // until it is first shown and moves with its scroll bar, and the columns
  // must not change when a section opens.
  const QMargins outer = layout()->contentsMargins();
  const QMargins inner = m_formLayout->contentsMargins();
  const int scrollBarRoom = m_scroll->verticalScrollBar()->sizeHint().width();
  // For a dialog 760 wide with margins of 22 on both sides, 6 inside and a scroll bar of 14, this
  // is 760 - 44 - 6 - 14 = 696.
  const int available =
      qMax(200, width() - outer.left() - outer.right() - inner.left() - inner.right() - scrollBarRoom);
  QString keys;
  QHash<QString, QList<NodeParameterField>> visible;
  for (const QString &section : NodeParameterForm::sectionKeys()) {
    const bool shown = section != QLatin1String("advanced") || form.advancedShown();
    // A closed advanced section counts as having no fields, because their widgets may not exist
    // yet.
    const QList<NodeParameterField> fields = shown ? form.visibleFields(section) : QList<NodeParameterField>();
    visible.insert(section, fields);
    // The string records which fields are shown and in what order: a section "a" with fields x and
    // y, then a closed advanced one, gives "a:x,y,advanced:".
    keys += section + QLatin1Char(':');
    for (const NodeParameterField &field : fields) {
      keys += field.key + QLatin1Char(',');
    }
  }
  // refresh() calls this on every change, and most of the work can be spared while neither the
  // fields nor the width differ from the last pass.
  if (keys == m_laidOutKeys && available == m_laidOutWidth) {
    return;
  }
  m_laidOutKeys = keys;
  m_laidOutWidth = available;
  // All boxes are hidden first and the placed ones shown again below, so a field that dropped out
  // stays hidden and keeps its text.
  for (const auto &[key, view] : m_fields) {
    view->box->hide();
  }
  for (const QString &section : NodeParameterForm::sectionKeys()) {
    const QList<NodeParameterField> &fields = visible.value(section);
    QWidget *box = m_sectionBoxes.value(section);
    auto *grid = static_cast<QGridLayout *>(box->layout());
    // takeAt() hands over the layout item. Deleting it leaves the widget it held alive, ready to
    // be placed again.
    while (QLayoutItem *item = grid->takeAt(0)) {
      delete item;
    }
    // A section without a visible field has no title either.
    m_sectionTitles.value(section)->setVisible(!fields.isEmpty());
    box->setVisible(!fields.isEmpty());
    const bool twoColumns = available >= NodeParameterForm::kTwoColumnWidth;
    grid->setColumnStretch(0, 1);
    // Set back to 0 for one column, because the grid remembers the stretch of an earlier pass with
    // two and the empty column could still claim width.
    grid->setColumnStretch(1, twoColumns ? 1 : 0);
    int row = 0;
    int column = 0;
    for (const NodeParameterField &field : fields) {
      FieldView *view = m_fields.at(field.key).get();
      const bool wide = !twoColumns || NodeParameterForm::fieldWidth(field, available) == available;
      if (wide) {
        // A wide field never shares a row. Narrow, wide, narrow, narrow lands at (0,0), then row 1
        // across both columns, then (2,0) and (2,1); the cell at (0,1) stays empty.
        if (column != 0) {
          ++row;
        }
        grid->addWidget(view->box, row, 0, 1, twoColumns ? 2 : 1, Qt::AlignTop);
        ++row;
        column = 0;
      } else {
        grid->addWidget(view->box, row, column, Qt::AlignTop);
        column = column == 0 ? 1 : 0;
        if (column == 0) {
          ++row;
        }
      }
      // Needed after the explicit hide() above: a widget hidden that way does not return when its
      // parent is shown.
      view->box->show();
    }
  }
}

namespace {

// Parameters, not lambda captures: the coroutine outlives the caller's frame.
QCoro::Task<void> saveAndClose(QPointer<NodeParameterDialog> dialog, NodesNotifier &nodes) {
  const bool stored = co_await dialog->form().save(nodes);
  // The dialog may be destroyed during the wait; the guarded pointer is then null and accept() is
  // skipped. A save that stored nothing leaves the dialog open.
  if (stored && dialog) {
    dialog->accept();
  }
}

} // namespace

// Starts the save and does not wait for its result. It has no check of its own; the Save button is
// enabled by canSave().
void NodeParameterDialog::save() {
  runDetached(saveAndClose(QPointer<NodeParameterDialog>(this), nodesProvider(m_container)),
              QStringLiteral("Node parameters"));
}

// Cancel, the x button, Escape and closing the window all come through here, so none of them ends
// the dialog during a save. accept() is not held back, so a finished save can close it.
void NodeParameterDialog::reject() {
  if (!m_form->isSaving()) {
    QDialog::reject();
  }
}

void NodeParameterDialog::changeEvent(QEvent *event) {
  // m_title is null until build() has made it, and refresh() needs the built widgets.
  if (event->type() == QEvent::LanguageChange && m_title != nullptr) {
    refresh();
  }
  QDialog::changeEvent(event);
}

void NodeParameterDialog::resizeEvent(QResizeEvent *event) {
  QDialog::resizeEvent(event);
  // A resize can arrive before the scroll area exists. Afterwards a new width may switch between
  // one and two columns.
  if (m_scroll != nullptr) {
    layoutSections();
  }
}

void NodeParameterDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), node_dialog::kPanel);
  painter.setPen(AppTheme::dark().hairline);
  // One less at the right and bottom, since a line one pixel wide would otherwise fall just
  // outside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

QCoro::Task<void> NodeParameterDialog::open(QWidget *context, AppContainer &container, NodeProtocol protocol,
                                            std::optional<Node> node) {
  auto *dialog = new NodeParameterDialog(container, protocol, std::move(node),
                                         context != nullptr ? context->window() : nullptr);
  // Qualified, because the static open() of this class hides the one of QDialog.
  dialog->QDialog::open();
  // Deleted only after it finished: the wait for its signal needs it alive.
  co_await dialogFinished(dialog);
  // Not a plain delete: the coroutine may be resumed from within the dialog's own signal, which
  // has to return first.
  dialog->deleteLater();
}

QCoro::Task<void> showEditNodeDialog(QWidget *context, AppContainer &container, Node node) {
  const std::optional<ParsedNodeLink> parsed = NodeLinkParser::tryParse(node.link);
  // Reads node.protocol before the node is moved away in the call below.
  const NodeProtocol protocol = parsed ? parsed->protocol : node.protocol;
  co_await NodeParameterDialog::open(context, container, protocol, std::move(node));
}

} // namespace zarv
