/*
 * Exercises the sensor driver against simulated sensors reached through COM names, covering
 * decoding, framing, scanning and recovery. Pure decoding and framing cases need no port; the
 * others hand the driver a table from COM name to simulated device, open the port, then compare
 * both sides: what the driver returns or throws, and the bytes the simulator received. Lines on
 * standard output are part of the expected behaviour, so they are captured and matched in full.
 * Written bytes reach the simulator asynchronously, so write cases poll for them, and cases
 * expecting none pause before looking.
 */
#include "sensor/Pelorin.h"
#include "sensor/port_names.h"
#include "sim/SimulatedSensor.h"
#include "support/StdoutCapture.h"
#include "support/ports.h"
#include "support/test_main.h"
#include "window/texts/operator_texts.h"

#include <QElapsedTimer>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Takes ints so that values above 127 can be listed without narrowing errors; the conversion to
// char keeps the low eight bits, so 0xC3 becomes that very byte.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Copies the float in the machine's own byte order. The protocol sends the low byte first, so the
// result is a valid reply on little-endian machines; hand-written bytes elsewhere in the tests
// check the order itself.
QByteArray single(float value) {
    QByteArray out(4, '\0');
    std::memcpy(out.data(), &value, 4);
    return out;
}

QString open_failure(const QString& com) {
    return QStringLiteral(
               "cannot open the serial port.:  %1 . Check the cables and the port number")
        .arg(com);
}

} // namespace

// A port name missing from the table given to ports() counts as absent, which is how a scan meets
// gaps between its candidates. The driver takes a name at construction but opens no port until
// connect() or a scan, so decoding cases stop after building it.
class TestDriver : public QObject {
    Q_OBJECT
private slots:
    void decodes_every_register_data();
    void decodes_every_register();
    void refuses_undecodable_replies_data();
    void refuses_undecodable_replies();
    void refusals_carry_their_code_and_register();
    void combined_reply_holds_nine_entries();
    void live_values_are_the_combined_readings_codes();
    void register_numbers_outside_the_map_send_nothing();
    void reads_a_register_through_the_port();
    void a_sensor_without_its_log_still_answers_and_counts();
    void write_frames_and_their_lines_data();
    void write_frames_and_their_lines();
    void out_of_range_writes_send_nothing_data();
    void out_of_range_writes_send_nothing();
    void byte_literal_quoting_data();
    void byte_literal_quoting();
    void writes_without_a_port_fail_after_their_line();
    void scan_skips_other_states_and_finds_the_sensor();
    void scan_without_ports_reports_each_candidate();
    void scan_gives_a_silent_port_three_attempts();
    void scan_reports_what_each_candidate_did();
    void scan_report_lines_data();
    void scan_report_lines();
    void stale_input_never_shifts_a_reply();
    void chunked_reply_is_assembled();
    void vanished_device_fails_the_port();
    void orders_serial_devices();
};

void TestDriver::decodes_every_register_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("pressure 1") << 1 << single(1013.25f) << "PRESSURE 1" << QVariant(1013.25);
    QTest::newRow("temperature 2") << 5 << single(-4.5f) << "TEMPERATURE 2" << QVariant(-4.5);
    // 0.1 has no exact single, so the expected value is the single widened to double, about
    // 0.100000001; rounding it back to 0.1 would fail.
    QTest::newRow("flow widened") << 6 << single(0.1f) << "FLOW" << QVariant(double(0.1f));
    QTest::newRow("ratio") << 7 << single(2.0f) << "RATIO" << QVariant(2.0);
    QTest::newRow("clogging 2") << 8 << bytes({2}) << "CLOGGING"
                                << QVariant(QStringLiteral("Partial Clogging"));
    QTest::newRow("state 6") << 9 << bytes({6}) << "STATE"
                             << QVariant(QStringLiteral("COMMUNCATION ERROR"));
    QTest::newRow("serial number")
        << 11 << QByteArray("v1.01") << "SNB" << QVariant(QStringLiteral("v1.01"));
    // Neither the zero byte in the middle nor the space at the end may be trimmed. The five bytes
    // make four characters, as C3 A9 is one; the explicit length keeps fromUtf8 from stopping at
    // the zero.
    QTest::newRow("serial number kept whole") << 11 << bytes({'a', 0, 0xC3, 0xA9, ' '}) << "SNB"
                                              << QVariant(QString::fromUtf8("a\0\xC3\xA9 ", 5));
    QTest::newRow("cartridge serial") << 12 << bytes({0x78, 0x56, 0x34, 0x12}) << "SNC"
                                      << QVariant::fromValue<quint32>(0x12345678u);
    QTest::newRow("cartridge serial max") << 12 << bytes({0xFF, 0xFF, 0xFF, 0xFF}) << "SNC"
                                          << QVariant::fromValue<quint32>(0xFFFFFFFFu);
    QTest::newRow("inner diameter") << 13 << single(0.25f) << "ID" << QVariant(0.25);
    QTest::newRow("liquid 3") << 14 << bytes({3, 0, 0, 0}) << "LIQUID"
                              << QVariant(QStringLiteral("ETHANOL"));
}

