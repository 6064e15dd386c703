// The allocation patterns of the memory manager's benchmark, each run with
// VMemAlloc/VMemFree and with the C library's malloc/free.
#pragma once

#include <string>

// The name under which a pattern registers for each allocator: "<pattern>/vellum"
// and "<pattern>/malloc", followed by "/threads:N".
std::string PatternName(const char* pattern, const char* allocator);

// Registers every pattern, on 1 and 8 threads.
void RegisterMemPatterns();
