#include "HubTestSupport.h"
#include "PrintTo.h"
#include "ProjectStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using cavrel::ProjectStore;
using cavrel::test::waitUntil;
using Project = ProjectStore::Project;
using namespace std::chrono_literals;

namespace {

// A resolver the test answers by hand: it notes each folder asked for, and whether the store
// gave up on it; an answer after that tells that what it ran has ended at last. Outlives the
// stores that use it.
class HandResolver {
public:
    struct Request {
        QString path;
        ProjectStore::RemoteAnswer done;
        bool cancelled = false;
    };

    ProjectStore::GitRemoteResolver resolver() {
        return [this](const QString& path, ProjectStore::RemoteAnswer done) {
            const size_t index = m_requests.size();
            m_requests.push_back({path, std::move(done)});
            return [this, index] { m_requests[index].cancelled = true; };
        };
    }

    const std::vector<Request>& requests() const { return m_requests; }
    QStringList paths() const {
        QStringList paths;
        for (const Request& request : m_requests) {
            paths.append(request.path);
        }
        return paths;
    }
    void answer(size_t index, std::optional<QString> remote) {
        ASSERT_LT(index, m_requests.size());
        m_requests[index].done(std::move(remote));
    }

private:
    std::vector<Request> m_requests;
};

// Answers at once with `remote(path)`.
template <class Remote> ProjectStore::GitRemoteResolver answeringAtOnce(Remote remote) {
    return [remote](const QString& path, ProjectStore::RemoteAnswer done) {
        done(remote(path));
        return ProjectStore::CancelResolution();
    };
}

// Each store reads and writes a settings file of its own in a temporary folder, never the
// user's settings.
class ProjectStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(m_dir.filePath("settings.conf"), QSettings::IniFormat);
    }

    // A store whose resolver answers "origin-of:<path>" at once and records its calls.
    std::unique_ptr<ProjectStore> makeStore() {
        return std::make_unique<ProjectStore>(
            settings(), answeringAtOnce([this](const QString& path) {
                m_resolved.append(path);
                return std::optional<QString>("origin-of:" + path);
            }));
    }
    std::unique_ptr<ProjectStore> makeStore(HandResolver& resolver,
                                            std::chrono::milliseconds limit = 20s) {
        return std::make_unique<ProjectStore>(settings(), resolver.resolver(), limit);
    }
    QByteArray saved() const { return settings()->value(ProjectStore::recentsKey).toByteArray(); }

    void storeValue(const QVariant& value) const {
        settings()->setValue(ProjectStore::recentsKey, value);
    }

    static QStringList paths(const QList<Project>& projects) {
        QStringList result;
        for (const Project& project : projects) {
            result.append(project.path);
        }
        return result;
    }

    static QByteArray storedList(QStringList paths) {
        QList<Project> projects;
        for (const QString& path : paths) {
            projects.append({path, "stored:" + path});
        }
        return ProjectStore::encodeRecents(projects);
    }

    static QStringList numbered(int first, int last) {
        QStringList result;
        for (int i = first; i <= last; ++i) {
            result.append("/p" + QString::number(i));
        }
        return result;
    }

    QTemporaryDir m_dir;
    QStringList m_resolved;
};

