/*
 * Tests the hub API client against an in-process fake hub that records every request it receives
 * and can be told to fail, delay or trickle particular replies. Each test builds clients over the
 * fake's URL and token and one shared recording session, runs operations either through await or
 * by waiting on a completion flag, then checks the request as the hub saw it and the result or
 * error the caller got. SetUp seeds the fake with rules, a skill, a memory and a session that
 * later expectations rely on. Table-driven tests run each case under SCOPED_TRACE, and those that
 * install faults reset the hub first so no fault or recorded request carries into the next case.
 */
#include "CavrelAPIClient.h"
#include "FakeHub.h"
#include "HubTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QNetworkRequest>
#include <QSet>
#include <QSignalSpy>
#include <QThreadPool>

#include <functional>

using namespace cavrel;
using cavrel::fake::FakeHub;
using cavrel::test::await;

namespace {

// A project origin that needs every kind of query escaping: "+" (read as a blank by form
// decoding), "&" and "=" (split the query), "#" (ends the URL), a blank and non-ASCII text.
const QString awkwardProject = QString::fromUtf8("git+ssh://h/a b&c=d#é");

// Remembers the QNetworkRequest of each call so that settings that never reach the wire
// (the idle time-out) can be checked.
class RecordingSession : public QNetworkAccessManager {
public:
    // Each request in the order createRequest saw it. This is the only place to read settings such
    // as transferTimeout, which never appear in what the hub records.
    QList<QNetworkRequest> requests;
    // Held as QPointer so that a reply Qt has deleted after finishing reads as null. The
    // cancellation test waits on exactly that to know the network part is over.
    QList<QPointer<QNetworkReply>> replies;

protected:
    // Records the request and its reply, then hands off to the base class, so networking behaves
    // exactly as with a plain QNetworkAccessManager.
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* data) override {
        requests.append(request);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
        replies.append(reply);
        return reply;
    }
};

// Holds one fake hub and one recording session shared by every client a test creates, so the
// session's lists collect requests across all of them.
class CavrelAPIClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps any application proxy setting from standing between the client and the local fake
        // hub.
        session.setProxy(QNetworkProxy::NoProxy);
        // Seeding needs a listening hub, and a failed ASSERT in SetUp stops the test before its
        // body runs.
        ASSERT_TRUE(hub.listen());
        // The ids matter later: -3 is deleted by the negative-id case. The ended_at offset +02:00
        // is checked as 13:30:00.250Z, because 15:30:00.250 minus two hours is 13:30:00.250 UTC.
        const QJsonObject seed = QJsonDocument::fromJson(R"({
            "rules": [{"id": 42, "scope": "project", "title": "Old", "body": "old", "updated_by": "u", "project": "P"},
                      {"id": -3, "scope": "global", "title": "G", "body": "g", "updated_by": "u"}],
            "skills": [{"id": 9, "scope": "project", "name": "n", "description": "d", "body": "b", "updated_by": "u", "project": "P"}],
            "memory": [{"id": 5, "scope": "project", "type": "user", "title": "t", "body": "b", "project": "P"}],
            "sessions": [{"id": 7, "project_id": 1, "tool": "claude", "source": "watch",
                          "started_at": "2025-01-05T15:04:05Z", "ended_at": "2025-01-05T15:30:00.250+02:00",
                          "summary": null, "status": "completed", "project": "P",
                          "messages": [{"seq": 1, "role": "user", "content": "hi"}]}]
        })")
                                     .object();
        QString error;
        ASSERT_TRUE(hub.seed(seed, &error)) << error.toStdString();
    }

    // The const_cast exists because this accessor is const while the client takes a non-const
    // session. Each call builds a new client over the same session and hub.
    CavrelAPIClient client() const {
        return CavrelAPIClient(hub.baseUrl(), hub.token(), const_cast<RecordingSession*>(&session));
    }

    // Only valid once at least one request has reached the hub; constLast on an empty list is
    // undefined.
    const FakeHub::RecordedRequest& lastRequest() const { return hub.requests().constLast(); }

    FakeHub hub;
    RecordingSession session;
};

