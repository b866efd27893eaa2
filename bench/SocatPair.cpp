// SPDX-License-Identifier: GPL-3.0-or-later
#include "SocatPair.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs socat as a child process that relays between two pseudo-terminals, reached through links in
// a temporary directory the object owns. The constructor spawns it and polls until both links
// exist; the destructor terminates and reaps it. A positive m_pid means a child still to be
// reaped, while m_started is set once both ends are there.
extern char** environ;

SocatPair::SocatPair() {
    if (!m_dir.isValid())
        return;
    std::string left = "pty,raw,echo=0,link=" + brindleEnd().toStdString();
    std::string right = "pty,raw,echo=0,link=" + moduleEnd().toStdString();
    char program[] = "socat";
    char* argv[] = {program, left.data(), right.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Descriptors from 3 up are closed in the child, so socat does not hold the benchmark's own
    // files open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int spawned = ::posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // After a failed spawn the pid is unspecified; -1 keeps the destructor from signalling
        // some other process.
        m_pid = -1;
        return;
    }
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(brindleEnd()) && QFileInfo::exists(moduleEnd())) {
            m_started = true;
            return;
        }
        int status = 0;
        // WNOHANG lets the loop go on while socat runs. A child reaped here must not be signalled
        // later, so its pid is cleared.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1; // not installed, or it failed
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SocatPair::~SocatPair() {
    // This also covers a socat that was still running when the five seconds ran out, with
    // m_started false.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}
