#include "components/common/file_dialogs.h"

#include "utils/database.h"
#include "utils/notices.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

namespace {

// Types and icons from the file name alone. Folders, drives and links keep the stock answers, which
// never read a file's content.
class NameOnlyIconProvider final : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::icon(info);
        const QIcon themed = QIcon::fromTheme(byName(info).iconName());
        return themed.isNull() ? QFileIconProvider::icon(File) : themed;
    }
    QString type(const QFileInfo& info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::type(info);
        return byName(info).comment();
    }

private:
    static QMimeType byName(const QFileInfo& info)
    {
        return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
};

QString choose(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title, const QString& start,
               const QString& filter)
{
    QPointer<QFileDialog> dialog = filedialogs::make(parent, mode, title, start, filter);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return {};
    const QString path = accepted ? dialog->selectedFiles().value(0) : QString();
    delete dialog;
    if (path.isEmpty())
        return {};
    if (DatabaseHelper::instance().isDatabaseFile(path)) {
        showToast(filedialogs::databaseFileRefusal());
        return {};
    }
    return path;
}

} // namespace

namespace filedialogs {

QString databaseFileRefusal() { return QStringLiteral("不能选择程序正在使用的数据库文件"); }

QFileDialog* make(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title, const QString& start,
                  const QString& filter)
{
    auto* dialog = new QFileDialog(parent, title, start, filter);
    dialog->setObjectName(QStringLiteral("fileDialog"));
    // Qt's own dialog, so that the icon provider below is the one used: a dialog of the platform running
    // in this process would look at the files with its own code.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // One provider for every dialog, alive as long as the process: the dialog's model may still ask it
    // while the dialog is being torn down.
    static NameOnlyIconProvider* const names = new NameOnlyIconProvider;
    dialog->setIconProvider(names);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    return dialog;
}

QString chooseFileToOpen(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    return choose(parent, QFileDialog::AcceptOpen, title, start, filter);
}

QString chooseFileToSave(QWidget* parent, const QString& title, const QString& start, const QString& filter)
{
    return choose(parent, QFileDialog::AcceptSave, title, start, filter);
}

} // namespace filedialogs
