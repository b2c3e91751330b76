#pragma once

class QLabel;
class QTextEdit;
class QScrollArea;
class QString;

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

// Makes `area`, whose widget is a word-wrapped label, `lines` lines high and scroll by whole
// lines, so that no line shows only in part.
void scroll_by_lines(QScrollArea* area, QLabel* label, int lines);

// Makes `log` exactly `lines` lines of its font high, frame included, and gives every line of it
// the same height, so that it shows whole lines wherever it is scrolled to. Its lines are added
// with append_line().
void show_whole_lines(QTextEdit* log, int lines);
// Adds `text` as the log's last line, plain, and keeps it in view where the log showed its end.
void append_line(QTextEdit* log, const QString& text);
