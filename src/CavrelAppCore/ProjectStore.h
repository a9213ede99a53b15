#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace cavrel {

// The recently opened project folders, newest first, persisted in the user's settings, and the
// active project that the agent tabs start in and the hub screens query. A project is known to
// the hub by its git "origin" URL, resolved when the folder is opened.
//
// The remote is read without waiting for it: git on a hung network mount, or on a .git/config
// that is a FIFO, froze the whole window for as long as git ran. An open takes effect when the
// answer comes, or without a remote once the time limit has passed, as for a folder without
// "origin". A folder already in the list opens at once with the remote it has there, which is
// then read again and corrected should git now say otherwise. git given up at the limit may
// outlive even its kill (a hung mount's uninterruptible wait): until it has ended, its folder
// opens without asking git again, so that such clicks do not pile up hung processes.
//
// Owned by the application state for the application's life; main thread only.
class ProjectStore : public QObject {
    Q_OBJECT

public:
    struct Project {
        QString path;                        // also the project's identity
        std::optional<QString> gitRemoteURL; // trimmed; none when the folder has no origin

        const QString& id() const { return path; }
        bool operator==(const Project&) const = default;
    };

    // Takes a folder's remote, or none; called once, on the main thread, when what the
    // resolution ran has ended (at once when it ran nothing).
    using RemoteAnswer = std::function<void(std::optional<QString> remote)>;
    // Abandons a resolution under way: what it runs is ended without waiting for it, and the
    // answer, which comes once that has ended, is none. Empty when there is nothing to end.
    using CancelResolution = std::function<void()>;
    // Finds a folder's "origin" remote and gives it to `done`, at once or later.
    using GitRemoteResolver =
        std::function<CancelResolution(const QString& path, RemoteAnswer done)>;

    static constexpr int maxRecents = 10;
    static constexpr const char* recentsKey = "cavrel.recentProjects";
    // How long an open waits for the remote. git answers in milliseconds from a local disk;
    // seconds mean a mount or a lock that may never answer.
    static constexpr std::chrono::milliseconds defaultRemoteTimeLimit{5000};

    // Loads the persisted list at once; its first entry becomes the active project.
    explicit ProjectStore(std::unique_ptr<QSettings> defaults,
                          GitRemoteResolver gitRemoteResolver = &ProjectStore::resolveGitRemote,
                          std::chrono::milliseconds remoteTimeLimit = defaultRemoteTimeLimit,
                          QObject* parent = nullptr);
    // Ends the resolutions under way without waiting for them.
    ~ProjectStore() override;

    const QList<Project>& recents() const { return m_recents; }
    const std::optional<Project>& activeProject() const { return m_activeProject; }

    // Opens a folder: once its remote is known (at once for a folder in the list), moves it to
    // the front of the list, keeps the newest ten, makes it active and saves the list. Opens
    // answered out of order end as if answered in order: the folder opened last is active and
    // stays ahead of those opened before it. Never fails and never waits.
    void openProject(const QString& path);

    // Reads the persisted list; a missing or unreadable value leaves the store as it is.
    void load();
    // Writes the list as the UTF-8 bytes of a compact JSON array.
    void save();

    // The folder's "origin" URL from `git remote get-url origin`, or none when the folder is no
    // repository, has no such remote, or git cannot be run. git runs as a child process driven
    // by the event loop, with standard input on the null device and no prompt for credentials,
    // in a process group of its own; a cancel kills the group, and git is reaped when it ends,
    // whenever that is. Of its output no more than a URL's worth is kept.
    static CancelResolution resolveGitRemote(const QString& path, RemoteAnswer done);

    // The list's persisted form, and its reading; one malformed element spoils the whole list.
    static QByteArray encodeRecents(const QList<Project>& projects);
    static std::optional<QList<Project>> decodeRecents(const QByteArray& json);

signals:
    void recentsChanged();
    void activeProjectChanged();

private:
    // A folder's remote being read, for the newest open waiting for it or to check a remote
    // already known; or, once given up at the limit, what was run for it until it has ended.
    struct Resolution {
        quint64 id = 0;
        // The open waiting for it; 0 when none does and the answer only corrects the list.
        quint64 open = 0;
        CancelResolution cancel;
        bool abandoned = false;
    };

    void resolve(const QString& path, quint64 open);
    // The answer to resolution `id`; it has ended.
    void resolved(const QString& path, quint64 id, std::optional<QString> remote);
    // The limit of resolution `id` has passed.
    void abandon(const QString& path, quint64 id);
    // The steps of open number `open` once its remote is known.
    void place(Project project, quint64 open);
    void correctRemote(const QString& path, const std::optional<QString>& remote);

    QList<Project> m_recents;
    std::optional<Project> m_activeProject;
    std::unique_ptr<QSettings> m_defaults;
    GitRemoteResolver m_gitRemoteResolver;
    std::chrono::milliseconds m_remoteTimeLimit;
    QHash<QString, Resolution> m_resolutions;
    // Opens and resolutions are numbered in the order they were asked for.
    quint64 m_opens = 0;
    quint64 m_resolutionIds = 0;
    // The open each folder of the list was placed by in this run (none: loaded), and the open
    // that made the active project.
    QHash<QString, quint64> m_placedBy;
    quint64 m_activeOpen = 0;
};

} // namespace cavrel
