#include "LinkTargets.h"

#include "ImplicitLinkSearch.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace veldatron {

namespace {

// Another user's home folder; none for no such user.
std::optional<QString> homeOfUser(const QString& user) {
    const QByteArray name = user.toLocal8Bit();
    passwd entry{};
    passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(found->pw_dir);
}

// Where a path followed by a line number may end, longest path first: each ":" followed by
// digits that end the text ("main.c:12", "main.c:12:3") or are followed by ":" and more, as grep -n
// prints "path:line:text" and compilers "path:line:col: message" (the pattern of detected links
// runs on over the colons, so the text after the path is part of the link).
std::vector<qsizetype> pathEndsBeforeLineNumber(const QString& text) {
    std::vector<qsizetype> ends;
    for (qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon > 0;
         colon = text.lastIndexOf(QLatin1Char(':'), colon - 1)) {
        qsizetype end = colon + 1;
        while (end < text.size() && text[end] >= QLatin1Char('0') &&
               text[end] <= QLatin1Char('9')) {
            ++end;
        }
        if (end > colon + 1 &&
            (end == text.size() || (text[end] == QLatin1Char(':') && end + 1 < text.size()))) {
            ends.push_back(colon);
        }
    }
    return ends;
}

QUrl fileURL(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

// One question about a link's text: the paths it looks for (at most maxPathChecks of them) and
// the homes it has looked up.
class PathQuestion {
public:
    PathQuestion(LinkResolution resolution,
                 const std::function<std::optional<QString>(const QString&)>& place,
                 const std::function<bool(const QString&)>& exists)
        : m_resolution(resolution), m_place(place), m_exists(exists) {}

    std::optional<LinkTarget> resolve(const QString& link);

private:
    std::optional<QString> expanded(const QString& path);
    std::optional<QString> existing(const QString& text);
    std::optional<QString> withLineNumber(const QString& text);

    const LinkResolution m_resolution;
    const std::function<std::optional<QString>(const QString&)>& m_place;
    const std::function<bool(const QString&)>& m_exists;
    int m_checksLeft = LinkTargets::maxPathChecks;
    std::map<QString, std::optional<QString>> m_homes;
};

// "~" and "~user" at the start of a path become the home folder; another user's is looked up
// (once) only to open a link: none while the pointer passes over it.
std::optional<QString> PathQuestion::expanded(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) {
        return path;
    }
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) {
        return QDir::homePath() + rest;
    }
    if (m_resolution == LinkResolution::hover) {
        return std::nullopt;
    }
    auto [home, added] = m_homes.try_emplace(user);
    if (added) {
        home->second = homeOfUser(user);
    }
    return home->second ? *home->second + rest : path;
}

// The file or folder a path names, where it exists.
std::optional<QString> PathQuestion::existing(const QString& text) {
    if (m_checksLeft == 0) {
        return std::nullopt;
    }
    const std::optional<QString> path = expanded(text);
    const std::optional<QString> placed = path ? m_place(*path) : std::nullopt;
    if (!placed) {
        return std::nullopt;
    }
    --m_checksLeft;
    if (!(m_exists ? m_exists(*placed) : QFileInfo::exists(*placed))) {
        return std::nullopt;
    }
    return placed;
}

// The file a path with a line number names: the longest such path that names one.
std::optional<QString> PathQuestion::withLineNumber(const QString& text) {
    for (const qsizetype end : pathEndsBeforeLineNumber(text)) {
        if (std::optional<QString> file = existing(text.left(end))) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<LinkTarget> PathQuestion::resolve(const QString& link) {
    const qsizetype whole = link.size();
    const std::optional<QString> withLine = withLineNumber(link);
    // A file name with a line number parses as a URL too ("main.c:12" has the scheme "main.c"):
    // an existing file wins.
    if (!withLine) {
        const QUrl url(link, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            return LinkTarget{url, whole};
        }
    }
    if (const std::optional<QString> file = existing(link)) {
        return LinkTarget{fileURL(*file), whole};
    }
    if (withLine) {
        return LinkTarget{fileURL(*withLine), whole};
    }
    // A path followed by other words: the link runs on over blanks and punctuation that paths
    // may hold ("dir/top.txt -il", "./a.c; next"). The shortest path first: a command line's
    // path is followed by any number of words, and each longer prefix costs a check.
    const std::u16string_view text(reinterpret_cast<const char16_t*>(link.utf16()), size_t(whole));
    for (const size_t end : pathPrefixEnds(text)) {
        if (m_checksLeft == 0) {
            break;
        }
        const QString path = link.left(qsizetype(end));
        std::optional<QString> file = existing(path);
        if (!file) {
            file = withLineNumber(path);
        }
        if (file) {
            return LinkTarget{fileURL(*file), qsizetype(end)};
        }
    }
    return std::nullopt;
}

} // namespace

// ---- The rules ------------------------------------------------------------------------------

std::optional<LinkTarget>
LinkTargets::resolve(const QString& link, LinkResolution resolution,
                     const std::function<std::optional<QString>(const QString&)>& place,
                     const std::function<bool(const QString&)>& exists) {
    return PathQuestion(resolution, place, exists).resolve(link);
}

// ---- The looking thread ---------------------------------------------------------------------

struct LinkTargets::Question {
    std::string text;
    LinkLookup lookup;
    uint64_t generation = 0;
    // Set for a click's question, which is answered to it rather than kept.
    std::function<void(const std::optional<LinkTarget>&)> opened = nullptr;
};

struct LinkTargets::Shared {
    using Question = LinkTargets::Question;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Question> questions; // the newest at the back
    bool ended = false;
    bool looking = false;         // the thread has been started
    Executor* executor = nullptr; // until ended
    // Read and cleared on the executor's thread only.
    LinkTargets* owner = nullptr;
    uint64_t generation = 0; // the owner's, on its thread only
};

// The looking thread: the newest question first, until the owner ends. It holds the lock only
// between lookups, so the owner never waits for one.
void LinkTargets::lookUp(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->ended || !shared->questions.empty(); });
        if (shared->ended) {
            return;
        }
        Shared::Question question = std::move(shared->questions.back());
        shared->questions.pop_back();
        lock.unlock();
        std::optional<LinkTarget> target =
            question.lookup(QString::fromStdString(question.text),
                            question.opened ? LinkResolution::open : LinkResolution::hover);
        question.lookup = nullptr;
        lock.lock();
        if (shared->ended) {
            return;
        }
        if (question.opened) {
            shared->executor->post([shared, opened = std::move(question.opened), target] {
                if (shared->owner != nullptr) {
                    opened(target);
                }
            });
            continue;
        }
        shared->executor->post(
            [shared, text = std::move(question.text), target, generation = question.generation] {
                if (shared->owner != nullptr && generation == shared->generation) {
                    shared->owner->store(text, target);
                }
            });
    }
}

