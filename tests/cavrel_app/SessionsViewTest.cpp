/*
 * Tests of the sessions screen, each run against a fake hub that serves session records and can be
 * told to delay or fail a request. The fixture starts the hub, builds an API client on its address
 * and token, and shows a SessionsView of the shop project whose loads go through that client.
 * Tests then add records or faults to the hub and drive the view: expanding and collapsing rows,
 * reloading, switching projects. Checks read the view's state area, rows, alerts and named labels,
 * and count the requests the hub recorded.
 */
#include "AppTestSupport.h"
#include "ContentUnavailableView.h"
#include "HubListArea.h"
#include "LoadingView.h"
#include "SessionDateFormat.h"
#include "SessionRow.h"
#include "SessionsView.h"
#include "UiStyle.h"

#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QThreadPool>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace cavrel;
using cavrel::fake::FakeHub;
using cavrel::test::cartURL;
using cavrel::test::shopURL;
using cavrel::test::waitUntil;

namespace {

// Builds a session record as the hub stores it; only the tool, start time, summary and messages
// vary. The summary is a QJsonValue so a test can give text, an empty string or null, which the
// rows show differently.
QJsonObject session(const QString& tool, const QString& startedAt, const QJsonValue& summary,
                    QJsonArray messages = {}) {
    return {{"tool", tool},
            {"source", "watch"},
            {"started_at", startedAt},
            {"ended_at", "2025-01-05T16:00:00Z"},
            {"summary", summary},
            {"status", "completed"},
            {"messages", messages}};
}

// One transcript entry; its role comes back uppercased in the transcript, so "user" is shown as
// "USER".
QJsonObject message(int seq, const QString& role, const QString& content) {
    return {{"seq", seq}, {"role", role}, {"content", content}};
}

// Members are destroyed in reverse order: the view first, then the client it uses, then the hub.
class SessionsViewTest : public ::testing::Test {
protected:
    SessionsViewTest() {
        // The client is only emplaced once the hub listens, so it gets the base URL and token of
        // the running hub.
        EXPECT_TRUE(m_hub.listen());
        m_client.emplace(m_hub.baseUrl(), m_hub.token());
    }

    SessionsView& shown() {
        // m_view is handed over with the new view so the fixture keeps it; each call builds a
        // fresh view for "/work/shop".
        return test::showScreen(m_view, new SessionsView(*m_client, {"/work/shop", shopURL}));
    }

    // Returns only after whenLoaded has seen the view's first load end.
    SessionsView& loaded() { return test::whenLoaded(shown()); }

    // Counts every GET the hub recorded for `path`, which is how the tests tell that a transcript
    // was fetched again rather than reused.
    qsizetype requestsFor(const QString& path) const {
        return test::recordedRequests(m_hub, "GET", path).size();
    }

    // All descendant labels with that object name, in findChildren order; an empty list means none
    // is shown.
    static QStringList texts(const QWidget* root, const char* name) {
        QStringList found;
        for (const QLabel* label : root->findChildren<QLabel*>(name)) {
            found.append(label->text());
        }
        return found;
    }

