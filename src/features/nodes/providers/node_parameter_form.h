#pragma once

// What the node parameter dialog shows and does, without widgets: the editor
// values of one node of one protocol, the sections and fields visible for
// those values, their labels, the per-field errors and the form message, and
// the save through the node store. The dialog draws it and forwards edits.

#include "features/nodes/models/node.h"
#include "features/nodes/models/node_parameter_field.h"
#include "features/nodes/models/node_protocol.h"

#include <QCoroFwd>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace zarv {

class NodesNotifier;

class NodeParameterForm : public QObject {
  Q_OBJECT
public:
  // Text of an English/Chinese pair in the interface language.
  using Translate = std::function<QString(const QString &en, const QString &zh)>;

  // Below this form width every field takes a line of its own.
  static constexpr int kTwoColumnWidth = 550;
  static constexpr int kColumnGap = 16;

  // A new node of `protocol` without `node`, otherwise an edit of it.
  NodeParameterForm(NodeProtocol protocol, std::optional<Node> node, Translate translate, QObject *parent = nullptr);

  NodeProtocol protocol() const { return m_protocol; }
  bool isEdit() const { return m_node.has_value(); }
  // "Add node · Trojan", "Edit node · VMess".
  QString title() const;

  // The section keys in display order; "advanced" is shown only while
  // advancedShown().
  static QStringList sectionKeys();
  QString sectionTitle(const QString &section) const;
  // The fields of a section visible for the current values, in schema order;
  // empty: the section is not shown at all.
  QList<NodeParameterField> visibleFields(const QString &section) const;
  // The label of a key in the interface language ("Password · password").
  QString keyLabel(const QString &key) const;
  // keyLabel with " *" for a field that is required now.
  QString fieldLabel(const NodeParameterField &field) const;
  bool isRequired(const NodeParameterField &field) const;
  // The field cannot be edited now (saving, or the mieru port while a port
  // range is set).
  bool isDisabled(const NodeParameterField &field) const;
  // The width of a field's input in a form `available` pixels wide.
  static int fieldWidth(const NodeParameterField &field, int available);
  // The text beside a boolean switch and of a choice option.
  QString booleanText(const QString &value) const;
  QString choiceText(const QString &option) const;

  const NodeFormValues &values() const { return m_values; }
  QString value(const QString &key) const { return m_values.value(key); }
  // Records an edit: clears the key's error and the form message (except
  // the unreadable-parameters one).
  void change(const QString &key, const QString &text);
  // The text a field shows for `key`: the name without emoji presentation
  // selectors (drawnEmojiText: shown, one would cut a flag sequence into
  // pieces), every other value as it is.
  QString shownValue(const QString &key) const;
  // Records the user's edit of a field that showed shownValue(key), through
  // change(). The name is the node's identity: the parts the user did not
  // touch keep their selectors (storedEmojiText), so a name left as it was
  // is saved as it was stored.
  void edit(const QString &key, const QString &shownText);
  // A new random UUID in the "uuid" field, through change().
  QString generateUuid();

  // Secret fields are obscured until revealed.
  bool isRevealed(const QString &key) const { return m_revealed.contains(key); }
  void toggleRevealed(const QString &key);

  QString fieldError(const QString &key) const { return m_errors.value(key); }
  const QHash<QString, QString> &fieldErrors() const { return m_errors; }
  QString formMessage() const { return m_message; }
  bool isSaving() const { return m_saving; }
  bool isUnreadable() const { return m_unreadable; }
  bool canSave() const { return !m_saving && !m_unreadable; }
  bool advancedShown() const { return m_advanced; }
  void setAdvancedShown(bool shown);

  // Validates, builds the link, reads it back and stores it. True when
  // stored; saving then stays on because the dialog closes. On invalid
  // values the field errors, the form message and the advanced section are
  // set; on a failure the form message says so. Safe to call after the form
  // is gone: it then answers false and touches nothing.
  QCoro::Task<bool> save(NodesNotifier &nodes);

Q_SIGNALS:
  void changed();

private:
  QString tr(const QString &en, const QString &zh) const { return m_translate(en, zh); }
  bool mieruRangeSet() const;

  NodeProtocol m_protocol;
  std::optional<Node> m_node;
  Translate m_translate;
  NodeFormValues m_values;
  QSet<QString> m_revealed;
  QHash<QString, QString> m_errors;
  QString m_message;
  bool m_saving = false;
  bool m_unreadable = false;
  bool m_advanced = false;
};

} // namespace zarv
