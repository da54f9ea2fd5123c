// caption_fuzz - runs the caption reader over arbitrary bytes: the Expat callbacks, the
// dictionary and the notification hand-off, with the queued notifications delivered after each
// input so that nothing piles up.
#include "FrontLog.h"
#include "NotificationCenter.h"
#include "ParseOperation.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QCoreApplication* app = [] {
        static int argc = 1;
        static char name[] = "caption_fuzz";
        static char* argv[] = {name, nullptr};
        SetFrontLogSink([](const QString&) {});
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    if (size > static_cast<size_t>(ParseOperation::kMaxDocumentSize)) {
        return 0; // larger files are never parsed
    }
    ParseOperation op(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    op.main();
    // Copies handed out must agree with the dictionary's own count.
    if (op.entries().size() != op.count()) {
        std::abort();
    }
    QCoreApplication::processEvents();
    return 0;
}
