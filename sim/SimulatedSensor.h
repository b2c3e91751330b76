#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A flow sensor that speaks the sensor's register protocol byte for byte on the master side of a
// real pseudo-terminal; the program opens the slave side like any serial port. It answers from
// its own thread, so it keeps answering while the code under test blocks.
class SimulatedSensor {
public:
    struct Registers {
        float pressure[3] = {1013.25f, 1012.5f, 1011.75f};
        float temperature[2] = {22.5f, 22.75f};
        float flow = 10.0f;
        float ratio = 1.0f;
        quint8 clogging_code = 0; // 0 "No Clogging", 1 "Clogging", 2 "Partial Clogging"
        quint8 state_code = 4;    // 4 "FLOW MEASUREMENT"
        QByteArray snb = QByteArrayLiteral("v1.01");
        quint32 snc = 0;
        float id = 0.5f;
        quint32 liquid = 0;
    };

    // One complete request as the sensor saw it, with the times (steady clock, seconds) at which
    // its last byte arrived and at which the last byte of its reply was written (0 if none was).
    struct Request {
        QByteArray bytes;
        double received_at = 0;
        double replied_at = 0;
    };

    SimulatedSensor();
    ~SimulatedSensor();
    SimulatedSensor(const SimulatedSensor&) = delete;
    SimulatedSensor& operator=(const SimulatedSensor&) = delete;

    // The slave device to open, such as /dev/pts/7.
    QString device_path() const;

    Registers registers() const;
    void set_registers(const Registers& registers);
    void update(const std::function<void(Registers&)>& change);
    // Called on the sensor's thread before each combined reply, to make a live signal.
    void set_signal(std::function<void(Registers&)> signal);
    // State codes that the next reads of "STATE" answer, one each, before `state_code` again.
    void script_states(const QVector<quint8>& codes);

    // Behaviour of the replies that follow.
    void set_silent(bool silent);
    // Reads of register `reg` go unanswered from now on; the others are answered as before.
    void ignore_register(quint8 reg);
    // Reads of register `reg` are answered late from now on: not before `delay_ms` has passed,
    // and then just ahead of the reply to the next request, as a late reply that reaches the
    // program while it is in its next exchange. The replies in between go out on time.
    void delay_register(quint8 reg, int delay_ms);
    void set_reply_delay_ms(int delay_ms);
    void set_short_by(int bytes);
    void set_chunks(int chunk_bytes, int gap_ms);
    void set_trailing_bytes(const QByteArray& bytes);
    // Writes bytes now, unasked.
    void send_raw(const QByteArray& bytes);
    // Closes the sensor's side, as a pulled cable or adapter does. The object stays usable for
    // inspection.
    void vanish();
    // Once vanished, its device path is free for the next pseudo-terminal made on the machine,
    // which may be another program's.
    bool vanished() const;
    // Plugged in again: a new pseudo-terminal, with a device path of its own, answers as before
    // (the registers and the log are kept). Vanishes first if it has not.
    void reappear();

    // The bytes and requests received, for a test to look at. A sensor that runs for hours, as
    // the demo's does, keeps none: its log would grow by every poll.
    void set_keeps_log(bool keeps);
    QByteArray received() const;
    QVector<Request> requests() const;
    // Counted whether or not the requests are kept.
    int request_count() const;
    void clear_log();
    // Steady-clock seconds, the time base of Request.
    static double steady_seconds();

private:
    struct Pending {
        double due;
        QByteArray bytes;
        int request_index; // the request whose reply this ends, or -1
    };

    // Opens the pseudo-terminal and hands its master side to the epoll.
    void open_terminal();
    void run();
    void read_requests();
    void handle_input(const char* data, int size);
    void answer(int request_index, const QByteArray& request);
    QByteArray reply_for(quint8 reg);
    void wake();

    int master_ = -1;
    int slave_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int epoll_ = -1;
    QString device_path_;

    mutable std::mutex mutex_;
    Registers registers_;
    std::function<void(Registers&)> signal_;
    std::deque<quint8> state_script_;
    bool silent_ = false;
    QVector<quint8> ignored_;
    quint8 delayed_register_ = 0;
    int register_delay_ms_ = 0;
    int delay_ms_ = 0;
    int short_by_ = 0;
    int chunk_bytes_ = 0;
    int chunk_gap_ms_ = 0;
    QByteArray trailing_;
    QByteArray input_;
    bool keeps_log_ = true;
    QByteArray received_;
    QVector<Request> requests_;
    int request_count_ = 0;
    std::deque<Pending> pending_;
    // Late replies of the delayed register, until a request comes after they are due.
    std::deque<Pending> held_;
    bool vanished_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