void TestDriver::decodes_every_register() {
    QFETCH(int, reg);
    QFETCH(QByteArray, reply);
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    Pelorin driver(QStringLiteral("COM1"));
    const Reading reading = driver.decode(reg, reply);
    QCOMPARE(reading.keys(), QStringList{name});
    // QVariant's comparison may convert between numeric types, so a value of the wrong type could
    // still compare equal; the type is checked on its own first.
    QCOMPARE(reading.value(name).userType(), value.userType());
    QCOMPARE(reading.value(name), value);
}

void TestDriver::refuses_undecodable_replies_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("reply");
    // A whole reply with a code outside its table: the register read, the field and the code;
    // empty for every other refusal.
    QTest::addColumn<QString>("unreadable");

    // The combined record is seven singles, 28 bytes, followed by the clogging code at index 28
    // and the state code at index 29. One bad code is planted at a time, the other kept valid, so
    // the row shows which field was refused.
    QByteArray total(30, '\0');
    total[29] = 7;
    QTest::newRow("combined reply of 29 bytes") << 10 << QByteArray(29, '\0') << "";
    QTest::newRow("combined state 7") << 10 << total << "10 state 7";
    total[29] = 4;
    total[28] = 3;
    QTest::newRow("combined clogging 3") << 10 << total << "10 clogging 3";
    QTest::newRow("empty reply") << 6 << QByteArray() << "";
    QTest::newRow("clogging 3") << 8 << bytes({3}) << "8 clogging 3";
    QTest::newRow("state 255") << 9 << bytes({255}) << "9 state 255";
    QTest::newRow("liquid 4") << 14 << bytes({4, 0, 0, 0}) << "14 liquid 4";
    // The code spans four bytes: 0, 1, 0, 0 is 256. Looking at the first byte alone would give 0
    // and miss the rest.
    QTest::newRow("liquid beyond a byte") << 14 << bytes({0, 1, 0, 0}) << "14 liquid 256";
    // This row and the next two are five bytes long, so length cannot be the reason for refusal;
    // each breaks a UTF-8 rule: a lead byte with nothing after it, a two-byte form of zero, and an
    // encoded surrogate. A lenient decoder would put replacement characters there and go on.
    QTest::newRow("serial number cut sequence") << 11 << bytes({'v', '1', '.', '0', 0xC3}) << "";
    QTest::newRow("serial number overlong") << 11 << bytes({0xC0, 0x80, 'a', 'b', 'c'}) << "";
    QTest::newRow("serial number surrogate") << 11 << bytes({0xED, 0xA0, 0x80, 'a', 'b'}) << "";
    QTest::newRow("calibration") << 15 << QByteArray(4, '\0') << "";
}

void TestDriver::refuses_undecodable_replies() {
    QFETCH(int, reg);
    QFETCH(QByteArray, reply);
    QFETCH(QString, unreadable);
    Pelorin driver(QStringLiteral("COM1"));
    QVERIFY_EXCEPTION_THROWN(driver.decode(reg, reply), SensorError);
    QString facts;
    // UnreadableReply is also a SensorError, so its handler has to stand first; a plain
    // SensorError leaves facts empty and matches the rows without a code.
    try {
        driver.decode(reg, reply);
    } catch (const UnreadableReply& e) {
        // Indexed by the numeric value of the field enum, so the order here has to follow it.
        static const char* const fields[] = {"clogging", "state", "liquid"};
        facts = QStringLiteral("%1 %2 %3")
                    .arg(e.unreadable.reg)
                    .arg(QLatin1String(fields[int(e.unreadable.field)]))
                    .arg(e.unreadable.code);
    } catch (const SensorError&) {
    }
    QCOMPARE(facts, unreadable);
}

// Each refusal says what it was by its code and which register it concerns; the driver words
// none of them.
void TestDriver::refusals_carry_their_code_and_register() {
    using Code = SensorError::Code;
    Pelorin driver(QStringLiteral("COM1"));
    struct Case {
        const char* name;
        std::function<void()> call;
        Code code;
        int reg;
    };
    // None of these calls has an open port. Decoding and framing fail on their arguments before a
    // port would matter; the last row passes a value in range and fails for want of a port, which
    // concerns no register and is reported as -1. The live decoder is given no register number yet
    // reports 10, that of the combined record.
    const Case cases[] = {
        {"register 0", [&] { driver.decode(0, QByteArray(4, '\0')); }, Code::not_readable, 0},
        {"calibration", [&] { driver.decode(15, QByteArray(4, '\0')); }, Code::not_readable, 15},
        {"short flow", [&] { driver.decode(6, bytes({1, 2})); }, Code::short_reply, 6},
        {"short live", [] { Pelorin::decode_live(QByteArray(29, '\0')); }, Code::short_reply, 10},
        {"serial number", [&] { driver.decode(11, bytes({0xC0, 0x80, 'a', 'b', 'c'})); },
         Code::serial_not_utf8, 11},
        {"value", [] { Pelorin::write_frame(14, qint64(1) << 32); }, Code::value_too_wide, 14},
        {"diameter", [] { Pelorin::write_frame_id(1e300); }, Code::diameter_too_wide, 13},
        {"no port", [&] { driver.update_liquid(1); }, Code::no_port, -1},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            QFAIL(c.name);
        } catch (const SensorError& e) {
            QVERIFY2(e.code() == c.code, c.name);
            QVERIFY2(e.reg() == c.reg, qPrintable(QStringLiteral("%1: register %2")
                                                       .arg(QLatin1String(c.name))
                                                       .arg(e.reg())));
        }
    }
}

