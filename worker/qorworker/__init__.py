"""QOR worker: carries out one on-chain, bridge, transfer or exchange job per run.

Modules: entry (method registry and the run frame), context (the secret
channel and the run context: secrets, endpoints, output lines), clock,
net (HTTP and RPC connections, retry waits, addresses), amounts, abi, fees
(what a transaction pays for gas and which nonce it takes), chain (the one
send-and-wait every method uses), replacements (speed-up and cancel), and one
module per family: swaps, bridges, transfers, exchanges.  host is the warm process that forks jobs;
rehearsal runs the common job path once in it before it forks any.
"""
