// "Add server" with the Escape key held: the presses after the first reach
// the dialog it already rejected; it closes once and opens again.
#include "support/event_wait.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/screens/deployment_screen.h"
#include "features/deployment/services/deployment_service.h"

#include "deployment_page_fixture.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;

namespace {

class DeploymentDialogEscape : public DeploymentPageFixture {
protected:
  QDialog *shownDialog() const {
    for (QDialog *dialog : m_root->findChildren<QDialog *>(QStringLiteral("deployment-server-dialog"))) {
      if (dialog->isVisible()) {
        return dialog;
      }
    }
    return nullptr;
  }
};

} // namespace

TEST_F(DeploymentDialogEscape, HeldEscapeClosesTheServerDialogOnce) {
  mountLoadedPage();
  auto *add = m_root->findChild<QAbstractButton *>(QStringLiteral("deployment-add"));
  ASSERT_NE(add, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    QPointer<QDialog> dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    for (int press = 0; press < 4 && dialog; ++press) {
      QTest::keyClick(dialog, Qt::Key_Escape);
    }
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, kEventWaitMs));
    settle();
  }
  EXPECT_TRUE(deploymentProvider(*m_container).servers().isEmpty());
}
