#include "window/text_places.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QtMath>
#include <limits>

namespace {

const char* const shown_text_property = "shown_text";
const char* const refitter_name = "text_place";
constexpr int tall = std::numeric_limits<int>::max() / 4;

QRect text_room(const QLabel* label) {
    const int margin = label->margin();
    return label->contentsRect().adjusted(margin, margin, -margin, -margin);
}

// `lines` lines of one letter each.
QString lines_sample(int lines) {
    QString sample = QStringLiteral("A");
    for (int i = 1; i < lines; ++i)
        sample += QStringLiteral("\nA");
    return sample;
}

int wrapped_height(const QLabel* label, int width, const QString& text) {
    return label->fontMetrics()
        .boundingRect(QRect(0, 0, width, tall), Qt::TextWordWrap, text)
        .height();
}

// The longest start of `text` that fits `room` with an ellipsis after it: whole lines as the
// label wraps them, then the last line cut where it would run over.
QString cut_to_fit(const QLabel* label, const QString& text, const QRect& room) {
    const QFontMetrics metrics = label->fontMetrics();
    QTextLayout layout(text, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<int> starts;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room.width());
        starts << line.textStart();
    }
    layout.endLayout();
    int lines = 1;
    while (lines < starts.size() &&
           wrapped_height(label, room.width(), lines_sample(lines + 1)) <= room.height())
        ++lines;
    const QString head = text.left(starts.value(lines - 1));
    const QString rest = text.mid(head.size()).simplified();
    for (int width = room.width(); width > 0; width -= metrics.averageCharWidth()) {
        const QString cut = head + metrics.elidedText(rest, Qt::ElideRight, width);
        if (wrapped_height(label, room.width(), cut) > room.height())
            continue;
        // A cut that leaves the start of the next sentence alone on the last line reads as a
        // sentence of its own ("… connected again. Stop Acquisition…"): the cut goes back to the
        // full stop before it, where the last line has one.
        const int stop = cut.lastIndexOf(QLatin1String(". "));
        if (stop >= head.size())
            return cut.left(stop + 1) + QLatin1Char(' ') + QChar(0x2026);
        return cut;
    }
    return QString(QChar(0x2026));
}

void fit(QLabel* label) {
    const QString text = label->text();
    const QRect room = text_room(label);
    const bool whole =
        room.width() <= 0 || wrapped_height(label, room.width(), text) <= room.height();
    const QString shown = whole ? QString() : cut_to_fit(label, text, room);
    label->setToolTip(whole ? QString() : text);
    if (shown == label->property(shown_text_property).toString())
        return;
    label->setProperty(shown_text_property, shown);
    label->update();
}

// Fits the label's text again when its width changes, and paints the cut text where the whole
// one does not fit: the label's own text stays whole, for its tooltip and for screen readers.
class Refitter : public QObject {
public:
    explicit Refitter(QLabel* label)
        : QObject(label)
        , label_(label) {
        setObjectName(QLatin1String(refitter_name));
        label->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ &&
            (event->type() == QEvent::Resize || event->type() == QEvent::FontChange ||
             event->type() == QEvent::StyleChange))
            fit(label_);
        if (watched == label_ && event->type() == QEvent::Paint) {
            const QString shown = shown_text(label_);
            if (shown == label_->text())
                return false;
            QPainter painter(label_);
            label_->style()->drawItemText(
                &painter, text_room(label_), int(label_->alignment()) | Qt::TextWordWrap,
                label_->palette(), label_->isEnabled(), shown, label_->foregroundRole());
            return true;
        }
        return false;
    }

private:
    QLabel* const label_;
};

// Scrolls `bar` by whole lines of `step` pixels: a drag or a page step that stops between two
// lines goes on to the nearer one, short of the end where the end is no whole line.
void scroll_in_steps(QScrollBar* bar, int step) {
    bar->setSingleStep(step);
    QObject::connect(bar, &QScrollBar::valueChanged, bar, [bar, step](int value) {
        const int snapped =
            std::min(qRound(double(value) / step) * step, bar->maximum() - bar->maximum() % step);
        if (snapped != value)
            bar->setValue(snapped);
    });
}

} // namespace

int wrapped_lines(const QLabel* label, const QString& text) {
    const QFontMetrics metrics = label->fontMetrics();
    // Each line after the first adds the line spacing, the first the font's height.
    const int height = wrapped_height(label, text_room(label).width(), text);
    return qRound(double(height + metrics.leading()) / metrics.lineSpacing());
}

int lines_height(const QLabel* label, int lines) {
    const QMargins margins = label->contentsMargins();
    return wrapped_height(label, tall, lines_sample(lines)) + margins.top() + margins.bottom() +
           2 * label->margin();
}

void keep_lines(QLabel* label, int lines) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->ensurePolished();
    label->setFixedHeight(lines_height(label, lines));
    if (!label->findChild<QObject*>(QLatin1String(refitter_name), Qt::FindDirectChildrenOnly))
        new Refitter(label);
}

void show_within(QLabel* label, const QString& text) {
    label->setText(text);
    fit(label);
}

QString shown_text(const QLabel* label) {
    const QString shown = label->property(shown_text_property).toString();
    return shown.isEmpty() ? label->text() : shown;
}

