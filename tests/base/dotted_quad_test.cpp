// Node parameters and policy rules take "010.0.0.1"; a text for the sharing
// core does not, since readers disagree on what a leading zero means.
#include "base/text/dotted_quad.h"

#include <gtest/gtest.h>

using namespace zarv;

TEST(DottedQuad, FourDecimalNumbersUpTo255WithLeadingZerosAsAsked) {
  const struct {
    const char *text;
    bool allowed;
    bool refused;
  } cases[] = {
      {"192.168.8.1", true, true},
      {"0.0.0.0", true, true},
      {"255.255.255.255", true, true},
      {"010.0.0.1", true, false},
      {"10.00.0.1", true, false},
      {"256.0.0.1", false, false},
      {"10.1", false, false},
      {"10.0.0.0.1", false, false},
      {"10..0.1", false, false},
      {"0xa.0.0.1", false, false},
      {"1000.0.0.1", false, false},
      {"+1.0.0.1", false, false},
      {" 10.0.0.1", false, false},
      {"10.0.0.1\n", false, false},
      {"١٠.0.0.1", false, false}, // Arabic-Indic digits
      {"", false, false},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(isDottedQuad(text, LeadingZeros::allowed), c.allowed) << c.text;
    EXPECT_EQ(isDottedQuad(text, LeadingZeros::refused), c.refused) << c.text;
  }
}
