// What the wait functions wait on: a signalled flag under a mutex, with a
// condition variable on the monotonic clock. Events and threads embed one
// right behind their handle header, so WaitForSingleObject serves both.
// Internal to the layer: vplatform.h does not include it.
#pragma once

#include <pthread.h>

#include "vplatform.h"

namespace vposix {

struct Waitable {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  bool manualReset;  // false: a wait that succeeds resets the flag
  bool signalled;
};

// The layout that every waitable kernel object begins with.
struct WaitableObject {
  HandleHeader header;
  Waitable waitable;
};

void InitWaitable(Waitable* waitable, bool manualReset, bool signalled);
void DestroyWaitable(Waitable* waitable);
// Sets or clears the flag. Setting releases every waiter of a manual-reset
// object and one of an auto-reset one.
void SetWaitable(Waitable* waitable);
void ResetWaitable(Waitable* waitable);

}  // namespace vposix
