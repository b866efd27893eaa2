// SPDX-License-Identifier: GPL-3.0-or-later
#include "LatestFileWriter.h"

#include "OutputFile.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// What the thread and its owner share; the thread holds it too, so that a
// thread left to itself never reaches into an object that is gone.
struct LatestFileWriter::Shared {
    // How often a FIFO with no reader is looked at again.
    static constexpr int ReaderLookMs = 10;

    QString path;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<QByteArray> waiting;
    bool writing = false;
    bool closing = false;
    bool abandoned = false; // the owner waits no more: a FIFO's reader is waited for no more
    std::optional<QString> failure; // the first
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return waiting || closing; });
            if (!waiting)
                return;
            QByteArray text = std::move(*waiting);
            waiting.reset();
            writing = true;
            lock.unlock();
            QString why;
            bool written = false;
            // A FIFO whose reader comes back for each text (a loop of
            // `cat`): wait for it, and give it the newest text there is;
            // so too when it went between the open and the write.
            for (;;) {
                OutputFile file;
                if (file.open(path, why)) {
                    file.write(text.constData(), static_cast<std::size_t>(text.size()));
                    written = file.commit(why);
                }
                if (written || !file.lacksReader())
                    break;
                lock.lock();
                changed.wait_for(lock, std::chrono::milliseconds(ReaderLookMs),
                                 [this] { return abandoned; });
                const bool givenUp = abandoned;
                if (waiting) {
                    text = std::move(*waiting);
                    waiting.reset();
                }
                lock.unlock();
                if (givenUp)
                    break;
            }
            lock.lock();
            writing = false;
            if (!written && !failure)
                failure = why;
            changed.notify_all();
        }
    }
};

LatestFileWriter::LatestFileWriter(const QString& path) : m_shared(std::make_shared<Shared>()) {
    m_shared->path = path;
    // The lambda holds its own shared_ptr, which keeps the state alive after a detach.
    m_shared->thread = std::thread([shared = m_shared] { shared->run(); });
}

LatestFileWriter::~LatestFileWriter() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closing = true;
        m_shared->abandoned = true;
        m_shared->waiting.reset();
    }
    m_shared->changed.notify_all();
    if (!m_shared->thread.joinable())
        return;
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->writing) {
        // Stuck in a write: the thread keeps what it shares and ends alone.
        lock.unlock();
        m_shared->thread.detach();
        return;
    }
    lock.unlock();
    m_shared->thread.join();
}

void LatestFileWriter::post(QByteArray text) {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->waiting = std::move(text);
    }
    m_shared->changed.notify_all();
}

bool LatestFileWriter::finish(QByteArray text, int waitMs, QString& failure) {
    std::unique_lock lock(m_shared->mutex);
    m_shared->waiting = std::move(text);
    m_shared->closing = true;
    m_shared->changed.notify_all();
    const bool done = m_shared->changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] {
        return !m_shared->waiting && !m_shared->writing;
    });
    if (!done) {
        failure = QStringLiteral("cannot write %1: it took no figures for %2 s (a FIFO that "
                                 "nothing reads?)")
                      .arg(m_shared->path)
                      .arg(waitMs / 1000);
        m_shared->waiting.reset();
        m_shared->abandoned = true;
        m_shared->changed.notify_all();
        lock.unlock();
        m_shared->thread.detach();
        return false;
    }
    const std::optional<QString> first = m_shared->failure;
    lock.unlock();
    m_shared->thread.join();
    if (first) {
        failure = *first;
        return false;
    }
    return true;
}
