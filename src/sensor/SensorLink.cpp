#include "sensor/SensorLink.h"

#include "common/thread_order.h"
#include "sensor/platform/SensorWake.h"

#include <QElapsedTimer>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

// The half of the link that runs the sensor thread. The thread has no event loop: it sleeps
// until the next instant of the poll's grid or the next request, whichever comes first, so an
// exchange costs its own system calls and one sleep, not a timer's and a dispatcher's rounds.
// It has no signals of its own: it emits the link's, on the link's thread, so they are declared
// once.
class SensorWorker {
public:
    using Steady = SensorWake::Steady;

    SensorWorker(Pelorin& serialp, SensorLink* link, Clock poll_clock,
                 SensorLink::PollSink poll_sink, SensorLink::LiquidHook liquid_hook)
        : serialp(serialp)
        , link(link)
        , poll_clock(std::move(poll_clock))
        , poll_sink(std::move(poll_sink))
        , liquid_hook(std::move(liquid_hook)) {}

    // Queues a request; the thread carries them out one at a time, in the order they came.
    void request(std::function<void()> call) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(call));
        }
        wake_.wake();
    }

    // Ends run() once the requests made before are carried out and the exchange in progress is
    // over, as a quit queued behind them would.
    void finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finishing_ = true;
        }
        wake_.wake();
    }

    // The sensor thread's whole life: requests, and the polls between them on their grid. The
    // requests are looked at only when a wake-up says there are some, so a period in which
    // nobody asked anything costs the sleep and the exchange alone.
    void run() {
        serialp.on_candidate = [this](const QString& port) {
            report([port](SensorLink* l) { emit l->scanning_port(port); });
        };
        bool asked = true;
        for (;;) {
            if (asked && carry_out_requests())
                break;
            if (!polling && !seeking) {
                wake_.sleep();
                asked = true;
                continue;
            }
            // Requests go before a poll that is due; a late poll still takes them up first.
            asked = wake_.sleep_to_grid();
            if (asked)
                continue;
            if (seeking)
                look_again();
            else
                poll();
        }
        end();
    }

    // The port belongs to this thread, so it is released here before the thread ends.
    void end() {
        polling = false;
        serialp.on_candidate = nullptr;
        serialp.close();
    }

    void scan() {
        serialp.detect_pel();
        set_polling(serialp.found);
        report([found = serialp.found, scan = serialp.scan_report, port = serialp.comport_name,
                device = serialp.device_name()](SensorLink* l) {
            emit l->scan_finished(found, scan, found ? port : QString(),
                                  found ? device : QString());
        });
    }

    // The liquid the sensor computes its flow for, which the operator may never have applied in
    // this run. It follows the connection's first poll, so the readout and the rows have their
    // first value first; a sensor that does not answer it costs that read's own short time-out,
    // and the connection goes on.
    void read_liquid() {
        using Outcome = SensorLink::LiquidSetting::Outcome;
        SensorLink::LiquidSetting setting;
        try {
            setting.code = serialp.get_liquid(SensorLink::liquid_read_timeout_ms);
            setting.outcome = Outcome::read;
        } catch (const PortError& e) {
            port_lost(e);
            return;
        } catch (const UnreadableReply& e) {
            setting.outcome = Outcome::outside_table;
            setting.code = e.unreadable.code;
        } catch (const SensorError&) {
        }
        report([setting](SensorLink* l) { emit l->liquid_setting(setting); });
    }

    void release() {
        set_polling(false);
        serialp.close();
        report([](SensorLink* l) { emit l->released(); });
    }

    void apply_liquid(qint64 code, const QString& entry) {
        try {
            serialp.update_liquid(code);
        } catch (const PortError& e) {
            report_liquid(false, entry);
            port_lost(e);
            return;
        } catch (const SensorError&) {
            report_liquid(false, entry);
            return;
        }
        if (liquid_hook)
            liquid_hook(entry);
        // Held back until the next poll has been seen, so that its reading, the first taken
        // with the new liquid, is in the sink first; told at once when no answer is coming
        // soon: nothing is polled, or the last poll went unanswered (a quiet sensor holds each
        // poll for the whole read time-out).
        liquid_sent = entry;
        if (!polling || !last_answered)
            report_liquid_sent();
    }

