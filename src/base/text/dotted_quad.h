#pragma once

// An IPv4 address written as four decimal numbers from 0 to 255 joined by
// dots, and nothing else: no shorthand ("10.1"), no hexadecimal, no spaces.

#include <QString>

namespace zarv {

// Whether "010.1.1.1" counts. Readers differ on such a number (decimal or
// octal), so a text handed to another program refuses it.
enum class LeadingZeros { allowed, refused };

bool isDottedQuad(const QString &text, LeadingZeros zeros);

} // namespace zarv
