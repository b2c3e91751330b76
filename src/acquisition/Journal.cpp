#include "acquisition/Journal.h"

#include "acquisition/csv_writer.h"
#include "acquisition/write_all.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QSysInfo>
#include <QtEndian>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The file: a header, then records, each closed by the CRC-32 of its own bytes so that a record
// cut by a power cut, or whatever the file system left after it, is never read as a row.
//   header, 32 bytes: magic "PLRNJRNL", u32 version, f64 start time, f64 period, u32 CRC
//   row,    32 bytes: 'R', u8 flags (bit 0 has flow, bits 1-2 clogging), u16 liquid index,
//                     f64 stamp, f64 time, f64 flow, u32 CRC
//   name,   32 bytes (version 2): 'N', u8 n, u16 index, u16 offset, u16 length, n <= 20 bytes
//                     of the UTF-8 name at that offset, zero padding, u32 CRC
//   liquid, 12 + n  (version 1):  'L', u8 0, u16 index, u32 n, n bytes of UTF-8 name, u32 CRC
// A liquid's name comes before the first row that refers to it, and indices count up from 0.
// Numbers are little-endian; doubles keep their exact bits (a NaN flow, -0.0). A reader that
// meets a record failing its check looks for the next good one byte by byte, so damage costs
// only the records it hit.

namespace {

constexpr char magic[8] = {'P', 'L', 'R', 'N', 'J', 'R', 'N', 'L'};
constexpr quint32 format_version = 2;
constexpr int header_size = 32;
constexpr int record_size = 32;
constexpr int liquid_head_size = 8;
constexpr int name_part_bytes = 20;
constexpr char row_type = 'R';
constexpr char name_type = 'N';
constexpr char liquid_type = 'L';
// Names come from the window's drop-down; a longer length field is damage, not a name.
constexpr quint32 longest_name_bytes = 4096;
// No recording starts at a shorter period; an infinite one takes a single row.
constexpr double shortest_period_s = 0.01;
// Start times from 1970 up to the end of year 9999: what a date in the offer can show.
constexpr double latest_start_s = 253402300800.0;
const QString journal_suffix = QStringLiteral(".journal");
const QString lock_suffix = QStringLiteral(".lock");

constexpr std::array<quint32, 256> make_crc_table() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> crc_table = make_crc_table();

void put_u16(char* out, quint16 value) {
    qToLittleEndian(value, out);
}
void put_u32(char* out, quint32 value) {
    qToLittleEndian(value, out);
}
void put_f64(char* out, double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, out);
}
quint16 get_u16(const char* in) {
    return qFromLittleEndian<quint16>(in);
}
quint32 get_u32(const char* in) {
    return qFromLittleEndian<quint32>(in);
}
double get_f64(const char* in) {
    const quint64 bits = qFromLittleEndian<quint64>(in);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QByteArray header_record(double start_time, double period_s) {
    char p[header_size];
    std::memcpy(p, magic, sizeof magic);
    put_u32(p + 8, format_version);
    put_f64(p + 12, start_time);
    put_f64(p + 20, period_s);
    put_u32(p + 28, journal_crc32(p, 28));
    return QByteArray(p, header_size);
}

void encode_row(char* p, const AcquisitionRow& row, quint16 liquid) {
    p[0] = row_type;
    p[1] = char((row.has_flow_rate ? 1 : 0) | (quint8(row.clogging) << 1));
    put_u16(p + 2, liquid);
    put_f64(p + 4, row.stamp_seconds);
    put_f64(p + 12, row.time);
    put_f64(p + 20, row.flow_rate);
    put_u32(p + 28, journal_crc32(p, 28));
}

// A name in records of the rows' size, so that every record of the file has one size.
QByteArray name_records(quint16 index, const QString& name) {
    QByteArray utf8 = name.toUtf8();
    if (utf8.size() > int(longest_name_bytes))
        utf8.truncate(int(longest_name_bytes));
    QByteArray bytes;
    int offset = 0;
    do {
        const int n = std::min(name_part_bytes, utf8.size() - offset);
        char p[record_size] = {};
        p[0] = name_type;
        p[1] = char(n);
        put_u16(p + 2, index);
        put_u16(p + 4, quint16(offset));
        put_u16(p + 6, quint16(utf8.size()));
        std::memcpy(p + 8, utf8.constData() + offset, std::size_t(n));
        put_u32(p + 28, journal_crc32(p, 28));
        bytes.append(p, record_size);
        offset += n;
    } while (offset < utf8.size());
    return bytes;
}

// Opened by descriptor, which the sync below needs on every system: a file QFile opens itself
// has none on Windows. -1 if it exists or cannot be created, with the errno in `reason`.
int create_new_file(const QString& path, int* reason) {
#ifdef _WIN32
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                 _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    // Readable as well, so that a journal deleted while it runs can be copied from it.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
    *reason = fd < 0 ? errno : 0;
    return fd;
}

// Opens a journal or lock for reading without following a link and without waiting on a pipe or
// a device; -1 unless it is a regular file, with why in `why`.
int open_regular(const QString& path, QString* why) {
#ifdef _WIN32
    const int fd = ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return -1;
    }
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        *why = QStringLiteral("it is not a plain file");
        return -1;
    }
    return fd;
