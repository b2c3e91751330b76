#pragma once

#include <QString>
#include <QStringList>

struct SampleSummary;

// The chart's words: its axes, its marks, its menu, its statistics line, the names of its shaded
// spans and the dialogs of its picture. The chart's files place them; they compose none.

QString chart_time_axis_label();
QString chart_flow_axis_label();
// The mark in the plot's corner: paused, or not following the newest sample; empty for neither.
QString chart_mark_text(bool paused, bool following);

enum class ChartMenuItem {
    pause,
    resume,
    follow,
    fixed_flow_range,
    include_zero,
    save_picture,
    keyboard_hint, // shown, never chosen: how the chart gets the keyboard
};
QString chart_menu_text(ChartMenuItem item);
// The hover box of one sample: its time and its flow.
QString chart_sample_text(double seconds, double flow);
// A shaded span's line in the hover box: `what` from `from` to `to`, or since `from` while it
// lasts.
QString chart_span_text(const QString& what, const QString& from, const QString& to);
QString chart_span_since_text(const QString& what, const QString& from);

// The statistics line's parts for what the chart shows, and whether the flow axis is fixed.
QStringList chart_statistics_parts(const SampleSummary& shown, bool fixed_flow_range);
// Parts as wide as typical figures make them, for the room the line is given.
const QStringList& chart_typical_statistics_parts();
// The chart's keys, for the line shown while the chart has the keyboard.
const QStringList& chart_key_parts();

// Why a picture could not be drawn.
enum class PictureFailure { no_size, pdf_not_drawn, png_not_drawn };
QString picture_failure_text(PictureFailure failure);
QString picture_dialog_title();
QString picture_png_filter();
QString picture_pdf_filter();
QString picture_replace_question(const QString& file_name);
QString picture_failed_title();
QString picture_not_saved_text(const QString& file_name, const QString& why);
// A PDF's own creator and title.
QString picture_creator();
QString picture_title();
