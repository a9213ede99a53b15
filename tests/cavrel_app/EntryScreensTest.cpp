/*
 * Exercises the three entry screens (rules, skills, memory) against a FakeHub that listens
 * locally, records every request, and can be scripted to fail or delay the next matching request.
 * A parameterized fixture runs the shared behaviours once per kind from the kindCases table:
 * loading into the list, empty or failed state, adding, editing in a sheet, removing, and ignoring
 * answers that arrive after the project changed. A second fixture covers what differs per kind:
 * rule captions, skill descriptions and the memory type picker. In both fixtures the hub is
 * declared before the client and screen, so it is listening before the client reads its address
 * and token, and the screen is destroyed first.
 */
#include "AppTestSupport.h"
#include "ContentUnavailableView.h"
#include "EditEntrySheet.h"
#include "GrowingTextEdit.h"
#include "HubListArea.h"
#include "LoadingView.h"
#include "MemoryView.h"
#include "RulesView.h"
#include "SkillsView.h"
#include "UiStyle.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace cavrel;
using cavrel::fake::FakeHub;
using cavrel::test::cartURL;
using cavrel::test::shopURL;
using cavrel::test::waitUntil;

namespace {

// Starts the hub and gives a client of it.
CavrelAPIClient listeningClient(FakeHub& hub) {
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros only work in functions
    // returning void; a failed listen is reported, but a client is still returned.
    EXPECT_TRUE(hub.listen()) << hub.errorString().toStdString();
    // Built only after listen(), from the hub's base URL and token.
    return {hub.baseUrl(), hub.token()};
}

// A scripted answer to the next matching request.
FakeHub::Fault fault(const QString& method, const QString& path, int status, QByteArray body,
                     int delayMs = 0, QByteArray contentType = "text/plain; charset=utf-8") {
    // A fault answers the next request matching method and path. The default plain-text content
    // type makes the body read as an error message, which the screens show as "METHOD path failed:
    // body". A successful scripted list must pass "application/json" explicitly, as the later
    // tests do.
    FakeHub::Fault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    fault.body = std::move(body);
    fault.contentType = std::move(contentType);
    fault.delayMs = delayMs;
    return fault;
}

// One of the three entry screens, with what its hub interface and texts look like.
struct KindCase {
    const char* name;
    FakeHub::Kind kind;
    QString path;     // "/v1/rules"
    QString titleKey; // the JSON key of the title field
    // Label of the loading view while a GET is pending.
    QString loading;
    QString emptyTitle;
    QString emptyDescription; // for the folder "shop"
    // Title of the failed state shown when the list GET fails.
    QString failedTitle;
    // Returns a newly allocated screen. The fixture hands it to test::showScreen together with
    // m_screen.
    std::function<EntryScreen*(const CavrelAPIClient&, const ProjectStore::Project&)> make;
};

// GoogleTest finds this through argument-dependent lookup, since it sits in the same namespace as
// KindCase. It prints only the name, so failure messages name the kind.
void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

// One row per screen kind. The name also becomes the instance suffix in INSTANTIATE_TEST_SUITE_P
// below.
const KindCase kindCases[] = {
    {"Rules", FakeHub::Kind::Rules, "/v1/rules", "title", "Loading rules…", "No rules yet",
     "No rules have been recorded for \"shop\" yet.", "Could not load rules",
     [](const CavrelAPIClient& client, const ProjectStore::Project& project) -> EntryScreen* {
         // The shop empty description names the folder "shop", taken from the project path, not
         // the remote.
         return new RulesView(client, project);
     }},
    {"Skills", FakeHub::Kind::Skills, "/v1/skills", "name", "Loading skills…", "No skills yet",
     "No skills have been recorded for \"shop\" yet.", "Could not load skills",
     [](const CavrelAPIClient& client, const ProjectStore::Project& project) -> EntryScreen* {
         return new SkillsView(client, project);
     }},
    {"Memory", FakeHub::Kind::Memory, "/v1/memory", "title", "Loading memory…", "No memory yet",
     "No memory entries have been extracted for \"shop\" yet. This needs a summarizer "
     "configured and at least one summarized session.",
     "Could not load memory",
     [](const CavrelAPIClient& client, const ProjectStore::Project& project) -> EntryScreen* {
         return new MemoryView(client, project);
     }},
};

class EntryScreenTest : public ::testing::TestWithParam<KindCase> {
protected:
    // Members initialize in declaration order, so m_hub exists before listeningClient uses it
    // here.
    EntryScreenTest() : m_client(listeningClient(m_hub)) {}

