#pragma once
// In-memory records of the two database tables. They always hold plain text.
#include <QVariantMap>
#include <QString>
#include <optional>

struct Wallet {
    int serialNum = 0;
    QString address;
    QString privateKey;
    QString tw;
    QString dcToken;
    QString email;
    QString ip;
    QString toAdd;
    QString accountName;
    // Why this wallet's stored secrets could not be read (key missing, locked or wrong, value damaged);
    // empty when they were read. Not stored. A wallet with an error here must never be handed to a job.
    QString secretError;

    static Wallet fromMap(const QVariantMap& m);
    QVariantMap toMap() const;
    bool operator==(const Wallet&) const = default;
};

struct RPC {
    QString rpcName;
    QString rpcUrl;
    std::optional<QString> capmonsterApi;
    std::optional<QString> cap2Api;
    std::optional<QString> anticapApi;
    std::optional<QString> yescapApi;
    std::optional<QString> okexApi;
    std::optional<QString> bnApi;
    std::optional<QString> browserName;
    std::optional<int> clearCacheStatus;
    std::optional<int> closeStatus;

    static RPC fromMap(const QVariantMap& m);
    QVariantMap toMap() const;
    bool operator==(const RPC&) const = default;
};
