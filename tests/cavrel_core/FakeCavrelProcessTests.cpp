/*
 * These tests run the `fake-cavrel` executable as a separate process and check it from outside,
 * through `CavrelAPIClient`, raw HTTP, exit codes, its output and its invocation log. `SetUp`
 * picks a port and writes a config file that names it. `launch` starts the program in the scratch
 * folder with `FAKE_CAVREL_LOG` pointing at `logPath`, and keeps every `QProcess` so that
 * `TearDown` can kill and delete it. A test launches first, then waits for health or for the
 * process to end, and only after that queries the hub, `/_fake/requests` or `invocations()`.
 */
#include "CavrelAPIClient.h"
#include "HubTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace cavrel;
using cavrel::test::await;

namespace {

// `fake-cavrel` launched as the application launches `cavrel`, in a scratch folder with its
// own config file and invocation log. The process is ended by its own handle.
class FakeCavrelProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The session connects directly, so a proxy set in the environment cannot take the
        // loopback requests made by `fetch` and by the clients built on this session.
        session.setProxy(QNetworkProxy::NoProxy);
        // The port is chosen before the config is written: `listen_addr` and `hub_url` both use
        // it, and `fetch` and the clients later address the same number.
        port = test::closedPort();
        configPath = dir.filePath(".cavrel/config.yaml");
        logPath = dir.filePath("invocations.log");
        // QFile does not create missing folders, so `.cavrel` must exist before `writeFile` opens
        // the config inside it.
        ASSERT_TRUE(QDir(dir.path()).mkpath(".cavrel"));
        // The form the application writes: five lines, no final newline.
        writeFile(configPath, QStringLiteral("listen_addr: \"127.0.0.1:%1\"\n"
                                             "db_path: \"%2/.cavrel/cavrel.db\"\n"
                                             "tokens: [\"%3\"]\n"
                                             "hub_url: \"http://127.0.0.1:%1\"\n"
                                             "token: \"%3\"")
                                  .arg(port)
                                  .arg(dir.path(), token)
                                  .toUtf8());
    }

    // Each process still running is killed and reaped, waiting at most `waitLimitMs`, before the
    // scratch folder is removed with the fixture. The fixture owns every `QProcess` in the list
    // and deletes each one here.
    void TearDown() override {
        for (QProcess* process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(test::waitLimitMs);
            }
            delete process;
        }
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        // Truncate replaces whatever an earlier write left in the file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // The process is put in the list before it starts, so `TearDown` cleans it up even when the
    // start fails.
    QProcess* launch(const QStringList& arguments, const QMap<QString, QString>& environment = {}) {
        auto* process = new QProcess;
        processes.append(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FAKE_CAVREL_LOG", logPath);
        // Entries given by the test are inserted after `FAKE_CAVREL_LOG` and the system variables,
        // so a key that is already set gets the test's value.
        for (auto it = environment.begin(); it != environment.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir.path());
        process->start(QStringLiteral(FAKE_CAVREL_PATH), arguments);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
        // return void. A failed start is recorded and the process is still returned.
        EXPECT_TRUE(process->waitForStarted(test::waitLimitMs));
        return process;
    }

    // The log holds one JSON record per launch, each with at least `argv` and `pid`.
    QList<QJsonObject> invocations() const { return test::fakeCavrelInvocations(logPath); }

    // Each outer round sends one health check with a fresh receiver object and waits for its
    // callback. The round succeeds only when the reply arrives and says healthy; otherwise the
    // outer wait retries until the limit.
    bool waitHealthy(const CavrelAPIClient& api) {
        return test::waitUntil(
            [&] {
                std::optional<bool> healthy;
                QObject context;
                api.healthCheck(&context, [&](bool value) { healthy = value; });
                return test::waitUntil([&] { return healthy.has_value(); }, test::waitLimitMs) &&
                       *healthy;
            },
            test::waitLimitMs);
    }

    // A plain GET without the token, used for the fake's own `/_fake/requests` listing. If the
    // reply does not finish in time, the failure is recorded and whatever body has arrived is
    // returned, possibly empty.
    QByteArray fetch(const QString& path) {
        QNetworkReply* reply = session.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
        EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, test::waitLimitMs));
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    QTemporaryDir dir;
    QNetworkAccessManager session;
    QList<QProcess*> processes;
    quint16 port = 0;
    QString configPath;
    QString logPath;
    // The config lists this value in `tokens` and `token`. A client that sends anything else is
    // refused, as the `stranger` client shows.
    QString token = QStringLiteral("5B3C9E0A-1F2D-4C3B-9A8E-7D6C5B4A3F21");
};

