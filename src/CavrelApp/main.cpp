#include "AppState.h"
#include "ContentView.h"
#include "ExitReports.h"

#include <QApplication>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Started with a standard descriptor closed (`cavrel-app 2>&-`, a launcher or service that
// closes them), the next file the program opens takes that number: the X connection became
// descriptor 2, Qt's first warning went into the X protocol stream, and the window never came,
// the main thread waiting for good on a reply that request had spoiled. So every closed one of
// them is /dev/null, before anything opens a file.
void openClosedStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, this one: the lower ones are open by now.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    openClosedStandardDescriptors();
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
