// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 64 * 1024;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const QString& path, QString& failure) {
    m_path = path;
    m_buffer.reserve(BufferSize);
    if (path == QLatin1String("-")) {
        m_fd = STDOUT_FILENO;
        return true;
    }
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    const bool exists = ::stat(local.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO is written to as it is; replacing it would put
        // a regular file where it stood.
        m_fd = ::open(local.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0) {
            failure = QStringLiteral("cannot write %1: %2").arg(path, systemText(errno));
            return false;
        }
        m_ownsFd = true;
        return true;
    }
    const QFileInfo info(path);
    QByteArray pattern =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) {
        failure = QStringLiteral("cannot write %1: %2").arg(path, systemText(errno));
        return false;
    }
    m_ownsFd = true;
    m_temporary = QFile::decodeName(pattern);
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
    if (m_buffer.size() + size > BufferSize && !flushBuffer())
        return;
    if (size >= BufferSize) {
        m_buffer.insert(m_buffer.end(), data, data + size);
        flushBuffer();
        return;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

bool OutputFile::flushBuffer() {
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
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
        flushBuffer();
    if (m_ownsFd) {
        if (::close(m_fd) != 0 && m_error == 0)
            m_error = errno;
        m_ownsFd = false;
    }
    m_fd = -1;
    if (m_error == 0 && !m_temporary.isEmpty() &&
        ::rename(QFile::encodeName(m_temporary).constData(),
                 QFile::encodeName(m_path).constData()) != 0)
        m_error = errno;
    if (m_error != 0) {
        failure = QStringLiteral("cannot write %1: %2").arg(m_path, systemText(m_error));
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