#else
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? QStringLiteral("it is a link, which is not followed")
                              : qt_error_string(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("it is not a plain file");
        return -1;
    }
    return fd;
#endif
}

void close_fd(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

// Reads up to `size` bytes at the current position; fewer only at the end or on an error.
qint64 read_some(int fd, char* out, qint64 size) {
    qint64 done = 0;
    while (done < size) {
#ifdef _WIN32
        const int n = ::_read(fd, out + done, unsigned(std::min<qint64>(size - done, 1 << 30)));
#else
        const ssize_t n = ::read(fd, out + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return n < 0 && done == 0 ? -1 : done;
        done += n;
    }
    return done;
}

bool sync_to_disk(QFile& file) {
#if defined(_WIN32)
    return ::_commit(file.handle()) == 0;
#elif defined(__linux__)
    // The data and the size are what a recovery needs; the file's times are not.
    return ::fdatasync(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// A new file's name lives in its folder, which has to reach the disk too.
void sync_folder(const QString& folder) {
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

std::unique_ptr<QLockFile> lock_for(const QString& journal_path) {
    auto lock = std::make_unique<QLockFile>(journal_path + lock_suffix);
    // A recording holds its lock for hours: only a dead owner (or a reboot) makes it stale,
    // never its age.
    lock->setStaleLockTime(0);
    return lock;
}

bool header_values_trusted(double start_time, double period_s) {
    const bool start_ok =
        std::isfinite(start_time) && start_time >= 0 && start_time < latest_start_s;
    const bool period_ok = period_s >= shortest_period_s; // false for NaN; true for infinity
    return start_ok && period_ok;
}

// Hands out the file's bytes from `fd` in large pieces, so a 24-hour journal is read with a
// bounded buffer.
class Reader {
public:
    explicit Reader(int fd)
        : fd_(fd) {}

    // At least `n` bytes from the position on if the file has them; otherwise all that is left.
    qint64 fill(qint64 n) {
        if (buffer_.size() - pos_ < n && !at_end_) {
            buffer_.remove(0, int(pos_));
            pos_ = 0;
            const qint64 want = std::max<qint64>(n - buffer_.size(), 1 << 20);
            const int old = buffer_.size();
            buffer_.resize(old + int(want));
            const qint64 got = read_some(fd_, buffer_.data() + old, want);
            if (got < 0)
                failed_ = true;
            buffer_.resize(old + int(std::max<qint64>(got, 0)));
            if (got < want)
                at_end_ = true;
        }
        return buffer_.size() - pos_;
    }
    const char* data() const { return buffer_.constData() + pos_; }
    void skip(qint64 n) {
        pos_ += n;
        offset_ += n;
    }
    qint64 offset() const { return offset_; }
    bool failed() const { return failed_; }

private:
    int fd_;
    QByteArray buffer_;
    qint64 pos_ = 0;
    qint64 offset_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

// The names being put together from version 2 name records.
struct NameParts {
    QByteArray bytes;
    int expected = -1;
};

// The process that wrote a journal, from its name "recording-<stamp>-<pid>-<count>.journal".
qint64 writer_pid(const QString& journal_path) {
    const QStringList parts = QFileInfo(journal_path).completeBaseName().split(QLatin1Char('-'));
    bool ok = false;
    const qint64 pid = parts.size() >= 5 ? parts.at(parts.size() - 2).toLongLong(&ok) : 0;
    return ok ? pid : 0;
}

// Whether process `pid` runs this program, as far as this system lets us tell.
bool runs_this_program(qint64 pid) {
#ifdef __linux__
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return false;
    // The name the kernel keeps for every process, readable by anyone, cut to 15 bytes.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = comm.readAll().trimmed();
    const QByteArray ours =
        QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()).left(15);
    return !name.isEmpty() && name == ours;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

// The lock as QLockFile writes it: pid, program, host name, machine id, boot id, a line each.
struct LockOwner {
    bool readable = false;
    qint64 pid = 0;
    QString host;
    QByteArray machine_id;
};

LockOwner read_lock(const QString& lock_path) {
    LockOwner owner;
    QString why;
    const int fd = open_regular(lock_path, &why);
    if (fd < 0)
        return owner;
    char bytes[1024];
    const qint64 n = read_some(fd, bytes, sizeof bytes);
    close_fd(fd);
    if (n <= 0)
        return owner;
    const QList<QByteArray> lines = QByteArray(bytes, int(n)).split('\n');
    if (lines.size() < 3)
        return owner;
    bool ok = false;
    owner.pid = lines.at(0).toLongLong(&ok);
    if (!ok || owner.pid <= 0)
        return owner;
    owner.host = QString::fromUtf8(lines.at(2));
    owner.machine_id = lines.size() > 3 ? lines.at(3) : QByteArray();
    owner.readable = true;
    return owner;
}

bool is_plain_or_missing(const QString& path) {
#ifdef _WIN32
    Q_UNUSED(path);
    return true;
#else
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode);
#endif
}

// A lock that cannot be read (empty, garbled, a folder) and that no live process of ours holds:
// out of the way, so that a fresh one can be made.
bool remove_unreadable_lock(const QString& lock_path) {
    return QFile::remove(lock_path) || QDir().rmdir(lock_path);
}

} // namespace

quint32 journal_crc32(const char* data, qsizetype size) {
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = crc_table[(c ^ quint8(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QString default_journal_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/journals");
}

QString set_aside_folder(const QString& journal_folder) {
    return QDir(journal_folder).filePath(QStringLiteral("set-aside"));
}

JournalWriter::JournalWriter(FailureHandler on_failure, NoticeHandler on_notice)
    : on_failure_(std::move(on_failure))
    , on_notice_(std::move(on_notice)) {}

JournalWriter::~JournalWriter() {
    finish();
}

void JournalWriter::fail(const QString& reason) {
    if (failed_.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
    }
    if (on_failure_)
        on_failure_(reason);
}

QString JournalWriter::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

bool JournalWriter::create_journal(const QString& folder, QString* error) {
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("The folder %1 could not be created.").arg(native(folder));
        return false;
    }
    // Named after the start in UTC, so that the names sort oldest first, and after this process
    // and a count, so that recordings started in the same second never share one.
    static std::atomic<int> count{0};
    const QDir dir(folder);
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100) {
            *error = QStringLiteral("No new journal could be named in %1.").arg(native(folder));
            return false;
        }
        const QString path = dir.filePath(QStringLiteral("recording-%1-%2-%3")
                                              .arg(name_stamp_)
                                              .arg(QCoreApplication::applicationPid())
                                              .arg(count.fetch_add(1)) +
                                          journal_suffix);
        // The lock comes first and goes last, so a journal never exists unowned while it runs.
        std::unique_ptr<QLockFile> lock = lock_for(path);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                continue;
            *error = QStringLiteral("The journal's lock could not be created in %1. Check that "
                                    "the folder exists and that you may write to it.")
                         .arg(native(folder));
            return false;
        }
        int reason = 0;
        const int fd = create_new_file(path, &reason);
        if (fd < 0) {
            if (reason == EEXIST)
                continue;
            *error = QStringLiteral("The journal %1 could not be created (%2).")
                         .arg(native(path), qt_error_string(reason));
            return false;
        }
        file_.close();
        file_.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        fd_ = fd;
        lock_ = std::move(lock);
        std::lock_guard<std::mutex> guard(mutex_);
        path_ = path;
        return true;
    }
}

bool JournalWriter::open(const QString& folder, double start_time, double period_s,
                         QString* error) {
    const auto refuse = [&](const QString& reason) {
        if (error)
            *error = reason;
        fail(reason);
        return false;
    };
    if (!path().isEmpty() || writer_.joinable())
        return refuse(QStringLiteral("The journal of this recording is already open."));
    folder_ = folder;
    // Only a start time the calendar holds is converted: any other would be undefined.
    name_stamp_ = header_values_trusted(start_time, shortest_period_s)
                      ? QDateTime::fromMSecsSinceEpoch(qint64(start_time * 1000), Qt::UTC)
                            .toString(QStringLiteral("yyyyMMdd-HHmmss"))
                      : QStringLiteral("00000000-000000");
    QString reason;
    if (!create_journal(folder, &reason))
        return refuse(reason);
    const QByteArray header = header_record(start_time, period_s);
    if (!write_all(file_, header)) {
        const QString why = QStringLiteral("Writing the journal %1 failed (%2).")
                                .arg(native(path()), file_.errorString());
        // Nothing of the recording is in it yet.
        file_.close();
        QFile::remove(path());
        lock_.reset();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            path_.clear();
        }
        return refuse(why);
    }
    written_ = header.size();
    writer_ = std::thread(&JournalWriter::write_loop, this);
    return true;
}

void JournalWriter::append(const AcquisitionRow& row, const QString& liquid) {
    if (failed_.load(std::memory_order_relaxed))
        return;
    QByteArray names;
    int index = liquids_.indexOf(liquid);
    if (index < 0) {
        index = liquids_.size();
        liquids_.append(liquid);
        names = name_records(quint16(index), liquid);
    }
    char record[record_size];
    encode_row(record, row, quint16(index));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!names.isEmpty())
        pending_.append(names);
    pending_.append(record, record_size);
}

void JournalWriter::request_finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
}

