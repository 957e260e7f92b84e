#pragma once

// The left column of the policies page: the built-in and the custom policies
// as tiles with their activation buttons, "Restore built-ins" and "New
// policy". Rebuilt from the providers whenever one of them changes.

#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace zarv {

class AppContainer;
class PolicyPageActions;
struct Policy;

class PolicyListPanel : public QWidget {
  Q_OBJECT
public:
  using ShowMessage = std::function<void(const QString &)>;

  PolicyListPanel(AppContainer &container, std::shared_ptr<PolicyPageActions> actions, ShowMessage showMessage,
                  QWidget *parent = nullptr);

  void select(qint64 id);
  void activate(const Policy &policy);
  void createNew();
  void confirmDelete(const Policy &policy);
  void confirmRestoreBuiltins();

protected:
  void changeEvent(QEvent *event) override;

private:
  void rebuild();
  QWidget *tile(const Policy &policy, bool selected, bool active, bool activating, bool anyActivating, bool saving);

  AppContainer &m_container;
  std::shared_ptr<PolicyPageActions> m_actions;
  ShowMessage m_showMessage;
  QWidget *m_content = nullptr;
  QVBoxLayout *m_column = nullptr;
  bool m_rebuildQueued = false;
};

} // namespace zarv
