#pragma once

#include "base/i18n/app_i18n.h"

#include <gtest/gtest.h>

namespace zarv::test {

// The interface language is process-wide: every test starts and ends with all
// languages available and English active.
class I18nTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
  }
};

} // namespace zarv::test
