// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyModule.h"

#include "RegisterMap.h"
#include "SimClock.h"
#include "modbus/ModbusFunctions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Works bit by bit from the low end, without a table; no bytes at all give 0xFFFF. handleRequests
// compares the result with a frame's last two bytes, low byte first.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// The most bytes kept waiting for a carriage return. It bounds only an unfinished command: a
// longer one that already has its CR is still cut out and judged.
constexpr std::size_t MaxAsciiCommand = 32;
// The length of the RTU request that `frame` begins, once enough of it is
// there to tell: 0 while not; -1 for a function the module does not know.
long rtuRequestLength(const std::string& rx) {
    if (rx.size() < 2)
        return 0;
    const auto function = static_cast<std::uint8_t>(rx[1]);
    const ModbusFunction* entry = FindModbusFunction(function);
    if (!entry)
        return -1;
    // Unit, function, start and quantity take six bytes, so the byte count stands at index 6 and
    // can be read from the seventh byte on.
    if (entry->access == ModbusFunction::Access::WriteMany && rx.size() < 7)
        return 0; // its byte count is not there yet
    return ModbusRtuRequestLength(function, static_cast<std::uint8_t>(rx.size() >= 7 ? rx[6] : 0));
}

} // namespace

PtyModule::PtyModule(const SimOptions& options, FaultMode fault)
    : m_options(options), m_shaper(fault) {
    // A unit without an entry of its own takes the general fault mode, and speed 0, which means it
    // is never garbled for the line's speed.
    for (const int id : options.units) {
        const auto f = options.unitFaults.find(id);
        const auto b = options.unitBauds.find(id);
        m_units.push_back({id, ReplyShaper(f == options.unitFaults.end() ? fault : f->second),
                           b == options.unitBauds.end() ? 0L : b->second});
    }
}

