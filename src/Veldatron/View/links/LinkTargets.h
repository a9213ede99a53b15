#pragma once

#include "Executor.h"
#include "LinkTarget.h"
#include "Terminal.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace veldatron {

/// What the texts of a view's links open: the rules that answer it (resolve), and the answers of
/// the view's host, looked up on a thread of their own and kept.
///
/// The view asks on its thread whenever the pointer passes over a link whose text may not open
/// as it stands; it never waits for the file system there. A question it has no answer to yet is
/// queued, the newest first (the link under the pointer now is the one wanted), and looked up by
/// the host's LinkLookup on the looking thread; the answer comes back on the view's executor,
/// is kept, and `answered` is called. Each text is looked up once while its answer is kept:
/// forget() empties the answers (the screen's text changed), forgetHost() also drops the
/// questions and the answers still on their way (another host looks elsewhere).
///
/// Owned by the view. A lookup that never returns (a hung network mount) holds up only the
/// questions behind it: the end of this object lets the looking thread go without waiting for
/// it, and an answer that comes after that is dropped. The thread shares nothing with this
/// object but the queue of questions and their lookups.
class LinkTargets {
public:
    /// Where the lookups run: on a thread of their own, or at once on the asking thread (tests
    /// whose hosts answer at once).
    enum class Looking : uint8_t { onItsOwnThread, atOnce };
    /// What is known of a text: nothing yet, or the UTF-16 units from its start that name what
    /// it opens (none: nothing).
    using Answer = Terminal::LinkOpening;

    /// Answers are delivered on `executor` (the view's), which must outlive this object or stop
    /// running its tasks when it ends.
    LinkTargets(Executor& executor, Looking looking, std::function<void()> answered);
    ~LinkTargets();
    LinkTargets(const LinkTargets&) = delete;
    LinkTargets& operator=(const LinkTargets&) = delete;

    /// How much of the text opens (LinkResolution::hover), as far as it is known; an unknown text
    /// is asked with the lookup `lookup()` makes (on this thread, now).
    Answer lengthOpened(const std::string& text, const std::function<LinkLookup()>& lookup);
    /// Finds what a click on a link's text opens (LinkResolution::open) with `lookup`, on the
    /// looking thread ahead of the questions waiting there, and hands it to `opened` on the
    /// executor; nothing is handed over once this object has ended.
    void open(const QString& link, LinkLookup lookup,
              std::function<void(const std::optional<LinkTarget>&)> opened);
    /// The screen's text changed: what a text names may have too.
    void forget();
    /// Another host answers from now on.
    void forgetHost();

    /// Answers kept; beyond that they are emptied before another is kept.
    static constexpr size_t maxAnswers = 256;
    /// Questions that wait for the looking thread; the oldest goes when another comes.
    static constexpr size_t maxQueuedQuestions = 64;
    /// Paths one question may look for: a text with sixty ":1" parts named sixty-one, each a
    /// file-system call on a disk that can hang.
    static constexpr int maxPathChecks = 8;

    /// The rules: what a link's text opens, as TerminalView::defaultLinkTarget says. `place`
    /// gives the path at which a path of the text is looked for (none: it names no file);
    /// `exists` answers for a path (none: the file system).
    static std::optional<LinkTarget>
    resolve(const QString& link, LinkResolution resolution,
            const std::function<std::optional<QString>(const QString&)>& place,
            const std::function<bool(const QString&)>& exists);

private:
    struct Shared;
    struct Question;
    static void lookUp(const std::shared_ptr<Shared>& shared);
    void ask(Question question);
    void store(const std::string& text, const std::optional<LinkTarget>& target);

    const Looking m_looking;
    std::function<void()> m_answered;
    std::shared_ptr<Shared> m_shared;
    std::unordered_map<std::string, std::optional<size_t>> m_answers;
    // Texts asked and not answered yet.
    std::unordered_set<std::string> m_asked;
};

} // namespace veldatron
