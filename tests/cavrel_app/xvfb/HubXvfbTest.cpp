// The hub going away under the application on a real X server: the fake hub, started by the
// application, exits when idle as a real one can crash; the user clicks through the screens,
// the alert and the banner's Retry with the mouse (XTest, through xdotool), and the screen
// shown reads its entries again once the hub is back.

#include "ContentUnavailableView.h"
#include "HubListArea.h"
#include "HubScreen.h"
#include "HubStatusBanner.h"
#include "MemoryView.h"
#include "RulesView.h"
#include "UserOnX11.h"

#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>

using cavrel::HubStatusBanner;
using cavrel::NavItem;
using cavrel::test::waitUntil;
using Kind = cavrel::CavrelHubManager::Status::Kind;

namespace {

class HubOnX11 : public cavrel::test::UserOnX11 {
protected:
    void TearDown() override { QGuiApplication::setApplicationDisplayName(m_displayName); }

    static bool refuses(quint16 port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return !socket.waitForConnected(500);
    }

    // The title the X server holds for `window`, as a window manager would draw it.
    static QString titleOnTheServer(QWidget* window) {
        QProcess process;
        process.start(QStringLiteral("xdotool"),
                      {QStringLiteral("getwindowname"), QString::number(window->winId())});
        process.waitForFinished(60'000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QString m_displayName = QGuiApplication::applicationDisplayName();
};

TEST_F(HubOnX11, AHubThatExitsWhenIdleBringsTheBannerAndRetryStartsItAgain) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    // A project with an origin, so that the hub screens open; and a hub that exits after two
    // idle seconds, as the fake does after ten minutes.
    const QString shop = home.filePath("work/shop");
    ASSERT_TRUE(QDir().mkpath(shop));
    for (const QStringList& arguments :
         {QStringList{"init", "-q", shop},
          QStringList{"-C", shop, "remote", "add", "origin", "https://example.invalid/shop.git"}}) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("git"), arguments), 0);
    }
    environment.set("FAKE_CAVREL_IDLE_EXIT_S", "2");
    // As main() names the application: its windows' titles end in " — Cavrel".
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Cavrel"));
    ASSERT_NO_FATAL_FAILURE(startApplication("/bin/sh"));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const quint16 port = appState->hubManager().status().baseURL.port();
    ASSERT_TRUE(waitUntil([&] { return refuses(port); })) << "the hub never exited";
    environment.set("FAKE_CAVREL_IDLE_EXIT_S", "120");

    // The first screen that asks the hub finds it gone: the alert, and the banner with Retry.
    clickSidebar(NavItem::rules);
    HubStatusBanner* banner = window->banner();
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(banner->text(), "cavrel hub stopped answering");
    ASSERT_TRUE(waitUntil([&] {
        return window->hubScreen() && window->hubScreen()->errorAlert() &&
               window->hubScreen()->errorAlert()->isVisible();
    }));
    QMessageBox* alert = window->hubScreen()->errorAlert();
    EXPECT_EQ(alert->text(), "Connection refused");
    const QString title = titleOnTheServer(alert);
    EXPECT_EQ(title, QString::fromUtf8("Error — Cavrel"));
    const QFontMetrics titleFont(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    EXPECT_GE(alert->frameGeometry().width(), titleFont.horizontalAdvance(title) + 4 * 32)
        << "a title bar this narrow cuts the title";
    QAbstractButton* ok = alert->buttons().value(0);
    click(ok, ok->rect().center());
    ASSERT_TRUE(waitUntil([&] { return window->hubScreen()->errorAlert() == nullptr; }));
    // Nothing was read: the screen says so, not that there are no rules.
    QPointer<cavrel::RulesView> rules = qobject_cast<cavrel::RulesView*>(window->hubScreen());
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->stateArea()->currentWidget(), rules->stateArea()->failedState());
    EXPECT_EQ(rules->stateArea()->failedState()->title(), "Could not load rules");

    // Retry launches the hub again, with a rule for the project this time; the Rules screen,
    // still shown, reads it.
    QFile seed(home.filePath("seed.json"));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(R"({"rules": [{"scope": "project", "title": "Always write tests", "body": "b",
                              "updated_by": "x", "project": "https://example.invalid/shop.git"}]})");
    seed.close();
    environment.set("FAKE_CAVREL_SEED", QFile::encodeName(seed.fileName()));
    click(banner->retryButton(), banner->retryButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] {
        return appState->hubManager().status().kind == Kind::running && banner->isHidden();
    })) << banner->text().toStdString();
    EXPECT_EQ(fakes->launches(QStringLiteral("serve")).size(), 2);
    ASSERT_TRUE(waitUntil([&] {
        return rules && !rules->isLoading() && rules->rows().size() == 1;
    })) << "the Rules screen never read the rules again";
    EXPECT_EQ(window->hubScreen(), rules.data());
    EXPECT_EQ(rules->entries().value(0).title, "Always write tests");
    EXPECT_TRUE(rules->rows().value(0)->isVisible());
    clickSidebar(NavItem::memory);
    ASSERT_TRUE(waitUntil([&] {
        auto* memory = qobject_cast<cavrel::MemoryView*>(window->hubScreen());
        return memory && !memory->isLoading();
    }));
    EXPECT_EQ(window->hubScreen()->errorAlert(), nullptr);
    EXPECT_TRUE(banner->isHidden());
}

} // namespace
