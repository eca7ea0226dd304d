#pragma once

// Waiting, outside a benchmark's timing, until every other thread of the process sleeps: for a side
// that hands work to a thread that has gone back to waiting for more, as a game's frame finds its
// network thread. On a virtual machine, waking a thread whose core has nothing else to run wakes
// the core too, which costs far more on some hosts than on others; a side that sends again at once
// (a tight loop on the benchmark thread) finds the thread still awake as often as not, and a side
// that reacts a little later pays for the wake-up every time. Both sides of a pair rest first, so
// both pay it alike.

namespace bench {

// Returns true as soon as no other thread of the process is running or ready to run (each one's
// state in /proc is neither R nor one about to be: sleeping, waiting for a disk, stopped); false
// when that has not happened within `seconds`, or /proc cannot be read.
bool waitForOtherThreadsAtRest(double seconds = 1.0);

}  // namespace bench
