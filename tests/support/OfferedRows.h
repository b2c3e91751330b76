#pragma once

#include "support/recorded_rows.h"
#include "window/Pelorin_GUI.h"

#include <QFileDialog>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>

// The rows each window's save is offered, read as its dialog shows: a recording's rows are read
// from its journal, which goes once they are saved or discarded. Wraps a dialog answerer.
class OfferedRows {
public:
    OfferedRows(std::initializer_list<const AnotherWindow2*> windows)
        : windows_(windows) {}
    explicit OfferedRows(const AnotherWindow2& window)
        : windows_{&window} {}

    std::function<void(QWidget*)> answering(std::function<void(QWidget*)> answer) {
        return [this, answer](QWidget* widget) {
            if (qobject_cast<QFileDialog*>(widget))
                for (const AnotherWindow2* window : windows_)
                    if (window->saving())
                        offered_[window] = read_all(window->data());
            answer(widget);
        };
    }
    // The rows last offered by `window` (none yet: no rows).
    const AcquisitionData& of(const AnotherWindow2& window) { return offered_[&window]; }
    // Those of the first window.
    const AcquisitionData& rows() { return of(*windows_.front()); }

private:
    std::vector<const AnotherWindow2*> windows_;
    std::map<const AnotherWindow2*, AcquisitionData> offered_;
};