void JournalWriter::finish() {
    request_finish();
    if (writer_.joinable())
        writer_.join();
    file_.close();
}

bool JournalWriter::remove(QString* error) {
    finish();
    bool removed = true;
    const QString journal = path();
    if (!journal.isEmpty() && QFile::exists(journal) && !QFile::remove(journal)) {
        removed = false;
        if (error)
            *error = QStringLiteral("The journal %1 could not be deleted.").arg(native(journal));
    }
    lock_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    path_.clear();
    return removed;
}

bool JournalWriter::still_in_place() const {
#ifdef _WIN32
    return true; // an open file cannot be deleted there
#else
    struct stat open_st;
    if (::fstat(fd_, &open_st) != 0)
        return true;
    if (open_st.st_nlink == 0)
        return false;
    // Its folder removed, or another disk mounted where it was.
    struct stat path_st;
    if (::stat(QFile::encodeName(path_).constData(), &path_st) != 0)
        return false;
    return path_st.st_dev == open_st.st_dev && path_st.st_ino == open_st.st_ino;
#endif
}

// Called on the journal's thread: the old file still reads through its descriptor, so every row
// written so far goes into a new journal, which the recording then goes on with.
bool JournalWriter::move_to_new_journal(QString* error) {
    const QString old_lock_path = path_ + lock_suffix;
#ifdef _WIN32
    const int old_fd = ::_dup(fd_);
#else
    const int old_fd = ::dup(fd_);
#endif
    if (old_fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    std::unique_ptr<QLockFile> old_lock = std::move(lock_);
    QFile old_file;
    old_file.open(old_fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!create_journal(folder_, error))
        return false;
    if (!old_file.seek(0)) {
        *error = old_file.errorString();
        return false;
    }
    qint64 copied = 0;
    while (copied < written_) {
        const QByteArray piece = old_file.read(std::min<qint64>(written_ - copied, 1 << 20));
        if (piece.isEmpty() || !write_all(file_, piece)) {
            *error = piece.isEmpty() ? old_file.errorString() : file_.errorString();
            return false;
        }
        copied += piece.size();
    }
    // The old lock stood for a journal that is gone; it goes with it. Where its folder went too,
    // an empty stand-in lets the lock remove itself without a warning.
    if (!QFileInfo::exists(old_lock_path))
        QFile(old_lock_path).open(QIODevice::WriteOnly);
    old_lock.reset();
    return true;
}

void JournalWriter::write_loop() {
#ifdef __linux__
    // Told apart from the recorder's thread in the benchmarks' figures.
    pthread_setname_np(pthread_self(), "journal");
#endif
    using clock = std::chrono::steady_clock;
    auto last_sync = clock::now();
    bool unsynced = true;
    bool folder_synced = false;
    QByteArray bytes;
    for (;;) {
        bool finishing;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(write_interval_ms),
                           [this] { return finishing_; });
            finishing = finishing_;
            bytes.swap(pending_);
        }
        if (!failed_.load() && !still_in_place()) {
            const QString gone = path_;
            QString why;
            if (move_to_new_journal(&why)) {
                folder_synced = false;
                unsynced = true;
                if (on_notice_)
                    on_notice_(QStringLiteral("The journal %1 was removed during the recording; "
                                              "a new journal %2 holds every row so far.")
                                   .arg(native(gone), native(path_)));
            } else {
                fail(QStringLiteral("The journal %1 was removed during the recording, and no "
                                    "new one could be made (%2).")
                         .arg(native(gone), why));
            }
        }
        if (!bytes.isEmpty() && !failed_.load()) {
            if (write_all(file_, bytes)) {
                written_ += bytes.size();
                unsynced = true;
            } else {
                fail(QStringLiteral("Writing the journal %1 failed (%2).")
                         .arg(native(path_), file_.errorString()));
            }
        }
        bytes.clear();
        const auto now = clock::now();
        if (unsynced && !failed_.load() &&
            (finishing || now - last_sync >= std::chrono::milliseconds(sync_interval_ms))) {
            if (!sync_to_disk(file_)) {
                fail(QStringLiteral("The journal %1 could not be synced to the disk.")
                         .arg(native(path_)));
            }
            if (!folder_synced) {
                sync_folder(QFileInfo(path_).absolutePath());
                folder_synced = true;
            }
            unsynced = false;
            last_sync = now;
        }
        if (finishing)
            return;
    }
}