    // A record of this kind in the hub's own shape.
    qint64 seed(const std::optional<QString>& project, const QString& title,
                const QString& body = "Body text", QJsonObject extra = {}) {
        // The scope is "project" when a project remote is given and "global" otherwise. The hub
        // files the record under that project through addRecord, and its return value is the id
        // used later in PUT and DELETE paths.
        QJsonObject fields{{"scope", project ? "project" : "global"},
                           {GetParam().titleKey, title},
                           {"body", body}};
        // Memory records carry a type instead of updated_by. Skills also get an empty description,
        // so every kind has the fields its list expects.
        if (GetParam().kind != FakeHub::Kind::Memory) {
            fields.insert("updated_by", "someone");
        } else {
            fields.insert("type", "project");
        }
        if (GetParam().kind == FakeHub::Kind::Skills) {
            fields.insert("description", "");
        }
        // Inserted last, so keys in extra replace the defaults above.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            fields.insert(it.key(), it.value());
        }
        return m_hub.addRecord(GetParam().kind, project, fields);
    }

    // A shown screen for `project`.
    EntryScreen& screen(const QString& path = "/work/shop",
                        const std::optional<QString>& remote = shopURL) {
        // Each call builds a new screen through the kind's make. The first test relies on this:
        // its listed screen loads the records seeded after the empty screen was shown.
        return test::showScreen(m_screen, GetParam().make(m_client, {path, remote}));
    }

    // Waits through test::whenLoaded for the first load to finish.
    EntryScreen& loadedScreen() { return test::whenLoaded(screen()); }

    QList<FakeHub::RecordedRequest> requests(const QString& method) const {
        return test::recordedRequests(m_hub, method);
    }

    // Titles in the screen's entry order, which the tests expect to follow seeding order.
    static QStringList titles(const EntryScreen& screen) {
        QStringList titles;
        for (const HubEntry& entry : screen.entries()) {
            titles.append(entry.title);
        }
        return titles;
    }

    // QList::value gives nullptr for a missing row, so an absent row yields nullptr instead of a
    // crash.
    static QPushButton* rowButton(const EntryScreen& screen, int row, const char* name) {
        QWidget* found = screen.rows().value(row);
        return found ? found->findChild<QPushButton*>(name) : nullptr;
    }

    // Clears first because keyClicks appends. The title is typed, so the screen reacts as it does
    // to a user; the body is set directly.
    static void fillForm(EntryScreen& screen, const QString& title, const QString& body) {
        screen.titleField()->clear();
        QTest::keyClicks(screen.titleField(), title);
        screen.bodyField()->setPlainText(body);
    }

    FakeHub m_hub;
    CavrelAPIClient m_client;
    std::unique_ptr<EntryScreen> m_screen;
};

