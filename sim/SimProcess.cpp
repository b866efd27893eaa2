// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef BRINDLE_SIM_PATH
#error "BRINDLE_SIM_PATH must name the brindle-sim program"
#endif

// Runs the simulator as a child process for as long as the object lives. The constructor spawns it
// with its standard output on a pipe and reads there until the expected serial and server lines
// have come; the destructor ends and reaps it. A failure on the way only leaves the started flag
// false, so callers must check that before they use the addresses.
extern char** environ;

SimProcess::SimProcess(const QStringList& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args{BRINDLE_SIM_PATH};
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard output does not inherit close-on-exec, so it stays open in the
    // simulator while the pipe's own descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // The simulator holds nothing of its starter's: a device or connection
    // that the starter closes must close for its peer too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int spawned =
        ::posix_spawn(&m_pid, BRINDLE_SIM_PATH, &actions, nullptr, argv.data(), environ);
    // With the write end closed here too, a simulator that exits early makes the read below return
    // 0 instead of waiting out the deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_output = pipeFds[0];
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified, and the destructor signals any positive one.
        m_pid = -1;
        return;
    }

    // The simulator names its serial line and its server address, one line
    // each, before it answers.
    const bool wantSerial = !arguments.contains(QStringLiteral("--no-serial"));
    const bool wantTcp = !arguments.contains(QStringLiteral("--no-tcp"));
    const qsizetype countAt = arguments.indexOf(QStringLiteral("--tcp-count"));
    const int servers = countAt >= 0 && countAt + 1 < arguments.size()
                            ? std::max(1, arguments.at(countAt + 1).toInt())
                            : 1;
    // One limit of 5 seconds for all the lines together, not for each poll.
    QDeadlineTimer deadline(5000);
    std::string pending;
    while ((wantSerial && m_serial.isEmpty()) || (wantTcp && m_tcpPorts.size() < servers)) {
        pollfd p{m_output, POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            return;
        char buffer[256];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n <= 0)
            return;
        // A read may end within a line, so the rest waits here for the next one.
        pending.append(buffer, std::size_t(n));
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            const QString line = QString::fromStdString(pending.substr(0, eol)).trimmed();
            pending.erase(0, eol + 1);
            if (line.startsWith(QLatin1String("serial ")))
                m_serial = line.mid(7);
            else if (line.startsWith(QLatin1String("tcp "))) {
                const QString address = line.mid(4);
                // The last colon, as an IPv6 address contains others.
                const auto colon = address.lastIndexOf(QLatin1Char(':'));
                m_tcpHost = address.left(colon);
                m_tcpPorts << address.mid(colon + 1);
                if (m_tcpPort.isEmpty())
                    m_tcpPort = m_tcpPorts.front();
            }
        }
    }
    m_started = true;
}

SimProcess::~SimProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        // Ends within moments of SIGTERM; SIGKILL if it does not.
        for (int i = 0; i < 300; ++i) {
            // Reaps the child if it has ended, without blocking; 300 tries 10 ms apart allow it
            // about 3 seconds.
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            ::usleep(10000);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    if (m_output >= 0)
        ::close(m_output);
}
