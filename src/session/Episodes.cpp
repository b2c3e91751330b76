/*
 * Turns changes in what the delivered readings say into spans of non-measuring states and of
 * clogging verdicts, each with its times and row counts. follow() closes the open span of a kind
 * before it begins the next, and the end of a connection closes both kinds. For a stopped
 * recording, during() clips copies of the spans to it, and count_carried() then replaces the row
 * total with what the rows themselves reported.
 */
#include "session/Episodes.h"

#include "common/sensor_facts.h"

std::optional<SensorState> Episodes::not_measuring_state() const {
    // An unknown state gives none too: an empty optional does not equal flow_measurement and is
    // itself returned.
    return sensor_state_ == SensorState::flow_measurement ? std::nullopt : sensor_state_;
}

void Episodes::begin(SensorEpisode::Kind kind, double at, double key, std::size_t rows,
                     SensorState state, Clogging verdict) {
    SensorEpisode episode;
    episode.kind = kind;
    episode.key = key;
    episode.state = state;
    episode.verdict = verdict;
    episode.from = at;
    episode.rows_from = rows;
    episodes_.push_back(episode);
    if (episodes_.size() > most_kept)
        episodes_.pop_front();
}

void Episodes::end(bool not_measuring, bool clogging, double at, std::size_t rows) {
    for (SensorEpisode& episode : episodes_) {
        if (episode.to)
            continue;
        const bool is_state = episode.kind == SensorEpisode::Kind::not_measuring;
        if ((is_state && not_measuring) || (!is_state && clogging)) {
            episode.to = at;
            episode.rows_to = rows;
        }
    }
}

void Episodes::connection_ended(double at, std::size_t rows) {
    end(true, true, at, rows);
    sensor_state_.reset();
}

bool Episodes::follow(const DueReading& due, double at) {
    if (!due.state || !(due.state_changed || due.verdict_changed))
        return false;
    if (due.state_changed) {
        // Also true while the state is unknown, so a connection's first reading can begin a span
        // but ends none.
        const bool was_measuring = !not_measuring_state();
        sensor_state_ = *due.state;
        const bool measuring_now = !not_measuring_state();
        // A state left for another that is not a measurement either is a new span of its own.
        if (!was_measuring)
            end(true, false, at, due.rows_before);
        if (!measuring_now) {
            state_since_ = at;
            begin(SensorEpisode::Kind::not_measuring, at, due.at, due.rows_before, *sensor_state_);
        }
    }
    if (due.verdict_changed && due.clog) {
        // Counted in rows as a state is, so that the rows that carry the verdict are known.
        end(false, true, at, due.rows_before);
        if (*due.clog != Clogging::No)
            begin(SensorEpisode::Kind::clogging, at, due.at, due.rows_before,
                  SensorState::flow_measurement, *due.clog);
    }
    return true;
}

RecordingEpisodes Episodes::during(double from, double to, std::size_t rows) const {
    RecordingEpisodes during;
    for (const SensorEpisode& episode : episodes_) {
        // A span still open counts as lasting to the recording's end; one that only touches either
        // end is kept.
        const double ends = episode.to.value_or(to);
        if (ends < from || episode.from > to)
            continue;
        // For a recording from 100 to 200, a span from 90 to 130 with rows_to 15 becomes 100 to
        // 130 with rows 0 to 15.
        SensorEpisode clipped = episode;
        // Counted against this recording's rows: an episode older than the recording began with
        // its first row, one still open ends with its last.
        if (clipped.from < from) {
            clipped.from = from;
            clipped.rows_from = 0;
        }
        if (!clipped.to || *clipped.to > to) {
            clipped.to = to;
            clipped.rows_to = rows;
        }
        if (episode.kind == SensorEpisode::Kind::not_measuring) {
            // The counts are unsigned: a span whose rows_to is not above its rows_from adds 0
            // instead of wrapping round.
            during.not_measuring_rows +=
                clipped.rows_to > clipped.rows_from ? clipped.rows_to - clipped.rows_from : 0;
            during.not_measuring.push_back(clipped);
        } else {
            during.clogging.push_back(clipped);
        }
    }
    return during;
}

void count_carried(RecordingEpisodes& during, const RowEvents& rows) {
    during.not_measuring_rows = 0;
    for (SensorEpisode& episode : during.not_measuring) {
        // Clipping moves a span's start but leaves its key, so the key still finds the rows of a
        // span older than the recording.
        episode.rows_carried = rows.rows_carrying(false, episode.key);
        during.not_measuring_rows += episode.rows_carried;
    }
    for (SensorEpisode& episode : during.clogging)
        episode.rows_carried = rows.rows_carrying(true, episode.key);
}
