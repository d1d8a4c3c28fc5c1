// A budget for the allocator of a test program (allocation_budget.cpp
// replaces operator new): once the bytes asked for pass it, operator new
// throws bad_alloc as it does when memory runs out. Unlike an address-space
// limit it works under emulation too.
#pragma once

// Negative: no budget (the start).
void set_allocation_budget(long long bytes);