TEST_P(EntryScreenTest, LoadsIntoTheListOrTheEmptyState) {
    EntryScreen& empty = screen();
    EXPECT_TRUE(empty.isLoading());
    EXPECT_EQ(empty.stateArea()->currentWidget(), empty.loadingView());
    EXPECT_EQ(empty.loadingView()->label(), GetParam().loading);
    // The ASSERT stops the test if the first load never ends.
    ASSERT_TRUE(waitUntil([&] { return !empty.isLoading(); }));
    EXPECT_EQ(empty.stateArea()->currentWidget(), empty.emptyState());
    EXPECT_EQ(empty.emptyState()->title(), GetParam().emptyTitle);
    EXPECT_EQ(empty.emptyState()->description(), GetParam().emptyDescription);

    // Hub texts are shown as they are, never as markup; a long body is shown whole.
    seed(shopURL, "<b>R&D</b>", "<img src=\"http://example.invalid/x.png\">\nsecond line");
    seed(std::nullopt, "Shared");
    seed(cartURL, "Another project's");
    EntryScreen& listed = loadedScreen();
    EXPECT_EQ(titles(listed), (QStringList{"<b>R&D</b>", "Shared"}));
    ASSERT_EQ(listed.rows().size(), 2);
    const QStringList texts = test::visibleLabelTexts(listed.rows()[0]);
    EXPECT_TRUE(texts.contains("<b>R&D</b>"));
    EXPECT_TRUE(texts.contains("<img src=\"http://example.invalid/x.png\">\nsecond line"));
    // Every label in the row must be plain text, or "<b>" and "<img>" would be rendered instead of
    // shown.
    for (const QLabel* label : listed.rows()[0]->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    const QList<FakeHub::RecordedRequest> gets = requests("GET");
    ASSERT_FALSE(gets.isEmpty());
    // The project filter is the remote URL, not the folder path.
    EXPECT_EQ(gets.last().queryValue("project"), shopURL);
}

TEST_P(EntryScreenTest, AddsForThisProjectOrAllProjects) {
    EntryScreen& shown = loadedScreen();
    // Collects every page index the state area switches to, to prove the loading view never
    // appears during the reload after an add.
    QSet<int> pagesShown;
    QObject::connect(shown.stateArea(), &QStackedWidget::currentChanged,
                     [&pagesShown](int page) { pagesShown.insert(page); });

    // Add needs both a title and a body. Whitespace counts as typed.
    EXPECT_FALSE(shown.addButton()->isEnabled());
    QTest::keyClicks(shown.titleField(), "  ");
    EXPECT_FALSE(shown.addButton()->isEnabled()) << "the body is still empty";
    shown.bodyField()->setPlainText(" ");
    EXPECT_TRUE(shown.addButton()->isEnabled()) << "blanks count as typed";

    // fillForm clears the blank title; setPlainText replaces the blank body.
    fillForm(shown, "For everyone", "line one\nline two");
    shown.scopeButton("global")->click();
    shown.addButton()->click();
    // Set on the click itself; Add stays disabled until the POST is answered.
    EXPECT_TRUE(shown.isSubmitting());
    EXPECT_FALSE(shown.addButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !shown.isSubmitting(); }));
    ASSERT_EQ(requests("POST").size(), 1);
    const QJsonObject global = requests("POST")[0].bodyObject();
    EXPECT_EQ(global.value("scope"), "global");
    EXPECT_FALSE(global.contains("project")) << "a global entry names no project";
    EXPECT_EQ(global.value(GetParam().titleKey), "For everyone");
    EXPECT_EQ(global.value("body"), "line one\nline two");
    // A successful add empties title and body but keeps the chosen scope.
    EXPECT_TRUE(shown.titleField()->text().isEmpty());
    EXPECT_TRUE(shown.bodyField()->toPlainText().isEmpty());
    EXPECT_TRUE(shown.scopeButton("global")->isChecked()) << "the scope stays as chosen";
    EXPECT_EQ(titles(shown), QStringList{"For everyone"}) << "reloaded";
    EXPECT_FALSE(pagesShown.contains(shown.stateArea()->indexOf(shown.loadingView())))
        << "a reload after an add keeps the list on screen";

    fillForm(shown, "Here only", "body");
    shown.scopeButton("project")->click();
    shown.addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !shown.isSubmitting(); }));
    ASSERT_EQ(requests("POST").size(), 2);
    // A project-scoped add names the project by its remote URL.
    EXPECT_EQ(requests("POST")[1].bodyObject().value("scope"), "project");
    EXPECT_EQ(requests("POST")[1].bodyObject().value("project"), shopURL);
    // The reload after the add lists both entries, in the order they were added.
    EXPECT_EQ(titles(shown), (QStringList{"For everyone", "Here only"}));
}