// Comparing key sets before whole objects separates a missing or extra key from a wrong value in
// the failure output.
QSet<QString> keysOf(const QJsonObject& object) {
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Every operation's request as the hub receives it.
TEST_F(CavrelAPIClientTest, EveryOperationSendsItsMethodPathQueryHeadersAndBody) {
    using Run =
        std::function<APIRequest(const CavrelAPIClient&, QObject*, std::function<void(bool ok)>)>;
    // Turns a typed completion into a bool one, so operations with different result types fit the
    // single Run signature.
    auto ok = [](auto done) { return [done](const auto& result) { done(result.ok()); }; };
    const std::optional<QString> project = QStringLiteral("P");
    const std::optional<QString> none;
    struct Case {
        const char* name;
        Run run;
        const char* method;
        const char* path;
        std::optional<QString> project; // the one query item, when there is a query
        // nullopt means the request must carry neither a Content-Type header nor a body.
        std::optional<QJsonObject> body;
    } cases[] = {
        {"listSessions",
         [&](auto& c, auto* x, auto d) { return c.listSessions(awkwardProject, x, ok(d)); }, "GET",
         "/v1/sessions", awkwardProject, std::nullopt},
        {"getSession", [&](auto& c, auto* x, auto d) { return c.getSession(7, x, ok(d)); }, "GET",
         "/v1/sessions/7", std::nullopt, std::nullopt},
        {"listRules",
         [&](auto& c, auto* x, auto d) { return c.listRules(awkwardProject, x, ok(d)); }, "GET",
         "/v1/rules", awkwardProject, std::nullopt},
        {"createRule global",
         [&](auto& c, auto* x, auto d) { return c.createRule("global", none, "T", "B", x, ok(d)); },
         "POST", "/v1/rules", std::nullopt,
         QJsonObject{{"scope", "global"}, {"title", "T"}, {"body", "B"}}},
        {"createRule project",
         [&](auto& c, auto* x, auto d) {
             // A project-scoped create must carry the project key alongside scope, title and body.
             return c.createRule("project", project, "T", "B", x, ok(d));
         },
         "POST", "/v1/rules", std::nullopt,
         QJsonObject{{"scope", "project"}, {"project", "P"}, {"title", "T"}, {"body", "B"}}},
        // An empty project is still a given project.
        {"createRule empty project",
         [&](auto& c, auto* x, auto d) {
             return c.createRule("global", QString(""), "T", "B", x, ok(d));
         },
         "POST", "/v1/rules", std::nullopt,
         QJsonObject{{"scope", "global"}, {"project", ""}, {"title", "T"}, {"body", "B"}}},
        {"updateRule",
         [&](auto& c, auto* x, auto d) { return c.updateRule(42, "T2", "B2\n\"q\"", x, ok(d)); },
         "PUT", "/v1/rules/42", std::nullopt, QJsonObject{{"title", "T2"}, {"body", "B2\n\"q\""}}},
        {"listSkills",
         [&](auto& c, auto* x, auto d) { return c.listSkills(awkwardProject, x, ok(d)); }, "GET",
         "/v1/skills", awkwardProject, std::nullopt},
        {"createSkill",
         [&](auto& c, auto* x, auto d) {
             // The empty description must still be sent as a key with an empty string, not
             // dropped.
             return c.createSkill("project", project, "n", "", "b", x, ok(d));
         },
         "POST", "/v1/skills", std::nullopt,
         QJsonObject{{"scope", "project"},
                     {"project", "P"},
                     {"name", "n"},
                     {"description", ""},
                     {"body", "b"}}},
        {"updateSkill empty description",
         [&](auto& c, auto* x, auto d) { return c.updateSkill(9, "n2", "", "b2", x, ok(d)); },
         "PUT", "/v1/skills/9", std::nullopt,
         QJsonObject{{"name", "n2"}, {"description", ""}, {"body", "b2"}}},
        {"listMemory",
         [&](auto& c, auto* x, auto d) { return c.listMemory(awkwardProject, x, ok(d)); }, "GET",
         "/v1/memory", awkwardProject, std::nullopt},
        {"createMemory",
         [&](auto& c, auto* x, auto d) {
             // With no project given, the body must have no project key at all.
             return c.createMemory("global", none, "reference", "t", "b", x, ok(d));
         },
         "POST", "/v1/memory", std::nullopt,
         QJsonObject{{"scope", "global"}, {"type", "reference"}, {"title", "t"}, {"body", "b"}}},
        {"updateMemory",
         [&](auto& c, auto* x, auto d) {
             // A character outside the Basic Multilingual Plane (a surrogate pair in QString) must
             // come through JSON encoding unchanged.
             return c.updateMemory(5, "feedback", QString::fromUtf8("é😀"), "b", x, ok(d));
         },
         "PUT", "/v1/memory/5", std::nullopt,
         QJsonObject{{"type", "feedback"}, {"title", QString::fromUtf8("é😀")}, {"body", "b"}}},
        {"getContext",
         [&](auto& c, auto* x, auto d) { return c.getContext(awkwardProject, x, ok(d)); }, "GET",
         "/v1/context", awkwardProject, std::nullopt},
        {"deleteRule negative id",
         [&](auto& c, auto* x, auto d) { return c.deleteRule(-3, x, ok(d)); }, "DELETE",
         "/v1/rules/-3", std::nullopt, std::nullopt},
        {"deleteSkill", [&](auto& c, auto* x, auto d) { return c.deleteSkill(9, x, ok(d)); },
         "DELETE", "/v1/skills/9", std::nullopt, std::nullopt},
        {"deleteMemory", [&](auto& c, auto* x, auto d) { return c.deleteMemory(5, x, ok(d)); },
         "DELETE", "/v1/memory/5", std::nullopt, std::nullopt},
    };
    // One client serves every case, so the hub's last request and the session's last request both
    // belong to the current case.
    const CavrelAPIClient api = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional means "not finished yet", which is different from finished with false.
        std::optional<bool> succeeded;
        QObject context;
        c.run(api, &context, [&](bool ok) { succeeded = ok; });
        // waitUntil runs events until the completion has fired or the limit is reached.
        ASSERT_TRUE(test::waitUntil([&] { return succeeded.has_value(); }, test::waitLimitMs));
        EXPECT_TRUE(*succeeded) << "the fake refuses requests of the wrong shape";

        const auto& request = lastRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.rawPath, c.path);
        // The fake's token is expected here in Bearer form on every operation.
        EXPECT_EQ(request.header("Authorization"), "Bearer test-token");
        if (c.project) {
            // Exactly one query item, named project.
            ASSERT_EQ(request.query.size(), 1);
            EXPECT_EQ(request.query[0].first, "project");
            EXPECT_EQ(request.query[0].second, *c.project)
                << "the value survives form decoding unchanged";
        } else {
            // hasQuery being false rules out even an empty "?" on the URL.
            EXPECT_FALSE(request.hasQuery) << "no \"?\" at all: " << request.rawQuery.toStdString();
        }
        if (c.body) {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
            ASSERT_TRUE(document.isObject()) << request.body.toStdString();
            EXPECT_EQ(keysOf(document.object()), keysOf(*c.body));
            EXPECT_EQ(document.object(), *c.body);
            // None of the expected values contains a blank, so any space in the body could only
            // come from pretty-printed JSON.
            EXPECT_FALSE(request.body.contains(' '))
                << "compact JSON: " << request.body.toStdString();
        } else {
            EXPECT_FALSE(request.hasHeader("Content-Type"));
            EXPECT_TRUE(request.body.isEmpty());
        }
        ASSERT_FALSE(session.requests.isEmpty());
        // 60 s is the expected idle time-out when the client is built without a deadline argument.
        // The hub cannot observe it, so it is read from the recorded QNetworkRequest.
        EXPECT_EQ(session.requests.constLast().transferTimeout(), 60'000);
    }
}

