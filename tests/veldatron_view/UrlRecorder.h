#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <ostream>

// URLs in failure messages as their text.
inline void PrintTo(const QUrl& url, std::ostream* out) {
    *out << url.toString().toStdString();
}

namespace veldatron::testing {

// Receives the URLs the system would open, once set as a scheme's handler:
//
//   QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace veldatron::testing
