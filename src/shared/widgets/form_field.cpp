#include "shared/widgets/form_field.h"

#include "shared/widgets/leading_alignment.h"

#include "shared/theme/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zarv {

FormField::FormField(const QString &label, QWidget *input, QWidget *parent)
    : QWidget(parent), m_label(new QLabel(label, this)), m_input(input) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kLabelGap);
  styleLabel(m_label);
  // One label height whatever the script: a Chinese label's fallback font is
  // taller than a Latin one's, which would push its input lower than the
  // input beside it.
  m_label->setFixedHeight(kLabelHeight);
  m_label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  alignLeadingByLayout(m_label);
  m_label->setBuddy(input);
  column->addWidget(m_label);
  input->setParent(this);
  const bool oneLine = qobject_cast<QLineEdit *>(input) != nullptr || input->sizeHint().height() <= kInputHeight;
  if (oneLine) {
    input->setFixedHeight(kInputHeight);
  }
  column->addWidget(input);
  if (!oneLine) {
    column->setStretch(1, 1);
  }
}

void FormField::setLabelText(const QString &text) { m_label->setText(text); }

void FormField::styleLabel(QLabel *label) {
  label->setFont(AppTheme::uiFont(12, QFont::Medium));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().textSecondary.name()));
}

} // namespace zarv
