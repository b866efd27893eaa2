// SPDX-License-Identifier: GPL-3.0-or-later
// A serial device the user may not open: the message names the port, the
// device, the reason and the group that owns the device. And one the user
// may open: it reads what arrives and keeps the line to itself. As root
// both are tried in a child process that has given up its privileges.
#include "platform/SerialControl.h"

#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process without root's privileges and returns its
// exit status, or -1 when it did not exit.
template <typename Body> int RunUnprivileged(Body body) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        ::_exit(body());
    }
    int status = -1;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class TestSerialPermission : public QObject {
    Q_OBJECT

private slots:
    // Without root's privileges a line of the user's own opens, the reply
    // on it arrives, and nobody else may open it while it is in use.
    void lineOfTheUsersOwn() {
        const int status = RunUnprivileged([] {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
                return 10;
            const QString device = QString::fromLocal8Bit(::ptsname(master));
            SerialControl comm;
            comm.setRThreshold(8);
            int events = 0;
            QObject::connect(&comm, &SerialControl::OnComm, [&] { ++events; });
            if (!comm.open(QStringLiteral("COM1"), device, SerialLineSettings{}))
                return 11;
            const int other = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
            if (other >= 0 || errno != EBUSY)
                return 12;
            if (::write(master, "!01xxxx\r", 8) != 8)
                return 13;
            QElapsedTimer waited;
            waited.start();
            while (events == 0 && waited.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            if (events == 0 || comm.CommEvent() != SerialControl::comEvReceive)
                return 14;
            if (comm.Input().toByteArray() != QByteArray("!01xxxx\r"))
                return 15;
            comm.close();
            ::close(master);
            return 0;
        });
        QCOMPARE(status, 0);
    }

    void permissionDenied() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString device = dir.filePath(QStringLiteral("ttyLOCKED"));
        const QByteArray path = device.toLocal8Bit();
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);

        gid_t owner = ::getgid();
        const bool root = ::geteuid() == 0;
        if (root) {
            // The device belongs to a group that the unprivileged user is not in.
            const group* dialout = ::getgrnam("dialout");
            owner = dialout ? dialout->gr_gid : 0;
            QVERIFY(::chown(path.constData(), 0, owner) == 0);
            QVERIFY(::chmod(path.constData(), 0660) == 0);
            QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
        } else {
            QVERIFY(::chmod(path.constData(), 0000) == 0);
        }
        const group* g = ::getgrgid(owner);
        QVERIFY(g);

        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            if (root &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            SerialControl comm;
            const bool opened =
                comm.open(QStringLiteral("COM1 (%1)").arg(device), device, SerialLineSettings{});
            const QByteArray message = comm.openError().toUtf8();
            if (::write(pipeFds[1], message.constData(), message.size()) != message.size())
                ::_exit(3);
            ::_exit(opened ? 1 : 0);
        }
        ::close(pipeFds[1]);
        QByteArray message;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, n);
        ::close(pipeFds[0]);
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0); // the open failed
        const QString text = QString::fromUtf8(message);
        QVERIFY2(text.startsWith(QStringLiteral("COM1 (%1) could not be opened: ").arg(device)),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Your user needs to be in the group \"%1\"")
                                   .arg(QString::fromLocal8Bit(g->gr_name))),
                 qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestSerialPermission)
#include "tst_serial_permission.moc"
