#pragma once

// Makes a use of a destroyed object fail at once instead of by chance.
//
// While a FreedMemoryPoison lives, every block given back through `delete`
// is zeroed and kept aside instead of going back to the allocator, so nothing
// new moves into it: a coroutine that resumes on an owner destroyed while it
// waited reads null pointers (and crashes on its first call through one)
// rather than an owner that merely looks alive. The blocks are freed when the
// scope ends. One scope at a time.

namespace zarv::test {

class FreedMemoryPoison {
public:
  FreedMemoryPoison();
  ~FreedMemoryPoison();
  FreedMemoryPoison(const FreedMemoryPoison &) = delete;
  FreedMemoryPoison &operator=(const FreedMemoryPoison &) = delete;
};

} // namespace zarv::test
