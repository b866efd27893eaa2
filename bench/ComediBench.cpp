// SPDX-License-Identifier: GPL-3.0-or-later
#include "Benchmarks.h"
#include "HeadlessFigures.h"
#include "Rounds.h"
#include "platform/dioapi/DioLibrary.h"
#include "settings/Constants.h"

#include <QProcess>
#include <comedilib.h>
#include <memory>
#include <vector>

namespace {

// A comedi board the program lists, and what its bare loop reads.
struct Board {
    int number;         // its place in the program's list
    int module;         // its module, or -1
    std::string node;   // its device node
    unsigned subdevice; // the subdevice the port read reads
    std::string name;
};

std::vector<Board> comediBoards() {
    DioLibrary dio(ProgramDioBackends());
    std::int16_t count = 0;
    dio.DIO_DeviceGetCount(&count);
    std::vector<Board> boards;
    std::array<DeviceEntry, 256> list{};
    std::int32_t listed = 0;
    dio.DIO_DeviceGetList(dio.DIO_GetAddress(list), 255, &listed);
    for (int i = 0; i < listed; ++i) {
        const DioDevice* info = dio.deviceInfo(list[static_cast<std::size_t>(i)].DeviceNum);
        if (!info || info->backend != "comedi" || !info->problem.empty())
            continue;
        // A board with modules is measured on its first, subdevice N of
        // "subdevice N: ..."; one without on its one digital subdevice.
        const DioDevice& read = info->modules.empty() ? *info : info->modules.front();
        unsigned subdevice = 0;
        if (!info->modules.empty())
            subdevice = static_cast<unsigned>((read.deviceNum & 0xFF) - 1);
        else if (comedi_t* board = comedi_open(info->node.c_str())) {
            for (int s = 0; s < comedi_get_n_subdevices(board); ++s) {
                const int type = comedi_get_subdevice_type(board, static_cast<unsigned>(s));
                if (type == COMEDI_SUBD_DIO || type == COMEDI_SUBD_DI || type == COMEDI_SUBD_DO) {
                    subdevice = static_cast<unsigned>(s);
                    break;
                }
            }
            comedi_close(board);
        }
        boards.push_back({i, info->modules.empty() ? -1 : 0, info->node, subdevice, info->name});
    }
    return boards;
}

} // namespace

int ComediBench(int rounds) {
    const std::vector<Board> boards = comediBoards();
    if (boards.empty()) {
        std::fprintf(stderr, "no comedi board is attached: run this in the kernel test's virtual "
                             "machine (scripts/bench-comedi.sh)\n");
        return 1;
    }
    for (const Board& board : boards) {
        std::printf("port 0 of %s (device %d), reads a second:\n", board.name.c_str(),
                    board.number);
        QStringList args{QStringLiteral("driver"), QStringLiteral("--device"),
                         QString::number(board.number), QStringLiteral("--port"),
                         QStringLiteral("0")};
        if (board.module >= 0)
            args << QStringLiteral("--module") << QString::number(board.module);
        Figure run{"brindle run driver", [&] { return HeadlessRate(args); }};
        // The plainest client, a program of its own with nothing of
        // brindle's in it, for as long as a run lasts.
        Figure bare{"plain C loop of comedi_dio_bitfield2", [&] {
                        QProcess loop;
                        loop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                        loop.start(QStringLiteral(COMEDI_LOOP_PATH),
                                   {QString::fromStdString(board.node),
                                    QString::number(board.subdevice),
                                    QString::number(MeasureWindowMs / 1000.0)});
                        if (!loop.waitForFinished(60000) || loop.exitCode() != 0)
                            return -1.0;
                        return loop.readAllStandardOutput().trimmed().toDouble();
                    }};
        RunRounds({&run, &bare}, rounds);
        PrintFigure(run, "/s");
        PrintFigure(bare, "/s");
        PrintRatio(run, bare);
    }
    return 0;
}
