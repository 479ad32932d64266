#pragma once
// A request, from whoever watches a long terminal operation (the window's
// stop, an interrupt of varnel-cli), to end it after the terminal in hand.
// Safe from any thread and from a signal handler.
namespace varnel {

void RequestStop();
bool StopRequested();
// Each run starts with no request pending.
void ClearStopRequest();

}  // namespace varnel
