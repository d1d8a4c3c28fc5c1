// operator new with the budget of allocation_budget.h. In a file of its own
// so that no caller sees both the allocation and the release.
#include "tests/common/config/allocation_budget.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long long> budget{-1};
}  // namespace

void set_allocation_budget(long long bytes) { budget = bytes; }

void* operator new(std::size_t size) {
  const long long asked = static_cast<long long>(size);
  if (budget.load() >= 0 && budget.fetch_sub(asked) < asked) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