void TestDriver::combined_reply_holds_nine_entries() {
    QByteArray reply;
    // Three pressures and two temperatures come first, so FLOW starts at byte 20. The values are
    // exact in single precision, so widening them to double changes none of them.
    for (float v : {1.5f, 2.5f, 3.5f, 20.0f, 21.0f})
        reply += single(v);
    reply += bytes({0x00, 0x00, 0x20, 0x41}); // FLOW 10.0
    reply += single(0.75f);
    reply += bytes({1, 4});
    Pelorin driver(QStringLiteral("COM1"));
    const Reading reading = driver.decode(10, reply);
    QCOMPARE(reading.size(), 9);
    QCOMPARE(reading.value("FLOW").toDouble(), 10.0);
    QCOMPARE(reading.value("PRESSURE 3").toDouble(), 3.5);
    QCOMPARE(reading.value("TEMPERATURE 1").toDouble(), 20.0);
    QCOMPARE(reading.value("RATIO").toDouble(), 0.75);
    QCOMPARE(reading.value("CLOGGING").toString(), QStringLiteral("Clogging"));
    QCOMPARE(reading.value("STATE").toString(), QStringLiteral("FLOW MEASUREMENT"));
}

// The poll decodes the combined record straight to codes: for every pair of codes the reading's
// texts name the same ones, and a code outside its table is refused with the same words.
void TestDriver::live_values_are_the_combined_readings_codes() {
    Pelorin driver(QStringLiteral("COM1"));
    // Both loops run one past the last valid code, 2 for clogging and 6 for state, so 32 pairs are
    // tried and 21 of them decode.
    for (int clogging = 0; clogging < 4; ++clogging) {
        for (int state = 0; state < 8; ++state) {
            QByteArray reply =
                QByteArray(20, '\0') + bytes({0x00, 0x00, 0x20, 0x41}) + single(1.0f);
            reply += bytes({quint8(clogging), quint8(state)});
            const QString what = QStringLiteral("clogging %1, state %2").arg(clogging).arg(state);
            // Each decoder's refusal is kept as text and compared after both have run. For the
            // pair 3 and 7 both codes are bad, so equal texts also mean that both decoders report
            // the same field first.
            std::string refused_whole;
            std::string refused_live;
            Reading reading;
            try {
                reading = driver.decode(10, reply);
            } catch (const UnreadableReply& e) {
                refused_whole = e.what();
            }
            try {
                const LiveReading live = Pelorin::decode_live(reply);
                QCOMPARE(live.flow, 10.0);
                // If only the whole-record decoder had refused, reading would be empty here and
                // the text checks would fail.
                QVERIFY2(reading.value("CLOGGING").toString() ==
                             clogging_by_code(quint32(live.clogging))->reading,
                         qPrintable(what));
                QVERIFY2(reading.value("STATE").toString() ==
                             state_by_code(quint32(live.state))->reading,
                         qPrintable(what));
            } catch (const UnreadableReply& e) {
                refused_live = e.what();
            }
            QVERIFY2(refused_live == refused_whole, qPrintable(what));
            // Without this, two decoders that refused everything would agree and pass.
            QCOMPARE(refused_live.empty(), clogging < 3 && state < 7);
        }
    }
    QVERIFY_EXCEPTION_THROWN(Pelorin::decode_live(QByteArray(29, '\0')), SensorError);
}

void TestDriver::register_numbers_outside_the_map_send_nothing() {
    SimulatedSensor sensor;
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    driver.connect();
    QVERIFY(driver.is_open());
    QVERIFY_EXCEPTION_THROWN(driver.read_reg(0), SensorError);
    QVERIFY_EXCEPTION_THROWN(driver.read_reg(15), SensorError);
    // Bytes sent by mistake would take a moment to arrive, so the simulator is given 50 ms before
    // its log is taken as empty.
    QTest::qWait(50);
    QCOMPARE(sensor.received(), QByteArray());
}