// Only unreserved characters may pass through unescaped: "+" becomes %2B, ":" %3A, "/" %2F, the
// blank %20, "&" %26, "=" %3D, "#" %23, and é its UTF-8 bytes %C3%A9.
TEST_F(CavrelAPIClientTest, QueryValueIsEscapedBeyondTheUnreservedSet) {
    const auto result = await<QList<Rule>>(
        [&](QObject* x, auto done) { return client().listRules(awkwardProject, x, done); });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(lastRequest().rawQuery, "project=git%2Bssh%3A%2F%2Fh%2Fa%20b%26c%3Dd%23%C3%A9");
}

// The seed lists rule 42 before -3, but the expected list has -3 first, so the client must keep
// the order of the hub's reply.
TEST_F(CavrelAPIClientTest, RepliesBecomeRecordsInTheHubsOrder) {
    const CavrelAPIClient api = client();
    const auto rules =
        await<QList<Rule>>([&](QObject* x, auto done) { return api.listRules("P", x, done); });
    ASSERT_TRUE(rules.ok()) << rules.error().message.toStdString();
    ASSERT_EQ(rules.value().size(), 2);
    EXPECT_EQ(rules.value()[0], (Rule{-3, "global", "G", "g", "u"}));
    EXPECT_EQ(rules.value()[1], (Rule{42, "project", "Old", "old", "u"}));

    // The fake answers a create with 201 and the new record.
    const auto created = await<Rule>([&](QObject* x, auto done) {
        return api.createRule("project", QString("P"), "New", "new", x, done);
    });
    ASSERT_TRUE(created.ok()) << created.error().message.toStdString();
    // Id 43 and updated_by "fake" are filled in by the fake hub, not sent by the client.
    EXPECT_EQ(created.value(), (Rule{43, "project", "New", "new", "fake"}));

    const auto updated = await<Skill>(
        [&](QObject* x, auto done) { return api.updateSkill(9, "n2", "", "b2", x, done); });
    ASSERT_TRUE(updated.ok()) << updated.error().message.toStdString();
    EXPECT_EQ(updated.value(), (Skill{9, "project", "n2", "", "b2", "fake"}));

    const auto detail =
        await<SessionDetail>([&](QObject* x, auto done) { return api.getSession(7, x, done); });
    ASSERT_TRUE(detail.ok()) << detail.error().message.toStdString();
    // Compared as milliseconds since the epoch, so the +02:00 offset must be applied while keeping
    // the .250 fraction.
    EXPECT_EQ(
        detail.value().endedAt.toMSecsSinceEpoch(),
        QDateTime::fromString("2025-01-05T13:30:00.250Z", Qt::ISODateWithMs).toMSecsSinceEpoch());
    // The seeded message has no fourth field, which must decode to nullopt.
    EXPECT_EQ(detail.value().messages, (QList<SessionMessage>{{1, "user", "hi", std::nullopt}}));

    const auto context =
        await<ProjectContext>([&](QObject* x, auto done) { return api.getContext("P", x, done); });
    ASSERT_TRUE(context.ok()) << context.error().message.toStdString();
    // Three rules: the two seeded ones plus rule 43 created earlier in this test.
    EXPECT_EQ(context.value().rules.size(), 3);
    // value(0) yields a default record on an empty list, so a missing session fails on its id
    // instead of crashing.
    EXPECT_EQ(context.value().recentSessions.value(0).id, 7);

    // Several operations at once on copies of one client.
    int finished = 0;
    QObject x;
    // A copy of the client shares the session with the original, and both must be able to run
    // requests at the same time.
    const CavrelAPIClient copy = api;
    // ok() adds 1 only on success, so finished reaches 3 only if all three operations succeed.
    api.listSkills("P", &x, [&](auto r) { finished += r.ok(); });
    copy.listMemory("P", &x, [&](auto r) { finished += r.ok(); });
    copy.listSessions("P", &x, [&](auto r) { finished += r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return finished == 3; }, test::waitLimitMs));
}

