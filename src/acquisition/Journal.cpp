#include "acquisition/Journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>
#include <array>
#include <chrono>
#include <cstring>

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

// The file: a header, then records, each closed by the CRC-32 of its own bytes so that a record
// cut by a power cut, or whatever the file system left after it, is never read as a row.
//   header, 32 bytes: magic "PLRNJRNL", u32 version, f64 start time, f64 period, u32 CRC
//   row,    32 bytes: 'R', u8 flags (bit 0 has flow, bits 1-2 clogging), u16 liquid index,
//                     f64 stamp, f64 time, f64 flow, u32 CRC
//   liquid, 12 + n:   'L', u8 0, u16 index, u32 n, n bytes of UTF-8 name, u32 CRC
// A liquid's record comes before the first row that refers to it, and indices count up from 0.
// Numbers are little-endian; doubles keep their exact bits (a NaN flow, -0.0).

namespace {

constexpr char magic[8] = {'P', 'L', 'R', 'N', 'J', 'R', 'N', 'L'};
constexpr quint32 format_version = 1;
constexpr int header_size = 32;
constexpr int row_size = 32;
constexpr int liquid_head_size = 8;
constexpr char row_type = 'R';
constexpr char liquid_type = 'L';
// Names come from the window's drop-down; a longer length field is damage, not a name.
constexpr quint32 longest_name_bytes = 4096;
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

// The CRC-32 of zip and PNG.
quint32 crc32(const char* data, qsizetype size) {
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = crc_table[(c ^ quint8(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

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
    put_u32(p + 28, crc32(p, 28));
    return QByteArray(p, header_size);
}

void encode_row(char* p, const AcquisitionRow& row, quint16 liquid) {
    p[0] = row_type;
    p[1] = char((row.has_flow_rate ? 1 : 0) | (quint8(row.clogging) << 1));
    put_u16(p + 2, liquid);
    put_f64(p + 4, row.stamp_seconds);
    put_f64(p + 12, row.time);
    put_f64(p + 20, row.flow_rate);
    put_u32(p + 28, crc32(p, 28));
}

QByteArray liquid_record(quint16 index, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    QByteArray bytes(liquid_head_size + utf8.size() + 4, '\0');
    char* p = bytes.data();
    p[0] = liquid_type;
    put_u16(p + 2, index);
    put_u32(p + 4, quint32(utf8.size()));
    std::memcpy(p + liquid_head_size, utf8.constData(), std::size_t(utf8.size()));
    const int body = liquid_head_size + utf8.size();
    put_u32(p + body, crc32(p, body));
    return bytes;
}

// Opened by descriptor, which the sync below needs on every system: a file QFile opens itself
// has none on Windows. -1 if it exists or cannot be created, with the errno in `reason`.
int create_new_file(const QString& path, int* reason) {
#ifdef _WIN32
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                 _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
    *reason = fd < 0 ? errno : 0;
    return fd;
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

// Reads a file front to back in large pieces, handing out whole spans.
class Reader {
public:
    explicit Reader(QFile& file)
        : file_(file) {}

    // The next `n` bytes, or nullptr at the end of the file.
    const char* peek(qint64 n) {
        if (buffer_.size() - pos_ < n) {
            buffer_.remove(0, int(pos_));
            pos_ = 0;
            const qint64 want = std::max<qint64>(n - buffer_.size(), 1 << 20);
            const QByteArray more = file_.read(want);
            buffer_.append(more);
            if (buffer_.size() < n)
                return nullptr;
        }
        return buffer_.constData() + pos_;
    }
    void skip(qint64 n) {
        pos_ += n;
        consumed_ += n;
    }
    qint64 consumed() const { return consumed_; }

private:
    QFile& file_;
    QByteArray buffer_;
    qint64 pos_ = 0;
    qint64 consumed_ = 0;
};

} // namespace

QString default_journal_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/journals");
}

JournalWriter::JournalWriter(FailureHandler on_failure)
    : on_failure_(std::move(on_failure)) {}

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

bool JournalWriter::open(const QString& folder, double start_time, double period_s,
                         QString* error) {
    const auto refuse = [&](const QString& reason) {
        if (error)
            *error = reason;
        fail(reason);
        return false;
    };
    if (!path_.isEmpty() || writer_.joinable())
        return refuse(QStringLiteral("The journal of this recording is already open."));
    if (!QDir().mkpath(folder))
        return refuse(QStringLiteral("The folder %1 could not be created.").arg(native(folder)));

    // Named after the start in UTC, so that the names sort oldest first, and after this process
    // and a count, so that recordings started in the same second never share one.
    static std::atomic<int> count{0};
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(start_time * 1000), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QDir dir(folder);
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100)
            return refuse(
                QStringLiteral("No new journal could be named in %1.").arg(native(folder)));
        const QString path = dir.filePath(QStringLiteral("recording-%1-%2-%3")
                                              .arg(stamp)
                                              .arg(QCoreApplication::applicationPid())
                                              .arg(count.fetch_add(1)) +
                                          journal_suffix);
        // The lock comes first and goes last, so a journal never exists unowned while it runs.
        std::unique_ptr<QLockFile> lock = lock_for(path);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                continue;
            return refuse(QStringLiteral("The journal's lock could not be created in %1. Check "
                                         "that the folder exists and that you may write to it.")
                              .arg(native(folder)));
        }
        int reason = 0;
        const int fd = create_new_file(path, &reason);
        if (fd < 0) {
            if (reason == EEXIST)
                continue;
            return refuse(QStringLiteral("The journal %1 could not be created (%2).")
                              .arg(native(path), qt_error_string(reason)));
        }
        file_.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        lock_ = std::move(lock);
        path_ = path;
        break;
    }
    if (!write_bytes(header_record(start_time, period_s))) {
        const QString reason = QStringLiteral("Writing the journal %1 failed (%2).")
                                   .arg(native(path_), file_.errorString());
        // Nothing of the recording is in it yet.
        file_.close();
        QFile::remove(path_);
        lock_.reset();
        path_.clear();
        return refuse(reason);
    }
    writer_ = std::thread(&JournalWriter::write_loop, this);
    return true;
}

