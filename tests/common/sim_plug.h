#pragma once
// A simulated logger plugged in behind a link path, its memory holding only
// light blocks: the station's tests plug and pull these like real loggers.

#include "sim/pty_server.h"

#include <memory>

inline std::unique_ptr<sim::PtyServer> plugLightLogger(quint32 id, const QString &path, int lightBlocks,
                                                       const sim::SimFaults &faults = {},
                                                       const sim::LinkPace &pace = {})
{
    constexpr int LIGHT_SENSOR = 4;
    sim::SimConfig config;
    config.loggerId = id;
    config.blockCounts.fill(0);
    config.blockCounts[LIGHT_SENSOR - 1] = quint32(lightBlocks);
    auto server = std::make_unique<sim::PtyServer>(config);
    server->setFaults(faults);
    server->setLinkPace(pace);
    server->setLinkPath(path);
    if (!server->start())
        qFatal("simulated logger: %s", qPrintable(server->errorString()));
    return server;
}
