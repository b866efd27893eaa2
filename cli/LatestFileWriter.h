// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// Writes a file that is rewritten whole, from a thread of its own, so that
// the run's loop that hands it a new text never waits for the file: a FIFO
// with no reader, a slow disk. Only the newest text is kept; one that comes
// while the last is still being written takes the place of any waiting. A
// FIFO that nothing reads when a text comes is looked at again until a
// reader opens it, which is given the newest text.
class LatestFileWriter {
public:
    explicit LatestFileWriter(const QString& path);
    ~LatestFileWriter();
    LatestFileWriter(const LatestFileWriter&) = delete;
    LatestFileWriter& operator=(const LatestFileWriter&) = delete;

    void post(QByteArray text);
    // Writes `text` last and waits for it for at most `waitMs`. False with
    // the first failure of any write, or when the last write was not done
    // in time: the thread is then left to itself and the process may end.
    bool finish(QByteArray text, int waitMs, QString& failure);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