TEST_P(EntryScreenTest, AFailedAddShowsTheHubErrorAndKeepsWhatWasTyped) {
    EntryScreen& shown = loadedScreen();
    // A 500 on the next POST to this kind. The body "boom <b>" becomes the message and also checks
    // that the alert shows markup as text.
    m_hub.addFault(fault("POST", GetParam().path, 500, "boom <b>"));
    fillForm(shown, "Kept title", "Kept body");
    shown.scopeButton("global")->click();
    shown.addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shown.errorAlert() != nullptr; }));
    QMessageBox* alert = shown.errorAlert();
    const QString message = QString("POST %1 failed: boom <b>").arg(GetParam().path);
    EXPECT_EQ(alert->windowTitle(), "Error");
    EXPECT_EQ(alert->text(), message);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // The alert has a single OK button.
    EXPECT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().value(0)->text(), "OK");
    EXPECT_EQ(shown.errorMessage(), message);
    EXPECT_EQ(shown.titleField()->text(), "Kept title");
    EXPECT_EQ(shown.bodyField()->toPlainText(), "Kept body");
    EXPECT_TRUE(shown.scopeButton("global")->isChecked());
    EXPECT_TRUE(shown.addButton()->isEnabled());

    // A second failure while the alert is up replaces its message; OK clears it.
    m_hub.addFault(fault("POST", GetParam().path, 503, "busy"));
    shown.addButton()->click();
    // Waits on the same alert object, whose text changes from the 500 message to the 503 one.
    ASSERT_TRUE(waitUntil([&] { return alert->text().endsWith("busy"); }));
    // The second failure opens no second message box.
    EXPECT_EQ(shown.findChildren<QMessageBox*>().size(), 1);
    alert->buttons().value(0)->click();
    ASSERT_TRUE(waitUntil([&] { return shown.errorAlert() == nullptr; }));
    // Dismissing with OK clears the stored message.
    EXPECT_FALSE(shown.errorMessage());
}

TEST_P(EntryScreenTest, EditsInASheetAndReloadsWheneverItCloses) {
    const qint64 id = seed(shopURL, "Before", "Old body");
    EntryScreen& shown = loadedScreen();
    // Counts GETs, so each close of the sheet can be shown to trigger exactly one reload.
    const auto gets = [this] { return requests("GET").size(); };

    // Cancel: no request, and a reload all the same.
    rowButton(shown, 0, "editButton")->click();
    // editSheet() is non-null only while a sheet is open.
    EditEntrySheet* sheet = shown.editSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->titleField()->text(), "Before");
    EXPECT_EQ(sheet->bodyField()->toPlainText(), "Old body");
    qsizetype before = gets();
    sheet->cancelButton()->click();
    // Cancel sends no PUT but still reloads once, and the sheet is gone.
    ASSERT_TRUE(waitUntil([&] { return gets() == before + 1 && !shown.editSheet(); }));
    EXPECT_TRUE(requests("PUT").isEmpty());

    // Save: disabled while a field is empty, sends the edits without a scope, then closes.
    rowButton(shown, 0, "editButton")->click();
    sheet = shown.editSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->titleField()->clear();
    // An empty title disables Save.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClicks(sheet->titleField(), "After");
    sheet->bodyField()->setPlainText("New body");
    before = gets();
    // Return in the title field activates the sheet's default button, Save.
    QTest::keyClick(sheet->titleField(), Qt::Key_Return); // the default button
    // Save closes the sheet and reloads once; the next wait sees the new title listed.
    ASSERT_TRUE(waitUntil([&] { return !shown.editSheet() && gets() == before + 1; }));
    ASSERT_TRUE(waitUntil([&] { return titles(shown) == QStringList{"After"}; }));
    ASSERT_EQ(requests("PUT").size(), 1);
    const FakeHub::RecordedRequest put = requests("PUT")[0];
    // The PUT path is the kind's path plus the record id. For example, an id of 7 for rules gives
    // "/v1/rules/7".
    EXPECT_EQ(put.path, QString("%1/%2").arg(GetParam().path).arg(id));
    EXPECT_EQ(put.bodyObject().value(GetParam().titleKey), "After");
    EXPECT_EQ(put.bodyObject().value("body"), "New body");
    // An edit sends only title and body, never scope or project.
    EXPECT_FALSE(put.bodyObject().contains("scope"));
    EXPECT_FALSE(put.bodyObject().contains("project"));
}