private:
    // Carries out every request queued so far, one at a time in their order, and says whether
    // the thread is to end once they are done.
    bool carry_out_requests() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!requests_.empty()) {
            const std::function<void()> call = std::move(requests_.front());
            requests_.pop_front();
            lock.unlock();
            call();
            lock.lock();
        }
        return finishing_;
    }

    // Emits a signal of the link on the link's thread; the arguments travel in the call.
    template <typename Emit> void report(Emit emit_signal) {
        SensorLink* const l = link;
        post_to(l, [l, emit_signal] { emit_signal(l); });
    }

    void report_liquid(bool ok, const QString& entry) {
        report([ok, entry](SensorLink* l) { emit l->liquid_applied(ok, entry); });
    }

    void report_liquid_sent() {
        if (liquid_sent) {
            report_liquid(true, *liquid_sent);
            liquid_sent.reset();
        }
    }

    // The lost sensor's port, opened again on its own COM name without the scan's lines; a
    // reply to the state read, readable or not, says the sensor is there, and the poll goes on.
    // A port that opens to silence is let go until the next try, so that it holds nothing.
    void look_again() {
        serialp.reopen();
        if (!serialp.is_open())
            return;
        try {
            serialp.read_reg(reg::state);
        } catch (const UnreadableReply&) {
        } catch (const SensorError&) {
            serialp.close();
            return;
        }
        serialp.found = true;
        set_polling(true);
        report([device = serialp.device_name()](SensorLink* l) { emit l->found_again(device); });
    }

    // The polls run only while there is a sensor to poll: an idle link costs no wake-ups.
    void set_polling(bool on) {
        report_liquid_sent();
        seeking = false;
        polling = on;
        liquid_unread = on;
        quiet = false;
        last_answered = true;
        since_reply.start();
        answered_at = on && poll_sink ? poll_clock() : 0.0;
        // The first poll comes a period after the start, as a timer's first tick would. An
        // exchange that ran past one or more instants is followed by one poll at once, and the
        // polls go on on the same grid.
        if (on)
            wake_.follow_grid(Steady::now() + period, period);
        else
            wake_.leave_grid();
    }

    void poll() {
        if (!polling)
            return;
        SensorLink::Poll result;
        result.number = ++polls;
        result.requested_at = poll_sink ? poll_clock() : 0.0;
        std::optional<LiveReading> values;
        const bool was_quiet = quiet;
        try {
            values = serialp.get_live();
            since_reply.start();
            quiet = false;
            last_answered = true;
        } catch (const PortError& e) {
            port_lost(e);
            return;
        } catch (const UnreadableReply& e) {
            // The sensor answered, so the operator is told what it said rather than a silence;
            // for the readout and the rows it is no reading all the same.
            result.unreadable = e.unreadable;
            last_answered = false;
            if (since_reply.elapsed() >= SensorLink::quiet_after_ms)
                quiet = true;
        } catch (const SensorError&) {
            // A time-out or an undecodable reply costs this tick only; the next request starts
            // from clean input. Only a sensor that stays quiet is worth telling the operator.
            last_answered = false;
            if (since_reply.elapsed() >= SensorLink::quiet_after_ms)
                quiet = true;
        }
        if (poll_sink) {
            result.reading = values ? &*values : nullptr;
            result.quiet = quiet;
            result.quiet_began = quiet && !was_quiet;
            result.quiet_since = answered_at;
            result.quiet_ended = was_quiet && !quiet;
            poll_sink(result);
        }
        if (values)
            answered_at = result.requested_at;
        report_liquid_sent();
        if (liquid_unread) {
            liquid_unread = false;
            read_liquid();
        }
    }

    // A port that failed during a write is as gone as one that failed during a poll; without
    // this the poll would find no port and skip every tick, silently, for the rest of the run.
    void port_lost(const PortError& e) {
        if (!polling)
            return;
        set_polling(false);
        serialp.close();
        report([failure = PortFailure{e.code(), e.system_text()}](SensorLink* l) {
            emit l->port_failed(failure);
        });
        // A USB adapter that resets comes back under the same name: looked for on it until it
        // answers or the operator lets it go.
        seeking = true;
        const std::chrono::milliseconds retry{SensorLink::look_again_ms};
        wake_.follow_grid(Steady::now() + retry, retry);
    }

    Pelorin& serialp;
    SensorLink* const link;
    const Clock poll_clock;
    const SensorLink::PollSink poll_sink;
    const SensorLink::LiquidHook liquid_hook;
    static constexpr std::chrono::milliseconds period{SensorLink::poll_period_ms};
    // Guards the requests and finishing_, which other threads hand in; wake_ tells of them.
    std::mutex mutex_;
    SensorWake wake_;
    std::deque<std::function<void()>> requests_;
    bool finishing_ = false;
    bool polling = false;
    // The port failed while polling: it is opened again on the retry grid until it answers.
    bool seeking = false;
    // Counts every poll of the link, across connections, so that a number names one reading.
    quint64 polls = 0;
    // Since the last valid reply, or since polling began.
    QElapsedTimer since_reply;
    // Every poll since the last valid reply, for quiet_after_ms at least, went unanswered.
    bool quiet = false;
    bool last_answered = true;
    // The request time of the last poll answered, or the clock reading when polling began.
    double answered_at = 0;
    // The connection's liquid setting is still to be read, after its first poll.
    bool liquid_unread = false;
    // A liquid sent whose success is told after the next poll.
    std::optional<QString> liquid_sent;
};

SensorLink::SensorLink(Pelorin& serialp, QObject* parent)
    : QObject(parent)
    , serialp(serialp) {}

SensorLink::~SensorLink() {
    stop();
}

void SensorLink::start() {
    if (worker_)
        return;
    worker_ = new SensorWorker(serialp, this, poll_clock_, poll_sink_, liquid_hook_);
    SensorWorker* const w = worker_;
    // What this thread set up, the driver's state among it, is the sensor thread's from here.
    published_by_this_thread(&hand_over_mark);
    thread_.reset(QThread::create([w] {
        taken_over_from(&hand_over_mark);
        w->run();
        published_by_this_thread(&hand_over_mark);
    }));
    thread_->setObjectName(QStringLiteral("sensor"));
    thread_->start();
}

void SensorLink::stop() {
    if (!worker_)
        return;
    // The port is released on the sensor thread, after the exchange in progress.
    worker_->finish();
    thread_->wait();
    taken_over_from(&hand_over_mark);
    thread_.reset();
    delete worker_;
    worker_ = nullptr;
}

// A request without a running thread goes nowhere, as one queued to no receiver did.
void SensorLink::request_scan() {
    SensorWorker* const w = worker_;
    if (!w)
        return;
    w->request([w] { w->scan(); });
}

void SensorLink::request_release() {
    SensorWorker* const w = worker_;
    if (!w)
        return;
    w->request([w] { w->release(); });
}

void SensorLink::request_liquid(qint64 code, const QString& entry) {
    SensorWorker* const w = worker_;
    if (!w)
        return;
    w->request([w, code, entry] { w->apply_liquid(code, entry); });
}
