#include "acquisition/csv_writer.h"

#include "common/numbers.h"

#include <QIODevice>
#include <QSaveFile>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Rows are gathered into chunks of this size before they reach the device, so a million rows
// cost a few hundred writes rather than millions.
constexpr int chunk_bytes = 1 << 20;

void local_tzset() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

bool local_time(std::time_t seconds, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &seconds) == 0;
#else
    return localtime_r(&seconds, &out) != nullptr;
#endif
}

// The hundredths of the reading's fraction of a second, truncated in exact arithmetic: fma
// rounds 100 * (seconds - whole) only once, and the check undoes a rounding up to the next
// whole hundredth, so that a stamp never carries into the next second.
int hundredths(double seconds, double whole) {
    const double base = -100.0 * whole;
    double h = std::floor(std::fma(seconds, 100.0, base));
    if (std::fma(seconds, 100.0, base - h) < 0)
        h -= 1;
    return int(std::clamp(h, 0.0, 99.0));
}

// Forms Date stamps, keeping the local-time text of the last whole second because consecutive
// rows nearly always share it and converting to local time is the costly step.
class StampFormatter {
public:
    StampFormatter() { local_tzset(); }

    // A reading that has no local time (not finite, or beyond the calendar) gives an empty stamp.
    void append(QByteArray& out, double wall_seconds) {
        const double whole = std::floor(wall_seconds);
        if (!(whole == cached_whole_) && !form_prefix(whole))
            return;
        out.append(prefix_, prefix_size_);
        const int h = hundredths(wall_seconds, whole);
        out.append(char('0' + h / 10));
        out.append(char('0' + h % 10));
    }

private:
    bool form_prefix(double whole) {
        cached_whole_ = std::numeric_limits<double>::quiet_NaN();
        // 2^63 bounds a 64-bit time_t; the conversion below is only defined inside it.
        constexpr double time_t_limit = 9223372036854775808.0;
        if (!(whole >= -time_t_limit && whole < time_t_limit))
            return false;
        std::tm tm{};
        if (!local_time(std::time_t(whole), tm))
            return false;
        const std::size_t n = std::strftime(prefix_, sizeof prefix_, "%y/%m/%d_%H:%M:%S.", &tm);
        if (n == 0)
            return false;
        prefix_size_ = int(n);
        cached_whole_ = whole;
        return true;
    }

    double cached_whole_ = std::numeric_limits<double>::quiet_NaN();
    char prefix_[64] = {};
    int prefix_size_ = 0;
};

bool needs_quotes(const QString& field) {
    return std::any_of(field.cbegin(), field.cend(), [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
               c == QLatin1Char('\n');
    });
}

QByteArray csv_field(const QString& field) {
    if (!needs_quotes(field))
        return field.toUtf8();
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

// A file that fills up first takes part of a write without an error; writing the rest is what
// brings out the reason (no space, file too large) for the operator.
bool write_all(QIODevice& out, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString format_stamp(double wall_seconds) {
    QByteArray bytes;
    StampFormatter().append(bytes, wall_seconds);
    return QString::fromLatin1(bytes);
}

QByteArray csv_record(const QStringList& fields) {
    QByteArray record;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            record += ',';
        record += csv_field(fields.at(i));
    }
    record += "\r\n";
    return record;
}

bool write_csv(QIODevice& out, const AcquisitionData& data) {
    // Indexed by the row's verdict code.
    QVector<QByteArray> clogging_fields(256);
    for (int code = 0; code < clogging_fields.size(); ++code)
        clogging_fields[code] = csv_field(clogging_text(Clogging(code)));
    QVector<QByteArray> liquid_fields;
    liquid_fields.reserve(data.liquids.size());
    for (const QString& name : data.liquids)
        liquid_fields.append(csv_field(name));

    QByteArray chunk;
    // Room for a row beyond the flush point, so the chunk does not reallocate as it fills.
    chunk.reserve(chunk_bytes + 4096);
    chunk += csv_record({QStringLiteral("Date"), QStringLiteral("Time (s)"),
                         QStringLiteral("Flow Rate (ul/min)"), QStringLiteral("Clogging"),
                         QStringLiteral("Liquid")});

    StampFormatter stamps;
    for (const AcquisitionRow& row : data.rows) {
        stamps.append(chunk, row.stamp_seconds);
        chunk += ',';
        append_number_text(chunk, row.time);
        chunk += ',';
        if (row.has_flow_rate)
            append_number_text(chunk, row.flow_rate);
        chunk += ',';
        chunk += clogging_fields[std::size_t(row.clogging)];
        chunk += ',';
        if (row.liquid < liquid_fields.size())
            chunk += liquid_fields.at(row.liquid);
        chunk += "\r\n";
        if (chunk.size() >= chunk_bytes) {
            if (!write_all(out, chunk))
                return false;
            chunk.resize(0);
        }
    }
    return write_all(out, chunk);
}

QString save_csv(const QString& path, const AcquisitionData& data) {
    // The rows go to a temporary file beside the target, which replaces it only when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("The file could not be created (%1). Check that the folder exists, "
                              "that you may write to it and that the file is not read-only.")
            .arg(file.errorString());
    }
    // The file buffers its last bytes, and commit() does not report a failure to write them (a
    // full disk would then replace the old file with a cut one): flush first and check.
    if (!write_csv(file, data) || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Writing the file failed (%1); an existing file was left as it was. "
                              "Check that the disk has room.")
            .arg(reason);
    }
    if (!file.commit()) {
        return QStringLiteral("The file could not be completed (%1); an existing file was left "
                              "as it was. Check that the disk has room and that you may replace "
                              "the file.")
            .arg(file.errorString());
    }
    return QString();
}
