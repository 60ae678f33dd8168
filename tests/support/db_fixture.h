/*
 * Opens the file through SQLite directly for each call and closes it again, so no handle outlives
 * a check.
 */
#pragma once
// Raw access to a database file, to check what is really stored on disk.
#include <QString>
#include <QVariant>
#include <sqlite3.h>

namespace dbraw {

// Returns the first column of the first row. NULL, no row and an SQL error all give an invalid
// QVariant.
inline QVariant scalar(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    QVariant out;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW) {
            switch (sqlite3_column_type(s, 0)) {
            case SQLITE_NULL: out = QVariant(); break;
            case SQLITE_INTEGER: out = qlonglong(sqlite3_column_int64(s, 0)); break;
            // Other types are read as text: a stored 1.5 comes back as "1.5".
            default: out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// Without the create flag, a missing file gives false instead of a new database.
inline bool exec(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
              && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace dbraw
