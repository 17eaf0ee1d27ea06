// Screen readers: the layer's windows, menus and message boxes offered to assistive
// technologies over AT-SPI, the accessibility bus's protocol, as Windows offers the ones it
// draws through its own accessibility interfaces. It has no thread: the bus's connection
// joins the pump's wait, what a reader asks is answered in the pump's step, and what changes
// is told as it changes. With no bus, nothing of it runs.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

struct pollfd;

namespace winapi {

struct KeyEvent;

namespace accessibility {

// Looks for the bus, once: when the pump first finds nothing to do with every window it was
// asked to show on the screen and painted, so that nothing of it comes before the first frame.
void StartWhenIdle();
// Adds the bus's descriptors, with what to wait for on them, to a wait's.
void AddDescriptors(std::vector<pollfd> &watched);
// How long a wait that would take this long (-1: for ever) may take with the bus's timeouts.
int WaitBound(int timeoutMs);
// Answers what came on the bus and sends what waits to be sent, without waiting for the bus.
void Process();
// Drops the bus as it is, sending nothing more: at the layer's reset.
void Close();
// What a reader sees may have changed (a window shown, hidden, activated or gone, the menu's
// highlight, a message box): tells it what did, as the change happens.
void Notice();
// A key for a window goes to the screen readers first, which may take it for themselves:
// true when it is held, and deliver runs once they have let it through (or not at all).
bool HoldKey(const KeyEvent &key, std::function<void()> deliver);
// Other input that comes while keys are held waits behind them: true when it is held.
bool HoldAfterKeys(std::function<void()> deliver);

} // namespace accessibility
} // namespace winapi
