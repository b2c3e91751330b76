/*
 * Talks to the sensor over a serial port: it builds request frames, exchanges them for replies and
 * decodes the bytes into readings. A read goes through exchange, which discards stale input,
 * writes the request and collects the reply; the decoding then checks the length and the codes. A
 * register write goes through send, which waits for no reply. Both paths begin with check_port, so
 * a port must have been opened before. Failures are thrown as errors with a code, and those raised
 * by fail_port also drop the port, which must then be opened again.
 */
#include "sensor/Pelorin.h"

#include "common/diag.h"
#include "common/sensor_facts.h"
#include "sensor/platform/port_transport.h"
#include "sensor/port_names.h"

#include <QSerialPort>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// The last figure is the reply's length in bytes, which exchange waits for. A length of 0 marks a
// register that decode refuses to read.
QVector<Pelorin::Register> register_map() {
    return {
        {QStringLiteral("PRESSURE 1"), reg::pressure_1, 4},
        {QStringLiteral("PRESSURE 2"), reg::pressure_2, 4},
        {QStringLiteral("PRESSURE 3"), reg::pressure_3, 4},
        {QStringLiteral("TEMPERATURE 1"), reg::temperature_1, 4},
        {QStringLiteral("TEMPERATURE 2"), reg::temperature_2, 4},
        {QStringLiteral("FLOW"), reg::flow, 4},
        {QStringLiteral("RATIO"), reg::ratio, 4},
        {QStringLiteral("CLOGGING"), reg::clogging, 1},
        {QStringLiteral("STATE"), reg::state, 1},
        {QStringLiteral("TOTAL"), reg::total, 30},
        {QStringLiteral("SNB"), reg::snb, 5},
        {QStringLiteral("SNC"), reg::snc, 4},
        {QStringLiteral("ID"), reg::id, 4},
        {QStringLiteral("LIQUID"), reg::liquid, 4},
        {QStringLiteral("CALIBRATION"), reg::calibration, 0},
    };
}

// Needs no Pelorin object, so callers can keep the length in a static; the map is built once, on
// the first call. An unknown number gives 0, just as an unreadable register does.
int reply_length_of(int number) {
    static const QVector<Pelorin::Register> map = register_map();
    for (const Pelorin::Register& r : map)
        if (r.number == number)
            return r.reply_length;
    return 0;
}

// The 3-byte read request of a register.
QByteArray read_request(int number) {
    // The register number must stay the last byte: exchange takes it from there when it reports a
    // late reply.
    const char frame[] = {'#', 'R', char(number)};
    return QByteArray(frame, int(sizeof frame));
}

// The fields of the combined record: the singles of registers 1 to 7 in their numbers' order,
// then the clogging and state codes.
constexpr int total_singles = reg::ratio - reg::pressure_1 + 1;

QMap<int, QString> state_table() {
    QMap<int, QString> table;
    for (const SensorStateName& state : sensor_states)
        table.insert(int(state.code), state.reading);
    return table;
}

QMap<int, QString> clogging_table() {
    QMap<int, QString> table;
    for (const CloggingVerdict& verdict : clogging_verdicts)
        table.insert(int(verdict.code), verdict.reading);
    return table;
}

// Holds the sensor's names, not the drop-down entries: code 1 reads as IP, not as Isopropanol.
QMap<int, QString> liquid_table() {
    QMap<int, QString> table;
    for (const Liquid& liquid : liquids)
        table.insert(liquid.code, liquid.sensor_name);
    return table;
}

// Least significant byte first, whatever the host's own order: 01 02 00 00 gives 0x0201, which is
// 513. The caller must have checked that four bytes stand at the offset.
quint32 le32(const QByteArray& bytes, int offset) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(quint8(bytes[offset + i])) << (8 * i);
    return value;
}

