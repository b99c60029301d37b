#pragma once
// Adopted orphans. The program is the subreaper of its children (so that what
// a tool server starts stays among our descendants, child_process_tree.hpp):
// every descendant whose parent ends before it becomes our child, a daemon
// that a server double-forked, a program that a link's handler left, and
// nobody else waits for it. They are reaped here as they end.
//
// Telling them from the children that others wait for (ChildProcess handles,
// GLib's and WebKit's children) is the kernel's doing: a process we start
// belongs to the thread that started it, while an orphan goes to the first
// live thread of its new parent, the process's initial thread. That thread is
// kept for the reaper and starts nothing but the anchor (below), so its
// children are the adopted orphans and no others, and a wait limited to them
// (__WNOTHREAD) never takes an exit status that someone else waits for. The
// one way around it: a process whose starting thread ends passes to the
// initial thread too, so every thread that starts processes (the main loop's,
// the runtime's) lives until the program ends.
//
// The anchor is a child of the initial thread that does nothing until the
// process ends (then it is killed by the kernel): with it the wait blocks
// instead of failing at once for want of children, and no thread polls.
#include <sys/types.h>

namespace corvala::runtime {

// Runs `program` on a thread of its own (with the stack the initial thread
// would have had) and keeps the calling thread to reap adopted orphans. Call it
// from the process's initial thread before any thread of ours starts. Does not
// return: the process ends when `program` ends it, or with what it returns.
[[noreturn]] void run_reaping_orphans(int (*program)(int, char**), int argc, char** argv);

// The anchor's process id; -1 when this process does not reap orphans.
pid_t orphan_anchor();

}  // namespace corvala::runtime