TEST_P(EntryScreenTest, AFailedSaveLeavesTheSheetOpenUnderTheAlert) {
    const qint64 id = seed(shopURL, "Title");
    EntryScreen& shown = loadedScreen();
    // A 409 on the PUT for exactly this record.
    m_hub.addFault(fault("PUT", QString("%1/%2").arg(GetParam().path).arg(id), 409, "conflict"));
    rowButton(shown, 0, "editButton")->click();
    EditEntrySheet* sheet = shown.editSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->titleField()->setText("Edited");
    sheet->saveButton()->click();
    // Saving starts on the click, and Save is disabled until the answer arrives.
    EXPECT_TRUE(sheet->isSaving());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return shown.errorAlert() != nullptr; }));
    EXPECT_EQ(shown.errorAlert()->text(),
              QString("PUT %1/%2 failed: conflict").arg(GetParam().path).arg(id));
    // The alert is parented to the modal sheet, so it appears above it.
    EXPECT_EQ(shown.errorAlert()->parent(), sheet) << "shown over the sheet";
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->titleField()->text(), "Edited");
    // After the failure, saving ends and Save is enabled again, so the kept edit can be retried.
    EXPECT_FALSE(sheet->isSaving());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

TEST_P(EntryScreenTest, RemovesOnlyOnceTheHubConfirms) {
    const qint64 kept = seed(shopURL, "Kept");
    const qint64 doomed = seed(shopURL, "Doomed");
    EntryScreen& shown = loadedScreen();
    const QString doomedPath = QString("%1/%2").arg(GetParam().path).arg(doomed);

    // The first DELETE of the second row fails, and the row must stay listed.
    m_hub.addFault(fault("DELETE", doomedPath, 500, "locked"));
    rowButton(shown, 1, "removeButton")->click();
    ASSERT_TRUE(waitUntil([&] { return shown.errorAlert() != nullptr; }));
    EXPECT_EQ(shown.errorAlert()->text(), QString("DELETE %1 failed: locked").arg(doomedPath));
    EXPECT_EQ(titles(shown), (QStringList{"Kept", "Doomed"}));
    // Dismisses the alert before the next attempt.
    shown.errorAlert()->buttons().value(0)->click();

    // GET count before the successful removal, which must not reload.
    const qsizetype gets = requests("GET").size();
    // Delays the DELETE answer by 100 ms without failing it, so the list can be checked while the
    // request is in flight.
    m_hub.setDelay("DELETE", doomedPath, 100);
    rowButton(shown, 1, "removeButton")->click();
    // Two DELETEs in total: the failed one and this one.
    ASSERT_TRUE(waitUntil([&] { return requests("DELETE").size() == 2; }));
    EXPECT_EQ(titles(shown), (QStringList{"Kept", "Doomed"})) << "not before the reply";
    ASSERT_TRUE(waitUntil([&] { return titles(shown) == QStringList{"Kept"}; }));
    EXPECT_EQ(shown.rows().size(), 1);
    // The row is dropped locally from the confirmed reply, without a new GET.
    EXPECT_EQ(requests("GET").size(), gets) << "no reload";
    EXPECT_EQ(shown.entries().value(0).id, kept);
}

