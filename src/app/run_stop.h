#pragma once
// A request, from whoever watches a long terminal operation (the window's
// stop, an interrupt of varnel-cli), to end it after the terminal in hand.
// Safe from any thread and from a signal handler.
namespace varnel {

void RequestStop();
bool StopRequested();
// Whoever starts a run clears what an earlier one left; the runs never do,
// so a stop that comes while a run is starting (or waiting for another) holds.
void ClearStopRequest();

}  // namespace varnel
