#include "window/RunLogFile.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <cmath>

namespace {

const QString date_form = QStringLiteral("yyyy-MM-dd");

} // namespace

RunLogFile::RunLogFile(QString folder, double now, int days_kept)
    : folder_(std::move(folder))
    , days_kept_(days_kept) {
    last_day_ = day_of(now);
    if (!last_day_.isValid())
        last_day_ = QDate::currentDate();
    remove_old_files(last_day_);
}

QString RunLogFile::file_name(const QDate& day) {
    return QStringLiteral("run-%1.log").arg(day.toString(date_form));
}

QDate RunLogFile::day_of(double at) const {
    // Far inside what a date's milliseconds can hold.
    if (!std::isfinite(at) || std::abs(at) > 1e14)
        return last_day_;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(at * 1000))).date();
}

QString RunLogFile::path_of(double at) const {
    return QDir(folder_).filePath(file_name(day_of(at)));
}

bool RunLogFile::write(double at, const QString& line) {
    const QDate day = day_of(at);
    last_day_ = day;
    if (day != open_day_ && !open_day(day))
        return false;
    const QByteArray bytes = (day.toString(date_form) + QLatin1Char(' ') + line).toUtf8() + '\n';
    // One write call for the whole line: another program's run appending to the same day's file
    // never splits it.
    if (file_.write(bytes) != bytes.size() || !file_.flush()) {
        failure_ = file_.errorString();
        file_.close();
        open_day_ = QDate();
        return false;
    }
    return true;
}

bool RunLogFile::open_day(const QDate& day) {
    file_.close();
    open_day_ = QDate();
    // Where the folder cannot be made, the open below says why in the system's words.
    QDir().mkpath(folder_);
    file_.setFileName(QDir(folder_).filePath(file_name(day)));
    // Unbuffered: each line reaches the system as it is written.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                    QIODevice::Unbuffered)) {
        failure_ = file_.errorString();
        return false;
    }
    open_day_ = day;
    failure_.clear();
    remove_old_files(day);
    return true;
}

void RunLogFile::remove_old_files(const QDate& today) {
    const QDate oldest_kept = today.addDays(1 - days_kept_);
    static const QRegularExpression named(QStringLiteral("^run-(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    const QStringList names =
        QDir(folder_).entryList({QStringLiteral("run-*.log")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = named.match(name);
        const QDate day =
            match.hasMatch() ? QDate::fromString(match.captured(1), date_form) : QDate();
        // A day after today stays: the clock may have been set back, and its lines are recent.
        if (day.isValid() && day < oldest_kept)
            QFile::remove(QDir(folder_).filePath(name));
    }
}