namespace {

const char* const followed_property = "followed_to";
// The log's first line tells the lines it no longer holds.
const char* const dropped_property = "dropped_notice";
constexpr int log_side_margin_px = 4;

// Each line of the log, the lines of a wrapped entry among them, is this high, so that a height
// of whole lines shows whole lines wherever it is scrolled to.
int log_line_height(const QTextEdit* log) {
    return log->fontMetrics().height();
}

QTextBlockFormat log_line_format(const QTextEdit* log) {
    QTextBlockFormat format;
    format.setLineHeight(log_line_height(log), QTextBlockFormat::FixedHeight);
    return format;
}

// Where the log was last scrolled to its newest entry, or stands at its end.
bool follows_newest(const QTextEdit* log) {
    const QScrollBar* bar = log->verticalScrollBar();
    return bar->value() >= bar->maximum() ||
           bar->value() == log->property(followed_property).toInt();
}

// The newest entry is in view, from its first line, where its time is, unless the operator has
// scrolled back to read an older one: at the end where it fits, else from its start.
void show_newest(QTextEdit* log) {
    QScrollBar* bar = log->verticalScrollBar();
    QAbstractTextDocumentLayout* layout = log->document()->documentLayout();
    layout->documentSize();
    const int top = qFloor(layout->blockBoundingRect(log->document()->lastBlock()).top());
    bar->setValue(std::min(bar->maximum(), top));
    log->setProperty(followed_property, bar->value());
}

} // namespace

namespace {

// The log's room: the log stands at its top, as many whole lines high as the room allows.
class WholeLinesRoom : public QWidget {
public:
    WholeLinesRoom(QTextEdit* log, int lines, QWidget* parent)
        : QWidget(parent)
        , log_(log)
        , lines_(lines) {
        log->setParent(this);
        setMinimumHeight(whole_lines_height(log, lines));
    }

    QSize sizeHint() const override {
        return QSize(log_->sizeHint().width(), whole_lines_height(log_, lines_));
    }
    QSize minimumSizeHint() const override {
        return QSize(log_->minimumSizeHint().width(), whole_lines_height(log_, lines_));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int line = log_line_height(log_);
        const QMargins around = log_->contentsMargins();
        const int lines = std::max(lines_, (height() - around.top() - around.bottom()) / line);
        const bool following = follows_newest(log_);
        log_->setGeometry(0, 0, width(), whole_lines_height(log_, lines));
        // A log made shorter keeps its newest entry in view, as a new entry would be.
        if (following)
            show_newest(log_);
    }

private:
    QTextEdit* const log_;
    const int lines_;
};

} // namespace

int whole_lines_height(const QTextEdit* log, int lines) {
    // The frame's contents margins, the frame included, are what stands around the lines.
    const QMargins around = log->contentsMargins();
    return lines * log_line_height(log) + around.top() + around.bottom();
}

QWidget* whole_lines_room(QTextEdit* log, int lines, QWidget* parent) {
    // A margin above the lines, shown only at the top of the log, would leave part of one more
    // line in view there.
    log->document()->setDocumentMargin(0);
    QTextFrameFormat frame = log->document()->rootFrame()->frameFormat();
    frame.setLeftMargin(log_side_margin_px);
    frame.setRightMargin(log_side_margin_px);
    log->document()->rootFrame()->setFrameFormat(frame);
    QTextCursor(log->document()).setBlockFormat(log_line_format(log));
    scroll_in_steps(log->verticalScrollBar(), log_line_height(log));
    return new WholeLinesRoom(log, lines, parent);
}

void append_line(QTextEdit* log, const QString& text) {
    const bool following = follows_newest(log);
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    if (!log->document()->isEmpty())
        cursor.insertBlock(log_line_format(log));
    cursor.insertText(text);
    if (following)
        show_newest(log);
}

void drop_oldest_lines(QTextEdit* log, int lines, const QString& notice) {
    QTextDocument* document = log->document();
    const bool noticed = log->property(dropped_property).toBool();
    const int first = noticed ? 1 : 0;
    const QTextBlock from = document->findBlockByNumber(first);
    const QTextBlock to = document->findBlockByNumber(first + lines);
    if (!from.isValid())
        return;
    // What the log shows stays in place: the operator reading an older line keeps it in view.
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    layout->documentSize();
    const int removed =
        to.isValid()
            ? qFloor(layout->blockBoundingRect(to).top() - layout->blockBoundingRect(from).top())
            : 0;
    QScrollBar* bar = log->verticalScrollBar();
    const int was_at = bar->value();
    const int followed = log->property(followed_property).toInt();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(from.position());
    if (to.isValid())
        cursor.setPosition(to.position(), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.movePosition(QTextCursor::Start);
    if (noticed) {
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(notice);
    } else {
        cursor.insertText(notice);
        cursor.insertBlock(log_line_format(log));
    }
    cursor.endEditBlock();
    log->setProperty(dropped_property, true);
    layout->documentSize();
    // The notice takes the place of the first dropped line when there was none before.
    const int added = noticed ? 0 : log_line_height(log);
    bar->setValue(std::max(0, was_at - removed + added));
    log->setProperty(followed_property, std::max(0, followed - removed + added));
}
