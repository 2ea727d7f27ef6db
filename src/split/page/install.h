// The split page's functions: what the page calls by name, each answered from
// the split manager. Every function answers only while the split page is the
// one shown; network work runs as a background job whose answer comes back
// through `done`.
//
// Thread safety: installSplit is called once, on the thread that owns `bind`.
// The registered functions are called by the web view host on its UI thread;
// `done` is called from job threads.
#pragma once

#include <atomic>

#include "base/pagefn.h"
#include "split/manager/manager.h"

namespace tolm::split {

// Registers the split page's functions through `bind`. `m` and `splitShown`
// outlive every call of them.
void installSplit(splitMgr& m, std::atomic<bool>& splitShown, bindFn bind, deliverFn done);

}  // namespace tolm::split