// How each kind of unsuccessful reply reaches the caller.
TEST_F(CavrelAPIClientTest, FailedRepliesBecomeErrorsWithClearMessages) {
    using Kind = APIError::Kind;
    using Run = std::function<std::optional<APIError>(const CavrelAPIClient&)>;
    // Reduces any typed result to its error, so every Run returns the same optional type.
    auto error = [](auto result) -> std::optional<APIError> {
        if (result.ok()) {
            return std::nullopt;
        }
        return result.error();
    };
    const Run listRules = [&](const CavrelAPIClient& c) {
        return error(
            await<QList<Rule>>([&](QObject* x, auto d) { return c.listRules("P", x, d); }));
    };
    const Run updateRule = [&](const CavrelAPIClient& c) {
        return error(
            await<Rule>([&](QObject* x, auto d) { return c.updateRule(42, "t", "b", x, d); }));
    };
    const Run deleteSkill = [&](const CavrelAPIClient& c) {
        return error(await<void>([&](QObject* x, auto d) { return c.deleteSkill(12345, x, d); }));
    };
    const Run deleteMemory = [&](const CavrelAPIClient& c) {
        return error(await<void>([&](QObject* x, auto d) { return c.deleteMemory(5, x, d); }));
    };
    // Builds a fault for one method and path. Status 0 means the connection closes without an
    // answer.
    auto fault = [](const char* method, const char* path, int status, QByteArray body) {
        FakeHub::Fault f;
        f.method = method;
        f.path = path;
        f.status = status;
        f.body = std::move(body);
        return f;
    };
    // A 204 leaves no record to decode for an update, which expects one back.
    FakeHub::Fault noContent = fault("PUT", "/v1/rules/42", 204, "");
    FakeHub::Fault badJson = fault("GET", "/v1/rules", 200, "[{\"id\":1,");
    badJson.contentType = "application/json";
    // The second element lacks updated_by, and the expected error names it by its zero-based index
    // as "[1].updated_by".
    FakeHub::Fault brokenElement = fault(
        "GET", "/v1/rules", 200,
        R"([{"id":1,"scope":"global","title":"t","body":"b","updated_by":"u"},{"id":2,"scope":"global","title":"t","body":"b"}])");
    // Content-Length promises 1000 bytes but only one arrives before the connection ends, which
    // surfaces as a transport failure.
    FakeHub::Fault truncated = fault("GET", "/v1/rules", 200, "[");
    truncated.declaredLength = 1000;
    // Announced one byte over the client's limit, so the reply is rejected as too large, reported
    // as Decoding.
    FakeHub::Fault huge = fault("GET", "/v1/rules", 200, "[]");
    huge.declaredLength = CavrelAPIClient::maximumReplySize + 1;
    // Qt sends a request again once when a kept-alive connection closes before any answer,
    // so the hub must drop every attempt.
    FakeHub::Fault dropped = fault("GET", "/v1/rules", 0, "");
    dropped.times = -1;
    // A delete only needs a success status; the non-JSON body of a 202 must be ignored.
    FakeHub::Fault acceptedDelete = fault("DELETE", "/v1/memory/5", 202, "queued, not JSON");

    struct Case {
        const char* name;
        std::optional<FakeHub::Fault> fault;
        Run run;
        std::optional<Kind> kind; // nullopt: success
        QString message;          // exact for Refused, a part otherwise
    } cases[] = {
        {"status 500 with a text body", fault("GET", "/v1/rules", 500, "database is locked"),
         listRules, Kind::Refused, "GET /v1/rules failed: database is locked"},
        {"refused with an empty body", fault("GET", "/v1/rules", 503, ""), listRules, Kind::Refused,
         "GET /v1/rules failed: "},
        {"body that is not UTF-8", fault("PUT", "/v1/rules/42", 500, "caf\xe9 \xff"), updateRule,
         Kind::Refused, "PUT /v1/rules/42 failed: "},
        {"UTF-16 surrogate encoded in UTF-8", fault("PUT", "/v1/rules/42", 409, "\xed\xa0\x80"),
         updateRule, Kind::Refused, "PUT /v1/rules/42 failed: "},
        {"non-ASCII body kept", fault("GET", "/v1/rules", 400, "d\xc3\xa9j\xc3\xa0 vu"), listRules,
         Kind::Refused, QString::fromUtf8("GET /v1/rules failed: déjà vu")},
        {"404 from the hub itself", std::nullopt, deleteSkill, Kind::Refused,
         "DELETE /v1/skills/12345 failed: not found"},
        {"update answered 204 without a record", noContent, updateRule, Kind::Decoding,
         "the reply is empty"},
        {"success with malformed JSON", badJson, listRules, Kind::Decoding, "not valid JSON"},
        {"one element without a key", brokenElement, listRules, Kind::Decoding, "[1].updated_by"},
        {"connection dropped without an answer", dropped, listRules, Kind::Transport, ""},
        {"reply shorter than announced", truncated, listRules, Kind::Transport, ""},
        {"reply announced larger than the limit", huge, listRules, Kind::Decoding,
         "larger than 128 MiB"},
        {"delete accepted with 202 and a body", acceptedDelete, deleteMemory, std::nullopt, ""},
    };
    const CavrelAPIClient api = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's fault and recorded requests.
        hub.reset();
        if (c.fault) {
            hub.addFault(*c.fault);
        }
        const auto result = c.run(api);
        // No expected kind means the operation must succeed.
        if (!c.kind) {
            EXPECT_FALSE(result.has_value()) << result->message.toStdString();
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->kind, *c.kind) << result->message.toStdString();
        // Refused messages are "METHOD path failed: " plus the body text, matched exactly. For the
        // non-UTF-8 and surrogate bodies, the expected text is the prefix alone, so nothing of
        // those bodies is appended.
        if (*c.kind == Kind::Refused) {
            EXPECT_EQ(result->message, c.message);
        } else {
            // Other kinds only need to contain the expected part. The non-empty check matters
            // because an empty part such as "" is contained in every string.
            EXPECT_TRUE(result->message.contains(c.message)) << result->message.toStdString();
            EXPECT_FALSE(result->message.isEmpty());
        }
    }
}