// Asks the held slave end, since the client's settings on the same terminal show there. A given
// device has no held end, so this returns 0 and its units are never garbled.
long PtyModule::lineSpeed() const {
    termios tio{};
    if (m_slaveHold < 0 || ::tcgetattr(m_slaveHold, &tio) != 0)
        return 0;
    static const struct {
        speed_t code;
        long baud;
    } speeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
                  {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
                  {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    const speed_t code = ::cfgetispeed(&tio);
    for (const auto& s : speeds)
        if (s.code == code)
            return s.baud;
    return 0;
}

// Each resource is checked on its own, so this also cleans up after an open() that failed halfway.
// hangup() sets the descriptors to -1, which keeps them from being closed twice.
PtyModule::~PtyModule() {
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    if (m_rtu)
        modbus_free(m_rtu);
    if (m_mapping)
        modbus_mapping_free(m_mapping);
}

bool PtyModule::open(std::string& device, std::string& error) {
    if (!m_options.device.empty())
        return openDevice(device, error);
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave end can be opened by name only after these calls, so they come before the open
    // below and before the path is handed out.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(m_master);
    if (!name) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    device = name;
    m_slaveHold = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slaveHold >= 0) {
        // Raw mode matters before any client comes: a terminal's usual settings would echo replies
        // back as if they were requests, and turn the CR that ends a command into a line feed.
        termios tio{};
        if (::tcgetattr(m_slaveHold, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_slaveHold, TCSANOW, &tio);
        }
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    return setUpModbus(name, error);
}

bool PtyModule::openDevice(std::string& device, std::string& error) {
    device = m_options.device;
    // Without blocking, the open does not wait for a carrier, and onReadable can read until
    // nothing is left.
    m_master = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0) {
        error = "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_master, &tio) != 0) {
        error = device + " is not a serial device: " + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&tio);
    // Ignore the modem control lines and switch the receiver on. The speed is not touched here:
    // the device keeps the one it had.
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(m_master, TCSANOW, &tio);
    ::tcflush(m_master, TCIOFLUSH);
    return setUpModbus(device.c_str(), error);
}

bool PtyModule::setUpModbus(const char* name, std::string& error) {
    // The context only builds replies; it never opens the line itself.
    m_rtu = modbus_new_rtu(name, 9600, 'N', 8, 1);
    m_mapping = NewSimRegisterMap();
    if (!m_rtu || !m_mapping || !m_capture.ok()) {
        error = "cannot set up the Modbus/RTU side";
        return false;
    }
    modbus_set_slave(m_rtu, 1);
    return true;
}

std::int64_t PtyModule::nextDueUs() const {
    std::int64_t next = -1;
    for (const auto& w : m_pending) {
        if (next < 0 || w.dueUs < next)
            next = w.dueUs;
    }
    return next;
}

// Takes entries from the front only, so one that is not yet due holds back those behind it;
// answer() keeps new due times from falling before the last one queued.
void PtyModule::writeDue(std::int64_t nowUs) {
    while (m_master >= 0 && !m_pending.empty() && m_pending.front().dueUs <= nowUs) {
        const std::string bytes = std::move(m_pending.front().bytes);
        m_pending.erase(m_pending.begin());
        if (::write(m_master, bytes.data(), bytes.size()) < 0 && errno != EAGAIN)
            std::fprintf(stderr, "brindle-sim: serial write failed: %s\n", std::strerror(errno));
    }
    bool hangupDue = m_shaper.hangupDue();
    for (const Unit& unit : m_units)
        hangupDue = hangupDue || unit.shaper.hangupDue();
    // The hang-up waits for an empty queue, so that replies already scheduled still go out. One
    // unit's hang-up takes down the whole line, as they share it.
    if (m_master >= 0 && m_pending.empty() && hangupDue)
        hangup();
}

void PtyModule::hangup() {
    std::fprintf(stderr, "brindle-sim: hanging up the serial line\n");
    ::close(m_master);
    // From here isOpen() is false and writeDue() does nothing more.
    m_master = -1;
    if (m_slaveHold >= 0) {
        ::close(m_slaveHold);
        m_slaveHold = -1;
    }
}

// Drains the descriptor into m_rx first and looks for requests afterwards, so a request split over
// several reads, or several in one read, come out the same.
void PtyModule::onReadable(std::int64_t nowUs) {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            m_rx.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A given device that has hung up stays readable: let it go.
        if (!m_options.device.empty() && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
            std::fprintf(stderr, "brindle-sim: %s is gone\n", m_options.device.c_str());
            ::close(m_master);
            m_master = -1;
            return;
        }
        break;
    }
    handleRequests(nowUs);
}

// The baud must not be 0; answer() calls this only for a positive one. At 9600 with 10 bits a
// character: 35 * 10 * 100000 / 9600 = 3645 us.
std::int64_t RtuSilenceUs(long baud, int bitsPerCharacter) {
    // 3.5 character times; a fixed 1750 us above 19200 bit/s.
    return baud > 19200 ? 1750 : 35LL * bitsPerCharacter * 100000 / baud;
}

void PtyModule::answer(const std::string& request, const std::string& reply, std::int64_t nowUs,
                       bool rtu, ReplyShaper& shaper) {
    // The first answer is told at once: a test waits for it to know that
    // its peer is being asked, before it pulls a line out from under it.
    if (++m_answered == 1) {
        std::printf("answering\n");
        // Output to a pipe is buffered, so without the flush the waiting test would not see the
        // line yet.
        std::fflush(stdout);
    }
    std::int64_t delay = m_options.replyDelayUs;
    if (m_options.baud > 0) {
        const auto bits =
            static_cast<std::int64_t>(request.size() + reply.size()) * m_options.bitsPerCharacter;
        // An 8-byte request and a 6-byte reply of 10-bit characters are 140 bits, at 9600 14583
        // us. Multiplying first keeps the fraction of a bit time from being lost.
        delay += bits * 1000000 / m_options.baud;
        // A Modbus/RTU module answers no sooner than the silence that ends
        // the request's frame.
        if (rtu)
            delay += RtuSilenceUs(m_options.baud, m_options.bitsPerCharacter);
    }
    // Replies leave in order: a new one never overtakes one still pending.
    std::int64_t due = nowUs + delay;
    if (!m_pending.empty())
        due = std::max(due, m_pending.back().dueUs);
    shaper.shape(reply, due, m_pending);
}

