#pragma once
// Long terminal operations run on a thread of their own while the window's
// thread keeps its event loop turning: it repaints, shows progress and status
// lines as they come, and hears the stop. The caller still sees a plain call.
#include <functional>

namespace varnel::gui {

// Runs `op` on a new thread and turns this thread's event loop until it has
// ended; rethrows here what `op` threw. Everything `op` posted to this thread
// before it ended has been delivered when this returns.
void RunOffUiThread(const std::function<void()>& op);

// True on the thread the application's objects live on.
bool OnUiThread();

}  // namespace varnel::gui
