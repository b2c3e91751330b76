#include "acquisition/csv_writer.h"

#include "acquisition/write_all.h"
#include "common/numbers.h"
#include "common/platform_calls.h"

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

} // namespace

// Forms Date stamps, keeping the local-time text of the last whole second because consecutive
// rows nearly always share it and converting to local time is the costly step.
class StampFormatter {
public:
    StampFormatter() { reload_time_zone(); }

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

namespace {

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

QString clogging_text(Clogging clogging) {
    switch (clogging) {
    case Clogging::Yes:
        return QStringLiteral("Yes");
    case Clogging::Partial:
        return QStringLiteral("Partial");
    case Clogging::No:
        break;
    }
    return QStringLiteral("No");
}

CsvRowWriter::CsvRowWriter(QIODevice& out)
    : out_(out)
    , stamps_(std::make_unique<StampFormatter>()) {
    // Room for a row beyond the flush point, so the chunk does not reallocate as it fills.
    chunk_.reserve(chunk_bytes + 4096);
    chunk_ += csv_record({QStringLiteral("Date"), QStringLiteral("Time (s)"),
                          QStringLiteral("Flow Rate (ul/min)"), QStringLiteral("Clogging"),
                          QStringLiteral("Liquid")});
}

CsvRowWriter::~CsvRowWriter() = default;

bool CsvRowWriter::row(const AcquisitionRow& row, const QStringList& liquids) {
    // Indexed by the row's verdict code.
    static const QVector<QByteArray> clogging_fields = [] {
        QVector<QByteArray> fields(256);
        for (int code = 0; code < fields.size(); ++code)
            fields[code] = csv_field(clogging_text(Clogging(code)));
        return fields;
    }();
    while (liquid_fields_.size() < liquids.size())
        liquid_fields_.append(csv_field(liquids.at(liquid_fields_.size())));
    stamps_->append(chunk_, row.stamp_seconds);
    chunk_ += ',';
    append_number_text(chunk_, row.time);
    chunk_ += ',';
    if (row.has_flow_rate)
        append_number_text(chunk_, row.flow_rate);
    chunk_ += ',';
    chunk_ += clogging_fields[int(quint8(row.clogging))];
    chunk_ += ',';
    if (row.liquid < liquid_fields_.size())
        chunk_ += liquid_fields_.at(row.liquid);
    chunk_ += "\r\n";
    return flush_if_full();
}

bool CsvRowWriter::flush_if_full() {
    if (chunk_.size() < chunk_bytes)
        return ok_;
    ok_ = ok_ && write_all(out_, chunk_);
    chunk_.resize(0);
    return ok_;
}

bool CsvRowWriter::finish() {
    ok_ = ok_ && write_all(out_, chunk_);
    chunk_.resize(0);
    return ok_;
}

bool write_csv(QIODevice& out, const AcquisitionData& data) {
    CsvRowWriter writer(out);
    for (const AcquisitionRow& row : data.rows)
        if (!writer.row(row, data.liquids))
            return false;
    return writer.finish();
}

SaveResult save_csv(const QString& path, const AcquisitionData& data, SaveProgress* progress) {
    // Progress is counted in rows.
    if (progress)
        progress->total.store(qint64(data.size()));
    return save_csv_from(
        path,
        [&data](CsvRowWriter& out, SaveProgress* p, SaveResult*) {
            return hand_over_rows(
                data,
                [&out](const AcquisitionRow& row, const QStringList& liquids) {
                    return out.row(row, liquids);
                },
                p);
        },
        progress);
}

SaveResult save_whole(const QString& path, const WholeFileWriter& write) {
    using Outcome = SaveResult::Outcome;
    // The bytes go to a temporary file beside the target, which replaces it only when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return SaveResult{Outcome::not_created, path, file.errorString()};
    SaveResult stopped;
    const bool written = write(file, stopped);
    if (!stopped.saved()) {
        file.cancelWriting();
        return stopped;
    }
    // The file buffers its last bytes, and commit() does not report a failure to write them (a
    // full disk would then replace the old file with a cut one): flush first and check.
    if (!written || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return SaveResult{Outcome::write_failed, path, reason};
    }
    if (!file.commit())
        return SaveResult{Outcome::not_completed, path, file.errorString()};
    return SaveResult();
}

SaveResult save_csv_from(const QString& path, const RowProducer& produce, SaveProgress* progress) {
    return save_whole(path, [&](QIODevice& out, SaveResult& stopped) {
        bool written;
        {
            CsvRowWriter writer(out);
            written = produce(writer, progress, &stopped) && writer.finish();
        }
        // A cancel is told as such, whatever it cut short.
        if (progress && progress->cancel.load())
            stopped = SaveResult{SaveResult::Outcome::cancelled, path, {}};
        return written;
    });
}
