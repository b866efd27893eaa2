// A serial device the user may not open: the message names the port, the
// device, the reason and the group that owns the device. As root the open
// is tried in a child process that has given up its privileges.
#include "platform/SerialControl.h"

#include <QtTest>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestSerialPermission : public QObject {
    Q_OBJECT

private slots:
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