UnfinishedJournal::UnfinishedJournal(const QString& folder, const QString& path)
    : folder_(folder) {
    file_.path = path;
}

UnfinishedJournal::~UnfinishedJournal() = default;

std::size_t UnfinishedJournal::estimated_rows() const {
    return file_.size > header_size ? std::size_t((file_.size - header_size) / record_size) : 0;
}

bool UnfinishedJournal::remove(QString* error) {
    const QString& path_ = file_.path;
    if (!QFileInfo(path_).isSymLink() && !QFile::exists(path_)) {
        lock_.reset();
        return true;
    }
    if (QFile::remove(path_)) {
        lock_.reset();
        return true;
    }
    if (error)
        *error = QStringLiteral("The journal %1 could not be deleted.").arg(native(path_));
    return false;
}

bool UnfinishedJournal::set_aside(QString* error) {
    const QString folder = set_aside_folder(folder_);
    const QString target = QDir(folder).filePath(QFileInfo(file_.path).fileName());
    if (!QDir().mkpath(folder) || !QDir().rename(file_.path, target)) {
        if (error)
            *error = QStringLiteral("The journal %1 could not be moved to %2.")
                         .arg(native(file_.path), native(folder));
        return false;
    }
    file_.path = target;
    lock_.reset();
    return true;
}

