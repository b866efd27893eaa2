// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopSignal.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler reaches its run only through these: one run at a time.
std::atomic<std::atomic<bool>*> g_flag{nullptr};
std::atomic<bool> g_asked{false};
int g_wakeFd = -1;

void onSignal(int) {
    g_asked.store(true, std::memory_order_relaxed);
    if (std::atomic<bool>* flag = g_flag.load())
        flag->store(true, std::memory_order_relaxed);
    if (g_wakeFd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &byte, 1);
    }
}

} // namespace

StopSignal::StopSignal(std::atomic<bool>& flag, QObject* parent) : QObject(parent), m_flag(flag) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_pipe[0] = m_pipe[1] = -1;
    g_asked = false;
    g_flag = &flag;
    g_wakeFd = m_pipe[1];
    if (m_pipe[0] >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {
            }
            emit stopAsked();
        });
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A closed terminal or ssh session hangs the run up: the same stop.
    for (const int signal : StopSignals)
        ::sigaction(signal, &action, nullptr);
}

void StopSignal::watch(std::atomic<bool>& flag) {
    g_flag = &flag;
    if (g_asked.load(std::memory_order_relaxed))
        flag.store(true, std::memory_order_relaxed);
}

void StopSignal::unwatch() {
    g_flag = &m_flag;
}

bool StopSignal::asked() const {
    return g_asked.load(std::memory_order_relaxed);
}

StopSignal::~StopSignal() {
    for (const int signal : StopSignals)
        std::signal(signal, SIG_DFL);
    g_flag = nullptr;
    g_wakeFd = -1;
    m_notifier.reset();
    for (const int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}
