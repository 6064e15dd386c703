// Several child processes at once, each waited for on a thread of its own.
#include <thread>

#include "test_support.h"

namespace vtest {

std::vector<ChildResult> RunChildren(const std::string& program,
                                     const std::vector<std::vector<std::string>>& argumentLists,
                                     const Environment& environment) {
  std::vector<ChildResult> results(argumentLists.size());
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < argumentLists.size(); ++i)
    waiters.emplace_back([&, i] { results[i] = RunChild(program, argumentLists[i], environment); });
  for (std::thread& waiter : waiters) waiter.join();
  return results;
}

}  // namespace vtest
