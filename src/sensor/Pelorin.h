#pragma once

#include "common/sensor_facts.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QSerialPort;

// The sensor's register numbers, as its requests carry them.
namespace reg {
enum Number : int {
    pressure_1 = 1,
    pressure_2 = 2,
    pressure_3 = 3,
    temperature_1 = 4,
    temperature_2 = 5,
    flow = 6,
    ratio = 7,
    clogging = 8,
    state = 9,
    total = 10, // the combined record of the first nine
    snb = 11,
    snc = 12,
    id = 13,
    liquid = 14,
    calibration = 15, // listed in the map, but cannot be read
};
} // namespace reg

// The result of a register read: register name -> double (numbers), an unsigned integer
// (whole numbers) or QString (texts).
using Reading = QVariantMap;

// The values of a combined reading that the monitor uses: the two that the window shows and the
// recorder records, and the state that says whether the flow is a measurement at all. Codes, as
// the sensor sent them: each reader words them its own way.
struct LiveReading {
    double flow;       // µl/min, as the sensor sent it (widened from single precision)
    Clogging clogging; // the verdict
    SensorState state;
};

// A failed exchange or a refused value, as a code with its facts: the register it concerns
// (-1 for none) and the system's own text where the system gave one. The driver words none of
// them; what() names the code, for a developer.
class SensorError : public std::exception {
public:
    enum class Code {
        no_port,           // no serial port is open
        port_failed,       // the port failed while it was read, or closed itself
        write_failed,      // the port refused the request
        write_timed_out,   // the request did not leave within the read time-out
        not_readable,      // the register cannot be read, or there is none of that number
        short_reply,       // the reply did not come whole in time
        late_reply,        // a late reply ran into the reply to this request
        serial_not_utf8,   // the serial number's bytes are no UTF-8
        value_too_wide,    // a value does not fit the register's 32-bit field
        diameter_too_wide, // the diameter is beyond the single-precision range
        not_in_table,      // a code of the reply that its table does not define
    };

    explicit SensorError(Code code, int reg = -1, QString system_text = QString());

    Code code() const { return code_; }
    int reg() const { return reg_; }
    const QString& system_text() const { return system_text_; }
    const char* what() const noexcept override { return what_.c_str(); }

protected:
    SensorError(Code code, std::string what);

private:
    Code code_;
    int reg_ = -1;
    QString system_text_;
    std::string what_;
};

// What made a reply that came whole unreadable: the register read, the field of it whose code
// its table does not define, and that code. The window words it; empty (reg 0) for none.
struct UnreadableCode {
    enum class Field : quint8 { clogging, state, liquid };
    int reg = 0;
    Field field = Field::state;
    quint32 code = 0;

    bool empty() const { return reg == 0; }
    bool operator==(const UnreadableCode& other) const {
        return reg == other.reg && field == other.field && code == other.code;
    }
    bool operator!=(const UnreadableCode& other) const { return !(*this == other); }
};

// A reply that came whole but holds a code its table does not define: the sensor answers, but
// what it says cannot be read.
class UnreadableReply : public SensorError {
public:
    explicit UnreadableReply(const UnreadableCode& what);
    const UnreadableCode unreadable;
};

// The port itself failed (the device was removed, an I/O error): the driver has already let
// go of it, and no later exchange can succeed until the port is opened again. Its code is
// port_failed or write_failed, with the system's text.
class PortError : public SensorError {
public:
    using SensorError::SensorError;
};

// A port failure as the link hands it on: its code and the system's own text.
struct PortFailure {
    SensorError::Code code = SensorError::Code::port_failed;
    QString system_text;
};

// The driver for the flow sensor's serial register protocol. A plain blocking class: every
// call runs its exchange to the end on the calling thread, and exchanges never overlap.
class Pelorin {
public:
    // Turns a COM name into the device that is opened; an empty result opens nothing.
    using PortResolver = std::function<QString(const QString& comName)>;

    struct Register {
        QString name;
        int number;
        int reply_length; // 0: not readable
    };

    // What one candidate of the last scan did, for telling the operator why none was the sensor.
    struct ScanAttempt {
        enum class Outcome {
            absent,      // no device behind the name, or one that failed to open but not for access
            refused,     // the device refused access (or another program holds it)
            no_reply,    // it opened, but every attempt failed with an error
            other_state, // it answered, never with "FLOW MEASUREMENT"
            found,
        };
        QString port;   // the COM name
        QString device; // the system device the name resolved to; empty if none
        Outcome outcome = Outcome::absent;
        QString state; // the last state text it answered (other_state, found)
    };

