// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include "OutputPath.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 64 * 1024;
// How long a write waits for a reader that takes nothing.
constexpr int StalledWriteMs = 5000;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const QString& path, QString& failure, Writing writing) {
    m_path = path;
    m_noReader = false;
    m_fifo = false;
    m_error = 0;
    m_stalled = false;
    m_buffer.reserve(BufferSize);
    if (path == QLatin1String("-")) {
        m_fd = STDOUT_FILENO;
        return true;
    }
    const QByteArray local = QFile::encodeName(path);
    const auto cannot = [&](int error) {
        failure = QStringLiteral("cannot write %1: %2").arg(path, systemText(error));
        return false;
    };
    // A symbolic link stays a link: the file it names is written.
    const OutputDestination to = DestinationOf(local);
    if (to.error != 0)
        return cannot(to.error);
    struct stat st {};
    const bool exists = ::stat(to.path.constData(), &st) == 0;
    // A device, a FIFO or a file already open elsewhere (/dev/stdout) is
    // written to as it is; replacing it would put a new file where it stood.
    // So is a file with other hard links, which a new file would part from
    // the rest, and a file written as it goes, which is there for a reader
    // however the run ends.
    if (exists && (!S_ISREG(st.st_mode) || to.throughProc || st.st_nlink > 1 ||
                   writing == Writing::AsItGoes)) {
        const int flags = S_ISREG(st.st_mode) ? (to.throughProc ? O_APPEND : O_TRUNC) : O_NONBLOCK;
        // Without O_NONBLOCK a FIFO's open waits for a reader, for ever
        // when none comes, and past a stop: the signal's handler restarts it.
        m_fd = ::open(local.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags);
        if (m_fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
            m_noReader = true;
            failure = QStringLiteral("cannot write %1: a FIFO that nothing reads (start its "
                                     "reader first)")
                          .arg(path);
            return false;
        }
        if (m_fd < 0)
            return cannot(errno);
        m_ownsFd = true;
        m_fifo = S_ISFIFO(st.st_mode);
        // A reader that stops reading must not hold the writer for ever:
        // writes wait for room only so long (flush).
        if (!S_ISREG(st.st_mode))
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        return true;
    }
    if (writing == Writing::AsItGoes) {
        m_fd =
            ::open(to.path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_TRUNC, 0666);
        if (m_fd < 0)
            return cannot(errno);
        m_ownsFd = true;
        return true;
    }
    const QFileInfo info(QFile::decodeName(to.path));
    QByteArray pattern =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        // Why the file itself cannot be written says more than why no file
        // can be made beside it (/proc/version: not a folder one writes in).
        if (exists) {
            const int probe = ::open(to.path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (probe < 0)
                return cannot(errno);
            ::close(probe);
        }
        failure = QStringLiteral("cannot write %1: cannot make a file in %2: %3")
                      .arg(path, info.absolutePath(), systemText(error));
        return false;
    }
    m_ownsFd = true;
    m_temporary = QFile::decodeName(pattern);
    m_target = QFile::decodeName(to.path);
    // The new file gets the old one's permissions, or those a new file gets.
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(m_fd, mode);
    return true;
}

void OutputFile::write(const char* data, std::size_t size) {
    if (m_fd < 0 || m_error != 0)
        return;
    if (m_buffer.size() + size > BufferSize && !flush())
        return;
    if (size >= BufferSize) {
        m_buffer.insert(m_buffer.end(), data, data + size);
        flush();
        return;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

bool OutputFile::flush() {
    if (m_fd < 0 || m_error != 0)
        return false;
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{m_fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, StalledWriteMs);
            if (polled > 0 || (polled < 0 && errno == EINTR))
                continue;
            m_error = polled == 0 ? ETIMEDOUT : errno;
            m_stalled = polled == 0;
            m_buffer.clear();
            return false;
        }
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            // Its reader closed it after it was opened: a reader that is
            // there for one text and then goes, as `cat` is.
            m_noReader = m_fifo && m_error == EPIPE;
            m_buffer.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return true;
}

bool OutputFile::commit(QString& failure) {
    if (m_fd < 0) {
        failure = QStringLiteral("cannot write %1: it is not open").arg(m_path);
        return false;
    }
    if (m_error == 0)
        flush();
    if (m_ownsFd) {
        if (::close(m_fd) != 0 && m_error == 0)
            m_error = errno;
        m_ownsFd = false;
    }
    m_fd = -1;
    if (m_error == 0 && !m_temporary.isEmpty() &&
        ::rename(QFile::encodeName(m_temporary).constData(),
                 QFile::encodeName(m_target).constData()) != 0)
        m_error = errno;
    if (m_error != 0) {
        failure = m_stalled
                      ? QStringLiteral("cannot write %1: nothing read from it for %2 s")
                            .arg(m_path)
                            .arg(StalledWriteMs / 1000)
                      : QStringLiteral("cannot write %1: %2").arg(m_path, systemText(m_error));
        discard();
        return false;
    }
    m_temporary.clear();
    return true;
}

void OutputFile::discard() {
    if (m_ownsFd)
        ::close(m_fd);
    m_ownsFd = false;
    m_fd = -1;
    if (!m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
    m_temporary.clear();
}
