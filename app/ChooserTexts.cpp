/*
 * Replaces the size, type and date columns of a QFileDialog's list with texts from the program's
 * default locale. A proxy model sits between the dialog's QFileSystemModel and its view, and the
 * event filter installs it when a chooser is about to show.
 */
#include "ChooserTexts.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {

class TItalianColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Only the display text of columns 1 to 3 from a file-system source is replaced; names and
    // every other role pass through.
    if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
      return QIdentityProxyModel::data(index, role);
    const QFileInfo info = files->fileInfo(mapToSource(index));
    // A default-constructed QLocale takes whatever QLocale::setDefault set.
    const QLocale italian;  // the program's locale
    switch (index.column()) {
      case 1:
        // Folders show no size.
        return info.isDir() ? QString() : italian.formattedDataSize(info.size());
      case 2:
        // Files keep the source model's type text.
        return info.isDir() ? QStringLiteral("Cartella") : QIdentityProxyModel::data(index, role);
      default:
        return italian.toString(info.lastModified(), QLocale::ShortFormat);
    }
  }
};

}  // namespace

bool TChooserTexts::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Show) {
    auto* chooser = qobject_cast<QFileDialog*>(watched);
    // Installed only when there is no proxy yet, so showing the chooser again does not stack a
    // second one; the chooser owns it as its parent.
    if (chooser && !chooser->proxyModel()) chooser->setProxyModel(new TItalianColumns(chooser));
  }
  return QObject::eventFilter(watched, e);
}
