#include "AppOptions.h"

#include <QCommandLineParser>
#include <cstdio>

bool ParseAppOptions(const QStringList& arguments, AppOptions& options, int& exitCode) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures how many request/reply exchanges per second a DIO module or "
                       "board sustains."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption com1(
        QStringLiteral("com1"), QStringLiteral("Serial device used for COM1 (default /dev/ttyS0)."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption com2(
        QStringLiteral("com2"), QStringLiteral("Serial device used for COM2 (default /dev/ttyS1)."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Start text of the Ethernet host address box."),
                                  QStringLiteral("ADDRESS"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Start text of the Ethernet port box."),
                                  QStringLiteral("PORT"));
    parser.addOptions({help, com1, com2, host, port});
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText()));
        exitCode = 2;
        return false;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        exitCode = 0;
        return false;
    }
    if (parser.isSet(com1))
        options.com1 = parser.value(com1);
    if (parser.isSet(com2))
        options.com2 = parser.value(com2);
    if (parser.isSet(host))
        options.host = parser.value(host);
    if (parser.isSet(port))
        options.port = parser.value(port);
    exitCode = 0;
    return true;
}