void TestDriver::reads_a_register_through_the_port() {
    SimulatedSensor sensor;
    sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 2; });
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    driver.connect();
    QCOMPARE(driver.read_reg(14).value("LIQUID").toString(), QStringLiteral("DMEM"));
    QCOMPARE(sensor.received(), bytes({0x23, 0x52, 0x0E}));
    QCOMPARE(driver.get_snb().value("SNB").toString(), QStringLiteral("v1.01"));
    QCOMPARE(driver.get_data().value("FLOW").toDouble(), 10.0);
}

// The demo's sensor runs for days; it keeps no log, so its memory stays what it was.
void TestDriver::a_sensor_without_its_log_still_answers_and_counts() {
    SimulatedSensor sensor;
    sensor.update([](SimulatedSensor::Registers& r) { r.liquid = 2; });
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    driver.connect();
    QCOMPARE(driver.read_reg(14).value("LIQUID").toString(), QStringLiteral("DMEM"));
    // Turning the log off also drops what it already held, hence the empty checks straight after a
    // successful read.
    sensor.set_keeps_log(false);
    QVERIFY(sensor.received().isEmpty());
    QVERIFY(sensor.requests().isEmpty());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(driver.get_live().flow, 10.0);
    QCOMPARE(driver.read_reg(14).value("LIQUID").toString(), QStringLiteral("DMEM"));
    QCOMPARE(sensor.request_count(), 5);
    QVERIFY(sensor.received().isEmpty());
    QVERIFY(sensor.requests().isEmpty());
}

void TestDriver::write_frames_and_their_lines_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("line");

    // A write frame is '#', 'W', the register number and four value bytes, low byte first. Values
    // travel through the table as double, which holds every 32-bit integer exactly.
    QTest::newRow("liquid 2") << "liquid" << 2.0 << bytes({0x23, 0x57, 0x0E, 2, 0, 0, 0})
                              << QStringLiteral("b'#W\\x0e\\x02\\x00\\x00\\x00'");
    QTest::newRow("snc 1") << "snc" << 1.0 << bytes({0x23, 0x57, 0x0C, 1, 0, 0, 0})
                           << QStringLiteral("b'#W\\x0c\\x01\\x00\\x00\\x00'");
    // 0x5C0A0927 goes out as 27 09 0A 5C: a single quote, a tab, a line feed and a backslash. The
    // quote inside makes the literal switch to double quotes around it.
    QTest::newRow("snc with printable and escaped bytes")
        << "snc" << double(0x5C0A0927u) << bytes({0x23, 0x57, 0x0C, 0x27, 0x09, 0x0A, 0x5C})
        << QStringLiteral("b\"#W\\x0c'\\t\\n\\\\\"");
    QTest::newRow("snc largest") << "snc" << 4294967295.0
                                 << bytes({0x23, 0x57, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF})
                                 << QStringLiteral("b'#W\\x0c\\xff\\xff\\xff\\xff'");
    QTest::newRow("id 1.0") << "id" << 1.0 << bytes({0x23, 0x57, 0x0D, 0, 0, 0x80, 0x3F})
                            << QString();
    QTest::newRow("id 0.1") << "id" << 0.1 << bytes({0x23, 0x57, 0x0D, 0xCD, 0xCC, 0xCC, 0x3D})
                            << QString();
    // Just below the midpoint between the largest single and 2^128: rounds down, is sent.
    QTest::newRow("id rounds to largest single")
        << "id" << std::nextafter(3.4028235677973366e38, 0.0)
        << bytes({0x23, 0x57, 0x0D, 0xFF, 0xFF, 0x7F, 0x7F}) << QString();
    QTest::newRow("id inf") << "id" << double(INFINITY)
                            << bytes({0x23, 0x57, 0x0D, 0, 0, 0x80, 0x7F}) << QString();
}

void TestDriver::write_frames_and_their_lines() {
    QFETCH(QString, call);
    QFETCH(double, value);
    QFETCH(QByteArray, frame);
    QFETCH(QString, line);
    SimulatedSensor sensor;
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    driver.connect();
    StdoutCapture out;
    if (call == "liquid")
        driver.update_liquid(qint64(value));
    else if (call == "snc")
        driver.update_snc(qint64(value));
    else
        driver.update_id(value);
    // The write may return before the simulator has read the bytes, so the comparison is retried
    // until it holds or times out.
    QTRY_COMPARE(sensor.received(), frame);
    QCOMPARE(out.lines(), line.isEmpty() ? QStringList() : QStringList{line});
}

void TestDriver::out_of_range_writes_send_nothing_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<double>("value");
    // Cut to 32 bits, 2^32 would become 0 and -1 would become 0xFFFFFFFF, which is a valid serial;
    // both must be refused, not wrapped.
    QTest::newRow("snc 2^32") << "snc" << 4294967296.0;
    QTest::newRow("snc -1") << "snc" << -1.0;
    QTest::newRow("liquid -1") << "liquid" << -1.0;
    // At the exact midpoint, round-to-even picks 2^128, which a single cannot hold, so the result
    // would be infinite. The double just below it is sent in the table above.
    QTest::newRow("id at the midpoint above the largest single") << "id" << 3.4028235677973366e38;
    QTest::newRow("id -1e39") << "id" << -1e39;
}

