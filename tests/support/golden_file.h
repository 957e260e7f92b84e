#pragma once

// Golden files: ordered JSON with two-space indentation, kept under a test
// folder's fixtures/. Run a test with ZARV_UPDATE_GOLDEN=1 to write the file
// from the current output instead of comparing; review the diff before
// committing it.

#include "base/json/json.h"

#include <QString>

#include <gtest/gtest.h>

namespace zarv::test {

// Reads a JSON file given relative to the source tree.
OrderedJson readJsonFixture(const QString &relativePath);

// Compares the value with the golden file, naming the first differing member.
::testing::AssertionResult matchesGolden(const QString &relativePath, const OrderedJson &actual);

} // namespace zarv::test