TEST_F(CavrelAPIClientTest, WrongTokenIsRefusedByTheHub) {
    // Built by hand so the token differs from the hub's. The hub's refusal text becomes the
    // message.
    const CavrelAPIClient api(hub.baseUrl(), "not-the-token", &session);
    const auto result =
        await<QList<Rule>>([&](QObject* x, auto done) { return api.listRules("P", x, done); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "GET /v1/rules failed: unauthorized");
}

// A hub that sends a byte now and then is never idle long enough for the idle time-out: only
// the deadline of the whole request ends the wait.
TEST_F(CavrelAPIClientTest, AReplyThatNeverFinishesFailsAtTheRequestsDeadline) {
    // The fake sends the 202-byte body one byte at a time with 10 ms pauses, so the connection is
    // never idle long but the reply takes about two seconds.
    FakeHub::Fault trickling;
    trickling.method = "GET";
    trickling.path = "/v1/rules";
    trickling.status = 200;
    trickling.contentType = "application/json";
    trickling.body = "[" + QByteArray(200, ' ') + "]";
    trickling.trickleMs = 10;
    hub.addFault(trickling);
    // The fourth argument is the whole-request deadline in milliseconds; 300 appears in the
    // message as "0.3 seconds".
    const CavrelAPIClient api(hub.baseUrl(), hub.token(), &session, 300);
    const auto result =
        await<QList<Rule>>([&](QObject* x, auto done) { return api.listRules("P", x, done); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, APIError::Kind::Transport);
    EXPECT_EQ(result.error().message,
              "The hub did not complete its reply to GET /v1/rules within 0.3 seconds");

    // A reply that comes in time is not cut short.
    const auto next =
        await<QList<Rule>>([&](QObject* x, auto done) { return api.listRules("P", x, done); });
    EXPECT_TRUE(next.ok()) << next.error().message.toStdString();
}

TEST_F(CavrelAPIClientTest, ClosedPortFailsEveryOperationWithTheTransportError) {
    // A port with nothing listening, so every connection attempt is refused.
    const test::RefusingPort closed;
    const CavrelAPIClient api(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port())), "t",
                              &session);
    const QList<std::function<APIResult<void>()>> operations = {
        [&] {
            auto r = await<QList<SessionSummary>>(
                [&](QObject* x, auto d) { return api.listSessions("P", x, d); });
            // Reduces typed results to void results so all three operations share one list type.
            return r.ok() ? APIResult<void>() : APIResult<void>(r.error());
        },
        [&] {
            auto r = await<Rule>([&](QObject* x, auto d) {
                return api.createRule("global", std::nullopt, "t", "b", x, d);
            });
            return r.ok() ? APIResult<void>() : APIResult<void>(r.error());
        },
        [&] { return await<void>([&](QObject* x, auto d) { return api.deleteMemory(1, x, d); }); },
    };
    for (const auto& operation : operations) {
        const auto result = operation();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, APIError::Kind::Transport);
        // Each operation must report the refusal itself, whatever operation it is.
        EXPECT_TRUE(result.error().message.contains("refused", Qt::CaseInsensitive))
            << result.error().message.toStdString();
    }
}