TEST_P(EntryScreenTest, ALoadForAnEarlierProjectIsDroppedWithItsError) {
    seed(shopURL, "Shop entry");
    seed(cartURL, "Cart entry");

    // The first load is slow and fails; the user moves to another project meanwhile.
    m_hub.addFault(fault("GET", GetParam().path, 500, "late failure", 200));
    EntryScreen& shown = screen();
    // Waits until that GET has reached the hub, so the project switch happens while it is in
    // flight.
    ASSERT_TRUE(waitUntil([this] { return requests("GET").size() == 1; }));
    // Switching starts a new load at once. The empty description now names the folder "cart".
    shown.setProject({"/work/cart", cartURL});
    EXPECT_TRUE(shown.isLoading());
    EXPECT_EQ(shown.emptyState()->description().contains("\"cart\""), true);
    ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }));
    // The late shop failure arrives after the switch and leaves neither a message nor an alert.
    EXPECT_EQ(titles(shown), QStringList{"Cart entry"});
    EXPECT_FALSE(shown.errorMessage());
    EXPECT_EQ(shown.errorAlert(), nullptr);

    // A reload after an add, slow, answered after the user moved back to the first project:
    // whether it failed or succeeded, it changes nothing.
    struct Late {
        const char* name;
        FakeHub::Fault fault;
    };
    // One record holding the keys every kind reads, titled "Stale", so the entry would show if a
    // late answer were applied.
    const QByteArray staleList =
        QJsonDocument(QJsonArray{QJsonObject{{"id", 999},
                                             {"scope", "project"},
                                             {GetParam().titleKey, "Stale"},
                                             {"body", "b"},
                                             {"updated_by", "x"},
                                             {"description", ""},
                                             {"type", "user"}}})
            .toJson();
    // Both late answers wait 300 ms, long enough to move back to shop before they arrive.
    const Late lates[] = {
        {"a late failure", fault("GET", GetParam().path, 500, "stale failure", 300)},
        {"a late success", fault("GET", GetParam().path, 200, staleList, 300, "application/json")},
    };
    // Each round: be on cart, queue the slow GET, add so that the reload after the add takes that
    // GET, then return to shop before it answers.
    for (const Late& late : lates) {
        SCOPED_TRACE(late.name);
        // In the first round the screen is already on cart, and the same project loads nothing. In
        // the second round it comes back from shop and reloads.
        shown.setProject({"/work/cart", cartURL});
        ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }));
        m_hub.addFault(late.fault);
        fillForm(shown, "Added", "body");
        const qsizetype gets = requests("GET").size();
        shown.addButton()->click();
        // The post-add reload has reached the hub and is held by the fault.
        ASSERT_TRUE(waitUntil([&] { return requests("GET").size() == gets + 1; }));
        // Leaves for shop while that reload is pending; the shop load takes an ordinary GET.
        shown.setProject({"/work/shop", shopURL});
        ASSERT_TRUE(waitUntil([&] { return !shown.isLoading() && !shown.isSubmitting(); }));
        // Only the shop load's answer may show, whatever the stale reload returned.
        EXPECT_TRUE(titles(shown).contains("Shop entry"));
        EXPECT_FALSE(titles(shown).contains("Stale"));
        EXPECT_FALSE(shown.errorMessage());
        EXPECT_EQ(shown.errorAlert(), nullptr);
    }
}

// A list that could not be read says so, with the hub's message, rather than that there are
// no entries (which nothing read, and which invites adding them twice); read again, it shows.
TEST_P(EntryScreenTest, AFailedLoadSaysSoAndAReloadShowsTheEntries) {
    seed(shopURL, "Kept entry");
    // The first load's GET fails.
    m_hub.addFault(fault("GET", GetParam().path, 500, "database locked"));
    EntryScreen& shown = screen();
    ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }));
    const QString message = QString("GET %1 failed: database locked").arg(GetParam().path);
    // The alert and the failed state carry the same message.
    ASSERT_TRUE(shown.errorAlert());
    EXPECT_EQ(shown.errorAlert()->text(), message);
    ContentUnavailableView* failed = shown.stateArea()->failedState();
    ASSERT_TRUE(failed);
    EXPECT_EQ(shown.stateArea()->currentWidget(), failed);
    EXPECT_EQ(failed->title(), GetParam().failedTitle);
    EXPECT_EQ(failed->description(), message);
    EXPECT_EQ(failed->symbol(), "exclamationmark.triangle");
    shown.errorAlert()->buttons().value(0)->click();
    // The failed state stays after the alert is dismissed, so the list is never claimed to be
    // empty.
    EXPECT_EQ(shown.stateArea()->currentWidget(), failed) << "also once the alert is gone";

    // reload() switches to the loading view synchronously.
    shown.reload();
    EXPECT_EQ(shown.stateArea()->currentWidget(), shown.loadingView());
    ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }));
    EXPECT_EQ(titles(shown), QStringList{"Kept entry"});
    // The list page is identified by its object name "list".
    EXPECT_EQ(shown.stateArea()->currentWidget()->objectName(), "list");

    // A list that is empty by the hub's answer is "no entries" again.
    m_hub.addFault(fault("GET", GetParam().path, 200, "[]", 0, "application/json"));
    shown.reload();
    ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }));
    EXPECT_EQ(shown.stateArea()->currentWidget(), shown.emptyState());
}

TEST_P(EntryScreenTest, AProjectWithANewOriginReloads) {
    seed(shopURL, "Old origin");
    // The same folder under a different remote.
    seed("https://example.invalid/moved/shop.git", "New origin");
    EntryScreen& shown = loadedScreen();
    EXPECT_EQ(titles(shown), QStringList{"Old origin"});
    const qsizetype gets = requests("GET").size();
    // Same path and same remote: no GET and no loading.
    shown.setProject({"/work/shop", shopURL});
    EXPECT_EQ(requests("GET").size(), gets) << "the same project loads nothing";
    EXPECT_FALSE(shown.isLoading());
    // Same folder with a new remote counts as a new project and loads its own entries.
    shown.setProject({"/work/shop", QString("https://example.invalid/moved/shop.git")});
    ASSERT_TRUE(waitUntil([&] { return !shown.isLoading(); }));
    EXPECT_EQ(titles(shown), QStringList{"New origin"});
}