void JournalWriter::append(const AcquisitionRow& row, const QString& liquid) {
    if (failed_.load(std::memory_order_relaxed))
        return;
    QByteArray name_record;
    int index = liquids_.indexOf(liquid);
    if (index < 0) {
        index = liquids_.size();
        liquids_.append(liquid);
        name_record = liquid_record(quint16(index), liquid);
    }
    char record[row_size];
    encode_row(record, row, quint16(index));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!name_record.isEmpty())
        pending_.append(name_record);
    pending_.append(record, row_size);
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
    if (!path_.isEmpty() && QFile::exists(path_) && !QFile::remove(path_)) {
        removed = false;
        if (error)
            *error = QStringLiteral("The journal %1 could not be deleted.").arg(native(path_));
    }
    lock_.reset();
    path_.clear();
    return removed;
}

bool JournalWriter::write_bytes(const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file_.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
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
        if (!bytes.isEmpty() && !failed_.load()) {
            if (write_bytes(bytes)) {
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

UnfinishedJournal::UnfinishedJournal(const QString& path, std::unique_ptr<QLockFile> lock)
    : path_(path)
    , lock_(std::move(lock)) {}

UnfinishedJournal::~UnfinishedJournal() = default;

bool UnfinishedJournal::remove(QString* error) {
    if (!QFile::exists(path_) || QFile::remove(path_)) {
        lock_.reset();
        return true;
    }
    if (error)
        *error = QStringLiteral("The journal %1 could not be deleted.").arg(native(path_));
    return false;
}

void UnfinishedJournal::load() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("The journal %1 could not be opened (%2).")
                     .arg(native(path_), file.errorString());
        return;
    }
    Reader in(file);
    const char* h = in.peek(header_size);
    if (!h || std::memcmp(h, magic, sizeof magic) != 0 || get_u32(h + 28) != crc32(h, 28)) {
        error_ = QStringLiteral("The journal %1 is damaged at its start and cannot be read.")
                     .arg(native(path_));
        return;
    }
    if (get_u32(h + 8) != format_version) {
        error_ = QStringLiteral("The journal %1 was written by another version of this program "
                                "and cannot be read.")
                     .arg(native(path_));
        return;
    }
    start_time_ = get_f64(h + 12);
    period_s_ = get_f64(h + 20);
    in.skip(header_size);

    // Reading stops at the first record that is cut short or fails its check: nothing after it
    // can be trusted to be what was written.
    for (;;) {
        const char* p = in.peek(1);
        if (!p)
            break;
        if (p[0] == row_type) {
            p = in.peek(row_size);
            if (!p || get_u32(p + 28) != crc32(p, 28))
                break;
            const quint8 flags = quint8(p[1]);
            const quint8 clogging = quint8(flags >> 1);
            const quint16 liquid = get_u16(p + 2);
            if ((flags & ~0x7u) != 0 || clogging > quint8(Clogging::Partial) ||
                liquid >= data_.liquids.size())
                break;
            data_.rows.push_back(AcquisitionRow{get_f64(p + 4), get_f64(p + 12), get_f64(p + 20),
                                                (flags & 1) != 0, Clogging(clogging), liquid});
            in.skip(row_size);
        } else if (p[0] == liquid_type) {
            p = in.peek(liquid_head_size);
            if (!p)
                break;
            const quint32 n = get_u32(p + 4);
            if (n > longest_name_bytes || get_u16(p + 2) != data_.liquids.size())
                break;
            const int body = liquid_head_size + int(n);
            p = in.peek(body + 4);
            if (!p || get_u32(p + body) != crc32(p, body))
                break;
            data_.liquids.append(QString::fromUtf8(p + liquid_head_size, int(n)));
            in.skip(body + 4);
        } else {
            break;
        }
    }
    dropped_bytes_ = file.size() - in.consumed();
}

std::vector<std::unique_ptr<UnfinishedJournal>> claim_unfinished_journals(const QString& folder) {
    std::vector<std::unique_ptr<UnfinishedJournal>> claimed;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QStringList{QLatin1Char('*') + journal_suffix}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        std::unique_ptr<QLockFile> lock = lock_for(path);
        // Held by a live recording, here or in another process, or by another window's claim.
        if (!lock->tryLock(0))
            continue;
        // Saved and deleted between the listing and the lock.
        if (!QFile::exists(path))
            continue;
        std::unique_ptr<UnfinishedJournal> journal(new UnfinishedJournal(path, std::move(lock)));
        journal->load();
        claimed.push_back(std::move(journal));
    }
    return claimed;
}
