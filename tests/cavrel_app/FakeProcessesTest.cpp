// The fixture that ends the fake hub processes a test caused ends those and nothing else: the pid
// of a launch that ended before is soon another process's.

#include "AppTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using cavrel::test::FakeProcesses;
using cavrel::test::ScopedEnvironment;
using cavrel::test::waitUntil;

namespace {

TEST(FakeProcesses, EndTheFakesStillRunningAndNoOtherProcess) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnvironment environment;
    QProcess fake;
    QProcess stranger;
    {
        FakeProcesses fakes(home, FAKE_CAVREL_PATH, environment);
        // A watcher, launched as the application launches it; it logs itself.
        fake.start(QStringLiteral(FAKE_CAVREL_PATH),
                   {QStringLiteral("watch"), QStringLiteral("-config"),
                    home.filePath(QStringLiteral("config.yaml")), QStringLiteral("-state-file"),
                    home.filePath(QStringLiteral("watch-state.json"))});
        ASSERT_TRUE(fake.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return fakes.entries().size() == 1; }));

        // A hub launch that ended, its pid since given to an unrelated process.
        stranger.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(stranger.waitForStarted());
        QFile log(home.filePath(QStringLiteral("fake-cavrel.log")));
        ASSERT_TRUE(log.open(QIODevice::Append));
        const QJsonObject ended{
            {"pid", stranger.processId()},
            {"argv",
             QJsonArray{QStringLiteral(FAKE_CAVREL_PATH), QStringLiteral("serve"),
                        QStringLiteral("-config"), home.filePath(QStringLiteral("config.yaml"))}}};
        log.write(QJsonDocument(ended).toJson(QJsonDocument::Compact) + '\n');
    }
    EXPECT_TRUE(fake.waitForFinished(10'000)) << "the watcher still runs";
    EXPECT_FALSE(stranger.waitForFinished(500))
        << "the process that took an ended launch's pid was signalled";
    stranger.kill();
    stranger.waitForFinished();
}

} // namespace