// The port a hub is started on later, by number. Every in-process hub of the tests listens on
// port 0, and the system hands those out from its ephemeral range, a port just released among
// them: were the later hub's port in that range, a test running beside this one could be given
// it first, and this test's requests would reach that test's hub (and use up its scripted
// answers) while this one's hub cannot listen.
TEST(ClosedPort, LiesOutsideTheRangeTheSystemHandsOutAndIsFree) {
    // This check depends on Linux. The file holds the low and high ends of the ephemeral range,
    // separated by whitespace, for example "32768\t60999"; `simplified()` turns the tab into a
    // single space, so the split gives two numbers.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    ASSERT_TRUE(range.open(QIODevice::ReadOnly));
    const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
    ASSERT_EQ(bounds.size(), 2);
    const int low = bounds[0].toInt();
    const int high = bounds[1].toInt();
    for (int i = 0; i < 20; ++i) {
        const quint16 port = test::closedPort();
        EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
        // The server is destroyed at the end of each round, so each draw is tested for being free
        // on its own.
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, port)) << port;
    }
}

TEST_F(FakeCavrelProcessTest, ServeAnswersTheClientAndShowsWhatItReceived) {
    const QString seedPath = dir.filePath("seed.json");
    writeFile(seedPath, R"({
        "rules": [{"scope": "global", "title": "Seeded", "body": "b", "updated_by": "u"}],
        "sessions": [{"project": "B", "project_id": 1, "tool": "t", "source": "s", "status": "x",
                      "started_at": "2025-01-05T15:04:05Z", "ended_at": null}]
    })");
    // The seed plants one global rule and one session whose `ended_at` is null.
    QProcess* hub = launch({"serve", "-config", configPath}, {{"FAKE_CAVREL_SEED", seedPath}});
    const CavrelAPIClient api(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), token,
                              &session);
    ASSERT_TRUE(waitHealthy(api)) << hub->readAllStandardError().toStdString();

    const auto created = await<Rule>([&](QObject* x, auto done) {
        return api.createRule("project", QString("P"), "T", "B", x, done);
    });
    ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
    const auto rules =
        await<QList<Rule>>([&](QObject* x, auto done) { return api.listRules("P", x, done); });
    ASSERT_TRUE(rules.ok()) << rules.error().message.toStdString();
    // The global seeded rule appears in project P's list, ahead of the rule just created, so two
    // are expected.
    ASSERT_EQ(rules.value().size(), 2);
    EXPECT_EQ(rules.value()[0].title, "Seeded");
    EXPECT_EQ(rules.value()[1], created.value());

    // The planted session without an end fails the whole list.
    const auto sessions = await<QList<SessionSummary>>(
        [&](QObject* x, auto done) { return api.listSessions("B", x, done); });
    ASSERT_FALSE(sessions.ok());
    // The decoder names the failing field by index and key, so the null `ended_at` of the first
    // session shows up as "[0].ended_at".
    EXPECT_TRUE(sessions.error().message.contains("[0].ended_at"))
        << sessions.error().message.toStdString();

    // Same hub and same session as `api`; only the token differs.
    const CavrelAPIClient stranger(api.baseURL(), "wrong", &session);
    const auto refused =
        await<QList<Rule>>([&](QObject* x, auto done) { return stranger.listRules("P", x, done); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "GET /v1/rules failed: unauthorized");

    // `/_fake/requests` returns an array of the requests the hub received. The loop keeps the last
    // POST, and `createRule` is the only POST here.
    const QJsonArray received = QJsonDocument::fromJson(fetch("/_fake/requests")).array();
    QJsonObject post;
    for (const QJsonValue& request : received) {
        if (request["method"] == "POST") {
            post = request.toObject();
        }
    }
    EXPECT_EQ(post["path"], "/v1/rules");
    // The stored body is a JSON string. It is parsed and compared as an object, so the order of
    // its keys does not matter.
    EXPECT_EQ(QJsonDocument::fromJson(post["body"].toString().toUtf8()).object(),
              (QJsonObject{{"scope", "project"}, {"project", "P"}, {"title", "T"}, {"body", "B"}}));

    const auto lines = invocations();
    // Only the serve launch is logged; API calls and fetches add no records. `argv[0]` is the
    // program path as it was started.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]["argv"].toArray(),
              (QJsonArray{QStringLiteral(FAKE_CAVREL_PATH), "serve", "-config", configPath}));
    EXPECT_EQ(lines[0]["pid"].toInteger(), hub->processId());
}

