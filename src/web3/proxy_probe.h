#pragma once
// The check of a proxy: one GET of a check address (an IP-echo service) through the proxy only, timed
// from the start of the request to the end of its answer, and the exit address the answer names.
#include "utils/result.h"
#include "web3/json_rpc.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace web3 {

struct ProxyProbe {
    int latencyMs = 0;
    QString exitAddress; // as the check address reported it
};

// The address an IP-echo answer names: a JSON object's "ip" (or "origin", "query", "address"), else the
// first IPv4 or IPv6 address in the text; empty when there is none.
QString exitAddressOf(const QByteArray& answer);

// done runs once on the calling thread: the probe, or why it failed (the proxy refused or could not be
// reached, the answer was not 2xx, held no address, or took longer than timeoutMs).
void probeProxy(const QNetworkProxy& proxy, const QUrl& checkUrl, int timeoutMs,
                std::function<void(Result<ProxyProbe>)> done);

} // namespace web3
