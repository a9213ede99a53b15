#include "ProjectStore.h"
#include "StrictUtf8.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace cavrel {

ProjectStore::ProjectStore(std::unique_ptr<QSettings> defaults, GitRemoteResolver gitRemoteResolver,
                           std::chrono::milliseconds remoteTimeLimit, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)),
      m_gitRemoteResolver(std::move(gitRemoteResolver)), m_remoteTimeLimit(remoteTimeLimit) {
    load();
}

ProjectStore::~ProjectStore() {
    for (Resolution& resolution : m_resolutions) {
        if (CancelResolution cancel = std::exchange(resolution.cancel, {})) {
            cancel();
        }
    }
}

void ProjectStore::openProject(const QString& path) {
    const quint64 open = ++m_opens;
    const auto known =
        std::find_if(m_recents.cbegin(), m_recents.cend(),
                     [&path](const Project& project) { return project.path == path; });
    if (known != m_recents.cend()) {
        // A click on a recent project never waits on git. The remote may have changed since it
        // was read (`git remote set-url`), so it is read again, and the hub screens follow a
        // change when the answer comes.
        place(*known, open);
        if (!m_resolutions.contains(path)) {
            resolve(path, 0);
        }
        return;
    }
    if (const auto reading = m_resolutions.find(path); reading != m_resolutions.end()) {
        if (reading->abandoned) {
            // Its git outlived the limit and even the kill: another would hang the same way.
            place(Project{path, std::nullopt}, open);
        } else {
            // The folder opened again while its remote is read: the one answer serves the later
            // open.
            reading->open = open;
        }
        return;
    }
    resolve(path, open);
}

void ProjectStore::resolve(const QString& path, quint64 open) {
    const quint64 id = ++m_resolutionIds;
    m_resolutions.insert(path, Resolution{id, open, {}});
    QTimer::singleShot(m_remoteTimeLimit, this, [this, path, id] { abandon(path, id); });
    if (!m_gitRemoteResolver) {
        resolved(path, id, std::nullopt);
        return;
    }
    CancelResolution cancel = m_gitRemoteResolver(
        path, [store = QPointer<ProjectStore>(this), path, id](std::optional<QString> remote) {
            if (store) {
                store->resolved(path, id, std::move(remote));
            }
        });
    // Unless it answered already.
    if (const auto reading = m_resolutions.find(path);
        reading != m_resolutions.end() && reading->id == id) {
        reading->cancel = std::move(cancel);
    }
}

void ProjectStore::resolved(const QString& path, quint64 id, std::optional<QString> remote) {
    const auto reading = m_resolutions.find(path);
    if (reading == m_resolutions.end() || reading->id != id) {
        return; // answered already
    }
    const bool abandoned = reading->abandoned;
    const quint64 open = reading->open;
    m_resolutions.erase(reading);
    if (abandoned) {
        return; // the open it was for went ahead without it
    }
    if (open != 0) {
        place(Project{path, std::move(remote)}, open);
    } else {
        correctRemote(path, remote);
    }
}

void ProjectStore::abandon(const QString& path, quint64 id) {
    const auto reading = m_resolutions.find(path);
    if (reading == m_resolutions.end() || reading->id != id) {
        return; // answered already
    }
    // Kept until what it runs has ended: the folder starts no other git before that.
    reading->abandoned = true;
    const quint64 open = std::exchange(reading->open, 0);
    const CancelResolution cancel = std::exchange(reading->cancel, {});
    if (cancel) {
        cancel();
    }
    // A slow check says nothing about the remote the list holds; a waiting open goes ahead
    // without one.
    if (open != 0) {
        place(Project{path, std::nullopt}, open);
    }
}

void ProjectStore::place(Project project, quint64 open) {
    // A later open of the same folder has placed it already.
    if (m_placedBy.value(project.path) > open) {
        return;
    }
    QList<Project> recents = m_recents;
    recents.removeIf([&project](const Project& entry) { return entry.path == project.path; });
    // Folders of later opens that were answered first stay ahead of this one.
    const auto later = std::find_if(recents.cbegin(), recents.cend(), [&](const Project& entry) {
        return m_placedBy.value(entry.path) < open;
    });
    const qsizetype index = later - recents.cbegin();
    if (index >= maxRecents) {
        // Ten later opens are ahead of it: it would fall off at once, and the list stays as it
        // is. Such a folder is never in the list while its remote is read.
        return;
    }
    recents.insert(index, project);
    while (recents.size() > maxRecents) {
        m_placedBy.remove(recents.takeLast().path);
    }
    m_recents = std::move(recents);
    m_placedBy.insert(project.path, open);
    emit recentsChanged();
    // The folder the user chose last stays active whatever order the answers come in.
    if (open > m_activeOpen) {
        m_activeOpen = open;
        m_activeProject = std::move(project);
        emit activeProjectChanged();
    }
    save();
}

