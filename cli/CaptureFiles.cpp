// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureFiles.h"

#include "OutputPath.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

CaptureFiles::CaptureFiles(const QString& path, std::uint64_t limit, int count)
    : m_path(path), m_limit(limit), m_count(count) {}

// Valid only after open() has set m_ringPath, which it does only with a limit. A count of 3 gives
// NAME, NAME.1 and NAME.2.
QString CaptureFiles::ringName(int age) const {
    return age == 0 ? m_ringPath : m_ringPath + QLatin1Char('.') + QString::number(age);
}

bool CaptureFiles::open(QString& failure) {
    m_failure.clear();
    m_written = 0;
    m_hasRecord = false;
    if (m_limit == 0)
        return m_file.open(m_path, failure, OutputFile::Writing::AsItGoes);
    // The ring is where NAME's links lead: a link stays a link, to the
    // newest file.
    const OutputDestination to = DestinationOf(QFile::encodeName(m_path));
    if (to.error != 0) {
        failure = QStringLiteral("cannot write %1: %2")
                      .arg(m_path, QString::fromLocal8Bit(std::strerror(to.error)));
        return false;
    }
    m_ringPath = QFile::decodeName(to.path);
    // lstat looks at the name itself, not where a link leads. An older name may be a link, as
    // unlink removes just the link; the newest must be a regular file if it exists, and is left
    // for m_file to open. Names from m_count on are not looked at.
    for (int age = 0; age < m_count; ++age) {
        const QByteArray name = QFile::encodeName(ringName(age));
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) && !(age > 0 && S_ISLNK(st.st_mode))) {
            failure = QStringLiteral("cannot write %1: --capture-limit turns the capture over "
                                     "into new files, and %2 is not a regular file")
                          .arg(m_path, ringName(age));
            return false;
        }
        if (age > 0 && ::unlink(name.constData()) != 0) {
            failure = QStringLiteral("cannot write %1: cannot remove %2, of an earlier run: %3")
                          .arg(m_path, ringName(age), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return m_file.open(m_ringPath, failure, OutputFile::Writing::AsItGoes);
}

void CaptureFiles::begin(const char* bytes, std::size_t size) {
    // Kept because turn() writes it again at the head of each new file. It counts towards the
    // limit.
    m_header = QByteArray(bytes, static_cast<qsizetype>(size));
    m_file.write(bytes, size);
    m_written = size;
}

// With a limit of 1000 and a header of 24, a first record of 600 makes 624; a second would make
// 1224, so it goes to a new file. Reaching the limit exactly does not turn. After a failure,
// records are dropped and close() tells why.
void CaptureFiles::record(const char* bytes, std::size_t size) {
    if (!m_failure.isEmpty())
        return;
    // A file holds a record at least, however large.
    if (m_limit != 0 && m_hasRecord && m_written + size > m_limit && !turn())
        return;
    m_file.write(bytes, size);
    m_written += size;
    m_hasRecord = true;
}

bool CaptureFiles::turn() {
    QString why;
    if (!m_file.commit(why)) {
        m_failure = why;
        return false;
    }
    // Goes from the oldest down, since rename replaces its target: with a count of 3, NAME.1 takes
    // NAME.2's place before NAME becomes NAME.1. In the first turns some names do not exist yet,
    // hence ENOENT is accepted.
    for (int age = m_count - 1; age >= 1; --age) {
        const QByteArray from = QFile::encodeName(ringName(age - 1));
        const QByteArray to = QFile::encodeName(ringName(age));
        if (::rename(from.constData(), to.constData()) != 0 && errno != ENOENT) {
            m_failure = QStringLiteral("cannot write %1: cannot rename %2 to %3: %4")
                            .arg(m_path, ringName(age - 1), ringName(age),
                                 QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (!m_file.open(m_ringPath, m_failure, OutputFile::Writing::AsItGoes))
        return false;
    m_file.write(m_header.constData(), static_cast<std::size_t>(m_header.size()));
    // The new file starts with its header already counted and no record, so the next record is
    // written to it whatever its size.
    m_written = static_cast<std::uint64_t>(m_header.size());
    m_hasRecord = false;
    return true;
}

void CaptureFiles::flush() {
    if (m_failure.isEmpty())
        m_file.flush();
}

bool CaptureFiles::close(QString& failure) {
    QString why;
    // The commit is tried even after an earlier failure, but that earlier one is what gets
    // reported.
    const bool closed = m_file.commit(why);
    if (!m_failure.isEmpty()) {
        failure = m_failure;
        return false;
    }
    if (!closed) {
        failure = why;
        return false;
    }
    return true;
}