// The range check comes before the line is printed and before the port is used: an out-of-range
// value leaves neither output nor bytes, although the port is open.
void TestDriver::out_of_range_writes_send_nothing() {
    QFETCH(QString, call);
    QFETCH(double, value);
    SimulatedSensor sensor;
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    driver.connect();
    StdoutCapture out;
    if (call == "liquid")
        QVERIFY_EXCEPTION_THROWN(driver.update_liquid(qint64(value)), SensorError);
    else if (call == "snc")
        QVERIFY_EXCEPTION_THROWN(driver.update_snc(qint64(value)), SensorError);
    else
        QVERIFY_EXCEPTION_THROWN(driver.update_id(value), SensorError);
    QTest::qWait(50);
    QCOMPARE(sensor.received(), QByteArray());
    QCOMPARE(out.bytes(), QByteArray());
}

void TestDriver::byte_literal_quoting_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("literal");
    // The literals follow Python's notation for bytes: single quotes outside, unless the text has
    // a single quote and no double one. With both present the single quote is escaped, the double
    // is not.
    QTest::newRow("both quotes: single, escaped") << bytes({'#', 'W', 0x0C, '\'', '"', 0x7F, 0x80})
                                                  << QStringLiteral("b'#W\\x0c\\'\"\\x7f\\x80'");
    QTest::newRow("double quote only")
        << bytes({'#', 'W', 0x0C, '"', 0x0D, 0x20, 0x7E}) << QStringLiteral("b'#W\\x0c\"\\r ~'");
    QTest::newRow("single quote only")
        << bytes({'#', 'W', 0x0E, '\'', 0, 0, 0}) << QStringLiteral("b\"#W\\x0e'\\x00\\x00\\x00\"");
}

void TestDriver::byte_literal_quoting() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, literal);
    QCOMPARE(Pelorin::bytes_literal(frame), literal);
}

void TestDriver::writes_without_a_port_fail_after_their_line() {
    SimulatedSensor sensor;
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    const QString line = QStringLiteral("b'#W\\x0e\\x02\\x00\\x00\\x00'");
    QCOMPARE(line.size(), 25);
    {
        StdoutCapture out;
        // The value is in range, so its line is printed first and only then does the missing port
        // raise the error.
        QVERIFY_EXCEPTION_THROWN(driver.update_liquid(2), SensorError);
        QCOMPARE(out.lines(), QStringList{line});
    }
    driver.connect();
    driver.close();
    QVERIFY(!driver.found);
    {
        StdoutCapture out;
        QVERIFY_EXCEPTION_THROWN(driver.update_liquid(2), SensorError);
        QVERIFY_EXCEPTION_THROWN(driver.get_data(), SensorError);
        QCOMPARE(out.lines(), QStringList{line});
    }
    QTest::qWait(50);
    QCOMPARE(sensor.received(), QByteArray());
}

void TestDriver::scan_skips_other_states_and_finds_the_sensor() {
    SimulatedSensor com3;
    SimulatedSensor com5;
    com3.update([](SimulatedSensor::Registers& r) { r.state_code = 0; }); // HALT
    com5.script_states({3}); // CARTRIDGE INITIALIZATION, then FLOW MEASUREMENT
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM3", &com3}, {"COM5", &com5}}));
    StdoutCapture out;
    driver.detect_pel();
    // One line per attempt on a port that opens, one per name that does not. COM3 gets its three
    // attempts; COM5 needs two, as the second one finds a sensor that measures, and the scan ends
    // there without trying COM6.
    QCOMPARE(out.lines(),
             (QStringList{open_failure("COM1"), open_failure("COM2"), "HALT", "HALT", "HALT",
                          open_failure("COM4"), "CARTRIDGE INITIALIZATION", "FLOW MEASUREMENT"}));
    QVERIFY(driver.found);
    QVERIFY(driver.is_open());
    QCOMPARE(driver.comport_name, QStringLiteral("COM5"));
    QCOMPARE(com3.request_count(), 3);
    QCOMPARE(com5.request_count(), 2);
    // COM3 was released when COM4 was tried: it can be opened again and answers.
    Pelorin other(QStringLiteral("COM3"), ports({{"COM3", &com3}}));
    other.connect();
    QCOMPARE(other.read_reg(9).value("STATE").toString(), QStringLiteral("HALT"));
}

void TestDriver::scan_without_ports_reports_each_candidate() {
    // Resolves no name at all, so each of the twenty candidates fails at once and is reported a
    // single time; attempts are repeated only on ports that open.
    Pelorin driver(QStringLiteral("COM1"), [](const QString&) { return QString(); });
    StdoutCapture out;
    driver.detect_pel();
    QStringList expected;
    for (int i = 1; i <= 20; ++i)
        expected << open_failure(QStringLiteral("COM%1").arg(i));
    QCOMPARE(out.lines(), expected);
    QVERIFY(!driver.found);
    QVERIFY(!driver.is_open());
    QCOMPARE(driver.comport_name, QStringLiteral("COM20"));
}

