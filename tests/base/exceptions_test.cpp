/*
 * Pins the prefix each error type puts before its message, and checks that describeException
 * recovers the same text from an exception_ptr.
 */
#include "base/exceptions.h"

#include <gtest/gtest.h>

using namespace zarv;

TEST(Exceptions, TextFormsMatchWhatUsersSee) {
  EXPECT_EQ(StateError(QStringLiteral("x")).toString(), QStringLiteral("Bad state: x"));
  EXPECT_EQ(FormatException(QStringLiteral("y")).toString(), QStringLiteral("FormatException: y"));
  EXPECT_EQ(ArgumentError(QStringLiteral("z")).toString(), QStringLiteral("Invalid argument(s): z"));
  EXPECT_EQ(describeException(std::make_exception_ptr(StateError(QStringLiteral("q")))), QStringLiteral("Bad state: q"));
  // A non-ASCII message must survive the conversion to bytes.
  EXPECT_STREQ(StateError(QStringLiteral("中")).what(), "Bad state: 中");
}
