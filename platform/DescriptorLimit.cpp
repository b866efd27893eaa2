// SPDX-License-Identifier: GPL-3.0-or-later
#include "DescriptorLimit.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace {

// What the program itself holds open beside its connections: the standard
// streams, the event loop's, an output file or two, the host lookup's.
constexpr rlim_t OwnDescriptors = 64;

} // namespace

// Compares the wanted count with the soft limit first and with the hard one only when the soft one
// is too low, so a process with room enough changes nothing. An empty result means there is room.
std::optional<QString> MakeRoomForDescriptors(std::size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("cannot read the limit of open files: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // With 1000 needed this is 1064: a soft limit of 1024 is too low, while one of 4096 is left as
    // it is.
    const rlim_t wanted = static_cast<rlim_t>(needed) + OwnDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
            return QStringLiteral("the run needs %1 connections, and this process may open %2 "
                                  "files at most (ulimit -Hn); ask for fewer targets or "
                                  "connections, or raise the hard limit")
                .arg(needed)
                .arg(static_cast<unsigned long long>(limit.rlim_max));
        // Goes all the way to the hard limit, not just to what is wanted; raising the soft limit
        // that far takes no privilege.
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return QStringLiteral("cannot raise the limit of open files to %1: %2")
                .arg(static_cast<unsigned long long>(limit.rlim_max))
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return std::nullopt;
}