TEST_F(ProjectStoreTest, OpeningMovesToTheFrontAndKeepsTheNewestTen) {
    struct Case {
        const char* name;
        QStringList stored;
        QStringList opened;
        QStringList expected;
    };
    const Case cases[] = {
        {"first open of an empty list", {}, {"/a"}, {"/a"}},
        {"reopen moves to the front without growing",
         {"/a", "/b", "/c"},
         {"/c"},
         {"/c", "/a", "/b"}},
        {"reopening the newest keeps the order", {"/a", "/b"}, {"/a"}, {"/a", "/b"}},
        {"an eleventh folder drops the oldest",
         numbered(1, 10),
         {"/new"},
         QStringList{"/new"} + numbered(1, 9)},
        {"a stored list of twelve is cut to ten on the next open",
         numbered(1, 12),
         {"/p5"},
         QStringList{"/p5"} + numbered(1, 4) + numbered(6, 10)},
        {"every stored duplicate goes when the path is reopened",
         {"/a", "/b", "/a"},
         {"/a"},
         {"/a", "/b"}},
        {"paths compare as whole texts", {"/a"}, {"/a/"}, {"/a/", "/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeValue(storedList(c.stored));
        auto store = makeStore();
        EXPECT_EQ(paths(store->recents()), c.stored) << "loaded whole";
        for (const QString& path : c.opened) {
            store->openProject(path);
        }
        EXPECT_EQ(paths(store->recents()), c.expected);
        const Project front{c.opened.last(), "origin-of:" + c.opened.last()};
        EXPECT_EQ(store->recents().first(), front) << "a freshly resolved remote";
        EXPECT_EQ(store->activeProject(), front);
        // What was saved is what a new store loads.
        EXPECT_EQ(makeStore()->recents(), store->recents());
    }
}

TEST_F(ProjectStoreTest, PersistsCompactJsonBytesAndLoadsTheFirstAsActive) {
    {
        ProjectStore store(settings(), answeringAtOnce([](const QString& path) {
                               return path == "/r" ? std::optional<QString>("git@host:r.git")
                                                   : std::nullopt;
                           }));
        EXPECT_TRUE(store.recents().isEmpty());
        EXPECT_FALSE(store.activeProject());
        store.openProject("/plain");
        store.openProject("/r");
    }
    const QVariant stored = settings()->value(ProjectStore::recentsKey);
    EXPECT_EQ(stored.typeId(), QMetaType::QByteArray) << "a data value, not a string";
    EXPECT_EQ(stored.toByteArray(),
              R"([{"gitRemoteURL":"git@host:r.git","path":"/r"},{"path":"/plain"}])")
        << "no key for a missing remote";

    ProjectStore reloaded(settings(), answeringAtOnce([this](const QString& path) {
                              m_resolved.append(path);
                              return std::nullopt;
                          }));
    const QList<Project> expected{{"/r", "git@host:r.git"}, {"/plain", std::nullopt}};
    EXPECT_EQ(reloaded.recents(), expected);
    EXPECT_EQ(reloaded.activeProject(), expected.first());
    EXPECT_TRUE(m_resolved.isEmpty()) << "stored remotes are taken as stored";
}

TEST_F(ProjectStoreTest, AnUnreadableStoredListStartsEmptyAndIsOverwritten) {
    struct Case {
        const char* name;
        QVariant value;
    };
    const Case cases[] = {
        {"not JSON", QByteArray("[{\"path\":")},
        {"an element without a path", QByteArray(R"([{"path":"/a"},{"gitRemoteURL":"x"}])")},
        {"a path that is not text", QByteArray(R"([{"path":7}])")},
        {"a remote that is not text", QByteArray(R"([{"path":"/a","gitRemoteURL":1}])")},
        {"an element that is not an object", QByteArray(R"([{"path":"/a"},"/b"])")},
        {"an object instead of a list", QByteArray(R"({"path":"/a"})")},
        {"a string instead of data", QString(R"([{"path":"/a"}])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeValue(c.value);
        auto store = makeStore();
        EXPECT_TRUE(store->recents().isEmpty());
        EXPECT_FALSE(store->activeProject());
        store->openProject("/new");
        EXPECT_EQ(paths(makeStore()->recents()), QStringList{"/new"});
    }
}

TEST_F(ProjectStoreTest, ReadsNullAndExtraKeysLeniently) {
    storeValue(QByteArray(R"([{"path":"/a","gitRemoteURL":null,"pinned":true},{"path":"/b"}])"));
    auto store = makeStore();
    EXPECT_EQ(store->recents(), (QList<Project>{{"/a", std::nullopt}, {"/b", std::nullopt}}));
    storeValue(QByteArray("[]"));
    EXPECT_FALSE(makeStore()->activeProject()) << "an empty list leaves no active project";
}

TEST_F(ProjectStoreTest, AnnouncesEachChangeWithTheNewValueInPlace) {
    auto store = makeStore();
    QStringList seen;
    QObject::connect(store.get(), &ProjectStore::recentsChanged,
                     [&] { seen.append("recents " + paths(store->recents()).join(',')); });
    QObject::connect(store.get(), &ProjectStore::activeProjectChanged, [&] {
        seen.append("active " + store->activeProject().value_or(Project{}).path);
    });
    store->openProject("/a");
    store->openProject("/b");
    EXPECT_EQ(seen, (QStringList{"recents /a", "active /a", "recents /b,/a", "active /b"}));
}

// Nothing changes until the remote is known; then the steps of an open run in their order.
TEST_F(ProjectStoreTest, AnOpenTakesEffectWhenItsRemoteIsKnown) {
    HandResolver resolver;
    auto store = makeStore(resolver);
    QStringList seen;
    QObject::connect(store.get(), &ProjectStore::recentsChanged, [&] {
        seen.append("recents " + paths(store->recents()).join(',') + " saved " + saved());
    });
    QObject::connect(store.get(), &ProjectStore::activeProjectChanged, [&] {
        seen.append("active " + store->activeProject()->path + " saved " + saved());
    });

    store->openProject("/a");
    EXPECT_EQ(resolver.paths(), QStringList{"/a"});
    EXPECT_TRUE(store->recents().isEmpty());
    EXPECT_FALSE(store->activeProject());
    EXPECT_TRUE(seen.isEmpty());

    resolver.answer(0, "git@h:a.git");
    const Project a{"/a", "git@h:a.git"};
    EXPECT_EQ(store->recents(), QList<Project>{a});
    EXPECT_EQ(store->activeProject(), a);
    EXPECT_EQ(seen, (QStringList{"recents /a saved ", "active /a saved "}));
    EXPECT_EQ(saved(), R"([{"gitRemoteURL":"git@h:a.git","path":"/a"}])");
}

// git on a hung mount: the folder opens without a remote once the limit has passed, git is
// abandoned, and its answer, should it come after all, changes nothing.
TEST_F(ProjectStoreTest, AResolverSlowerThanTheLimitOpensTheFolderWithoutARemote) {
    HandResolver resolver;
    auto store = makeStore(resolver, 300ms);
    QElapsedTimer clock;
    clock.start();
    store->openProject("/hung");
    EXPECT_FALSE(store->activeProject());
    ASSERT_TRUE(waitUntil([&] { return store->activeProject().has_value(); }));
    EXPECT_GE(clock.elapsed(), 300 * 95 / 100) << "a coarse timer may fire 5 % early";
    EXPECT_EQ(store->activeProject(), (Project{"/hung", std::nullopt}));
    EXPECT_EQ(store->recents(), (QList<Project>{{"/hung", std::nullopt}}));
    EXPECT_EQ(saved(), R"([{"path":"/hung"}])");
    EXPECT_TRUE(resolver.requests()[0].cancelled);

    resolver.answer(0, "https://example.invalid/late.git");
    EXPECT_EQ(store->activeProject(), (Project{"/hung", std::nullopt}));
    EXPECT_EQ(store->recents(), (QList<Project>{{"/hung", std::nullopt}}));
}

// Folders opened in quick succession whose answers come in another order end as if answered in
// order: the folder chosen last is active and first, and no folder is lost from the list.
TEST_F(ProjectStoreTest, AnswersOutOfOrderLeaveTheLastChoiceActiveAndLoseNoFolder) {
    struct Case {
        const char* name;
        QStringList stored;
        QStringList opened;
        // Requests answered, in this order; each folder's remote is "r:<path>".
        std::vector<size_t> answers;
        QStringList expected;
    };
    const Case cases[] = {
        {"the later open answers first", {}, {"/a", "/b"}, {1, 0}, {"/b", "/a"}},
        {"in order", {}, {"/a", "/b"}, {0, 1}, {"/b", "/a"}},
        {"the middle one last",
         {"/old"},
         {"/a", "/b", "/c"},
         {2, 0, 1},
         {"/c", "/b", "/a", "/old"}},
        {"a folder opened again while read is placed by its later open",
         {},
         {"/a", "/b", "/a"},
         {1, 0},
         {"/a", "/b"}},
        {"an answer older than ten later ones falls off the list",
         {},
         QStringList{"/first"} + numbered(1, 10),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0},
         [] {
             QStringList newestFirst = numbered(1, 10);
             std::reverse(newestFirst.begin(), newestFirst.end());
             return newestFirst;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeValue(storedList(c.stored));
        HandResolver resolver;
        auto store = makeStore(resolver);
        for (const QString& path : c.opened) {
            store->openProject(path);
        }
        ASSERT_EQ(resolver.requests().size(), c.answers.size()) << "one git per folder";
        QList<Project> announced = store->recents();
        QObject::connect(store.get(), &ProjectStore::recentsChanged, [&] {
            EXPECT_NE(store->recents(), announced) << "announced without a change";
            announced = store->recents();
        });
        QByteArray lastSaved;
        for (size_t index : c.answers) {
            const QList<Project> before = store->recents();
            settings()->remove(ProjectStore::recentsKey); // a save writes it again
            resolver.answer(index, "r:" + resolver.requests()[index].path);
            EXPECT_EQ(saved().isEmpty(), store->recents() == before)
                << "saved when the list changed, and only then";
            lastSaved = saved().isEmpty() ? lastSaved : saved();
        }
        EXPECT_EQ(paths(store->recents()), c.expected);
        EXPECT_EQ(store->activeProject(), (Project{c.opened.last(), "r:" + c.opened.last()}));
        EXPECT_EQ(lastSaved, ProjectStore::encodeRecents(store->recents()));
    }
}

// A folder in the list opens at once with the remote it has there; git reads it again, and a
// changed answer corrects the list and the active project (the hub screens reload on it).
// A check that times out keeps the remote: slowness says nothing about the remote.
TEST_F(ProjectStoreTest, AFolderInTheListOpensAtOnceAndItsRemoteIsCheckedAfter) {
    storeValue(storedList({"/a", "/b"}));
    HandResolver resolver;
    auto store = makeStore(resolver, 300ms);
    int activeChanges = 0;
    QObject::connect(store.get(), &ProjectStore::activeProjectChanged, [&] { ++activeChanges; });

    store->openProject("/b");
    EXPECT_EQ(store->activeProject(), (Project{"/b", "stored:/b"})) << "without waiting on git";
    EXPECT_EQ(paths(store->recents()), (QStringList{"/b", "/a"}));
    EXPECT_EQ(saved(), ProjectStore::encodeRecents(store->recents()));
    EXPECT_EQ(resolver.paths(), QStringList{"/b"}) << "the remote is read again";
    store->openProject("/b");
    EXPECT_EQ(resolver.paths(), QStringList{"/b"}) << "one git for a folder at a time";

    resolver.answer(0, "moved:/b");
    const Project moved{"/b", "moved:/b"};
    EXPECT_EQ(store->activeProject(), moved);
    EXPECT_EQ(store->recents().first(), moved);
    EXPECT_EQ(saved(), ProjectStore::encodeRecents(store->recents()));
    EXPECT_EQ(activeChanges, 3);

    store->openProject("/a");
    resolver.answer(1, "stored:/a");
    EXPECT_EQ(store->activeProject(), (Project{"/a", "stored:/a"}));
    EXPECT_EQ(activeChanges, 4) << "an unchanged remote is not announced";

    store->openProject("/b");
    ASSERT_EQ(resolver.requests().size(), 3u);
    ASSERT_TRUE(waitUntil([&] { return resolver.requests()[2].cancelled; }));
    EXPECT_EQ(store->activeProject(), moved) << "kept when git is slow";
    EXPECT_EQ(store->recents(), (QList<Project>{moved, {"/a", "stored:/a"}}));
}

// git hung in an uninterruptible wait outlives even the kill at the limit. Until it has ended,
// opening its folder again starts no other git (each would hang the same way and stay for the
// session): the folder opens at once with the remote the list has, or with none.
TEST_F(ProjectStoreTest, AFolderWhoseGitHasNotEndedStartsNoOther) {
    struct Case {
        const char* name;
        QStringList stored;
        bool pushedOff; // ten other folders opened since, so the folder is no longer listed
        std::optional<QString> remote;
    };
    const Case cases[] = {
        {"a folder in the list", {"/a"}, false, "stored:/a"},
        {"a folder pushed off the list since", {}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeValue(storedList(c.stored));
        HandResolver resolver;
        auto store = makeStore(resolver, 100ms);
        store->openProject("/a");
        ASSERT_TRUE(waitUntil([&] { return resolver.requests()[0].cancelled; }));
        if (c.pushedOff) {
            for (const QString& path : numbered(1, 10)) {
                store->openProject(path);
                resolver.answer(resolver.requests().size() - 1, std::nullopt);
            }
            ASSERT_FALSE(paths(store->recents()).contains("/a"));
        }
        const size_t asked = resolver.requests().size();

        store->openProject("/a");
        EXPECT_EQ(resolver.requests().size(), asked) << "the first git still runs";
        EXPECT_EQ(store->activeProject(), (Project{"/a", c.remote})) << "opened all the same";
        EXPECT_EQ(store->recents().first(), (Project{"/a", c.remote}));

        resolver.answer(0, std::nullopt); // it has ended at last
        store->openProject("/a");
        ASSERT_EQ(resolver.requests().size(), asked + 1) << "now git runs again";
        EXPECT_EQ(resolver.requests().back().path, "/a");
    }
}

// A store that goes abandons what it waits for; an answer after it is gone reaches nothing.
TEST_F(ProjectStoreTest, AStoreThatGoesAbandonsItsResolutions) {
    HandResolver resolver;
    auto store = makeStore(resolver);
    store->openProject("/a");
    store.reset();
    EXPECT_TRUE(resolver.requests()[0].cancelled);
    resolver.answer(0, "late");
    EXPECT_TRUE(saved().isEmpty());
}

// The default resolver runs the real git.
class GitRemoteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    static void git(const QStringList& arguments) {
        QProcess process;
        process.start("git", arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    QString makeRepository(const QString& name) const {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        git({"init", "-q", path});
        return path;
    }

    // What the default resolver answers, waited for in the event loop.
    static std::optional<QString> resolve(const QString& path) {
        auto answer = std::make_shared<std::optional<std::optional<QString>>>();
        const ProjectStore::CancelResolution cancel = ProjectStore::resolveGitRemote(
            path, [answer](std::optional<QString> remote) { answer->emplace(std::move(remote)); });
        if (!waitUntil([&] { return answer->has_value(); })) {
            cancel();
            ADD_FAILURE() << "git never answered";
            return std::nullopt;
        }
        return **answer;
    }

    // Puts a program of the test's own first in PATH as `git`.
    void fakeGit(const QByteArray& script) {
        const QString bin = m_dir.filePath("bin");
        QDir().mkpath(bin);
        QFile file(bin + "/git");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script);
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
        m_environment.set("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    }

    // Waits for the number a fake git writes to `name` (whole, by a rename).
    pid_t readPid(const QString& name) const {
        QFile file(m_dir.filePath(name));
        if (!waitUntil([&] { return file.exists(); }) || !file.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return file.readAll().trimmed().toInt();
    }

    QTemporaryDir m_dir;
    cavrel::test::ScopedEnvironment m_environment;
};

// The fields of /proc/<pid>/stat after the command's name, from the state on; empty when there
// is no such process.
QList<QByteArray> processStat(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// A process the test started, known by its pid and its start time so that a pid used again by
// some other process is never taken for it (nor killed).
class StartedProcess {
public:
    explicit StartedProcess(pid_t pid) : m_pid(pid) {
        const QList<QByteArray> stat = processStat(pid);
        m_start = stat.size() > startField ? stat[startField] : QByteArray();
    }
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    // One left behind by a failure is not left running for minutes.
    ~StartedProcess() {
        if (runs()) {
            ::kill(m_pid, SIGKILL);
        }
    }

    bool known() const { return !m_start.isEmpty(); }
    // A zombie has ended; reaping it is its parent's business.
    bool runs() const {
        const QList<QByteArray> stat = processStat(m_pid);
        return known() && stat.size() > startField && stat[startField] == m_start &&
               stat[0] != "Z" && stat[0] != "X";
    }

private:
    // The start time, the 22nd field of the whole line.
    static constexpr qsizetype startField = 19;
    pid_t m_pid;
    QByteArray m_start;
};

// The memory the test process keeps: its resident pages, or, under the address sanitizer,
// whose quarantine holds on to freed blocks (the pipe's chunks, read and dropped), the bytes
// allocated and not freed.
qint64 keptBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
#endif
}

TEST_F(GitRemoteTest, ResolvesTheOriginRemote) {
    const QString repository = makeRepository("with remote");
    git({"-C", repository, "remote", "add", "origin", "https://example.invalid/team/repo.git"});
    git({"-C", repository, "remote", "add", "upstream", "https://example.invalid/other.git"});
    EXPECT_EQ(resolve(repository), "https://example.invalid/team/repo.git")
        << "without git's trailing line feed";

    // Also from a folder inside the repository.
    QDir().mkpath(repository + "/src/deep");
    EXPECT_EQ(resolve(repository + "/src/deep"), "https://example.invalid/team/repo.git");
}

TEST_F(GitRemoteTest, FoldersWithoutAnOriginHaveNoRemote) {
    const QString noRemote = makeRepository("no remote");
    const QString otherRemote = makeRepository("other remote");
    git({"-C", otherRemote, "remote", "add", "upstream", "https://example.invalid/x.git"});
    const QString plain = m_dir.filePath("plain");
    QDir().mkpath(plain);

    for (const QString& path :
         {noRemote, otherRemote, plain, m_dir.filePath("missing"), QString("-C")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(resolve(path), std::nullopt);
    }

    ProjectStore store(std::make_unique<QSettings>(m_dir.filePath("s.conf"), QSettings::IniFormat));
    store.openProject(noRemote);
    ASSERT_TRUE(waitUntil([&] { return store.activeProject().has_value(); }));
    EXPECT_EQ(store.activeProject(), (Project{noRemote, std::nullopt}));
}

// git never reads our standard input, which may be the terminal the application was started
// from, and never asks for credentials.
TEST_F(GitRemoteTest, GitGetsNeitherOurStandardInputNorAPrompt) {
    fakeGit(R"sh(printf '%s prompt=%s\n' "$(readlink /proc/self/fd/0)" "$GIT_TERMINAL_PROMPT")sh"
            "\n");
    // Our standard input is a pipe while the test runs, as a terminal would be.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int ownInput = ::dup(STDIN_FILENO);
    ASSERT_GE(ownInput, 0);
    ::dup2(pipeEnds[0], STDIN_FILENO);
    const std::optional<QString> answer = resolve(m_dir.path());
    ::dup2(ownInput, STDIN_FILENO);
    for (int fd : {ownInput, pipeEnds[0], pipeEnds[1]}) {
        ::close(fd);
    }
    EXPECT_EQ(answer.value_or("(no remote)"), "/dev/null prompt=0");
}

// git that never ends (a hung mount) is killed at the limit and reaped, and the folder opens
// without a remote.
TEST_F(GitRemoteTest, AGitThatHangsIsKilledAtTheLimit) {
    const QString pidFile = m_dir.filePath("git.pid");
    fakeGit("echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n");
    ProjectStore store(std::make_unique<QSettings>(m_dir.filePath("s.conf"), QSettings::IniFormat),
                       &ProjectStore::resolveGitRemote, 500ms);
    store.openProject(m_dir.path());
    QFile written(pidFile);
    ASSERT_TRUE(waitUntil([&] { return written.exists() && written.size() > 0; }));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const pid_t pid = written.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(store.activeProject()) << "git still runs";

    ASSERT_TRUE(waitUntil([&] { return store.activeProject().has_value(); }));
    EXPECT_EQ(store.activeProject(), (Project{m_dir.path(), std::nullopt}));
    // Killed and reaped: not even a zombie is left.
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }));

    // Once it has ended, the folder's next open runs git again. The store learns of the end in
    // the same turn of the event loop that reaps git, or soon after.
    ASSERT_TRUE(written.remove());
    EXPECT_TRUE(waitUntil([&] {
        store.openProject(m_dir.path());
        return written.exists();
    })) << "git is never run again for the folder";
}

// A `git` that is a wrapper script (version managers install such shims) runs the real one as
// its child: the whole group is killed, at the limit as when the store goes, and nothing of it
// is left running.
TEST_F(GitRemoteTest, EverythingGitStartedIsKilledWithIt) {
    // Its files go to the folder it is asked about: `git -C <folder> ...`.
    fakeGit("cd \"$2\" || exit 1\n"
            "sleep 300 &\n"
            "echo $! > child.part && mv child.part child.pid\n"
            "wait\n");
    for (const bool atTheLimit : {true, false}) {
        SCOPED_TRACE(atTheLimit ? "at the limit" : "when the store goes");
        QFile::remove(m_dir.filePath("child.pid"));
        auto store = std::make_unique<ProjectStore>(
            std::make_unique<QSettings>(m_dir.filePath("s.conf"), QSettings::IniFormat),
            &ProjectStore::resolveGitRemote, atTheLimit ? 300ms : 60s);
        store->openProject(m_dir.path());
        const StartedProcess child(readPid("child.pid"));
        ASSERT_TRUE(child.known()) << "the wrapper never started its child";
        if (atTheLimit) {
            ASSERT_TRUE(waitUntil([&] { return store->activeProject().has_value(); }));
        } else {
            store.reset();
        }
        EXPECT_TRUE(waitUntil([&] { return !child.runs(); })) << "git's child outlived it";
    }
}

// A `git` that writes without end: what it writes beyond a URL's length is dropped as it comes,
// so memory stays as it was, and such output is no remote.
TEST_F(GitRemoteTest, OutputLongerThanAURLIsNotKept) {
    constexpr qint64 written = 64 << 20;
    fakeGit("cd \"$2\" || exit 1\n"
            "head -c " +
            QByteArray::number(written) +
            " /dev/zero | tr '\\0' x\n"
            "touch written\n"
            "while [ ! -e go ]; do sleep 0.05; done\n");
    const qint64 before = keptBytes();
    ASSERT_GT(before, 0);
    auto answer = std::make_shared<std::optional<std::optional<QString>>>();
    const ProjectStore::CancelResolution cancel =
        ProjectStore::resolveGitRemote(m_dir.path(), [answer](std::optional<QString> remote) {
            answer->emplace(std::move(remote));
        });
    // A failure leaves no writer behind.
    const auto end = qScopeGuard([&] {
        if (!answer->has_value()) {
            cancel();
        }
    });
    // All but what the pipe holds has been read once the writer is done.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(m_dir.filePath("written")); }));
    EXPECT_LT(keptBytes() - before, 16 << 20) << "of " << written << " bytes written";

    QFile go(m_dir.filePath("go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_FALSE(answer->value().has_value())
        << "a remote of " << answer->value().value_or(QString()).size() << " characters";
}

} // namespace