// Instances are named after the kind, for example the suffix "/Rules".
INSTANTIATE_TEST_SUITE_P(Kinds, EntryScreenTest, ::testing::ValuesIn(kindCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EntryKindTest : public ::testing::Test {
protected:
    EntryKindTest() : m_client(listeningClient(m_hub)) {}

    // Builds the concrete screen type, so kind-only accessors such as typePicker and
    // descriptionField are reachable. It is held in m_screen and returned after the first load.
    template <class Screen> Screen& loaded() {
        auto* screen = new Screen(m_client, {"/work/shop", shopURL});
        test::showScreen(m_screen, screen);
        return test::whenLoaded(*screen);
    }

    // Walks the recorded requests newest first and returns the body of the latest request with
    // this method, or an empty object if there is none.
    QJsonObject lastBody(const QString& method) const {
        for (auto it = m_hub.requests().rbegin(); it != m_hub.requests().rend(); ++it) {
            if (it->method == method) {
                return it->bodyObject();
            }
        }
        return {};
    }

    // Returns nullptr when the row or the named label is missing; tests use this to prove a line
    // is absent.
    static QLabel* rowLabel(const EntryScreen& screen, int row, const char* name) {
        QWidget* found = screen.rows().value(row);
        return found ? found->findChild<QLabel*>(name) : nullptr;
    }

    FakeHub m_hub;
    CavrelAPIClient m_client;
    std::unique_ptr<EntryScreen> m_screen;
};

TEST_F(EntryKindTest, RuleRowsShowTheScopeAsCaption) {
    m_hub.addRecord(FakeHub::Kind::Rules, std::nullopt,
                    {{"scope", "global"}, {"title", "T"}, {"body", "B"}, {"updated_by", "u"}});
    RulesView& rules = loaded<RulesView>();
    ASSERT_EQ(rules.rows().size(), 1);
    // A rule's caption is its scope alone, and a rule has no description line.
    EXPECT_EQ(rowLabel(rules, 0, "entryCaption")->text(), "global");
    EXPECT_EQ(rowLabel(rules, 0, "entryDescription"), nullptr);
    // Rule bodies use the application font; skill bodies use monospaceFont(), as checked below.
    EXPECT_EQ(rowLabel(rules, 0, "entryBody")->font().family(), QApplication::font().family());
}

TEST_F(EntryKindTest, SkillsSendTheirDescriptionAndShowItWhenNotEmpty) {
    // Two skills, one with an empty description and one with a single space.
    for (const char* description : {"", " "}) {
        m_hub.addRecord(FakeHub::Kind::Skills, shopURL,
                        {{"scope", "project"},
                         {"name", "n"},
                         {"description", description},
                         {"body", "1. step"},
                         {"updated_by", "u"}});
    }
    SkillsView& skills = loaded<SkillsView>();
    ASSERT_EQ(skills.rows().size(), 2);
    // An empty description gets no label, while a blank one does.
    EXPECT_EQ(rowLabel(skills, 0, "entryDescription"), nullptr);
    ASSERT_NE(rowLabel(skills, 1, "entryDescription"), nullptr) << "a blank gets its line";
    EXPECT_EQ(rowLabel(skills, 1, "entryBody")->font().family(), monospaceFont().family());

    // An empty description leaves "Add skill" enabled and is sent as "".
    QTest::keyClicks(skills.titleField(), "deploy");
    skills.bodyField()->setPlainText("1. ship");
    // An empty description does not disable Add.
    EXPECT_TRUE(skills.addButton()->isEnabled());
    skills.addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !skills.isSubmitting(); }));
    EXPECT_EQ(lastBody("POST").value("description"), "");
    // The key is sent even when empty, rather than left out.
    EXPECT_TRUE(lastBody("POST").contains("description"));

    // The title field was cleared by the successful add, so typing gives exactly "lint".
    QTest::keyClicks(skills.titleField(), "lint");
    QTest::keyClicks(skills.descriptionField(), "Run the linters");
    skills.bodyField()->setPlainText("1. lint");
    skills.addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !skills.isSubmitting(); }));
    EXPECT_EQ(lastBody("POST").value("description"), "Run the linters");
    // A successful add empties the description field too.
    EXPECT_TRUE(skills.descriptionField()->text().isEmpty());

    // Opens the sheet for the first entry, skill "n", with no row button.
    skills.edit(skills.entries().value(0));
    ASSERT_NE(skills.editSheet(), nullptr);
    skills.editSheet()->descriptionField()->clear();
    // Clearing the description keeps Save enabled.
    EXPECT_TRUE(skills.editSheet()->saveButton()->isEnabled());
    skills.editSheet()->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !skills.editSheet(); }));
    // The PUT body holds exactly name, description and body, with no scope or updated_by.
    EXPECT_EQ(lastBody("PUT"),
              (QJsonObject{{"name", "n"}, {"description", ""}, {"body", "1. step"}}));
}