void UnfinishedJournal::read_header() {
    QString& path_ = file_.path;
    qint64& size_ = file_.size;
    QString& error_ = file_.error;
    QString why;
    const int fd = open_regular(path_, &why);
    if (fd < 0) {
        size_ = -1;
        error_ = QStringLiteral("It could not be opened: %1.").arg(why);
        return;
    }
    char h[header_size];
    const qint64 n = read_some(fd, h, header_size);
#ifdef _WIN32
    size_ = ::_lseeki64(fd, 0, SEEK_END);
#else
    struct stat st;
    size_ = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
#endif
    close_fd(fd);
    if (n < header_size || std::memcmp(h, magic, sizeof magic) != 0 ||
        get_u32(h + 28) != journal_crc32(h, 28)) {
        error_ = QStringLiteral("It is damaged at its start and cannot be read.");
        return;
    }
    file_.version = get_u32(h + 8);
    if (file_.version != 1 && file_.version != format_version) {
        error_ = QStringLiteral("It was written by another version of this program and cannot "
                                "be read.");
        return;
    }
    start_time_ = get_f64(h + 12);
    period_s_ = get_f64(h + 20);
    if (!header_values_trusted(start_time_, period_s_))
        error_ = QStringLiteral("Its start time or period is damaged, so it cannot be trusted.");
}