// The handler hears of exactly the failures that leave the hub's state in doubt: no usable
// reply at all. An answer of the hub, however bad, and a request its caller gave up are not.
TEST_F(CavrelAPIClientTest, OnlyRequestsLeftWithoutAReplyCallTheUnansweredHandler) {
    const test::RefusingPort closed;
    FakeHub::Fault dropped;
    dropped.method = "GET";
    dropped.path = "/v1/rules";
    dropped.status = 0;
    dropped.times = -1; // Qt sends once more when a kept-alive connection closes unanswered
    // Derived from dropped: status 500 answered once.
    FakeHub::Fault failing = dropped;
    failing.status = 500;
    failing.times = 1;
    FakeHub::Fault notJson = failing;
    // A 200 whose body "[{" is not valid JSON.
    notJson.status = 200;
    notJson.body = "[{";
    // A valid empty list held back 1000 ms, longer than the 200 ms deadline of one case but
    // shorter than 5000 ms.
    FakeHub::Fault slow = failing;
    slow.status = 200;
    slow.body = "[]";
    slow.delayMs = 1000;

    struct Case {
        const char* name;
        std::optional<FakeHub::Fault> fault;
        bool refusingPort;
        int deadlineMs;
        bool cancelled;
        int expectedCalls;
    };
    const Case cases[] = {
        {"connection refused", std::nullopt, true, 5000, false, 1},
        {"connection dropped without an answer", dropped, false, 5000, false, 1},
        {"no whole reply by the deadline", slow, false, 200, false, 1},
        {"an error status from the hub", failing, false, 5000, false, 0},
        {"a reply that does not decode", notJson, false, 5000, false, 0},
        {"a success", std::nullopt, false, 5000, false, 0},
        {"cancelled by its caller while the hub is slow", slow, false, 5000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.reset();
        if (c.fault) {
            hub.addFault(*c.fault);
        }
        // The refused-connection case points the client at the closed port instead of the hub.
        const QUrl base = c.refusingPort
                              ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port()))
                              : hub.baseUrl();
        // The fourth argument sets this case's deadline; 200 ms makes the slow reply miss it.
        CavrelAPIClient api(base, hub.token(), &session, c.deadlineMs);
        int calls = 0;
        // Counts handler calls; each case expects either none or exactly one.
        api.setUnansweredHandler([&calls] { ++calls; });
        if (c.cancelled) {
            QObject context;
            // Both spies exist before the request starts, so neither signal can be missed.
            QSignalSpy arrived(&hub, &FakeHub::requestReceived);
            QSignalSpy ended(&session, &QNetworkAccessManager::finished);
            APIRequest request = api.listRules("P", &context, [](auto) {});
            // Waiting until the hub holds the request makes the cancel hit a reply in flight, not
            // one not yet sent.
            ASSERT_TRUE(test::waitUntil([&] { return arrived.count() == 1; }));
            request.cancel();
            // The client has heard the aborted reply's end once the session reports it.
            ASSERT_TRUE(test::waitUntil([&] { return ended.count() == 1; }));
        } else {
            // The copy is made after setUnansweredHandler, and its failures still reach the
            // counter, so the handler travels with copies.
            const CavrelAPIClient copy = api;
            const auto result = await<QList<Rule>>(
                [&](QObject* x, auto done) { return copy.listRules("P", x, done); });
            // Only the plain success case should succeed. For example, "an error status from the
            // hub" expects zero calls but has a fault, so its result must fail.
            EXPECT_EQ(result.ok(), c.expectedCalls == 0 && !c.fault) << c.name;
        }
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

TEST_F(CavrelAPIClientTest, HealthCheckIsTrueOnlyFor200AndSendsNoToken) {
    struct Case {
        const char* name;
        int status; // -1: the hub is closed
        bool healthy;
    } cases[] = {
        {"200", 200, true}, {"204", 204, false}, {"503", 503, false}, {"closed", -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.reset();
        hub.setHealthStatus(c.status);
        // With the hub closed, nothing is recorded, so the request checks below are skipped.
        if (c.status < 0) {
            hub.close();
        }
        std::optional<bool> healthy;
        QObject context;
        client().healthCheck(&context, [&](bool value) { healthy = value; });
        ASSERT_TRUE(test::waitUntil([&] { return healthy.has_value(); }, test::waitLimitMs));
        EXPECT_EQ(*healthy, c.healthy);
        if (c.status >= 0) {
            ASSERT_EQ(hub.requests().size(), 1);
            EXPECT_EQ(lastRequest().rawPath, "/healthz");
            // The health check must go out without the Authorization header.
            EXPECT_FALSE(lastRequest().hasHeader("Authorization"));
        }
    }
}

TEST_F(CavrelAPIClientTest, RedirectToAnotherOriginNeverCarriesTheToken) {
    // A second fake on its own port, a different origin from the main hub.
    FakeHub other;
    ASSERT_TRUE(other.listen());
    FakeHub::Fault redirect;
    redirect.path = "/v1/rules";
    redirect.status = 302;
    redirect.body = "";
    redirect.headers = {
        {"Location", other.baseUrl().toString().toLatin1() + "/v1/rules?project=P"}};
    hub.addFault(redirect);
    const auto result =
        await<QList<Rule>>([&](QObject* x, auto done) { return client().listRules("P", x, done); });
    // The other hub records no request at all, so the redirect was never followed with or without
    // the token.
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(other.requests().isEmpty());
}

// A completion must not run once its caller is gone or has given up.
TEST_F(CavrelAPIClientTest, CancelledOrOrphanedOperationsNeverComplete) {
    // Holding /v1/rules replies for 200 ms lets the cancels below land while the request is in
    // flight.
    hub.setDelay("GET", "/v1/rules", 200);
    const CavrelAPIClient api = client();
    int calls = 0;
    QObject context;

    // Cancelled before the event loop ever ran.
    APIRequest early = api.listRules("P", &context, [&](auto) { ++calls; });
    early.cancel();
    EXPECT_TRUE(early.isFinished());

    // Cancelled while the hub holds the reply.
    QSignalSpy arrived(&hub, &FakeHub::requestReceived);
    APIRequest inFlight = api.listRules("P", &context, [&](auto) { ++calls; });
    ASSERT_TRUE(test::waitUntil([&] { return arrived.count() >= 1; }, test::waitLimitMs));
    inFlight.cancel();

    // Its context destroyed while the hub holds the reply.
    auto* doomed = new QObject;
    // The returned request is dropped; only deleting its context may stop the completion.
    api.listRules("P", doomed, [&](auto) { ++calls; });
    ASSERT_TRUE(test::waitUntil([&] { return arrived.count() >= 2; }, test::waitLimitMs));
    delete doomed;

    // Cancelled after the network part finished, while the reply is decoded on the pool or its
    // delivery is queued.
    hub.setDelay("GET", "/v1/rules", 0);
    APIRequest late = api.listRules("P", &context, [&](auto) { ++calls; });
    // The last recorded reply belongs to late. Once its QPointer reads null, Qt has deleted it and
    // the network part is done.
    const QPointer<QNetworkReply> reply = session.replies.constLast();
    ASSERT_TRUE(test::waitUntil([&] { return reply.isNull(); }, test::waitLimitMs));
    late.cancel();

    // A later operation completes normally; after it and the pool, every delivery has run.
    const auto after =
        await<QList<Skill>>([&](QObject* x, auto done) { return api.listSkills("P", x, done); });
    EXPECT_TRUE(after.ok());
    // Waiting for the pool and then processing events flushes any decode or queued delivery still
    // pending before calls is checked.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST_F(CavrelAPIClientTest, UnwritableRequestsFailLaterWithoutSending) {
    struct Case {
        const char* name;
        QString token;
        QString title;
    } cases[] = {
        {"lone surrogate in a body value", "test-token", QString(QChar(0xD800)) + "x"},
        {"line break in the token", "test-token\r\nX-Injected: 1", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.reset();
        const CavrelAPIClient api(hub.baseUrl(), c.token, &session);
        std::optional<APIResult<Rule>> result;
        QObject context;
        api.createRule("global", std::nullopt, c.title, "b", &context,
                       [&](APIResult<Rule> r) { result.emplace(r); });
        // The failure must arrive later from the event loop, never synchronously inside
        // createRule.
        EXPECT_FALSE(result.has_value()) << "completions never run inside the call";
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, test::waitLimitMs));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().kind, APIError::Kind::Encoding);
        // Neither case may send anything to the hub.
        EXPECT_TRUE(hub.requests().isEmpty());
    }
}

} // namespace