TEST_F(EntryKindTest, MemoryHasATypeBesideTheScope) {
    m_hub.addRecord(FakeHub::Kind::Memory, std::nullopt,
                    {{"scope", "global"}, {"type", "user"}, {"title", "t"}, {"body", "b"}});
    m_hub.addRecord(FakeHub::Kind::Memory, shopURL,
                    {{"scope", "project"}, {"type", "insight"}, {"title", "odd"}, {"body", "b"}});
    MemoryView& memory = loaded<MemoryView>();
    ASSERT_EQ(memory.rows().size(), 2);
    // A memory caption is the type and the scope, joined by " · ".
    EXPECT_EQ(rowLabel(memory, 0, "entryCaption")->text(), "user · global");
    EXPECT_EQ(rowLabel(memory, 1, "entryCaption")->text(), "insight · project");

    QStringList options;
    for (int i = 0; i < memory.typePicker()->count(); ++i) {
        options.append(memory.typePicker()->itemText(i));
    }
    // Four types in this order. A new entry starts with type "project" and project scope.
    EXPECT_EQ(options, (QStringList{"project", "user", "feedback", "reference"}));
    EXPECT_EQ(memory.typePicker()->currentText(), "project");
    EXPECT_TRUE(memory.scopeButton("project")->isChecked());

    memory.scopeButton("global")->click();
    memory.typePicker()->setCurrentText("feedback");
    QTest::keyClicks(memory.titleField(), "Likes tests");
    memory.bodyField()->setPlainText("b");
    memory.addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !memory.isSubmitting(); }));
    EXPECT_EQ(
        lastBody("POST"),
        (QJsonObject{
            {"scope", "global"}, {"type", "feedback"}, {"title", "Likes tests"}, {"body", "b"}}));
    // Type and scope both stay as chosen after an add.
    EXPECT_EQ(memory.typePicker()->currentText(), "feedback") << "kept for the next entry";
    EXPECT_TRUE(memory.scopeButton("global")->isChecked());

    // A type outside the list: nothing picked, and saved as it was unless one is picked.
    const auto odd = std::find_if(memory.entries().begin(), memory.entries().end(),
                                  [](const HubEntry& entry) { return entry.type == "insight"; });
    ASSERT_NE(odd, memory.entries().end());
    // Two rounds: save without picking, then pick "reference".
    for (const std::optional<QString>& pick :
         {std::optional<QString>(), std::optional<QString>("reference")}) {
        memory.edit(*odd);
        EditEntrySheet* sheet = memory.editSheet();
        ASSERT_NE(sheet, nullptr);
        // An unknown type selects nothing, so the index is -1.
        EXPECT_EQ(sheet->typePicker()->currentIndex(), -1);
        if (pick) {
            sheet->typePicker()->setCurrentText(*pick);
        }
        sheet->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !memory.editSheet(); }));
        // Without a pick the stored type goes back unchanged; value_or gives "insight" for the
        // first round.
        EXPECT_EQ(lastBody("PUT").value("type"), pick.value_or("insight"));
        // Waits for the reload after the save to fill the list again.
        ASSERT_TRUE(waitUntil([&] { return !memory.entries().isEmpty(); }));
        if (!pick) {
            continue;
        }
    }
}

} // namespace
