// main.cpp - NAS Scout's program entry: loads the window definition, starts the application
// delegate and the window controller, and runs the event loop.
//
// --help and --version print and end the program before anything else happens (no window, no
// search); Qt's own options (-platform, -style, ...) are taken by QApplication as usual.
//
// NASSCOUT_SCREENSHOT=FILE: once the search countdown is over, the window (first row selected)
// is written to FILE as PNG and the program ends with status 0 (used by the demo). When no
// device is in the table by then, nothing is written and the program ends with status 1.
//
// The discovery library's receive threads run from start-up to the end of the process and are
// never stopped, so the process never returns from main: every way out ends it at once.
#include "AppDelegate.h"
#include "Controller.h"
#include "FrontLog.h"
#include "WindowDefinition.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kExitUsage = 2; // an unknown option or a stray argument

const char* const kDescription =
    "Finds the network storage devices on your local network and opens their web page or file\n"
    "share. The search starts as soon as the window opens: it sends discovery probes (UDP\n"
    "broadcast to port 68 and multicast to 239.143.255.250:1900) on every local IPv4 interface.\n"
    "\n"
    "Qt's standard options (-platform, -style, -reverse, ...) work too.\n"
    "\n"
    "Environment:\n"
    "  NASSCOUT_CAPTIONS_DIR  a directory whose XML_en.xml, XML_ch.xml, XML_tl.xml replace the\n"
    "                         built-in captions\n"
    "  NASSCOUT_SCREENSHOT    FILE: once the search is over, write the window to FILE (PNG) and\n"
    "                         end (status 0; 1 when no device was found)\n"
    "\n"
    "Closing the window ends the program with exit status 1.";

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
}

void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("nasscout"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NASSCOUT_VERSION));
}

// True when the arguments ask for help or the version: answered before QApplication exists,
// so that they need no display and start no search.
bool asksForHelpOrVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" ||
            arg == "--version")
            return true;
    }
    return false;
}

[[noreturn]] void answerHelpOrVersion(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    describe(parser);
    // Qt's own options are unknown to this parser; they do not matter for help or version.
    (void)parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    parser.showHelp(0);
}

// Ends the process at once, as a window close does: the discovery library's receive threads are
// still running, so no static destructor may run under them.
[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void writeScreenshotWhenIdle(QMainWindow& window, Controller& controller, const QString& file) {
    // Runs after the controller's own tick handler, so it sees the tick's result.
    QObject::connect(controller.mytimer, &QTimer::timeout, &window, [&window, &controller, file] {
        if (controller.counter < 11 || !controller.loginbutton->isEnabled())
            return;
        // A picture of an empty table shows nothing of the tool: fail instead.
        if (controller.tableview->model()->rowCount() == 0) {
            FrontLog(
                QStringLiteral("screenshot %1: not written, no device in the table").arg(file));
            endProcess(1);
        }
        controller.tableview->selectRow(0);
        // The details pane lays itself out for the selected device before the picture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const bool saved = window.grab().save(file, "PNG");
        FrontLog(QStringLiteral("screenshot %1: %2").arg(file, saved ? "written" : "failed"));
        endProcess(saved ? 0 : 1);
    });
}

} // namespace

int main(int argc, char* argv[]) {
    if (asksForHelpOrVersion(argc, argv))
        answerHelpOrVersion(argc, argv);

    QApplication app(argc, argv);
    nameApplication();
    QApplication::setApplicationDisplayName(QStringLiteral("NAS Scout"));
    QApplication::setDesktopFileName(QStringLiteral("nasscout"));
    {
        // What is left once QApplication has taken its own options.
        QCommandLineParser parser;
        describe(parser);
        const bool parsed = parser.parse(QCoreApplication::arguments());
        QString error = parser.errorText();
        if (parsed && !parser.positionalArguments().isEmpty())
            error = QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().first());
        if (!parsed || !error.isEmpty()) {
            std::fprintf(stderr, "nasscout: %s\nTry 'nasscout --help'.\n",
                         error.toLocal8Bit().constData());
            return kExitUsage;
        }
    }

    QMainWindow window;
    AppDelegate delegate;
    Controller controller;
    launchWindow(window, controller, delegate);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);

    const QString screenshot = qEnvironmentVariable("NASSCOUT_SCREENSHOT");
    if (!screenshot.isEmpty())
        writeScreenshotWhenIdle(window, controller, screenshot);

    // The event loop ends only when something asks the application to quit (closing the
    // window ends the process before that); the library is running either way.
    endProcess(QApplication::exec());
}