void TestDriver::scan_gives_a_silent_port_three_attempts() {
    SimulatedSensor silent;
    silent.set_silent(true);
    SimulatedSensor sensor;
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &silent}, {"COM2", &sensor}}));
    StdoutCapture out;
    QElapsedTimer timer;
    timer.start();
    driver.detect_pel();
    const qint64 elapsed = timer.elapsed();
    const QString missing = QStringLiteral("Pelorin not found in port COM1");
    QCOMPARE(out.lines(), (QStringList{missing, missing, missing, "FLOW MEASUREMENT"}));
    // Three attempts of about one second each; the bounds leave slack for timers below and for a
    // loaded machine above.
    QVERIFY2(elapsed >= 2900 && elapsed < 4500, qPrintable(QString::number(elapsed)));
    const auto requests = silent.requests();
    QCOMPARE(requests.size(), 3);
    for (int i = 1; i < requests.size(); ++i) {
        const double gap = requests[i].received_at - requests[i - 1].received_at;
        QVERIFY2(gap > 0.95 && gap < 1.2, qPrintable(QString::number(gap)));
    }
    QVERIFY(driver.found);
    QCOMPARE(driver.comport_name, QStringLiteral("COM2"));
}

// Every kind of candidate in one scan, the silent one costing its three seconds once.
void TestDriver::scan_reports_what_each_candidate_did() {
    using Outcome = Pelorin::ScanAttempt::Outcome;
    SimulatedSensor held;
    SimulatedSensor halted;
    SimulatedSensor silent;
    SimulatedSensor mixed;
    SimulatedSensor sensor;
    halted.update([](SimulatedSensor::Registers& r) { r.state_code = 0; }); // HALT
    silent.set_silent(true);
    // HALT, CARTRIDGE DETECT, then a code outside the table, which fails the read.
    mixed.script_states({0, 2, 7});
    const auto resolve = ports({{"COM2", &held},
                                {"COM3", &halted},
                                {"COM4", &silent},
                                {"COM5", &mixed},
                                {"COM6", &sensor}});
    // A port another program holds is refused, as one of a group the user is not in.
    Pelorin other(QStringLiteral("COM2"), resolve);
    other.connect();
    QVERIFY(other.is_open());

    Pelorin driver(QStringLiteral("COM1"), resolve);
    QStringList tried;
    std::vector<size_t> entries_when_tried;
    // Stores how long the report was at each call; a candidate announced only after its attempt
    // would already have its entry.
    driver.on_candidate = [&](const QString& port) {
        tried << port;
        entries_when_tried.push_back(driver.scan_report.size());
    };
    StdoutCapture out;
    driver.detect_pel();
    const QString missing = QStringLiteral("Pelorin not found in port %1");
    // COM1 and COM2 print the same line although one is absent and the other in use; only the
    // report checked below tells them apart. COM5's undecodable reply likewise prints the same
    // line as silence.
    QCOMPARE(out.lines(),
             (QStringList{open_failure("COM1"), open_failure("COM2"), "HALT", "HALT", "HALT",
                          missing.arg("COM4"), missing.arg("COM4"), missing.arg("COM4"), "HALT",
                          "CARTRIDGE DETECT", missing.arg("COM5"), "FLOW MEASUREMENT"}));
    QVERIFY(driver.found);

    struct Expected {
        const char* port;
        SimulatedSensor* sensor;
        Outcome outcome;
        const char* state;
    };
    // COM5 answered twice and then failed to decode; its entry keeps the last state that was read
    // and does not fall back to no_reply.
    const Expected expected[] = {{"COM1", nullptr, Outcome::absent, ""},
                                 {"COM2", &held, Outcome::refused, ""},
                                 {"COM3", &halted, Outcome::other_state, "HALT"},
                                 {"COM4", &silent, Outcome::no_reply, ""},
                                 {"COM5", &mixed, Outcome::other_state, "CARTRIDGE DETECT"},
                                 {"COM6", &sensor, Outcome::found, "FLOW MEASUREMENT"}};
    QCOMPARE(driver.scan_report.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Pelorin::ScanAttempt& got = driver.scan_report[i];
        const Expected& want = expected[i];
        const QString what = QStringLiteral("%1: %2 %3 %4")
                                 .arg(got.port, got.device)
                                 .arg(int(got.outcome))
                                 .arg(got.state);
        QVERIFY2(got.port == QLatin1String(want.port), qPrintable(what));
        QVERIFY2(got.device == (want.sensor ? want.sensor->device_path() : QString()),
                 qPrintable(what));
        QVERIFY2(got.outcome == want.outcome, qPrintable(what));
        QVERIFY2(got.state == QLatin1String(want.state), qPrintable(what));
    }
    // Each candidate is announced before it is tried.
    QCOMPARE(tried, (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    QCOMPARE(entries_when_tried, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(driver.device_name(), sensor.device_path());

    // The next scan starts a report of its own.
    driver.close();
    QCOMPARE(driver.device_name(), QString());
    other.close();
    // The second scan does not get this far: COM2, now released, answers with the simulator's
    // default state, FLOW MEASUREMENT, so the report ends after two entries.
    halted.update([](SimulatedSensor::Registers& r) { r.state_code = 4; });
    driver.on_candidate = nullptr;
    driver.detect_pel();
    QCOMPARE(driver.scan_report.size(), size_t(2));
    QCOMPARE(driver.scan_report[1].outcome, Outcome::found);
    QCOMPARE(driver.device_name(), held.device_path());
}

void TestDriver::scan_report_lines_data() {
    using Outcome = Pelorin::ScanAttempt::Outcome;
    using Report = std::vector<Pelorin::ScanAttempt>;
    QTest::addColumn<Report>("report");
    QTest::addColumn<QStringList>("lines");
    // True exactly for the reports with a refused port, the case in which the operator is told how
    // to gain access.
    QTest::addColumn<bool>("remedy");

    // The names that the scan tried and found nothing behind, except those in `but`.
    const auto absent_except = [](const Report& but) {
        Report report;
        for (int i = 1; i <= 20; ++i) {
            const QString port = QStringLiteral("COM%1").arg(i);
            const auto it = std::find_if(but.begin(), but.end(),
                                         [&](const auto& attempt) { return attempt.port == port; });
            // An entry in `but` replaces the absent one of the same name, so its place in the
            // report follows the port number and not the order in `but`.
            report.push_back(it != but.end() ? *it
                                             : Pelorin::ScanAttempt{port, {}, Outcome::absent, {}});
        }
        return report;
    };
    QTest::newRow("no port at all")
        << absent_except({}) << QStringList{QString::fromUtf8("COM1–COM20: no port")} << false;
    // A run of three or more absent names shrinks to a range; COM1 and COM2 are just two and are
    // listed. The shared line stands where the first absent candidate was tried.
    QTest::newRow("a silent port among none")
        << absent_except({{"COM3", "/dev/pts/4", Outcome::no_reply, {}}})
        << QStringList{QString::fromUtf8("COM1, COM2, COM4–COM20: no port"),
                       "COM3 (/dev/pts/4): no reply"}
        << false;
    // COM6 has a device that does not open, so it gets a line of its own and splits the run,
    // leaving COM7 by itself.
    QTest::newRow("every outcome in the order tried")
        << absent_except({{"COM1", "/dev/ttyUSB0", Outcome::other_state, "CARTRIDGE DETECT"},
                          {"COM5", "/dev/ttyS0", Outcome::refused, {}},
                          {"COM6", "/dev/ttyS1", Outcome::absent, {}},
                          {"COM8", "/dev/ttyS3", Outcome::no_reply, {}}})
        << QStringList{"COM1 (/dev/ttyUSB0): answered CARTRIDGE DETECT",
                       QString::fromUtf8("COM2–COM4, COM7, COM9–COM20: no port"),
                       "COM5 (/dev/ttyS0): access refused", "COM6 (/dev/ttyS1): does not open",
                       "COM8 (/dev/ttyS3): no reply"}
        << true;
    // On Windows the device is the COM name itself.
    QTest::newRow("devices named as their ports")
        << Report{{"COM1", "COM1", Outcome::refused, {}},
                  {"COM2", {}, Outcome::absent, {}},
                  {"COM3", "COM3", Outcome::found, "FLOW MEASUREMENT"}}
        << QStringList{"COM1: access refused", "COM2: no port", "COM3: sensor found"} << true;
    QTest::newRow("two in a row stay a list")
        << Report{{"COM1", {}, Outcome::absent, {}},
                  {"COM2", {}, Outcome::absent, {}},
                  {"COM3", "/dev/pts/1", Outcome::other_state, "HALT"},
                  {"COM4", {}, Outcome::absent, {}},
                  {"COM5", {}, Outcome::absent, {}},
                  {"COM6", {}, Outcome::absent, {}}}
        << QStringList{QString::fromUtf8("COM1, COM2, COM4–COM6: no port"),
                       "COM3 (/dev/pts/1): answered HALT"}
        << false;
    QTest::newRow("empty report") << Report{} << QStringList{} << false;
}

void TestDriver::scan_report_lines() {
    using Report = std::vector<Pelorin::ScanAttempt>;
    QFETCH(Report, report);
    QFETCH(QStringList, lines);
    QFETCH(bool, remedy);
    QCOMPARE(::scan_report_lines(report), lines);
    // The advice opens with the report's own lines and adds a remedy after them when access was
    // refused. Which remedy depends on the system's rule for ports, passed in as an argument, so
    // both are checked on one machine.
    const QString advice = scan_advice(report, PortAccessRule::group_membership);
    QVERIFY2(advice.startsWith(lines.join('\n')), qPrintable(advice));
    QCOMPARE(advice.contains(QStringLiteral("group dialout")), remedy);
    // Where only a program holding the port refuses it, the remedy names that alone.
    const QString elsewhere = scan_advice(report, PortAccessRule::exclusive_open);
    QCOMPARE(elsewhere.contains(QStringLiteral("Another program has the port open")), remedy);
    QVERIFY2(!elsewhere.contains(QStringLiteral("dialout")), qPrintable(elsewhere));
}

void TestDriver::stale_input_never_shifts_a_reply() {
    SimulatedSensor sensor;
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    sensor.send_raw(QByteArray(7, '\x55')); // waiting before the port is opened
    QTest::qWait(50);
    driver.connect();
    QCOMPARE(driver.get_data().value("FLOW").toDouble(), 10.0);

    // Three extra bytes follow the first reply below; if they survived until the next read, its
    // record would start three bytes early and FLOW would come from the wrong place.
    sensor.set_trailing_bytes(bytes({0x01, 0x02, 0x03}));
    QCOMPARE(driver.get_data().value("FLOW").toDouble(), 10.0);
    sensor.set_trailing_bytes({});
    QCOMPARE(driver.get_data().value("FLOW").toDouble(), 10.0);

    // A reply later than the time-out fails its read and must not become the next reply.
    sensor.set_reply_delay_ms(1300);
    // The time-out is about one second, so this read fails first and the reply lands during the
    // following 400 ms wait, with FLOW still 10.0. Changing the value to 12.5 afterwards makes the
    // late reply recognisable if it were taken for the new one.
    QVERIFY_EXCEPTION_THROWN(driver.get_data(), SensorError);
    QTest::qWait(400);
    sensor.set_reply_delay_ms(0);
    sensor.update([](SimulatedSensor::Registers& r) { r.flow = 12.5f; });
    QCOMPARE(driver.get_data().value("FLOW").toDouble(), 12.5);

    // A short reply likewise.
    sensor.set_short_by(3);
    // Bytes of the incomplete record must be discarded as well, so that FLOW reads correctly on
    // the next request. The port has stayed open through both failures: a time-out does not close
    // it.
    QVERIFY_EXCEPTION_THROWN(driver.get_data(), SensorError);
    sensor.set_short_by(0);
    QCOMPARE(driver.get_data().value("FLOW").toDouble(), 12.5);
    QVERIFY(driver.is_open());
}

void TestDriver::chunked_reply_is_assembled() {
    SimulatedSensor sensor;
    // The record arrives in pieces, so one read from the device may return fewer than its 30
    // bytes; the driver has to go on collecting until the record is complete.
    sensor.set_chunks(10, 30);
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    driver.connect();
    const Reading reading = driver.get_data();
    QCOMPARE(reading.size(), 9);
    QCOMPARE(reading.value("FLOW").toDouble(), 10.0);
}

void TestDriver::vanished_device_fails_the_port() {
    SimulatedSensor sensor;
    Pelorin driver(QStringLiteral("COM1"), ports({{"COM1", &sensor}}));
    driver.connect();
    QCOMPARE(driver.get_data().size(), 9);
    sensor.vanish();
    QElapsedTimer timer;
    timer.start();
    // A lost device is a PortError and closes the port, unlike the time-outs of a silent sensor,
    // which leave it open. With the port closed, the next read fails for want of one.
    QVERIFY_EXCEPTION_THROWN(driver.get_data(), PortError);
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!driver.is_open());
    QVERIFY_EXCEPTION_THROWN(driver.get_data(), SensorError);

    // Opened again by the search for a lost sensor: a try that finds nothing writes no line,
    // where connect() writes its own; once the sensor is back, the same name opens its new
    // device.
    StdoutCapture out;
    driver.reopen();
    QVERIFY(!driver.is_open());
    QCOMPARE(out.lines(), QStringList());
    driver.connect();
    QCOMPARE(out.lines(),
             QStringList{QStringLiteral(
                 "cannot open the serial port.:  COM1 . Check the cables and the port number")});
    sensor.reappear();
    driver.reopen();
    QVERIFY(driver.is_open());
    QCOMPARE(driver.device_name(), sensor.device_path());
    QCOMPARE(driver.get_data().size(), 9);
}

void TestDriver::orders_serial_devices() {
    // Kinds come in a fixed order, ACM, USB, then S, and numbers inside a kind compare as numbers:
    // a plain text sort would put ttyS10 before ttyS2.
    QCOMPARE(order_serial_devices({"/dev/ttyS10", "/dev/ttyUSB1", "/dev/ttyS2", "/dev/ttyACM0",
                                   "/dev/ttyUSB0", "/dev/ttyS0"}),
             (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0",
                          "/dev/ttyS2", "/dev/ttyS10"}));
    // Numbers outside the ports of the machine give an empty name, not an error.
    QCOMPARE(system_port_for("COM0"), QString());
    QCOMPARE(system_port_for("COM999"), QString());
}

PELORIN_TEST_GUILESS_MAIN(TestDriver)
#include "tst_driver.moc"
