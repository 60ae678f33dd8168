/*
 * Carries one request and one answer over a local socket, so that a second start can have the
 * running program show its window. listen waits for the line "show-window", brings the window
 * forward and replies "shown"; askToShowWindow sends the request and waits for that reply. Both
 * get the path from socketPath, so they meet when their database paths lead to the same file.
 */
#include "app/running_instance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

namespace {
const QByteArray kShowWindow = "show-window\n";
const QByteArray kShown = "shown\n";

void bringForward(QWidget* window)
{
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    // A modal dialog blocks input to the window, so it is raised after it; the other order could
    // leave the dialog hidden behind.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) {
        modal->raise();
        modal->activateWindow();
    }
    QApplication::alert(window); // where the window system keeps the focus elsewhere, it asks for attention
}
} // namespace

namespace runninginstance {

QString socketPath(const QString& databasePath)
{
    QFileInfo info(databasePath);
    // canonicalFilePath() follows symbolic links, so two routes to one file give one socket. It is
    // empty while the file does not exist; the absolute path stands in then.
    const QString canonical = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    // 24 hex digits, 12 bytes of the hash, keep the name short: systems limit a socket path to
    // about a hundred bytes.
    const QByteArray id = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); // private to the user
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("qor-%1.sock").arg(QString::fromLatin1(id)));
}

QLocalServer* listen(const QString& databasePath, QWidget* window)
{
    auto* server = new QLocalServer(window);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath(databasePath);
    // Only the database's owner listens, so a socket already there was left by a killed owner.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, window = QPointer<QWidget>(window)] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, window] {
                // A request can arrive in pieces; without its newline nothing is read, and the
                // next readyRead looks again.
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == kShowWindow && window) {
                    bringForward(window);
                    socket->write(kShown);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return server;
}

bool askToShowWindow(const QString& databasePath, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(databasePath));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowWindow);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    return socket.readLine(64) == kShown;
}

QString alreadyRunningText(qint64 pid)
{
    const QString who = pid > 0 ? QStringLiteral("QOR 已在运行（进程 %1）").arg(pid) : QStringLiteral("QOR 已在运行");
    return who + QStringLiteral("，正在使用同一个数据库 qor.db。\n一个数据库同时只能由一个 QOR 打开，请使用已打开的窗口。");
}

} // namespace runninginstance
