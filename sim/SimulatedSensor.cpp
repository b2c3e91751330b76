/*
 * Plays a sensor on the master side of a pseudo-terminal, with one thread that takes in requests
 * and writes the replies when they fall due. Arriving bytes collect in a buffer and are cut into
 * requests there; replies wait in a queue of timed items, which the thread works through before it
 * sleeps in epoll. Callers on other threads change registers and reply behaviour under one mutex,
 * which also guards the queues and logs, and a byte through a pipe wakes the thread. Vanishing
 * ends that thread; reappearing joins it, then makes a new terminal and thread.
 */
#include "sim/SimulatedSensor.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

namespace {

void append_le32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The float's bits go out unchanged as a 32-bit number, lowest byte first, so 1.0 (0x3F800000) is
// sent as 00 00 80 3F.
void append_float(QByteArray& out, float value) {
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    append_le32(out, bits);
}

// Needs four bytes from the offset on. The cast through quint8 keeps a byte such as 0xFF from
// being sign-extended into the higher bits.
quint32 read_le32(const QByteArray& bytes, int offset) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(quint8(bytes[offset + i])) << (8 * i);
    return value;
}

} // namespace

SimulatedSensor::SimulatedSensor() {
    if (::pipe(wake_pipe_) != 0)
        throw std::runtime_error("pipe failed");
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0)
        throw std::runtime_error("epoll_create1 failed");
    epoll_event wake_input{};
    wake_input.events = EPOLLIN;
    wake_input.data.fd = wake_pipe_[0];
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_pipe_[0], &wake_input) != 0)
        throw std::runtime_error("epoll_ctl failed");
    open_terminal();
    // Started last, since the loop uses the pipe, the epoll and the terminal from its first pass.
    thread_ = std::thread([this] { run(); });
}

void SimulatedSensor::open_terminal() {
    // The slave side stays open here as well, so the terminal does not hang up on the sensor when
    // the program closes its own end.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw from the start: bytes written before the program opens the port must not be echoed
    // or cooked by the line discipline.
    termios settings;
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
    const QString path = QString::fromLocal8Bit(::ptsname(master_));
    std::lock_guard<std::mutex> lock(mutex_);
    device_path_ = path;
    // A terminal's poll, and its read when nothing is waiting, first wait for any input still
    // being handed over to it: waiting for the next request there would often sleep and wake
    // once more per exchange, a cost no sensor at the end of a real line has. An edge-triggered
    // epoll looks at the terminal only when a request has arrived; the descriptor does not block,
    // so that a read can never hang the sensor.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    epoll_event input{};
    input.events = EPOLLIN | EPOLLET;
    input.data.fd = master_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, master_, &input) != 0)
        throw std::runtime_error("epoll_ctl failed");
}

// Joins before it closes anything, because the thread may be using the descriptors until then.
// After vanishing, the thread has returned but still needs its join, and both terminal descriptors
// are -1, so they are not closed twice.
SimulatedSensor::~SimulatedSensor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    ::close(epoll_);
}

double SimulatedSensor::steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

SimulatedSensor::Registers SimulatedSensor::registers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registers_;
}

void SimulatedSensor::set_registers(const Registers& registers) {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_ = registers;
}

// The change runs with the mutex held, so no reply sees it half made. It must not call the
// sensor's locking methods, as the mutex is not recursive.
void SimulatedSensor::update(const std::function<void(Registers&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(registers_);
}

void SimulatedSensor::set_signal(std::function<void(Registers&)> signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = std::move(signal);
}

void SimulatedSensor::script_states(const QVector<quint8>& codes) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_script_.assign(codes.begin(), codes.end());
}

void SimulatedSensor::ignore_register(quint8 reg) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_.push_back(reg);
}

void SimulatedSensor::set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void SimulatedSensor::delay_register(quint8 reg, int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayed_register_ = reg;
    register_delay_ms_ = delay_ms;
}

void SimulatedSensor::set_reply_delay_ms(int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ms_ = delay_ms;
}

void SimulatedSensor::set_short_by(int bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    short_by_ = bytes;
}

void SimulatedSensor::set_chunks(int chunk_bytes, int gap_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk_bytes_ = chunk_bytes;
    chunk_gap_ms_ = gap_ms;
}

void SimulatedSensor::set_trailing_bytes(const QByteArray& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    trailing_ = bytes;
}

void SimulatedSensor::send_raw(const QByteArray& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back({steady_seconds(), bytes, -1});
    }
    wake();
}

