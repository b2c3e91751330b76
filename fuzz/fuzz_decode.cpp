/*
 * Feeds arbitrary replies to the driver's decode and aborts when the outcome disagrees with the
 * bytes. A refusal must be one that a full-length reply can earn, and a decoded reading must come
 * from a known register and a full-length reply. The reply is then cut to its exact length and
 * decoded again to show that extra bytes change nothing. Last, the values are checked against the
 * bytes as the helpers here read them, independently of the driver.
 */
#include "sensor/Pelorin.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

quint32 le32(const QByteArray& bytes, int offset) {
    quint32 value = 0;
    // Lowest byte first: 01 02 00 00 gives 0x0201, or 513. The caller must ensure that four bytes
    // exist at offset.
    for (int i = 0; i < 4; ++i)
        value |= quint32(quint8(bytes[offset + i])) << (8 * i);
    return value;
}

bool same(const Reading& a, const Reading& b) {
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        const QVariant& other = b.value(it.key());
        // Doubles are compared by their bits, so a NaN matches itself, which == would deny, and
        // 0.0 differs from -0.0.
        if (it->userType() == QMetaType::Double && other.userType() == QMetaType::Double) {
            const double x = it->toDouble();
            const double y = other.toDouble();
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return false;
        } else if (*it != other) {
            return false;
        }
    }
    return true;
}

// A decoded number must be the widened single whose bits the reply carried.
void check_single(const QVariant& value, const QByteArray& reply, int offset) {
    const quint32 bits = le32(reply, offset);
    float expected;
    std::memcpy(&expected, &bits, sizeof expected);
    if (value.userType() != QMetaType::Double)
        std::abort();
    const double got = value.toDouble();
    // Widening may alter a NaN's bits, so a NaN only has to stay a NaN; other values must match
    // bit for bit.
    const double widened = double(expected);
    if (std::isnan(expected) ? !std::isnan(got) : std::memcmp(&got, &widened, sizeof got) != 0)
        std::abort();
}

void check_code(const QVariant& value, const QMap<int, QString>& table, quint32 code) {
    if (value.userType() != QMetaType::QString || !table.contains(int(code)) ||
        table.value(int(code)) != value.toString())
        std::abort();
}

} // namespace

// The first byte picks the register (0 and 15 and 16 cannot be read), the rest is the reply.
// Every reply either decodes to exactly what its bytes say or is refused with SensorError;
// bytes beyond the reply length never matter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Pelorin driver(QStringLiteral("COM1"));
    if (size < 1 || size > 64)
        return 0;
    const int reg = data[0] % 17;
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const Pelorin::Register* known = driver.find_register(reg);
    // Length 0 marks a register that cannot be read, so decoding it at all is a failure below.
    const int length = known ? known->reply_length : 0;

    Reading reading;
    try {
        reading = driver.decode(reg, reply);
    } catch (const SensorError&) {
        if (length > 0 && reply.size() >= length) {
            // Only codes outside their tables and invalid text may refuse a whole reply.
            const QByteArray text = reply.left(5);
            // Malformed UTF-8 turns into replacement characters, which encode back to different
            // bytes.
            const bool valid_text =
                QString::fromUtf8(text.constData(), text.size()).toUtf8() == text;
            const bool refusable =
                reg == 8 || reg == 9 || reg == 10 || reg == 14 || (reg == 11 && !valid_text);
            if (!refusable)
                std::abort();
        }
        return 0;
    }
    if (length == 0 || reply.size() < length)
        std::abort();
    if (!same(driver.decode(reg, reply.left(length)), reading))
        std::abort();

    switch (reg) {
    case 8:
        check_code(reading.value(QStringLiteral("CLOGGING")), driver.clogging, quint8(reply[0]));
        break;
    case 9:
        check_code(reading.value(QStringLiteral("STATE")), driver.states, quint8(reply[0]));
        break;
    case 10:
        // Seven singles fill bytes 0 to 27, so i = 3 reads bytes 12 to 15; the two code bytes
        // follow at 28 and 29.
        if (reading.size() != 9)
            std::abort();
        for (int i = 0; i < 7; ++i)
            check_single(reading.value(driver.registers[i].name), reply, 4 * i);
        check_code(reading.value(QStringLiteral("CLOGGING")), driver.clogging, quint8(reply[28]));
        check_code(reading.value(QStringLiteral("STATE")), driver.states, quint8(reply[29]));
        break;
    case 11: {
        const QVariant text = reading.value(QStringLiteral("SNB"));
        if (text.userType() != QMetaType::QString || text.toString().toUtf8() != reply.left(5))
            std::abort();
        break;
    }
    case 12:
        if (reading.value(QStringLiteral("SNC")).toUInt() != le32(reply, 0))
            std::abort();
        break;
    case 14:
        // This code spans four bytes, unlike the single-byte codes of registers 8 and 9.
        check_code(reading.value(QStringLiteral("LIQUID")), driver.liquids, le32(reply, 0));
        break;
    default:
        // known cannot be null here, because length 0 has already aborted.
        check_single(reading.value(known->name), reply, 0);
        break;
    }
    if (reg != 10 && reading.size() != 1)
        std::abort();
    return 0;
}
