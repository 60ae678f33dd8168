#pragma once
// The program's file dialogs: Qt's own dialog, telling file types by name only.
//
// Qt's file dialog asks its icon provider for the type and icon of every file in the folder it lists,
// and the stock provider reads the first bytes of any file whose name does not give its type away
// (qor.db, qor.db-wal, qor.db-shm in the documents folder). Opening and closing a file of the open
// database in this process would drop SQLite's locks on it, so another process could then delete the
// live write-ahead log. The dialogs here never open a listed file, and the database's own files cannot be
// chosen (neither read as an import nor written over by an export).
#include <QFileDialog>
#include <QString>

class QWidget;

namespace filedialogs {

// A dialog set up as above, not yet shown: accept mode, title, start folder or file, name filter.
QFileDialog* make(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title, const QString& start,
                  const QString& filter);

// Asks for an existing file to read; empty when cancelled or when the choice was refused (with a toast).
QString chooseFileToOpen(QWidget* parent, const QString& title, const QString& start, const QString& filter);
// Asks for a file to write; empty when cancelled or refused (with a toast).
QString chooseFileToSave(QWidget* parent, const QString& title, const QString& start, const QString& filter);

// The toast shown when the choice is one of the open database's files.
QString databaseFileRefusal();

} // namespace filedialogs
