#pragma once

// Makes a use of a destroyed object fail at once instead of by chance.
//
// While a FreedMemoryPoison lives, every block given back through `delete`
// is filled with one byte and kept aside instead of going back to the
// allocator, so nothing new moves into it: a coroutine that resumes on an
// owner destroyed while it waited crashes on its first call through one of
// the owner's pointers rather than finding an owner that merely looks alive.
// When the scope ends the blocks are freed, and a block written to after its
// deletion fails the test. One scope at a time.
//
// Zero reads as "not disposed" to a flag of the dead owner and as null to
// its pointers; 0xA5 makes its pointers, shared pointers, function objects
// and containers unusable, where zero would read as empty ones.
//
// In a build with AddressSanitizer (scripts/sanitize-tests.sh) the scope does
// nothing: the sanitizer holds freed blocks back itself and reports the
// first read of one.

namespace zarv::test {

class FreedMemoryPoison {
public:
  explicit FreedMemoryPoison(unsigned char fill = 0);
  ~FreedMemoryPoison();
  FreedMemoryPoison(const FreedMemoryPoison &) = delete;
  FreedMemoryPoison &operator=(const FreedMemoryPoison &) = delete;
};

} // namespace zarv::test
