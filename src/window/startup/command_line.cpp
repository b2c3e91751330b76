#include "window/startup/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

// Options the toolkit takes for itself when the application starts (those of QGuiApplication
// and QApplication, and the X11 ones its documentation lists, some of which only the xcb
// platform reads). The parser knows them only so that they, and their values, pass untouched
// to the application; each may also be written with two dashes, or as -name=value.
const char* const toolkit_options_with_value[] = {"platform",
                                                  "platformpluginpath",
                                                  "platformtheme",
                                                  "plugin",
                                                  "qwindowgeometry",
                                                  "geometry",
                                                  "qwindowicon",
                                                  "icon",
                                                  "qwindowtitle",
                                                  "title",
                                                  "session",
                                                  "style",
                                                  "stylesheet",
                                                  "display",
                                                  "name",
                                                  "qmljsdebugger",
                                                  "dialogs",
                                                  "fontengine",
                                                  "visual",
                                                  "ncols",
                                                  "im",
                                                  "inputstyle",
                                                  "fn",
                                                  "font",
                                                  "bg",
                                                  "background",
                                                  "fg",
                                                  "foreground",
                                                  "btn",
                                                  "button"};
const char* const toolkit_flags[] = {"reverse", "widgetcount", "nograb", "dograb",
                                     "sync",    "testability", "cmap"};

constexpr int usage_error_status = 2;

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void add_hidden(QCommandLineParser& parser, const char* name, bool takes_value) {
    QCommandLineOption option(QString::fromLatin1(name), QString(),
                              takes_value ? QStringLiteral("value") : QString());
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
}

} // namespace

std::optional<int> handle_command_line(int argc, char** argv) {
    QCommandLineParser parser;
    // The toolkit's options are words after a single dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Monitors one Pelorin flow sensor on a serial port (COM1 to COM20): "
                       "flow rate, clogging, a chart, and recordings to CSV files.\n"
                       "The toolkit's own options, such as -platform and -style, are passed on "
                       "to it."));
    // Not the parser's own help option: that one also offers a help on the toolkit's options,
    // which only the parser's exiting process() can print.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    for (const char* name : toolkit_options_with_value)
        add_hidden(parser, name, true);
    for (const char* name : toolkit_flags)
        add_hidden(parser, name, false);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) {
        print(stderr,
              QStringLiteral("pelorin: %1\nTry 'pelorin --help'.\n").arg(parser.errorText()));
        return usage_error_status;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("pelorin: unexpected argument '%1'\nTry 'pelorin --help'.\n")
                          .arg(parser.positionalArguments().first()));
        return usage_error_status;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("pelorin " PELORIN_VERSION "\n"));
        return 0;
    }
    if (parser.isSet(help)) {
        // The help text names the program as it was started, which it learns from an
        // application object; a core one needs no display.
        int app_argc = argc;
        QCoreApplication app(app_argc, argv);
        print(stdout, parser.helpText());
        return 0;
    }
    return std::nullopt;
}