JournalScan JournalFile::scan(const RowSink& sink, SaveProgress* progress) const {
    JournalScan result;
    if (!error.isEmpty()) {
        result.error = error;
        return result;
    }
    QString why;
    const int fd = open_regular(path, &why);
    if (fd < 0) {
        result.error = QStringLiteral("It could not be opened: %1.").arg(why);
        return result;
    }
    Reader in(fd);
    in.fill(header_size);
    in.skip(header_size);
    if (progress)
        progress->total.store(size);

    std::vector<NameParts> parts;
    AcquisitionRow row{};
    double last_time = std::numeric_limits<double>::quiet_NaN();
    qint64 skipping = 0; // bytes passed over since the last good record
    bool stopped = false;
    // The record at the reader's position, if it is one: its size, or 0.
    const auto record_here = [&](qint64 available, const char* p) -> qint64 {
        if (available < 1)
            return 0;
        if (p[0] == row_type) {
            if (available < record_size || get_u32(p + 28) != journal_crc32(p, 28))
                return 0;
            const quint8 flags = quint8(p[1]);
            const quint8 clogging = quint8(flags >> 1);
            if ((flags & ~0x7u) != 0 || clogging > quint8(Clogging::Partial))
                return 0;
            row = AcquisitionRow{get_f64(p + 4),   get_f64(p + 12),    get_f64(p + 20),
                                 (flags & 1) != 0, Clogging(clogging), get_u16(p + 2)};
            return record_size;
        }
        if (p[0] == name_type && version >= 2) {
            if (available < record_size || get_u32(p + 28) != journal_crc32(p, 28))
                return 0;
            const int n = quint8(p[1]);
            const int offset = get_u16(p + 4);
            const int length = get_u16(p + 6);
            if (n > name_part_bytes || length > int(longest_name_bytes) || offset + n > length ||
                (n == 0 && length != 0))
                return 0;
            return record_size;
        }
        if (p[0] == liquid_type && version == 1) {
            if (available < liquid_head_size)
                return 0;
            const quint32 n = get_u32(p + 4);
            if (n > longest_name_bytes || available < liquid_head_size + qint64(n) + 4)
                return 0;
            const int body = liquid_head_size + int(n);
            if (get_u32(p + body) != journal_crc32(p, body))
                return 0;
            return body + 4;
        }
        return 0;
    };
    const auto name_at = [&](int index) -> QString& {
        while (result.liquids.size() <= index)
            result.liquids.append(QString());
        return result.liquids[index];
    };
    for (;;) {
        // Enough for the longest record; a version 1 name is the longest.
        const qint64 available = in.fill(liquid_head_size + longest_name_bytes + 4);
        if (available <= 0)
            break;
        const char* p = in.data();
        const qint64 size = record_here(available, p);
        if (size == 0) {
            ++skipping;
            in.skip(1);
            // A long stretch of damage is searched byte by byte; it can be cancelled meanwhile.
            if (progress && (skipping & 0xFFFF) == 0) {
                progress->done.store(in.offset());
                if (progress->cancel.load()) {
                    stopped = true;
                    break;
                }
            }
            continue;
        }
        if (skipping > 0) {
            result.damaged_bytes += skipping;
            result.damaged_records += (skipping + record_size - 1) / record_size;
            if (std::isnan(result.damage_after_s))
                result.damage_after_s = last_time;
            result.damage_before_s = std::numeric_limits<double>::quiet_NaN();
            skipping = 0;
        }
        if (p[0] == row_type) {
            // A row whose name was lost to damage keeps an empty name.
            name_at(row.liquid);
            if (result.damaged() && std::isnan(result.damage_before_s))
                result.damage_before_s = row.time;
            last_time = row.time;
            ++result.rows;
            if (sink && !sink(row, result.liquids)) {
                stopped = true;
                break;
            }
        } else if (p[0] == name_type) {
            const int n = quint8(p[1]);
            const int index = get_u16(p + 2);
            const int offset = get_u16(p + 4);
            const int length = get_u16(p + 6);
            if (int(parts.size()) <= index)
                parts.resize(std::size_t(index) + 1);
            NameParts& name = parts[std::size_t(index)];
            if (offset == 0) {
                name.bytes.clear();
                name.expected = length;
            }
            if (name.expected == length && offset == name.bytes.size()) {
                name.bytes.append(p + 8, n);
                if (name.bytes.size() == length)
                    name_at(index) = QString::fromUtf8(name.bytes);
            }
        } else {
            const quint32 n = get_u32(p + 4);
            name_at(get_u16(p + 2)) = QString::fromUtf8(p + liquid_head_size, int(n));
        }
        in.skip(size);
        if (progress && (result.rows & 4095) == 0) {
            progress->done.store(in.offset());
            if (progress->cancel.load()) {
                stopped = true;
                break;
            }
        }
    }
    result.tail_bytes = skipping;
    result.complete = !stopped && !in.failed();
    if (in.failed())
        result.error = QStringLiteral("Reading it failed part way.");
    if (progress)
        progress->done.store(in.offset());
    close_fd(fd);
    return result;
}

