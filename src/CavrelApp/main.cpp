#include "AppState.h"
#include "ContentView.h"
#include "ExitReports.h"

#include <QApplication>

int main(int argc, char** argv) {
    cavrel::installExitReports("cavrel-app");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cavrel-app"));
    QApplication::setApplicationDisplayName(QStringLiteral("Cavrel"));
    cavrel::reportQuits(app);

    cavrel::AppState appState;
    auto* window = new cavrel::ContentView(appState, cavrel::WindowServices{});
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1280, 800);
    window->show();
    const int status = QApplication::exec();
    cavrel::reportEventLoopEnd(status);
    return status;
}
