// The application as a user runs it, a process of its own on an X server: every way it ends
// leaves a line on its standard error saying why, and it ends the way it would have anyway.

#include "CavrelHubManager.h"
#include "HubTestSupport.h"
#include "WindowManagerOnX11.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>

#include <unistd.h>

using cavrel::test::waitUntil;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class ApplicationEndsOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::instance() == nullptr) {
            GTEST_SKIP() << "needs an X display (scripts/test runs it under xvfb-run)";
        }
        ASSERT_TRUE(m_home.isValid());
        // No hub answers, and the one launched exits at once: the window shows the banner.
        ASSERT_TRUE(QDir().mkpath(m_home.filePath(".cavrel")));
        QFile config(m_home.filePath(".cavrel/config.yaml"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(cavrel::CavrelHubManager::configText({cavrel::test::closedPort(),
                                                           m_home.filePath(".cavrel/cavrel.db"),
                                                           QStringLiteral("ends-token")})
                         .toUtf8());
    }

    void TearDown() override {
        for (QProcess* process : {&m_application, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // Starts the application on `display`, with the standard descriptors `closed` closed;
    // returns once its window is on that X server.
    void start(const QString& display, std::vector<int> closed = {}) {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            << "xdotool finds the window (scripts/setup installs it)";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(".config"));
        environment.insert(QStringLiteral("CAVREL_BINARY"), QStringLiteral("/bin/true"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_application.setProcessEnvironment(environment);
        m_application.setChildProcessModifier([closed] {
            // A hang-up ignored by whoever runs the tests (nohup, some CI runners) would stay
            // ignored in the application, which leaves an ignored signal alone.
            ::signal(SIGHUP, SIG_DFL);
            for (const int descriptor : closed) {
                ::close(descriptor);
            }
        });
        m_application.start(QStringLiteral(CAVREL_APP_PATH), {});
        ASSERT_TRUE(m_application.waitForStarted());
        ASSERT_TRUE(waitUntil([&] {
            m_window = windowOf(m_application.processId(), display);
            return m_window.has_value();
        })) << "no window: "
            << m_application.readAllStandardError().toStdString() << serverState();
    }

    // Whether the X server this test started still runs, for a failure to say: the application
    // once could not connect to the display such a server had just announced.
    std::string serverState() {
        if (m_server.state() == QProcess::NotRunning && m_server.program().isEmpty()) {
            return {};
        }
        const std::string said = m_server.readAllStandardError().toStdString();
        if (m_server.state() != QProcess::NotRunning) {
            return "\nthe test's X server runs; it said: " + said;
        }
        return "\nthe test's X server ended (status " + std::to_string(m_server.exitCode()) +
               (m_server.exitStatus() == QProcess::CrashExit ? ", by a signal" : "") +
               "); it said: " + said;
    }

    // Waits for the application's end; its standard error.
    std::string ended() {
        EXPECT_TRUE(waitUntil([&] { return m_application.state() == QProcess::NotRunning; }));
        return m_application.readAllStandardError().toStdString();
    }

    // The application's mapped window on `display`, found by its process id as a window
    // manager finds it.
    static std::optional<xcb_window_t> windowOf(qint64 pid, const QString& display) {
        QProcess search;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        search.setProcessEnvironment(environment);
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), QString::number(pid)});
        search.waitForFinished();
        bool ok = false;
        const auto id =
            QString::fromLatin1(search.readAllStandardOutput()).section(u'\n', 0, 0).toUInt(&ok);
        return ok ? std::optional<xcb_window_t>(id) : std::nullopt;
    }

    QTemporaryDir m_home;
    QProcess m_application;
    QProcess m_server;
    std::optional<xcb_window_t> m_window;
};

// A fatal signal says which it was, who sent it and where the application was, and ends it as
// that signal does.
TEST_F(ApplicationEndsOnX11, AFatalSignalIsNamedWithItsSenderAndABacktrace) {
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {
        {"SIGTERM (Terminated)", SIGTERM},
        {"SIGHUP (Hangup)", SIGHUP},
        {"SIGINT (Interrupt)", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(qEnvironmentVariable("DISPLAY")));
        // 0 once the application has ended, and kill(0) would signal this test's process group:
        // CTest, the tests beside this one and their X servers.
        const auto pid = static_cast<pid_t>(m_application.processId());
        ASSERT_GT(pid, 0) << m_application.readAllStandardError().toStdString();
        ::kill(pid, c.signal);
        const std::string said = ended();
        EXPECT_EQ(m_application.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(m_application.exitCode(), c.signal) << "ended by the signal itself";
        EXPECT_THAT(said, AllOf(HasSubstr("cavrel-app: ended by signal " + std::string(c.name) +
                                          ", sent by pid " + std::to_string(::getpid()) + " (uid " +
                                          std::to_string(::getuid()) + ": "),
                                ContainsRegex("backtrace of the thread that received it:\n"
                                              "[^\n]*\\[0x[0-9a-f]+\\]\n")));
    }
}

// Started with standard descriptors closed (`cavrel-app 2>&-`, a launcher or service that
// closes them), the application shows its window: the X connection took descriptor 2 once, and
// the first warning, written into the X protocol stream, kept the window from ever coming.
TEST_F(ApplicationEndsOnX11, StartedWithStandardDescriptorsClosedItShowsItsWindow) {
    struct Case {
        const char* name;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"standard error closed", {STDERR_FILENO}},
        {"standard input and output closed", {STDIN_FILENO, STDOUT_FILENO}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(qEnvironmentVariable("DISPLAY"), c.closed));
        m_application.kill();
        m_application.waitForFinished();
    }
}

// Closing the last window quits, and says so.
TEST_F(ApplicationEndsOnX11, ClosingTheLastWindowSaysItQuits) {
    ASSERT_NO_FATAL_FAILURE(start(qEnvironmentVariable("DISPLAY")));
    ASSERT_NO_FATAL_FAILURE(cavrel::test::closeAsTheWindowManagerDoes(*m_window));
    const std::string said = ended();
    EXPECT_EQ(m_application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_application.exitCode(), 0);
    EXPECT_THAT(said, AllOf(HasSubstr("cavrel-app: quitting: its last window was closed\n"),
                            Not(HasSubstr("exit() was called"))));
}

// The X server going away ends the application from inside the window system's code, with
// exit(): the caller's backtrace says where.
TEST_F(ApplicationEndsOnX11, LosingTheXServerSaysWhoCalledExit) {
    // A server of this test's own, -displayfd telling its number once it accepts clients.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    ASSERT_TRUE(m_server.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return m_server.canReadLine(); }))
        << m_server.readAllStandardError().toStdString();
    const QString display = u':' + QString::fromLatin1(m_server.readLine()).trimmed();
    ASSERT_NO_FATAL_FAILURE(start(display));

    m_server.terminate();
    const std::string said = ended();
    EXPECT_EQ(m_application.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_NE(m_application.exitCode(), 0) << said;
    EXPECT_THAT(said, AllOf(HasSubstr("cavrel-app: exit() was called before the application quit\n"
                                      "cavrel-app: backtrace of the caller:\n"),
                            Not(HasSubstr("quitting"))));
}

} // namespace
