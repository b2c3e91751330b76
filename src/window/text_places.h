#pragma once

class QLabel;
class QTextEdit;
class QString;
class QWidget;

// The height of `lines` lines of `label`'s font as it wraps them, margins included.
int lines_height(const QLabel* label, int lines);

// How many lines `label` wraps `text` into at its width.
int wrapped_lines(const QLabel* label, const QString& text);

// Gives `label` a fixed place of `lines` wrapped lines, so that no text it shows moves what
// stands below it. Its texts are set with show_within().
void keep_lines(QLabel* label, int lines);

// Sets `text` on a label given its place by keep_lines(). It shows whole where it fits, else cut
// at its last line's end with an ellipsis, the whole text in its tooltip (the run's log holds
// what it tells); the label's text() stays whole. It is fitted again whenever the width changes.
void show_within(QLabel* label, const QString& text);
// What such a label shows: its text, or the cut form of it.
QString shown_text(const QLabel* label);

// Gives `log` a room of its own, at least `lines` lines of its font high and as tall as the
// operator makes it (in a splitter, say): the log takes the most whole lines the room holds,
// frame included, and every line of it has the same height, so that it shows whole lines
// wherever it is scrolled to. Its lines are added with append_line().
QWidget* whole_lines_room(QTextEdit* log, int lines, QWidget* parent);
// The height of `lines` lines of `log`, frame included.
int whole_lines_height(const QTextEdit* log, int lines);
// Adds `text` as the log's last line, plain, and keeps it in view where the log showed its end.
void append_line(QTextEdit* log, const QString& text);
// Removes the `lines` oldest lines of `log`, after the notice that an earlier call left as its
// first line, and makes `notice` that first line.
void drop_oldest_lines(QTextEdit* log, int lines, const QString& notice);