void ProjectStore::correctRemote(const QString& path, const std::optional<QString>& remote) {
    bool changed = false;
    for (Project& project : m_recents) {
        if (project.path == path && project.gitRemoteURL != remote) {
            project.gitRemoteURL = remote;
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    emit recentsChanged();
    if (m_activeProject && m_activeProject->path == path) {
        m_activeProject->gitRemoteURL = remote;
        emit activeProjectChanged();
    }
    save();
}

void ProjectStore::load() {
    const QVariant value = m_defaults->value(QString::fromLatin1(recentsKey));
    // Only a data value counts; a string put there by hand is no list.
    if (value.typeId() != QMetaType::QByteArray) {
        return;
    }
    std::optional<QList<Project>> decoded = decodeRecents(value.toByteArray());
    if (!decoded) {
        return;
    }
    m_recents = std::move(*decoded);
    emit recentsChanged();
    m_activeProject = m_recents.isEmpty() ? std::nullopt : std::optional(m_recents.first());
    emit activeProjectChanged();
}

void ProjectStore::save() {
    m_defaults->setValue(QString::fromLatin1(recentsKey), encodeRecents(m_recents));
}

QByteArray ProjectStore::encodeRecents(const QList<Project>& projects) {
    QJsonArray array;
    for (const Project& project : projects) {
        QJsonObject object{{QStringLiteral("path"), project.path}};
        if (project.gitRemoteURL) {
            object.insert(QStringLiteral("gitRemoteURL"), *project.gitRemoteURL);
        }
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<ProjectStore::Project>> ProjectStore::decodeRecents(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<Project> projects;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) {
            return std::nullopt;
        }
        const QJsonObject object = element.toObject();
        const QJsonValue path = object.value(QStringLiteral("path"));
        const QJsonValue remote = object.value(QStringLiteral("gitRemoteURL"));
        if (!path.isString()) {
            return std::nullopt;
        }
        Project project{path.toString(), std::nullopt};
        if (remote.isString()) {
            project.gitRemoteURL = remote.toString();
        } else if (!remote.isUndefined() && !remote.isNull()) {
            return std::nullopt;
        }
        projects.append(std::move(project));
    }
    return projects;
}

namespace {

// Far more than a URL: output longer than this is no remote.
constexpr qsizetype maxGitOutput = 4096;

std::optional<QString> remoteFromGitOutput(const QByteArray& output) {
    const std::optional<QString> text = decodeStrictUtf8(output);
    if (!text) {
        return std::nullopt;
    }
    QString remote = text->trimmed();
    if (remote.isEmpty()) {
        return std::nullopt;
    }
    return remote;
}

} // namespace

ProjectStore::CancelResolution ProjectStore::resolveGitRemote(const QString& path,
                                                              RemoteAnswer done) {
    // Without a parent, and deleted only once git has ended: destroying a QProcess whose child
    // still runs waits for it, and git on a hung mount may not end even when killed.
    auto* git = new QProcess;
    git->setProgram(QStringLiteral("/usr/bin/env"));
    git->setArguments({QStringLiteral("git"), QStringLiteral("-C"), path, QStringLiteral("remote"),
                       QStringLiteral("get-url"), QStringLiteral("origin")});
    // Our standard input may be a terminal: git must never read a password from it.
    git->setStandardInputFile(QProcess::nullDevice());
    git->setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    git->setProcessEnvironment(environment);
    // A group of its own, so that a kill reaches what git started too: a `git` that is a
    // wrapper script (a version manager's shim) runs the real one as its child, which a kill
    // of the wrapper alone left running.
    git->setChildProcessModifier([] { ::setpgid(0, 0); });

    struct Run {
        RemoteAnswer done;
        QByteArray output;
        bool overflowed = false;
        bool cancelled = false;
    };
    auto run = std::make_shared<Run>(Run{std::move(done), {}, false, false});
    const auto give = [run](std::optional<QString> remote) {
        if (RemoteAnswer taken = std::exchange(run->done, {})) {
            taken(std::move(remote));
        }
    };
    // Taken as it comes: a git that writes without end grew the application by hundreds of
    // megabytes within the limit, all of it kept.
    const auto take = [git, run] {
        if (run->overflowed) {
            return;
        }
        run->output += git->readAllStandardOutput();
        if (run->output.size() > maxGitOutput) {
            run->overflowed = true;
            run->output = QByteArray();
            // From now on QProcess drops what it reads.
            git->closeReadChannel(QProcess::StandardOutput);
        }
    };
    QObject::connect(git, &QProcess::readyReadStandardOutput, git, take);
    QObject::connect(git, &QProcess::finished, git,
                     [git, run, give, take](int exitCode, QProcess::ExitStatus status) {
                         take();
                         const bool answered = !run->cancelled && !run->overflowed &&
                                               status == QProcess::NormalExit && exitCode == 0;
                         give(answered ? remoteFromGitOutput(run->output) : std::nullopt);
                         git->deleteLater();
                     });
    QObject::connect(git, &QProcess::errorOccurred, git, [git, give](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            give(std::nullopt);
            git->deleteLater();
        }
    });
    git->start();
    const auto group = static_cast<pid_t>(git->processId());
    if (group > 0) {
        // Also from here, as shells do for their jobs: a kill before the child has made its
        // group would reach nothing, and the child would then run on in it.
        ::setpgid(group, group);
    }
    return [run, git = QPointer<QProcess>(git), group] {
        run->cancelled = true;
        // Only while git is not reaped (QProcess reaps it just before `finished`): the group
        // holds on to its number until then, which another process may take after.
        if (git && git->state() != QProcess::NotRunning && group > 0) {
            ::kill(-group, SIGKILL);
        }
    };
}

} // namespace cavrel
