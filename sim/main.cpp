// SPDX-License-Identifier: GPL-3.0-or-later
// brindle-sim: a simulated DIO module on a pseudo-terminal and on Modbus/TCP.
#include "FaultMode.h"
#include "PtyModule.h"
#include "SimClock.h"
#include "SimOptions.h"
#include "TcpModule.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

constexpr std::int64_t SpinWindowUs = 150;

void onStopSignal(int) {
    stopRequested = 1;
}

std::int64_t earliest(std::int64_t a, std::int64_t b) {
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

} // namespace

int main(int argc, char** argv) {
    SimOptions options;
    int exitCode = 0;
    if (!ParseSimOptions(argc, argv, options, exitCode))
        return exitCode;
    const FaultMode fault = *ParseFaultMode(options.fault);

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    PtyModule pty(options, fault);
    TcpModule tcp(fault);
    std::string error;
    if (options.serial) {
        std::string device;
        if (!pty.open(device, error)) {
            std::fprintf(stderr, "brindle-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("serial %s\n", device.c_str());
    }
    if (options.tcp) {
        std::string bound;
        if (!tcp.listen(options, bound, error)) {
            std::fprintf(stderr, "brindle-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("tcp %s\n", bound.c_str());
    }
    std::fflush(stdout);

    std::vector<pollfd> fds;
    while (!stopRequested) {
        fds.clear();
        if (pty.isOpen())
            fds.push_back({pty.fd(), POLLIN, 0});
        if (tcp.listenFd() >= 0)
            fds.push_back({tcp.listenFd(), POLLIN, 0});
        for (int fd : tcp.clientFds())
            fds.push_back({fd, POLLIN, 0});

        const std::int64_t due = earliest(pty.nextDueUs(), tcp.nextDueUs());
        timespec timeout{};
        timespec* wait = nullptr;
        if (due >= 0) {
            // Sleep until shortly before the reply is due, then keep looking
            // without sleeping: a sleeping wake-up comes late by tens of
            // microseconds, which at 115200 bit/s is a few percent of an exchange.
            const std::int64_t us = std::max<std::int64_t>(0, due - NowUs() - SpinWindowUs);
            timeout.tv_sec = us / 1000000;
            timeout.tv_nsec = (us % 1000000) * 1000;
            wait = &timeout;
        }
        const int ready = ::ppoll(fds.data(), fds.size(), wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "brindle-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        const std::int64_t now = NowUs();
        pty.writeDue(now);
        tcp.writeDue(now);
        if (ready <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (pty.isOpen() && p.fd == pty.fd())
                pty.onReadable(now);
            else if (p.fd == tcp.listenFd())
                tcp.onListenReadable();
            else
                tcp.onClientReadable(p.fd, now);
        }
        pty.writeDue(NowUs());
        tcp.writeDue(NowUs());
    }
    return 0;
}
