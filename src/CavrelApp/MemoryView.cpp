/*
 * Describes the Memory screen to the shared entry screen: its texts, its four entry types, how a
 * memory becomes a HubEntry, and which client calls list, create, update and delete memory
 * entries. The EntryKind built by kind() goes to the EntryScreen base at construction, and the
 * screen then works through those callbacks.
 */
#include "MemoryView.h"

namespace cavrel {

namespace {

// Copies id, scope, title, type and body; any other HubEntry field keeps its default.
HubEntry fromMemory(const MemoryEntry& memory) {
    HubEntry entry;
    entry.id = memory.id;
    entry.scope = memory.scope;
    entry.title = memory.title;
    entry.type = memory.type;
    entry.body = memory.body;
    return entry;
}

} // namespace

MemoryView::MemoryView(CavrelAPIClient apiClient, ProjectStore::Project project, QWidget* parent)
    : EntryScreen(kind(), std::move(apiClient), std::move(project), parent) {
    setObjectName(QStringLiteral("memoryView"));
}

// Four types; kind() uses this list as the choices and "project" as the initial one.
QStringList MemoryView::types() {
    return {QStringLiteral("project"), QStringLiteral("user"), QStringLiteral("feedback"),
            QStringLiteral("reference")};
}

EntryKind MemoryView::kind() {
    EntryKind kind;
    kind.loadingText = tr("Loading memory…");
    kind.emptyTitle = tr("No memory yet");
    kind.failedTitle = tr("Could not load memory");
    kind.emptySymbol = QStringLiteral("brain");
    kind.emptyDescription = [](const QString& folder) {
        return tr("No memory entries have been extracted for \"%1\" yet. This needs a summarizer "
                  "configured and at least one summarized session.")
            .arg(folder);
    };
    kind.titlePlaceholder = tr("Title, e.g. \"Deploy process\"");
    kind.bodyPlaceholder = tr("What's worth remembering?");
    kind.addButton = tr("Add memory");
    kind.sheetHeading = tr("Edit memory");
    kind.sheetTitleField = tr("Title");
    kind.types = types();
    kind.initialType = QStringLiteral("project");
    // For an entry of type "user", the caption is "user · " followed by its scope.
    kind.caption = [](const HubEntry& entry) { return tr("%1 · %2").arg(entry.type, entry.scope); };
    // Only the list request is given `context`; the create, update and delete calls pass nullptr
    // there. Each list reply goes through mapList with fromMemory before it reaches `done` as
    // HubEntry values.
    kind.list = [](const CavrelAPIClient& client, const QString& project, QObject* context,
                   EntryKind::ListDone done) {
        return client.listMemory(project, context,
                                 mapList<MemoryEntry>(std::move(done), &fromMemory));
    };
    kind.create = [](const CavrelAPIClient& client, const QString& scope,
                     const std::optional<QString>& project, const HubEntry& fields,
                     EntryKind::Done done) {
        return client.createMemory(scope, project, fields.type, fields.title, fields.body, nullptr,
                                   ignoreValue<MemoryEntry>(std::move(done)));
    };
    // The id picks the entry; its type, title and body are sent, but not its scope.
    kind.update = [](const CavrelAPIClient& client, const HubEntry& entry, EntryKind::Done done) {
        return client.updateMemory(entry.id, entry.type, entry.title, entry.body, nullptr,
                                   ignoreValue<MemoryEntry>(std::move(done)));
    };
    kind.remove = [](const CavrelAPIClient& client, qint64 id, EntryKind::Done done) {
        return client.deleteMemory(id, nullptr, std::move(done));
    };
    return kind;
}

} // namespace cavrel
