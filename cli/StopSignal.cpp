// SPDX-License-Identifier: GPL-3.0-or-later
#include "StopSignal.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Turns signals into a flag and an event. A handler stores what was asked in atomics and writes
// one byte to a pipe; a socket notifier on its read end then emits the Qt signals from the event
// loop, not from the handler. The handlers reach the object through the globals below, which the
// constructor fills before it installs them and the destructor clears after the default actions
// are back.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler reaches its run only through these: one run at a time.
std::atomic<std::atomic<bool>*> g_flag{nullptr};
std::atomic<bool> g_asked{false};
int g_wakeFd = -1;

// What the byte on the pipe says.
constexpr char StopByte = 1;
constexpr char ReloadByte = 2;

void onReload(int) {
    if (g_wakeFd >= 0) {
        const char byte = ReloadByte;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &byte, 1);
    }
}

void onSignal(int) {
    g_asked.store(true, std::memory_order_relaxed);
    if (std::atomic<bool>* flag = g_flag.load())
        flag->store(true, std::memory_order_relaxed);
    if (g_wakeFd >= 0) {
        const char byte = StopByte;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &byte, 1);
    }
}

} // namespace

StopSignal::StopSignal(std::atomic<bool>& flag, HangUp hangUp, QObject* parent)
    : RunStop(parent), m_flag(flag) {
    // Non-blocking, so that a full pipe cannot hold up the handler and the reading loop below ends
    // once the pipe is empty. Without a pipe, a stop still sets the flag.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_pipe[0] = m_pipe[1] = -1;
    g_asked = false;
    g_flag = &flag;
    g_wakeFd = m_pipe[1];
    if (m_pipe[0] >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            bool stop = false;
            bool reload = false;
            ssize_t n = 0;
            // Emptied before anything is emitted, so signals that pile up count once: bytes 2, 1,
            // 1 give one reloadAsked(), then one stopAsked().
            while ((n = ::read(m_pipe[0], bytes, sizeof bytes)) > 0)
                for (ssize_t i = 0; i < n; ++i)
                    (bytes[i] == ReloadByte ? reload : stop) = true;
            if (reload)
                emit reloadAsked();
            if (stop)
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
    if (hangUp == HangUp::Reloads) {
        action.sa_handler = onReload;
        ::sigaction(SIGHUP, &action, nullptr);
    }
}

void StopSignal::endRun() {
    if (std::atomic<bool>* flag = g_flag.load())
        flag->store(true, std::memory_order_relaxed);
    emit stopAsked();
}

void StopSignal::watch(std::atomic<bool>& flag) {
    // The flag is put in place before g_asked is read: a stop that falls between the two reaches
    // it through the handler. The other way round it could be missed.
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
