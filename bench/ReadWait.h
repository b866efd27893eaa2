// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <poll.h>

// How a reference client waits for its reply: blocked in the read itself,
// or, as any event-driven program must, in poll until the descriptor is
// readable and only then in a read that finds the bytes there. The second
// shows what waiting in an event loop costs with nothing else around it.
enum class ReadWait { InRead, PollThenRead };

// Returns false when the descriptor cannot be waited on.
inline bool AwaitReadable(int fd, ReadWait wait) {
    if (wait == ReadWait::InRead)
        return true;
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, -1) == 1;
}