// The sensor's thread closes the descriptors, not the caller, so none is closed while that thread
// reads or writes it. Called again, this finds the master side at -1 and returns without waiting.
void SimulatedSensor::vanish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        vanished_ = true;
    }
    wake();
    // Wait until the sensor's thread has closed both sides, so the caller knows the device is
    // gone when this returns.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (master_ < 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SimulatedSensor::reappear() {
    vanish();
    // Assigning to a thread object that is still joinable would end the program, so the old thread
    // is joined first.
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reset before the new thread starts, which would otherwise close the new terminal in its
        // first pass. Old replies and half a request must not carry over either.
        vanished_ = false;
        pending_.clear();
        held_.clear();
        input_.clear();
    }
    open_terminal();
    thread_ = std::thread([this] { run(); });
}

QString SimulatedSensor::device_path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_path_;
}

bool SimulatedSensor::vanished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vanished_;
}

// The logs are handed out as deep copies: a shared copy would be detached later, outside the
// lock, while this thread appends to the same buffer (its reference count is read relaxed).
QByteArray SimulatedSensor::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return QByteArray(received_.constData(), received_.size());
}

QVector<SimulatedSensor::Request> SimulatedSensor::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return QVector<Request>(requests_.cbegin(), requests_.cend());
}

int SimulatedSensor::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_count_;
}

void SimulatedSensor::set_keeps_log(bool keeps) {
    std::lock_guard<std::mutex> lock(mutex_);
    keeps_log_ = keeps;
    if (!keeps) {
        received_.clear();
        requests_.clear();
    }
}

void SimulatedSensor::clear_log() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    requests_.clear();
    request_count_ = 0;
}

void SimulatedSensor::wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe_[1], &byte, 1);
}

// Each pass checks for an end, writes what is due, then sleeps until input, a wake-up or the next
// due time. Only the front of the queue is looked at, so an item waits for those ahead of it even
// if they are due later, and queued bytes never overtake each other.
void SimulatedSensor::run() {
    // Named, so that measurements tell the sensor's thread from the program's own.
    ::pthread_setname_np(::pthread_self(), "sim");
    for (;;) {
        int timeout_ms = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            if (vanished_) {
                ::close(master_);
                ::close(slave_);
                master_ = slave_ = -1;
                return;
            }
            const double now = steady_seconds();
            while (!pending_.empty() && pending_.front().due <= now) {
                Pending item = pending_.front();
                pending_.pop_front();
                const char* data = item.bytes.constData();
                int left = item.bytes.size();
                // Counted over the whole item, not per write. The mutex stays held meanwhile, so
                // calls from other threads wait too.
                int full_waits = 0;
                while (left > 0) {
                    const ssize_t n = ::write(master_, data, size_t(left));
                    if (n < 0 && errno == EAGAIN && ++full_waits <= 100) {
                        // The program's input is full: give it up to a second to read, then
                        // drop the rest, as a line overruns.
                        pollfd room{master_, POLLOUT, 0};
                        ::poll(&room, 1, 10);
                        continue;
                    }
                    if (n <= 0)
                        break;
                    data += n;
                    left -= int(n);
                }
                if (item.request_index >= 0 && item.request_index < requests_.size())
                    requests_[item.request_index].replied_at = steady_seconds();
            }
            // The extra millisecond keeps the wait from ending just short of the due time: 2.4 ms
            // becomes 3. With nothing queued the timeout stays -1, which waits without limit.
            if (!pending_.empty())
                timeout_ms = std::max(0, int((pending_.front().due - now) * 1000.0) + 1);
        }
        epoll_event events[2];
        const int ready = ::epoll_wait(epoll_, events, 2, timeout_ms);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == wake_pipe_[0]) {
                char drain[64];
                [[maybe_unused]] const ssize_t n = ::read(wake_pipe_[0], drain, sizeof drain);
            } else {
                read_requests();
            }
        }
    }
}

// Takes in everything that has arrived: the edge that reported it comes only once.
void SimulatedSensor::read_requests() {
    char buffer[256];
    for (;;) {
        // With 300 bytes waiting, the first read fills the buffer and the second returns 44, which
        // ends the loop. Nothing waiting gives -1, which ends it as well.
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            handle_input(buffer, int(n));
        }
        // A short read took all there was; bytes arriving later raise a new edge.
        if (n < ssize_t(sizeof buffer))
            return;
    }
}