// Each pass consumes bytes from the front of m_rx or returns to wait for more; an unfinished
// request stays there for the next onReadable.
void PtyModule::handleRequests(std::int64_t nowUs) {
    while (!m_rx.empty()) {
        if (m_rx[0] == '$') {
            const auto cr = m_rx.find('\r');
            if (cr == std::string::npos) {
                if (m_rx.size() > MaxAsciiCommand)
                    m_rx.clear();
                return;
            }
            const std::string request = m_rx.substr(0, cr + 1);
            // Removed before the checks, so that a command refused below is skipped and not met
            // again.
            m_rx.erase(0, cr + 1);
            // "$" digits "6" CR, for this module's address only.
            if (request.size() < 5 || request[request.size() - 2] != '6')
                continue;
            // Leaves out "$", "6" and CR: "$016" and CR gives "01". The reply repeats these digits
            // as they were sent, leading zeros included.
            const std::string digits = request.substr(1, request.size() - 3);
            if (digits.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(digits.c_str()) != m_options.address)
                continue;
            // Kept to 16 bits, so the text is exactly four hex digits and fits data with its end.
            // Modbus requests move the same counter on.
            m_inputs = (m_inputs + 1) & 0xFFFF;
            char data[5];
            std::snprintf(data, sizeof data, "%04X", m_inputs);
            answer(request, "!" + digits + data + "\r", nowUs, false, m_shaper);
            continue;
        }
        const long length = rtuRequestLength(m_rx);
        // A length of -1 passes both tests, as the comparison is signed; crcOk then stays false
        // and one byte is dropped.
        if (length == 0 || static_cast<long>(m_rx.size()) < length)
            return;
        const auto* frame = reinterpret_cast<const std::uint8_t*>(m_rx.data());
        bool crcOk = false;
        if (length > 0) {
            const std::uint16_t crc = crc16(frame, static_cast<std::size_t>(length - 2));
            crcOk = frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
        }
        if (!crcOk) {
            // Out of step: drop a byte and look again.
            m_rx.erase(0, 1);
            continue;
        }
        const int unit = frame[0];
        // Copied out because the erase below leaves `frame` pointing at other bytes.
        const std::string request = m_rx.substr(0, static_cast<std::size_t>(length));
        m_rx.erase(0, static_cast<std::size_t>(length));
        // A request for a unit not simulated here is consumed without an answer, as on a shared
        // bus.
        Unit* module = unitOf(unit);
        if (!module)
            continue;
        modbus_set_slave(m_rtu, unit);
        // Done before the reply is built, so that the reply already carries the new inputs.
        AdvanceSimInputs(m_mapping, m_inputs);
        std::string reply =
            m_capture.reply(m_rtu, reinterpret_cast<const std::uint8_t*>(request.data()),
                            static_cast<int>(request.size()), m_mapping);
        // A unit that listens at another speed hears noise, and its answer
        // comes out as noise too.
        if (module->baud && lineSpeed() && lineSpeed() != module->baud)
            for (char& c : reply)
                c = static_cast<char>(m_garble() & 0xFF);
        if (!reply.empty())
            answer(request, reply, nowUs, true, module->shaper);
    }
}

// The pointer stays valid because m_units is filled only in the constructor. With a repeated id
// the first unit answers.
PtyModule::Unit* PtyModule::unitOf(int unit) {
    for (Unit& u : m_units)
        if (u.id == unit)
            return &u;
    return nullptr;
}
