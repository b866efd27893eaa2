// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LinkRequests.h"
#include "RunEnd.h"
#include "RunLink.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Measurement;
class ReplyRule;
class RunView;

// A device of a run: a line, or a target with its connections. Its parts
// (a line's units, a target's units behind it) are the run's parts from
// `firstPart`; `lost` says why it was lost, if it was (every link to it
// failed, and not made again).
struct RunDevice {
    std::size_t firstPart = 0;
    std::size_t parts = 1;
    std::optional<RunEnd> lost;
};

// One link of a run: what it is, its requests, the device it reaches.
struct PartsLink {
    RunLink* link = nullptr;
    LinkRequests* requests = nullptr;
    std::size_t device = 0;
};

// How a run of parts goes beyond its links.
struct PartsPlan {
    // A request not answered so long is given up; 0: none is.
    std::uint64_t timeoutNs = 0;
    // A link lost during the run is made again, its device's parts down
    // meanwhile, and one with this many time-outs in a row is taken as
    // lost (0: none is).
    bool reconnect = false;
    std::int32_t timeoutsInARow = 0;
    // Tries in a row a lost link gets; once they failed, it is given up,
    // and a device whose links are all given up is lost for good (0: no
    // bound).
    std::int32_t reconnectTries = 0;
    // Told when the run begins: this with a link up, then that.
    QString connectedText;
    QString beginText;
};

// The one loop of every run that sends requests on events: a run is a set
// of parts, reached over links (a serial line, Modbus/TCP connections),
// each link with its requests in flight (one on a half-duplex line, up to
// K on a connection), all recorded through the rule handed in. All links
// open first; the run begins once every attempt has stood or failed (or
// half a second after the first stood), and goes on while any link stands,
// or, when it reconnects, to its end. Each reply counts one exchange of the
// run and of its part; the measurement's end rule ends the run. A link lost
// takes its requests with it, and the others go on; one that reconnects is
// made again, first after 0.1 s, then after twice as long each time up to
// 5 s, its device's parts down meanwhile. A single line, a bus, one target,
// many and a gateway's units are the same run with other links and parts.
class PartsRun final : public QObject, private LinkEvents, private RequestSink {
    Q_OBJECT
public:
    static constexpr int FirstBackoffMs = 100;
    static constexpr int LongestBackoffMs = 5000;
    // From the first link up, how long the others have to join before the
    // run begins without them; they join it when they come.
    static constexpr int OpenGraceMs = 500;

    PartsRun(Measurement& measurement, ReplyRule& rule, RunView& view, QObject* parent = nullptr);
    ~PartsRun() override;

    // Opens the links. `devices` and the links must stay where they are
    // until the run's end.
    void start(const PartsPlan& plan, std::vector<RunDevice>& devices,
               const std::vector<PartsLink>& links);
    // Ends the run with its figures so far, or the attempts with none.
    void interrupt();
    // Drops the run without a report: the links are closed.
    void stop();
    bool running() const { return m_running; }

private:
    struct Link;
    void linkOpened(std::size_t link) override;
    void linkReceived(std::size_t link, QByteArrayView bytes) override;
    void linkLost(std::size_t link, const RunEnd& why) override;
    void linkSent(std::size_t link) override;
    void take(const RequestOutcome& outcome) override;

    void onSweep();
    // How long until the sweep must look for time-outs again.
    int nextSweepMs(std::uint64_t now) const;
    // No request is out on any link.
    bool nothingOut() const;
    void begin();
    void send(Link& l, std::uint64_t now);
    // A paced run's: whether the link's next request may go at `now`; if
    // not, it goes when its period begins.
    bool pollMayGo(Link& l, std::uint64_t now);
    // An open loop's: sends the link's requests whose time has come, as
    // far as its slots allow, and waits for the next one's.
    void sendOnSchedule(Link& l, std::uint64_t now);
    void end(const RunEnd& end);
    // Closes every link and stops every timer.
    void closeAll();
    // A link to make again after its back-off.
    void retryLater(Link& l);
    // Whether the device's links are all given up, lost for good by `why`;
    // true once that ended the run, nothing being left to measure.
    bool giveUpDevice(std::size_t device, const RunEnd& why);
    void reopen(Link& l);
    bool deviceUp(std::size_t device) const;
    // No link to it stands, and none is on its first attempt still: it is
    // lost (retries aside).
    bool deviceGone(std::size_t device) const;
    // Its loss is counted already: its outage is under way, or (without
    // reconnecting) it failed.
    bool deviceCountedLost(std::size_t device) const;
    void deviceLost(std::size_t device);

    Measurement& m_measurement;
    ReplyRule& m_rule;
    RunView& m_view;
    PartsPlan m_plan;
    std::vector<std::unique_ptr<Link>> m_links;
    std::vector<RunDevice>* m_devices = nullptr;
    QTimer m_sweep;
    QTimer m_grace;
    // What the outcomes being told belong to: the link, and the clock
    // read once for all that came.
    Link* m_taking = nullptr;
    std::uint64_t m_takingNs = 0;
    std::uint64_t m_pollNs = 0; // the poll interval of a paced run; 0: flat out
    std::uint64_t m_sendNs = 0; // an open loop's time between a link's requests; 0: none
    int m_pending = 0;          // attempts not yet stood or failed
    int m_up = 0;               // links standing
    bool m_sweeps = false;      // time-outs, or an end at the run's time, to look for
    bool m_running = false;
    bool m_began = false;
    bool m_over = true;
    std::optional<RunEnd> m_lastLoss;
};
