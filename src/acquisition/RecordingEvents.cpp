/*
 * Joins consecutive rows of one liquid into spans: a row either stretches the last span or opens
 * another, so a liquid that returns later gets a second span.
 */
#include "acquisition/RecordingEvents.h"

void LiquidSpans::row(double stamp, const QString& liquid, std::size_t index, bool known) {
    if (!spans_.empty() && spans_.back().name == liquid && spans_.back().name_lost == !known) {
        spans_.back().to = stamp;
        ++*spans_.back().rows;
        return;
    }
    RecordingEvent span;
    span.kind = RecordingEvent::Kind::liquid;
    span.from = stamp;
    span.to = stamp;
    span.rows = 1;
    span.name = liquid;
    span.name_lost = !known;
    span.first_row = index;
    spans_.push_back(span);
}
