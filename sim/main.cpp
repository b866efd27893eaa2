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
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
// Written once a stop is asked, never read: every thread's poll sees it
// readable and ends at once.
int stopPipe[2] = {-1, -1};

constexpr std::int64_t SpinWindowUs = 150;

void onStopSignal(int) {
    stopRequested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    SimOptions options;
    int exitCode = 0;
    if (!ParseSimOptions(argc, argv, options, exitCode))
        return exitCode;
    const FaultMode fault = *ParseFaultMode(options.fault);

    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "brindle-sim: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    PtyModule pty(options, fault);
    std::vector<std::unique_ptr<TcpModule>> servers;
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
        // Consecutive ports from the first; port 0 takes any free one for each.
        const long firstPort = std::strtol(options.tcpService.c_str(), nullptr, 10);
        for (int i = 0; i < options.tcpCount; ++i) {
            auto server = std::make_unique<TcpModule>(fault, options.replyDelayUs);
            const std::string service =
                firstPort == 0 ? std::string("0") : std::to_string(firstPort + i);
            std::string bound;
            if (!server->listen(options, service, bound, error)) {
                std::fprintf(stderr, "brindle-sim: %s\n", error.c_str());
                return 1;
            }
            std::printf("tcp %s\n", bound.c_str());
            servers.push_back(std::move(server));
        }
    }
    std::fflush(stdout);

    // The servers shared out among threads, so that many of them are never
    // the bottleneck of the one program that measures them all; a thread
    // that serves several is more often awake when a request comes, which
    // spares the sender the cost of waking it.
    std::vector<std::vector<TcpModule*>> groups(
        std::min<std::size_t>(servers.size(), static_cast<std::size_t>(options.tcpThreads)));
    for (std::size_t i = 0; i < servers.size(); ++i)
        groups[i % groups.size()].push_back(servers[i].get());
    std::vector<std::thread> threads;
    for (const auto& group : groups)
        threads.emplace_back([&group] { ServeTcpModules(group, stopPipe[0], stopRequested); });

    std::vector<pollfd> fds;
    while (!stopRequested) {
        fds.clear();
        fds.push_back({stopPipe[0], POLLIN, 0});
        if (pty.isOpen())
            fds.push_back({pty.fd(), POLLIN, 0});

        const std::int64_t due = pty.nextDueUs();
        // At least every 100 ms, to see a stop asked.
        timespec timeout{0, 100'000'000};
        timespec* wait = &timeout;
        if (due >= 0) {
            // Sleep until shortly before the reply is due, then keep looking
            // without sleeping: a sleeping wake-up comes late by tens of
            // microseconds, which at 115200 bit/s is a few percent of an exchange.
            const std::int64_t us = std::max<std::int64_t>(0, due - NowUs() - SpinWindowUs);
            timeout.tv_sec = us / 1000000;
            timeout.tv_nsec = (us % 1000000) * 1000;
        }
        const int ready = ::ppoll(fds.data(), fds.size(), wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "brindle-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        const std::int64_t now = NowUs();
        pty.writeDue(now);
        if (ready <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (pty.isOpen() && p.fd == pty.fd())
                pty.onReadable(now);
        }
        pty.writeDue(NowUs());
    }
    for (std::thread& thread : threads)
        thread.join();
    // What the serial line's peer may count its own requests against.
    if (options.serial)
        std::printf("answered %llu\n", static_cast<unsigned long long>(pty.answered()));
    return 0;
}