    static constexpr int baud_rate = 115200;
    static constexpr int read_timeout_ms = 1000;
    // After a reply that did not come in time, it may still come, and the next replies are
    // checked for bytes behind them this long: a few times the latency of a slow adapter.
    static constexpr int late_reply_window_ms = 100;
    // How long such a check waits for bytes behind a reply: the rest of a reply that began with
    // a late one's bytes comes with its head, within the time a reply takes on the line.
    static constexpr int late_reply_wait_ms = 2;

    // An empty resolver means the system's mapping (see port_names.h).
    explicit Pelorin(const QString& comport_name, PortResolver resolve = {});
    ~Pelorin();
    Pelorin(const Pelorin&) = delete;
    Pelorin& operator=(const Pelorin&) = delete;

    void connect();
    // Opens `comport_name` again as connect() does, but without its diagnostic line: the monitor
    // looks for a lost sensor every few seconds, and says so in its window, not on every try.
    void reopen();
    void close();
    void detect_pel();
    bool is_open() const;
    // The system device of the open port (such as /dev/ttyUSB0 or COM3); empty when none is.
    QString device_name() const;

    // `timeout_ms`: how long the reply may take; a read that may not hold the poll up for the
    // whole read time-out gives a shorter one.
    Reading read_reg(int reg_number, int timeout_ms = read_timeout_ms);
    Reading get_snb() { return read_reg(reg::snb); }
    Reading get_data() { return read_reg(reg::total); }
    // The combined record's live values, decoded straight to their codes; the poll uses this.
    LiveReading get_live();
    // The liquid code the sensor is set to, decoded like the live values: throws
    // UnreadableReply for a code outside the liquids table, SensorError for no whole reply.
    quint8 get_liquid(int timeout_ms = read_timeout_ms);

    void update_snc(qint64 snc);
    void update_liquid(qint64 liquid_type);
    void update_id(double diameter);

    // Decodes the reply to a read of `reg_number`; pure, so it can be checked without a port.
    Reading decode(int reg_number, const QByteArray& reply) const;
    // The live values of a combined reply; throws as decode() does.
    static LiveReading decode_live(const QByteArray& reply);
    // The 7-byte write request; throws before anything is built for a value that does not fit.
    static QByteArray write_frame(int reg_number, qint64 value);
    static QByteArray write_frame_id(double diameter);
    // A frame as a byte-string literal, the form of its diagnostic line.
    static QString bytes_literal(const QByteArray& bytes);
    const Register* find_register(int reg_number) const;

    QString comport_name;
    bool found = false;
    // One entry per candidate of the last scan, in the order they were tried.
    std::vector<ScanAttempt> scan_report;
    // Called on the scanning thread just before each candidate is tried, with its COM name.
    std::function<void(const QString& port)> on_candidate;
    const QVector<Register> registers;
    const QMap<int, QString> states;
    const QMap<int, QString> clogging;
    const QMap<int, QString> liquids;

private:
    // Opens `comport_name`; `tell`: write connect()'s diagnostic line when that fails.
    void open_port(bool tell);
    // Sends `request` and reads its reply into `reply`, shorter when it did not come whole.
    void exchange(const QByteArray& request, int reply_length, int timeout_ms, QByteArray& reply);
    void send(const QByteArray& frame);
    // Throws unless a port is held and open.
    void check_port();
    // Writes the whole frame to the held port, within the time-out.
    void write_port(const QByteArray& frame);
    // Lets go of the port and throws a PortError; `reason` defaults to the port's own error.
    [[noreturn]] void fail_port(SensorError::Code code, const QString& reason = QString());

    ScanAttempt try_candidate(const QString& port);

    PortResolver resolve_;
    std::unique_ptr<QSerialPort> serial_com;
    // The device the last connect resolved to, and whether it refused access.
    QString device_;
    bool refused_ = false;
    // Runs from the end of an exchange whose reply did not come whole, while its late bytes may
    // still arrive; invalid otherwise.
    QElapsedTimer late_reply_;
    // The poll's reply, kept from one exchange to the next so that its bytes need no allocation.
    QByteArray live_reply_;
};

// So that a scan's report can travel in a queued signal to the window's thread.
Q_DECLARE_METATYPE(Pelorin::ScanAttempt)
Q_DECLARE_METATYPE(std::vector<Pelorin::ScanAttempt>)
Q_DECLARE_METATYPE(PortFailure)