LinkTargets::LinkTargets(Executor& executor, Looking looking, std::function<void()> answered)
    : m_looking(looking), m_answered(std::move(answered)), m_shared(std::make_shared<Shared>()) {
    m_shared->executor = &executor;
    m_shared->owner = this;
}

LinkTargets::~LinkTargets() {
    m_shared->owner = nullptr;
    std::deque<Shared::Question> dropped;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->ended = true;
        m_shared->executor = nullptr;
        dropped.swap(m_shared->questions);
    }
    m_shared->wake.notify_all();
}

LinkTargets::Answer LinkTargets::lengthOpened(const std::string& text,
                                              const std::function<LinkLookup()>& lookup) {
    if (const auto known = m_answers.find(text); known != m_answers.end()) {
        return Answer{false, known->second};
    }
    if (m_asked.contains(text)) {
        return Answer{true, std::nullopt};
    }
    // A URL opens as it stands, without a look at any file.
    if (const QString link = QString::fromStdString(text);
        startsWithLinkScheme(std::u16string_view(reinterpret_cast<const char16_t*>(link.utf16()),
                                                 size_t(link.size())))) {
        return Answer{false, size_t(link.size())};
    }
    LinkLookup look = lookup();
    if (m_looking == Looking::atOnce) {
        store(text, look(QString::fromStdString(text), LinkResolution::hover));
        return Answer{false, m_answers.at(text)};
    }
    m_asked.insert(text);
    ask(Question{text, std::move(look), m_shared->generation});
    return Answer{true, std::nullopt};
}

void LinkTargets::open(const QString& link, LinkLookup lookup,
                        std::function<void(const std::optional<LinkTarget>&)> opened) {
    if (m_looking == Looking::atOnce) {
        opened(lookup(link, LinkResolution::open));
        return;
    }
    ask(Question{link.toStdString(), std::move(lookup), 0, std::move(opened)});
}

// Queues a question for the looking thread, the newest to be looked up first, and starts the
// thread at the first one.
void LinkTargets::ask(Question question) {
    std::deque<Question> dropped;
    bool start = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->questions.push_back(std::move(question));
        if (m_shared->questions.size() > maxQueuedQuestions) {
            if (!m_shared->questions.front().opened) {
                m_asked.erase(m_shared->questions.front().text);
            }
            dropped.push_back(std::move(m_shared->questions.front()));
            m_shared->questions.pop_front();
        }
        start = !std::exchange(m_shared->looking, true);
    }
    if (start) {
        try {
            std::thread(lookUp, m_shared).detach();
        } catch (const std::system_error&) {
            // No thread: the questions wait, and links stand as their rows hold them.
            std::lock_guard lock(m_shared->mutex);
            m_shared->looking = false;
        }
    }
    m_shared->wake.notify_one();
}

void LinkTargets::store(const std::string& text, const std::optional<LinkTarget>& target) {
    if (m_answers.size() >= maxAnswers) {
        m_answers.clear();
    }
    m_answers.insert_or_assign(
        text,
        target ? std::optional(size_t(std::max<qsizetype>(target->length, 0))) : std::nullopt);
    if (m_asked.erase(text) > 0 && m_answered) {
        m_answered();
    }
}

void LinkTargets::forget() {
    m_answers.clear();
}

void LinkTargets::forgetHost() {
    m_answers.clear();
    m_asked.clear();
    std::deque<Shared::Question> dropped;
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->generation;
    dropped.swap(m_shared->questions);
}

} // namespace veldatron