    FakeHub m_hub;
    // Optional because the client can only be built inside the constructor, after the hub listens.
    std::optional<CavrelAPIClient> m_client;
    std::unique_ptr<SessionsView> m_view;
};

// The locale is given, so the text does not depend on the machine's settings.
TEST(SessionDateFormat, AbbreviatedDateAndShortTime) {
    const QDateTime time = QDateTime::fromString("2025-01-05T15:04:05Z", Qt::ISODate);
    QString text = formatSessionDate(time, "en_US");
    text.replace(QChar(0x202F), u' '); // ICU puts a narrow no-break space before "PM"
    EXPECT_EQ(text, "Jan 5, 2025, 3:04 PM");
}

TEST_F(SessionsViewTest, ListsTheProjectsSessionsOrTheEmptyState) {
    SessionsView& empty = shown();
    // Right after showing, before any reply, the state area holds the loading view.
    EXPECT_EQ(empty.stateArea()->currentWidget(), empty.loadingView());
    EXPECT_EQ(empty.loadingView()->label(), "Loading sessions…");
    ASSERT_TRUE(waitUntil([&] { return !empty.isLoading(); }));
    EXPECT_EQ(empty.stateArea()->currentWidget(), empty.emptyState());
    EXPECT_EQ(empty.emptyState()->title(), "No sessions yet");
    EXPECT_EQ(empty.emptyState()->description(),
              "No agent sessions have been recorded for \"shop\" yet. Run an agent from the "
              "Agents tab to create one.");

    // Records are added only now, so the first view saw none; the view shown below reads all
    // three.
    m_hub.addRecord(FakeHub::Kind::Sessions, shopURL,
                    session("claude", "2025-01-05T15:04:05Z", "First line\nsecond line"));
    m_hub.addRecord(FakeHub::Kind::Sessions, shopURL,
                    session("codex", "2025-01-06T09:00:00.125+02:00", QJsonValue::Null));
    m_hub.addRecord(FakeHub::Kind::Sessions, shopURL, session("agy", "2025-01-07T10:00:00Z", ""));
    SessionsView& listed = loaded();
    ASSERT_EQ(listed.rows().size(), 3);
    // A row's title is the tool, an em dash and the start date as formatSessionDate gives it.
    EXPECT_EQ(listed.rows()[0]->title(),
              QString("claude — %1").arg(formatSessionDate(listed.sessions()[0].startedAt)));
    EXPECT_EQ(listed.rows()[0]->summaryLine(), "First line\nsecond line");
    EXPECT_EQ(listed.rows()[1]->summaryLine(), "—") << "no summary";
    EXPECT_EQ(listed.rows()[2]->summaryLine(), "") << "an empty summary is an empty line";
    EXPECT_FALSE(listed.rows()[0]->isExpanded());
}

TEST_F(SessionsViewTest, ExpandingARowFetchesItsTranscriptEveryTime) {
    const qint64 first = m_hub.addRecord(
        FakeHub::Kind::Sessions, shopURL,
        session("claude", "2025-01-05T15:04:05Z", "Did <b>it</b>",
                {message(1, "user", "Add a flag"), message(2, "assistant", "<i>Done</i>")}));
    const qint64 second = m_hub.addRecord(FakeHub::Kind::Sessions, shopURL,
                                          session("codex", "2025-01-06T09:00:00Z", ""));
    SessionsView& view = loaded();
    const QString firstPath = QString("/v1/sessions/%1").arg(first);
    const QString secondPath = QString("/v1/sessions/%1").arg(second);

    // The 100 ms delay keeps the transcript loading long enough for the loading placeholder to be
    // found below.
    m_hub.setDelay("GET", firstPath, 100);
    view.setExpanded(first, true);
    SessionRow* row = view.rows()[0];
    EXPECT_TRUE(row->isExpanded());
    EXPECT_TRUE(row->content()->findChild<QWidget*>("transcriptLoading"));
    ASSERT_TRUE(waitUntil([&] { return row->showsTranscript(); }));
    EXPECT_EQ(texts(row->content(), "transcriptSummary"), QStringList{"Did <b>it</b>"});
    EXPECT_EQ(texts(row->content(), "messageRole"), (QStringList{"USER", "ASSISTANT"}));
    EXPECT_EQ(texts(row->content(), "messageContent"), (QStringList{"Add a flag", "<i>Done</i>"}));
    // Every label is plain text, so the markup in the summary and messages shows literally, as
    // checked above.
    for (const QLabel* label : row->content()->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(row->content()->findChild<QLabel*>("messageContent")->font().family(),
              monospaceFont().family());

    // Another row collapses the first; its empty summary and no messages show nothing.
    view.setExpanded(second, true);
    EXPECT_FALSE(row->isExpanded());
    ASSERT_TRUE(waitUntil([&] { return view.rows()[1]->showsTranscript(); }));
    EXPECT_TRUE(texts(view.rows()[1]->content(), "transcriptSummary").isEmpty());

    // Collapsing and expanding again asks again.
    view.setExpanded(second, false);
    EXPECT_FALSE(view.rows()[1]->isExpanded());
    view.setExpanded(second, true);
    ASSERT_TRUE(waitUntil([&] { return view.rows()[1]->showsTranscript(); }));
    // The second transcript was asked for twice and the first once: nothing is cached between
    // expansions.
    EXPECT_EQ(requestsFor(secondPath), 2);
    EXPECT_EQ(requestsFor(firstPath), 1);

    // The row's own disclosure does the same.
    QTest::mouseClick(view.rows()[0]->findChild<QWidget*>("disclosure"), Qt::LeftButton);
    EXPECT_EQ(view.expandedID(), first);
}

TEST_F(SessionsViewTest, ALateTranscriptIsShownOnlyUnderItsOwnRow) {
    const qint64 slow = m_hub.addRecord(
        FakeHub::Kind::Sessions, shopURL,
        session("claude", "2025-01-05T15:04:05Z", "slow", {message(1, "user", "slow transcript")}));
    const qint64 fast = m_hub.addRecord(
        FakeHub::Kind::Sessions, shopURL,
        session("codex", "2025-01-06T09:00:00Z", "fast", {message(1, "user", "fast transcript")}));
    SessionsView& view = loaded();
    const QString slowPath = QString("/v1/sessions/%1").arg(slow);
    int slowReplies = 0;
    // Counts finished replies for the slow transcript; the view is the connection's context, so
    // the lambda is dropped with the view.
    QObject::connect(m_client->session(), &QNetworkAccessManager::finished, m_view.get(),
                     [&](QNetworkReply* reply) { slowReplies += reply->url().path() == slowPath; });

    struct Case {
        const char* name;
        int status; // of the slow reply
    };
    for (const Case& c : {Case{"a late transcript", 200}, Case{"a late failure", 500}}) {
        SCOPED_TRACE(c.name);
        FakeHub::Fault late;
        late.method = "GET";
        late.path = slowPath;
        late.status = c.status;
        late.delayMs = 150;
        if (c.status == 200) {
            // Records come back in the order added, so index 0 is the slow session's own record.
            late.body =
                QJsonDocument(m_hub.records(FakeHub::Kind::Sessions)[0].toObject()).toJson();
            late.contentType = "application/json";
        }
        m_hub.addFault(late);
        const int repliesBefore = slowReplies;
        // The slow row is expanded and at once replaced by the fast one, so the slow reply, 150 ms
        // late, arrives after the fast row is shown.
        view.setExpanded(slow, true);
        view.setExpanded(fast, true);
        ASSERT_TRUE(waitUntil([&] { return view.rows()[1]->showsTranscript(); }));

        // Let the slow reply arrive and its completion run.
        ASSERT_TRUE(waitUntil([&] { return slowReplies == repliesBefore + 1; }));
        // Lets any work queued by the slow reply's completion finish and deliver its events before
        // the checks.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        EXPECT_EQ(view.expandedID(), fast);
        EXPECT_EQ(view.detail()->id, fast);
        EXPECT_EQ(texts(view.rows()[1]->content(), "messageContent"),
                  QStringList{"fast transcript"});
        // A late failure raises no alert either, since its row is no longer expanded.
        EXPECT_FALSE(view.errorMessage());
        // Collapses so the next case starts with no row expanded.
        view.setExpanded(fast, false);
    }
}

// A transcript that failed to load says so under its row, rather than "Loading transcript…"
// for ever, and is asked for again when the row is expanded again, or when the screen reads
// its entries again.
TEST_F(SessionsViewTest, ATranscriptThatFailedToLoadSaysSoAndIsAskedForAgain) {
    const qint64 id = m_hub.addRecord(
        FakeHub::Kind::Sessions, shopURL,
        session("claude", "2025-01-05T15:04:05Z", "one", {message(1, "user", "the transcript")}));
    SessionsView& view = loaded();
    const QString path = QString("/v1/sessions/%1").arg(id);
    FakeHub::Fault failure;
    failure.method = "GET";
    failure.path = path;
    failure.body = "gone";
    // The row's text is this prefix before the same text the alert shows.
    const QString failed = QString("Could not load transcript: GET %1 failed: gone").arg(path);
    const auto shownFailure = [&] { return texts(view.rows()[0]->content(), "transcriptFailed"); };

    struct Case {
        const char* name;
        std::function<void()> askAgain;
    };
    const Case cases[] = {
        {"collapsed and expanded again",
         [&] {
             view.setExpanded(id, false);
             view.setExpanded(id, true);
         }},
        {"the screen reads its entries again", [&] { view.reload(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Added for each case; the test expects it to fail only the next request for this path,
        // since asking again succeeds.
        m_hub.addFault(failure);
        const qsizetype asked = requestsFor(path);
        view.setExpanded(id, true);
        ASSERT_TRUE(waitUntil([&] { return view.errorAlert() != nullptr; }));
        EXPECT_EQ(view.errorAlert()->text(), QString("GET %1 failed: gone").arg(path));
        ASSERT_TRUE(waitUntil([&] { return shownFailure() == QStringList{failed}; }))
            << shownFailure().join(", ").toStdString();
        EXPECT_FALSE(view.rows()[0]->content()->findChild<QWidget*>("transcriptLoading"));
        // The first button dismisses the alert before the transcript is asked for again.
        view.errorAlert()->buttons().value(0)->click();

        c.askAgain();
        ASSERT_TRUE(
            waitUntil([&] { return !view.isLoading() && view.rows()[0]->showsTranscript(); }));
        EXPECT_EQ(texts(view.rows()[0]->content(), "messageContent"),
                  QStringList{"the transcript"});
        EXPECT_TRUE(shownFailure().isEmpty());
        // Two more requests: the one that failed and the one asking again.
        EXPECT_EQ(requestsFor(path), asked + 2);
        view.setExpanded(id, false);
    }
}

// A list that could not be read says so rather than that no sessions were recorded.
TEST_F(SessionsViewTest, AFailedFirstLoadSaysSoInsteadOfTheEmptyState) {
    FakeHub::Fault failure;
    failure.method = "GET";
    failure.path = "/v1/sessions";
    failure.status = 502;
    failure.body = "hub restarting";
    m_hub.addFault(failure);
    SessionsView& view = loaded();
    ContentUnavailableView* failed = view.stateArea()->failedState();
    ASSERT_TRUE(failed);
    // The failed state, not the empty state, is the current widget when the first list could not
    // be read.
    EXPECT_EQ(view.stateArea()->currentWidget(), failed);
    EXPECT_EQ(failed->title(), "Could not load sessions");
    EXPECT_EQ(failed->description(), "GET /v1/sessions failed: hub restarting");
}

TEST_F(SessionsViewTest, AFailedListKeepsTheRowsUnderTheAlert) {
    m_hub.addRecord(FakeHub::Kind::Sessions, shopURL,
                    session("claude", "2025-01-05T15:04:05Z", "kept"));
    // A session of another project, so the shop list has one row.
    m_hub.addRecord(FakeHub::Kind::Sessions, cartURL,
                    session("codex", "2025-01-06T09:00:00Z", "cart"));
    SessionsView& view = loaded();
    ASSERT_EQ(view.sessions().size(), 1);

    FakeHub::Fault failure;
    failure.method = "GET";
    failure.path = "/v1/sessions";
    failure.status = 502;
    failure.body = "hub restarting";
    m_hub.addFault(failure);
    // Switching to cart hits the fault; the shop list stays under the alert.
    view.setProject({"/work/cart", cartURL});
    ASSERT_TRUE(waitUntil([&] { return view.errorAlert() != nullptr; }));
    EXPECT_EQ(view.errorAlert()->text(), "GET /v1/sessions failed: hub restarting");
    EXPECT_FALSE(view.isLoading());
    EXPECT_EQ(view.sessions().value(0).summary, "kept") << "the previous list stays";
    view.errorAlert()->buttons().value(0)->click();
    ASSERT_TRUE(waitUntil([&] { return view.errorAlert() == nullptr; }));

    // A superseded slow load raises nothing: the new project's list shows.
    failure.delayMs = 200;
    failure.body = "too late";
    m_hub.addFault(failure);
    view.setProject({"/work/shop", shopURL});
    view.setProject({"/work/cart", cartURL});
    ASSERT_TRUE(waitUntil([&] { return !view.isLoading(); }));
    // The cart load, not hit by the fault, gives the list shown.
    EXPECT_EQ(view.sessions().value(0).summary, "cart");
    EXPECT_FALSE(view.errorMessage());
}

} // namespace
