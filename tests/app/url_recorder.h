// Records the URLs that QDesktopServices hands to it while it is the handler of a scheme.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit UrlRecorder(const QString& scheme) : scheme_(scheme) {
    QDesktopServices::setUrlHandler(scheme_, this, "open");
  }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme_); }

  const QStringList& urls() const { return urls_; }

 public slots:
  void open(const QUrl& url) { urls_ << url.toString(QUrl::FullyEncoded); }

 private:
  QString scheme_;
  QStringList urls_;
};
