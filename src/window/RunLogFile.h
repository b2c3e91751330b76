#pragma once

#include <QDate>
#include <QFile>
#include <QString>

// The run's log kept on disk as the window shows it: one file a day in its folder
// ("run-2026-12-18.log"), each line with its date before the window's line, so a line read
// alone, grepped or copied, still says when it happened. Each line is handed to the system as
// it is written, so a killed process loses nothing the window already showed. Used on the
// main thread only.
class RunLogFile {
public:
    // Files of days more than `days_kept` days before `now`'s day are removed, now and at each
    // new day.
    RunLogFile(QString folder, double now, int days_kept = default_days_kept);

    // Adds `line`, which the window showed at `at` (wall clock), to the file of `at`'s day.
    // False where it could not be written; failure() then holds the system's reason.
    bool write(double at, const QString& line);

    QString folder() const { return folder_; }
    // The file that holds the lines of `at`'s day.
    QString path_of(double at) const;
    QString failure() const { return failure_; }

    static constexpr int default_days_kept = 30;
    // The file of `day` in `folder`; the name of the files this class keeps and removes.
    static QString file_name(const QDate& day);

private:
    QDate day_of(double at) const;
    bool open_day(const QDate& day);
    void remove_old_files(const QDate& today);

    const QString folder_;
    const int days_kept_;
    // The day of the last line, for a time the clock cannot tell.
    QDate last_day_;
    QDate open_day_;
    QFile file_;
    QString failure_;
};
