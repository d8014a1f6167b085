#pragma once

// SIGINT, SIGTERM and SIGHUP end the window's event loop the ordinary way
// (exit status 128 + the signal's number), so the window is destroyed as at
// Quit: its workers end and its cache folder goes. A second signal while the
// window closes ends the process at once.
void quitEventLoopOnSignals();

// 128 + the signal's number once one was handled; 0 before. (A signal
// handled in an event loop that ran before the main one, the splash's,
// must keep the main one from starting.)
int exitSignalStatus();
