#pragma once

// One field of a dialog's form: its label above its input, with the gap,
// label type and input height that every form shares, so that fields side by
// side line up whatever their kind (text field or select field).

#include <QWidget>

class QLabel;

namespace zarv {

class FormField : public QWidget {
  Q_OBJECT
public:
  // The height of a one-line input (text field or select field).
  static constexpr int kInputHeight = 36;
  static constexpr int kLabelGap = 6;
  static constexpr int kLabelHeight = 20;

  // Takes ownership of `input`. A one-line input is given the shared height;
  // a taller one (a text box) keeps its own.
  FormField(const QString &label, QWidget *input, QWidget *parent = nullptr);

  QLabel *label() const { return m_label; }
  QWidget *input() const { return m_input; }
  void setLabelText(const QString &text);

  // The label style on its own, for a label that is not above an input.
  static void styleLabel(QLabel *label);

private:
  QLabel *m_label;
  QWidget *m_input;
};

} // namespace zarv