TEST_F(FakeCavrelProcessTest, WatchStaysAliveQuietlyAndWritesNothing) {
    const QString stateFile = dir.filePath(".cavrel/watch-state.json");
    QProcess* watcher = launch({"watch", "-config", configPath, "-state-file", stateFile});
    // Waiting for the log record proves the watcher got past its startup. The 300 ms wait that
    // follows must then time out with the process still running.
    ASSERT_TRUE(test::waitUntil([&] { return invocations().size() == 1; }, test::waitLimitMs));
    EXPECT_FALSE(watcher->waitForFinished(300)) << "exited with " << watcher->exitCode();
    EXPECT_EQ(watcher->state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(stateFile));
    EXPECT_FALSE(QFile::exists(dir.filePath(".cavrel/cavrel.db")));
    // `readAll` reads the current channel, which is standard output by default, and the watcher
    // must print nothing.
    EXPECT_TRUE(watcher->readAll().isEmpty());
    EXPECT_EQ(invocations()[0]["argv"].toArray().at(1), "watch");

    // Nobody stops the watcher; it ends itself once idle.
    QProcess* idle = launch({"watch", "-config", configPath, "-state-file", stateFile},
                            {{"FAKE_CAVREL_IDLE_EXIT_S", "1"}});
    // With `FAKE_CAVREL_IDLE_EXIT_S` set to 1, the second watcher ends on its own, with a normal
    // exit and code 0. The first watcher is left for `TearDown`.
    ASSERT_TRUE(idle->waitForFinished(test::waitLimitMs));
    EXPECT_EQ(idle->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(idle->exitCode(), 0);
}

TEST_F(FakeCavrelProcessTest, UnusableLaunchesExitWithAnError) {
    QTcpServer occupant;
    // The occupant holds the config's port through the whole loop, so only the "port taken" case
    // fails to listen, with exit code 1. Every other case fails earlier, with code 2.
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, port));
    const QString noPort = dir.filePath("no-port.yaml");
    writeFile(noPort, "db_path: \"x\"\ntoken: \"t\"");
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* stderrPart;
    } cases[] = {
        {"port taken", {"serve", "-config", configPath}, 1, "cannot listen on 127.0.0.1"},
        {"missing config", {"serve", "-config", dir.filePath("absent.yaml")}, 2, "cannot read"},
        {"config without listen_addr", {"serve", "-config", noPort}, 2, "no listen_addr"},
        {"serve without -config", {"serve"}, 2, "usage"},
        {"watch without -state-file", {"watch", "-config", configPath}, 2, "usage"},
        {"unknown command", {"frobnicate"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess* process = launch(c.arguments);
        // A case that never ends stops the whole test here; `SCOPED_TRACE` names it in the
        // failure.
        ASSERT_TRUE(process->waitForFinished(test::waitLimitMs));
        EXPECT_EQ(process->exitCode(), c.exitCode);
        EXPECT_TRUE(process->readAllStandardError().contains(c.stderrPart));
    }
    // Failed launches are logged too, so the count matches the number of cases, including the
    // unknown command.
    EXPECT_EQ(invocations().size(), std::size(cases))
        << "every invocation is logged, failed ones too";
}

TEST_F(FakeCavrelProcessTest, AgentToolPrintsANoticeInsteadOfRunning) {
    // Given an agent-tool name as its command, the program prints one notice naming the tool and
    // its working directory, then exits 0 without running anything.
    QProcess* agent = launch({"claude"});
    ASSERT_TRUE(agent->waitForFinished(test::waitLimitMs));
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(agent->readAllStandardOutput()).trimmed(),
              QStringLiteral("fake-cavrel: no real agent here (would run 'claude' in %1)")
                  .arg(dir.path()));
}

// The demo records must read with the real decoder, or a person trying the application sees
// only errors.
TEST_F(FakeCavrelProcessTest, DemoHubServesRecordsTheClientReads) {
    QProcess* demo = launch({"demo"});
    // The demo announces its address and token on its first output line.
    ASSERT_TRUE(test::waitUntil([&] { return demo->canReadLine(); }, test::waitLimitMs));
    const QString firstLine = QString::fromUtf8(demo->readLine());
    const qsizetype at = firstLine.indexOf("http://127.0.0.1:");
    ASSERT_GE(at, 0) << firstLine.toStdString();
    const QUrl base(firstLine.mid(at).section(u' ', 0, 0));
    ASSERT_TRUE(firstLine.contains("\"demo-token\""));
    const CavrelAPIClient api(base, "demo-token", &session);
    const QString project = "https://example.invalid/demo.git";

    const auto rules =
        await<QList<Rule>>([&](QObject* x, auto done) { return api.listRules(project, x, done); });
    ASSERT_TRUE(rules.ok()) << rules.error().message.toStdString();
    EXPECT_GE(rules.value().size(), 2);
    const auto skills = await<QList<Skill>>(
        [&](QObject* x, auto done) { return api.listSkills(project, x, done); });
    ASSERT_TRUE(skills.ok()) << skills.error().message.toStdString();
    const auto memory = await<QList<MemoryEntry>>(
        [&](QObject* x, auto done) { return api.listMemory(project, x, done); });
    ASSERT_TRUE(memory.ok()) << memory.error().message.toStdString();
    const auto sessions = await<QList<SessionSummary>>(
        [&](QObject* x, auto done) { return api.listSessions(project, x, done); });
    ASSERT_TRUE(sessions.ok()) << sessions.error().message.toStdString();
    ASSERT_FALSE(sessions.value().isEmpty());
    // The detail request uses the id of the first listed session, which must come back with at
    // least one message.
    const qint64 id = sessions.value()[0].id;
    const auto detail =
        await<SessionDetail>([&](QObject* x, auto done) { return api.getSession(id, x, done); });
    ASSERT_TRUE(detail.ok()) << detail.error().message.toStdString();
    EXPECT_FALSE(detail.value().messages.isEmpty());
    const auto context = await<ProjectContext>(
        [&](QObject* x, auto done) { return api.getContext(project, x, done); });
    ASSERT_TRUE(context.ok()) << context.error().message.toStdString();
}

} // namespace