AcquisitionData UnfinishedJournal::load(JournalScan* scan_result) const {
    AcquisitionData data;
    JournalScan found = scan([&data](const AcquisitionRow& row, const QStringList&) {
        data.rows.push_back(row);
        return true;
    });
    data.liquids = found.liquids;
    if (scan_result)
        *scan_result = std::move(found);
    return data;
}

std::vector<std::unique_ptr<UnfinishedJournal>> claim_unfinished_journals(const QString& folder) {
    using Standing = UnfinishedJournal::Standing;
    std::vector<std::unique_ptr<UnfinishedJournal>> found;
    const QDir dir(folder);
    // System entries too: a pipe or a broken link named like a journal is reported, not hidden.
    const QStringList names = dir.entryList(QStringList{QLatin1Char('*') + journal_suffix},
                                            QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    const qint64 own_pid = QCoreApplication::applicationPid();
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        std::unique_ptr<UnfinishedJournal> journal(new UnfinishedJournal(folder, path));
        const QString lock_path = path + lock_suffix;
        std::unique_ptr<QLockFile> lock = lock_for(path);
        bool locked = false;
        // The toolkit would open a lock that is a pipe and wait on it.
        if (is_plain_or_missing(lock_path))
            locked = lock->tryLock(0);
        if (!locked &&
            (!is_plain_or_missing(lock_path) || lock->error() == QLockFile::LockFailedError)) {
            const LockOwner owner = read_lock(lock_path);
            const bool this_computer =
                owner.readable && owner.host == QSysInfo::machineHostName() &&
                (owner.machine_id.isEmpty() || owner.machine_id == QSysInfo::machineUniqueId());
            if (owner.readable && this_computer) {
                // A recording of this very process is not unfinished.
                if (owner.pid == own_pid)
                    continue;
                journal->standing_ = Standing::in_use;
                journal->note_ = QStringLiteral("A running instance of this program on this "
                                                "computer records into it; it is left alone.");
            } else if (owner.readable) {
                journal->standing_ = Standing::other_computer;
                journal->note_ =
                    QStringLiteral("It is held by another computer (%1), which may "
                                   "still be recording into it; it is left there.")
                        .arg(owner.host.isEmpty() ? QStringLiteral("unnamed") : owner.host);
            } else {
                const qint64 writer = writer_pid(path);
                if (writer == own_pid)
                    continue;
                if (writer > 0 && runs_this_program(writer)) {
                    journal->standing_ = Standing::in_use;
                    journal->note_ = QStringLiteral("A running instance of this program on this "
                                                    "computer may record into it; it is left "
                                                    "alone.");
                } else if (remove_unreadable_lock(lock_path) && lock->tryLock(0)) {
                    locked = true;
                } else {
                    journal->standing_ = Standing::lock_refused;
                    journal->note_ = QStringLiteral("Its lock %1 cannot be read or replaced; it "
                                                    "is left alone.")
                                         .arg(native(lock_path));
                }
            }
        } else if (!locked) {
            const QStorageInfo storage(folder);
            if (storage.isValid() && storage.bytesAvailable() < 4096) {
                journal->standing_ = Standing::disk_full;
                journal->note_ = QStringLiteral("The disk is full, so it cannot be taken up "
                                                "now; it is kept for when there is room.");
            } else {
                journal->standing_ = Standing::lock_refused;
                journal->note_ = QStringLiteral("Its lock could not be made; it is left alone.");
            }
        }
        if (locked)
            journal->lock_ = std::move(lock);
        // Saved and deleted between the listing and the lock.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        journal->read_header();
        // Killed before its first row was written: nothing to offer.
        const JournalFile& file = journal->file_;
        if (locked && (file.size == 0 || (file.error.isEmpty() && file.size == header_size))) {
            journal->remove();
            continue;
        }
        found.push_back(std::move(journal));
    }
    return found;
}