// Called with the mutex held.
void SimulatedSensor::handle_input(const char* data, int size) {
    if (keeps_log_)
        received_.append(data, size);
    // A request may arrive in pieces, so an unfinished one stays in the buffer for the next call.
    input_.append(data, size);
    for (;;) {
        if (input_.isEmpty())
            return;
        if (input_[0] != '#') {
            input_.remove(0, 1);
            continue;
        }
        if (input_.size() < 2)
            return;
        const char kind = input_[1];
        // A read is '#', 'R' and a register; a write adds four value bytes. After any other letter
        // only the '#' is dropped, so the second '#' of "##R" can still start a request.
        const int length = kind == 'R' ? 3 : kind == 'W' ? 7 : 1;
        if (length == 1) {
            input_.remove(0, 1);
            continue;
        }
        if (input_.size() < length)
            return;
        const QByteArray request = input_.left(length);
        input_.remove(0, length);
        ++request_count_;
        if (keeps_log_)
            requests_.push_back({request, steady_seconds(), 0});
        answer(keeps_log_ ? requests_.size() - 1 : -1, request);
    }
}

// Called with the mutex held.
void SimulatedSensor::answer(int request_index, const QByteArray& request) {
    const quint8 reg = quint8(request[2]);
    // Writes take effect even while the sensor is silent, get no reply and release no held ones.
    if (request[1] == 'W') {
        const quint32 value = read_le32(request, 3);
        if (reg == 12)
            registers_.snc = value;
        else if (reg == 13)
            std::memcpy(&registers_.id, &value, sizeof value);
        else if (reg == 14)
            registers_.liquid = value;
        return;
    }
    // A late reply whose time has come goes out just ahead of this request's own.
    const double now = steady_seconds();
    while (!held_.empty() && held_.front().due <= now) {
        pending_.push_back(held_.front());
        held_.pop_front();
    }
    // Comes after the release above, so a held reply goes out even when this request gets none.
    if (silent_ || ignored_.contains(reg))
        return;
    QByteArray reply = reply_for(reg);
    if (reply.isEmpty())
        return;
    if (short_by_ > 0)
        reply.chop(std::min(short_by_, reply.size()));
    reply += trailing_;
    double due = now + delay_ms_ / 1000.0;
    // A held reply is kept whole, not split into chunks. No timer watches it: the first read
    // request after its due time moves it to the queue.
    if (reg == delayed_register_ && register_delay_ms_ > 0) {
        held_.push_back({due + register_delay_ms_ / 1000.0, reply, request_index});
        return;
    }
    if (chunk_bytes_ > 0) {
        // With 8-byte chunks and a 5 ms gap, a 30-byte reply leaves as 8, 8, 8 and 6 bytes, due 0,
        // 5, 10 and 15 ms after the first; the last alone carries the request's index.
        for (int offset = 0; offset < reply.size(); offset += chunk_bytes_) {
            const bool last = offset + chunk_bytes_ >= reply.size();
            pending_.push_back({due, reply.mid(offset, chunk_bytes_), last ? request_index : -1});
            due += chunk_gap_ms_ / 1000.0;
        }
    } else {
        pending_.push_back({due, reply, request_index});
    }
}

// Called with the mutex held.
QByteArray SimulatedSensor::reply_for(quint8 reg) {
    QByteArray out;
    Registers& r = registers_;
    switch (reg) {
    case 1:
    case 2:
    case 3:
        append_float(out, r.pressure[reg - 1]);
        break;
    case 4:
    case 5:
        append_float(out, r.temperature[reg - 4]);
        break;
    case 6:
        append_float(out, r.flow);
        break;
    case 7:
        append_float(out, r.ratio);
        break;
    case 8:
        out.append(char(r.clogging_code));
        break;
    case 9:
        if (!state_script_.empty()) {
            out.append(char(state_script_.front()));
            state_script_.pop_front();
        } else {
            out.append(char(r.state_code));
        }
        break;
    case 10:
        // Works on the registers themselves, so its changes remain for later single reads. It runs
        // under the mutex and must not call the sensor's locking methods.
        if (signal_)
            signal_(r);
        for (float p : r.pressure)
            append_float(out, p);
        for (float t : r.temperature)
            append_float(out, t);
        append_float(out, r.flow);
        append_float(out, r.ratio);
        out.append(char(r.clogging_code));
        out.append(char(r.state_code));
        break;
    case 11:
        // Fixed at five bytes: a longer text is cut and a shorter one filled up, so "v1" is
        // followed by three zero bytes.
        out = r.snb.leftJustified(5, '\0', true);
        break;
    case 12:
        append_le32(out, r.snc);
        break;
    case 13:
        append_float(out, r.id);
        break;
    case 14:
        append_le32(out, r.liquid);
        break;
    default:
        break;
    }
    return out;
}