double le_single(const QByteArray& bytes, int offset) {
    const quint32 bits = le32(bytes, offset);
    float value;
    // Copies the bits, since reading them through a cast pointer would break the aliasing rules.
    // The bytes 00 00 80 3F give 0x3F800000, which is 1.0.
    std::memcpy(&value, &bits, sizeof value);
    return double(value);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool is_valid_utf8(const QByteArray& bytes) {
    const int size = bytes.size();
    for (int i = 0; i < size;) {
        const quint8 lead = quint8(bytes[i]);
        int length;
        quint32 min;
        quint32 cp;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // The smallest code point that needs this many bytes goes into min; a smaller result
            // is an overlong form.
            length = 2, min = 0x80, cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, min = 0x800, cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, cp = lead & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) where a character should start, or a byte from
            // 0xF8 up.
            return false;
        }
        if (i + length > size)
            return false;
        for (int k = 1; k < length; ++k) {
            const quint8 next = quint8(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // C0 80 decodes to 0, below its minimum of 0x80, and is refused; ED A0 80 decodes to
        // 0xD800, a surrogate, and is refused too.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

[[noreturn]] void not_in_table(int reg_number, UnreadableCode::Field field, quint32 code) {
    throw UnreadableReply(UnreadableCode{reg_number, field, code});
}

QString looked_up(const QMap<int, QString>& table, int reg_number, UnreadableCode::Field field,
                  quint32 code) {
    // The tables' codes fit one byte, so a wider one is refused before the conversion to int,
    // which could turn 0xFFFFFFFF into -1.
    const auto it = code <= 0xFF ? table.find(int(code)) : table.end();
    if (it == table.end())
        not_in_table(reg_number, field, code);
    return it.value();
}

const char* field_name(UnreadableCode::Field field) {
    switch (field) {
    case UnreadableCode::Field::clogging:
        return "clogging";
    case UnreadableCode::Field::liquid:
        return "liquid";
    case UnreadableCode::Field::state:
        break;
    }
    return "state";
}

// Where the combined record keeps the flow and the two codes.
constexpr int total_flow_at = 4 * (reg::flow - reg::pressure_1);
// The codes follow the seven singles: clogging at 4 * 7 = 28 and state at 29, the last of the
// record's 30 bytes.
constexpr int total_clogging_at = 4 * total_singles;
constexpr int total_state_at = total_clogging_at + 1;

// The codes' names, in their order, for a developer's eyes only: the operator reads what the
// window makes of a code.
constexpr const char* code_names[] = {
    "no_port",        "port_failed",       "write_failed", "write_timed_out",
    "not_readable",   "short_reply",       "late_reply",   "serial_not_utf8",
    "value_too_wide", "diameter_too_wide", "not_in_table",
};
// The constructor indexes the names by the code's value. This catches a missing or surplus name as
// long as not_in_table stays the last code; it does not notice two names in the wrong order.
static_assert(std::size(code_names) == std::size_t(SensorError::Code::not_in_table) + 1);

} // namespace

SensorError::SensorError(Code code, int reg, QString system_text)
    : code_(code)
    , reg_(reg)
    , system_text_(std::move(system_text))
    , what_(code_names[int(code)]) {}

// For errors whose message says more than the code's name, such as UnreadableReply.
SensorError::SensorError(Code code, std::string what)
    : code_(code)
    , what_(std::move(what)) {}

// Takes only the flow and the two codes out of the combined record. The length is checked first
// because the fixed offsets are read without any further test. An unknown code is reported against
// the combined register, the one that was asked for, not against the register of the single value.
LiveReading Pelorin::decode_live(const QByteArray& reply) {
    static const int length = reply_length_of(reg::total);
    if (reply.size() < length)
        throw SensorError(SensorError::Code::short_reply, reg::total);
    const quint8 clogging_code = quint8(reply[total_clogging_at]);
    const CloggingVerdict* verdict = clogging_by_code(clogging_code);
    if (!verdict)
        not_in_table(reg::total, UnreadableCode::Field::clogging, clogging_code);
    const quint8 state_code = quint8(reply[total_state_at]);
    const SensorStateName* state = state_by_code(state_code);
    if (!state)
        not_in_table(reg::total, UnreadableCode::Field::state, state_code);
    return LiveReading{le_single(reply, total_flow_at), verdict->code, state->code};
}

LiveReading Pelorin::get_live() {
    // The poll sends the same three bytes every period and reads the same length into the same
    // buffer: an exchange then allocates nothing and looks nothing up.
    static const QByteArray request = read_request(reg::total);
    static const int length = reply_length_of(reg::total);
    exchange(request, length, read_timeout_ms, live_reply_);
    // exchange returns normally after a short reply; the length check in decode_live turns it into
    // an error.
    return decode_live(live_reply_);
}

quint8 Pelorin::get_liquid(int timeout_ms) {
    static const int length = reply_length_of(reg::liquid);
    QByteArray reply;
    exchange(read_request(reg::liquid), length, timeout_ms, reply);
    if (reply.size() < length)
        throw SensorError(SensorError::Code::short_reply, reg::liquid);
    // All four bytes are compared with the table, so 0x100 is refused instead of being cut down to
    // 0.
    const quint32 code = le32(reply, 0);
    if (!liquid_by_code(code))
        not_in_table(reg::liquid, UnreadableCode::Field::liquid, code);
    // Loses nothing: a code that passed the lookup equals one of the table's 8-bit codes.
    return quint8(code);
}

// The message is for a developer's eyes; the operator reads the facts, worded by the window.
UnreadableReply::UnreadableReply(const UnreadableCode& what)
    : SensorError(Code::not_in_table, "register " + std::to_string(what.reg) + ": " +
                                          field_name(what.field) + " code " +
                                          std::to_string(what.code) + " is not in its table")
    , unreadable(what) {}

Pelorin::Pelorin(const QString& comport_name, PortResolver resolve)
    : comport_name(comport_name)
    , registers(register_map())
    , states(state_table())
    , clogging(clogging_table())
    , liquids(liquid_table())
    , resolve_(std::move(resolve)) {}

Pelorin::~Pelorin() = default;

// Both tests are needed: the error handler set in open_port closes the port but leaves the object
// in place.
bool Pelorin::is_open() const {
    return serial_com && serial_com->isOpen();
}

QString Pelorin::device_name() const {
    return is_open() ? device_ : QString();
}

void Pelorin::connect() {
    open_port(true);
}

// Opens the port as connect does, but a failure writes no diagnostic line. Neither throws when the
// port cannot be opened; is_open tells the result.
void Pelorin::reopen() {
    open_port(false);
}

void Pelorin::open_port(bool tell) {
    // The old port is released first, because the same device may be opened again below and could
    // be refused while it is still held.
    if (serial_com) {
        serial_com->close();
        serial_com.reset();
    }
    // Without a resolver the system's own mapping is used. The device is stored before the opening
    // is tried, so that try_candidate can report it for a failed attempt too.
    const QString device = resolve_ ? resolve_(comport_name) : system_port_for(comport_name);
    device_ = device;
    refused_ = false;
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    port->setBaudRate(baud_rate);
    // An empty device name is never opened. No permission error is set then, so the scan counts
    // the port as absent, not as refused.
    if (device.isEmpty() || !port->open(QIODevice::ReadWrite)) {
        // The toolkit reports a port held by another program (locked, busy) as refused too.
        if (port->error() == QSerialPort::PermissionError)
            refused_ = true;
        if (tell)
            diag_line(QStringList{QStringLiteral("cannot open the serial port.: "), comport_name,
                                  QStringLiteral(". Check the cables and the port number")});
        return;
    }
    // Bytes that reached the device before it was opened are no reply to anything we ask.
    port->clear(QSerialPort::Input);
    port_transport::prepare(*port);
    // A removed device reports itself through a flood of errors while an event loop runs;
    // closing at the first one stops the flood, and the next exchange reports the failure.
    QSerialPort* raw = port.get();
    // The port is also the connection's context, so the handler goes with it and raw cannot
    // dangle. A timeout is an ordinary outcome and leaves the port open. The handler only closes:
    // deleting the port inside its own signal would destroy the object while it is still running.
    // check_port later finds it closed and drops it.
    QObject::connect(raw, &QSerialPort::errorOccurred, raw, [raw](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError && raw->isOpen())
            raw->close();
    });
    // Stored only now, so that a failed opening leaves serial_com null, which is how try_candidate
    // recognises it.
    serial_com = std::move(port);
    // A reply still owed on the former connection says nothing about this one.
    late_reply_.invalidate();
}

// Unlike fail_port, this also forgets that a sensor was found.
void Pelorin::close() {
    if (serial_com) {
        serial_com->close();
        serial_com.reset();
    }
    found = false;
}

// Tries COM1 to COM20 in order and adds one entry to scan_report for each port tried.
// try_candidate leaves the port and comport_name as it set them, so a hit is ready for use without
// another connect.
void Pelorin::detect_pel() {
    scan_report.clear();
    for (int i = 1; i <= 20; ++i) {
        scan_report.push_back(try_candidate(QStringLiteral("COM%1").arg(i)));
        if (found)
            return;
    }
}

Pelorin::ScanAttempt Pelorin::try_candidate(const QString& port) {
    using Outcome = ScanAttempt::Outcome;
    // Called before the opening, since one candidate can take up to three read timeouts.
    if (on_candidate)
        on_candidate(port);
    comport_name = port;
    connect();
    // Built after connect, which sets device_ for this candidate.
    ScanAttempt attempt{port, device_, Outcome::absent, QString()};
    if (!serial_com) {
        attempt.outcome = refused_ ? Outcome::refused : Outcome::absent;
        return attempt;
    }
    attempt.outcome = Outcome::no_reply;
    // Three tries, ended early only by the wanted state. A state once read outlasts later
    // failures: HALT on the first try and silence on the next two still give other_state with
    // HALT, not no_reply.
    for (int n = 0; n < 3; ++n) {
        try {
            const QString state =
                read_reg(reg::state).value(find_register(reg::state)->name).toString();
            diag_line(state);
            attempt.state = state;
            attempt.outcome = Outcome::other_state;
            // Both texts come from sensor_states, so they match however the table spells the
            // state.
            if (state == state_reading(SensorState::flow_measurement)) {
                found = true;
                attempt.outcome = Outcome::found;
                break;
            }
        } catch (const SensorError&) {
            // If the failure dropped the port, the remaining tries end at once in check_port
            // instead of waiting for a timeout.
            diag_line(QStringLiteral("Pelorin not found in port %1").arg(comport_name));
        }
    }
    return attempt;
}

// Null for an unknown number. The pointer leads into registers and holds only while that vector is
// unchanged.
const Pelorin::Register* Pelorin::find_register(int reg_number) const {
    for (const Register& r : registers)
        if (r.number == reg_number)
            return &r;
    return nullptr;
}

Reading Pelorin::read_reg(int reg_number, int timeout_ms) {
    // The highest register, CALIBRATION, cannot be read.
    if (reg_number < 1 || reg_number >= reg::calibration)
        throw SensorError(SensorError::Code::not_readable, reg_number);
    QByteArray reply;
    // The row is used without a null test: the range check above suffices as long as the map has a
    // row for every number from 1 up to CALIBRATION.
    exchange(read_request(reg_number), find_register(reg_number)->reply_length, timeout_ms, reply);
    return decode(reg_number, reply);
}

// Works on the bytes alone and touches no port. A reply shorter than the register's length is
// refused; bytes beyond that length are ignored.
Reading Pelorin::decode(int reg_number, const QByteArray& reply) const {
    const Register* reg = find_register(reg_number);
    if (!reg || reg->reply_length == 0)
        throw SensorError(SensorError::Code::not_readable, reg_number);
    if (reply.size() < reg->reply_length)
        throw SensorError(SensorError::Code::short_reply, reg_number);
    Reading reading;
    switch (reg_number) {
    case reg::clogging:
        reading.insert(reg->name, looked_up(clogging, reg_number, UnreadableCode::Field::clogging,
                                            quint8(reply[0])));
        break;
    case reg::state:
        reading.insert(reg->name, looked_up(states, reg_number, UnreadableCode::Field::state,
                                            quint8(reply[0])));
        break;
    case reg::total: {
        // The codes as the poll decodes them, named by their tables.
        const LiveReading live = decode_live(reply);
        // Relies on the record keeping the order of the register numbers: i = 1 takes bytes 4 to 7
        // for register pressure_1 + 1.
        for (int i = 0; i < total_singles; ++i)
            reading.insert(find_register(reg::pressure_1 + i)->name, le_single(reply, 4 * i));
        // decode_live has already refused unknown codes, so value() finds its key here and does
        // not fall back to an empty text.
        reading.insert(find_register(reg::clogging)->name, clogging.value(int(live.clogging)));
        reading.insert(find_register(reg::state)->name, states.value(int(live.state)));
        break;
    }
    case reg::snb: {
        const QByteArray text = reply.left(5);
        // Checked beforehand because fromUtf8 does not fail on bad bytes but puts replacement
        // characters in their place, and a garbled serial number would pass as a real one.
        if (!is_valid_utf8(text))
            throw SensorError(SensorError::Code::serial_not_utf8, reg::snb);
        reading.insert(reg->name, QString::fromUtf8(text.constData(), text.size()));
        break;
    }
    case reg::snc:
        reading.insert(reg->name, QVariant::fromValue<quint32>(le32(reply, 0)));
        break;
    case reg::liquid:
        reading.insert(reg->name, looked_up(liquids, reg_number, UnreadableCode::Field::liquid,
                                            le32(reply, 0)));
        break;
    // The registers left over all send one single: the pressures, the temperatures, FLOW, RATIO
    // and ID.
    default:
        reading.insert(reg->name, le_single(reply, 0));
        break;
    }
    return reading;
}

// The wide signed parameter lets a negative or too large value arrive intact and be refused, not
// wrapped. The frame has 7 bytes: #, W, the register and the value with its lowest byte first, so
// 300 (0x012C) ends in 2C 01 00 00.
QByteArray Pelorin::write_frame(int reg_number, qint64 value) {
    if (value < 0 || value > qint64(0xFFFFFFFFu))
        throw SensorError(SensorError::Code::value_too_wide, reg_number);
    QByteArray frame{"#W", 2};
    frame.append(char(reg_number));
    for (int i = 0; i < 4; ++i)
        frame.append(char((quint64(value) >> (8 * i)) & 0xFF));
    return frame;
}

QByteArray Pelorin::write_frame_id(double diameter) {
    const float single = float(diameter);
    // A finite diameter beyond the range of a single, such as 1e39, becomes infinite in the
    // conversion and is refused; an infinity passed in as such is not.
    if (std::isinf(single) && !std::isinf(diameter))
        throw SensorError(SensorError::Code::diameter_too_wide, reg::id);
    quint32 bits;
    std::memcpy(&bits, &single, sizeof bits);
    // The bits travel as an unsigned number, so a negative diameter does not trip the range check:
    // -1.0 is 0xBF800000, a positive qint64.
    return write_frame(reg::id, qint64(bits));
}

// Writes the bytes as a Python bytes literal, with printable ASCII as it is and the rest escaped.
QString Pelorin::bytes_literal(const QByteArray& bytes) {
    // Double quotes are used only if the bytes hold a single quote and no double one. With both
    // present, single quotes enclose the text and those inside are escaped.
    const char quote = bytes.contains('\'') && !bytes.contains('"') ? '"' : '\'';
    QString out = QStringLiteral("b");
    out += QLatin1Char(quote);
    static const char hex[] = "0123456789abcdef";
    for (const char c : bytes) {
        // Unsigned, so that bytes from 0x80 up reach the hex branch as 128 to 255; a negative char
        // would fall outside the digit table.
        const quint8 b = quint8(c);
        if (b == quint8(quote) || b == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(c);
        } else if (b == '\t') {
            out += QLatin1String("\\t");
        } else if (b == '\n') {
            out += QLatin1String("\\n");
        } else if (b == '\r') {
            out += QLatin1String("\\r");
        } else if (b < 0x20 || b >= 0x7F) {
            out += QLatin1String("\\x");
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        } else {
            out += QLatin1Char(c);
        }
    }
    out += QLatin1Char(quote);
    return out;
}

// The frame is built first, so a value out of range throws before anything is logged or sent.
void Pelorin::update_snc(qint64 snc) {
    const QByteArray frame = write_frame(reg::snc, snc);
    diag_line(bytes_literal(frame));
    send(frame);
}

// Checks only that the value fits 32 bits; whether the liquid table knows the code is left to the
// caller.
void Pelorin::update_liquid(qint64 liquid_type) {
    const QByteArray frame = write_frame(reg::liquid, liquid_type);
    diag_line(bytes_literal(frame));
    send(frame);
}

void Pelorin::update_id(double diameter) {
    send(write_frame_id(diameter));
}

// Drops the port and always throws, so callers need no return after it. The -1 stands where other
// errors carry a register number.
void Pelorin::fail_port(SensorError::Code code, const QString& reason) {
    // Fetched before the port goes, since errorString belongs to the object released below. A
    // reason given by the caller takes precedence.
    const QString why = !reason.isEmpty() ? reason
                        : serial_com      ? serial_com->errorString()
                                          : QString();
    if (serial_com) {
        serial_com->close();
        serial_com.reset();
    }
    throw PortError(code, -1, why);
}

// A port that closed itself is reported once as port_failed; fail_port has then dropped it, and
// later calls get no_port until it is opened again.
void Pelorin::check_port() {
    if (!serial_com)
        throw SensorError(SensorError::Code::no_port);
    // The port may have closed itself on an error since the last exchange.
    if (!serial_com->isOpen())
        fail_port(SensorError::Code::port_failed);
}

void Pelorin::send(const QByteArray& frame) {
    check_port();
    write_port(frame);
}

// The caller must have run check_port, as serial_com is used here without a test. A failure drops
// the port, while a timeout throws but keeps it open for the next attempt.
void Pelorin::write_port(const QByteArray& frame) {
    const port_transport::Outcome written =
        port_transport::write(*serial_com, frame, read_timeout_ms);
    if (written.failed())
        fail_port(SensorError::Code::write_failed, written.reason);
    if (written.kind == port_transport::Outcome::Kind::timed_out)
        throw SensorError(SensorError::Code::write_timed_out);
}

// A reply that is too short is no error here: the method returns normally and the caller must
// check the size. Only a failing port, a write timeout or a detected late reply throws.
void Pelorin::exchange(const QByteArray& request, int reply_length, int timeout_ms,
                       QByteArray& reply) {
    constexpr SensorError::Code failed = SensorError::Code::port_failed;
    check_port();
    // A reply that came too late, or bytes the line picked up, would otherwise be read as the
    // start of this reply and shift every later one.
    const port_transport::Outcome discarded = port_transport::discard_input(*serial_com);
    if (discarded.failed())
        fail_port(failed, discarded.reason);
    write_port(request);
    const port_transport::Outcome read =
        port_transport::read(*serial_com, reply_length, timeout_ms, reply);
    if (read.failed())
        fail_port(failed, read.reason);
    if (reply.size() < reply_length) {
        // The missing bytes may still be on their way. The running timer makes the following
        // exchanges look for them.
        late_reply_.start();
        return;
    }
    if (late_reply_.isValid()) {
        // After the window the old reply is no longer expected, and later exchanges are spared the
        // extra wait.
        if (late_reply_.elapsed() > late_reply_window_ms) {
            late_reply_.invalidate();
            return;
        }
        // The discard before the request drops a late reply that came before it; one that came
        // after it stands at the head of this reply, whose own last bytes then stand behind.
        bool more = false;
        // Suppose a 30-byte reply misses its timeout and arrives just after the same request is
        // sent again. 60 bytes then come in: the first 30 are the old reply, and the 30 behind
        // them give it away.
        const port_transport::Outcome looked =
            port_transport::more_input(*serial_com, late_reply_wait_ms, more);
        if (looked.failed())
            fail_port(failed, looked.reason);
        // With nothing behind the reply it is accepted, but the timer keeps running, so the next
        // exchange looks again until the window has passed.
        if (more) {
            late_reply_.invalidate();
            // Clears the rest of the shifted bytes, so that the next request starts on an empty
            // line.
            const port_transport::Outcome dropped = port_transport::discard_input(*serial_com);
            if (dropped.failed())
                fail_port(failed, dropped.reason);
            // No reply rather than an unreadable one: the sensor said nothing wrong, and the
            // shifted bytes are no value of this request's.
            throw SensorError(SensorError::Code::late_reply,
                              quint8(request.at(request.size() - 1)));
        }
    }
}
