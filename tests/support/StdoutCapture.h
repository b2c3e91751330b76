#pragma once

#include <QByteArray>
#include <QStringList>

// Sends the process's standard output into a temporary file while it lives, so that a test
// can read the diagnostic lines exactly as the program writes them.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written since the capture began.
    QByteArray bytes() const;
    // The complete lines written since the capture began, without their line ends.
    QStringList lines() const;

private:
    int saved_stdout_ = -1;
    int file_ = -1;
};
