// language_probe - prints the language the caption file is chosen by, as this process's
// environment gives it: "current=NAME", then "resource=NAME". Run by the chooser test with a
// locale environment of its own.
#include "LanguageChooser.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString language = LanguageChooser::firstPreferredLanguage();
    std::printf("current=%s\n", language.toUtf8().constData());
    std::printf("resource=%s\n",
                LanguageChooser::resourceNameForLanguage(language).toUtf8().constData());
    if (argc > 1) {
        std::printf("uiLanguages=%s\n",
                    QLocale::system().uiLanguages().join(',').toUtf8().constData());
    }
    return 0;
}
