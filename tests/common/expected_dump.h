#pragma once
// The dump file a download of the simulated logger's memory must produce.

#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "sim/sim_logger.h"

// Header, then `blocks` blocks from 1-based `firstBlock` on, as the simulator
// holds them in its `recording`.
inline QByteArray expectedDump(int sensor, quint32 loggerId, int firstBlock, int blocks, quint32 recording = 0)
{
    const SensorRegion *r = sensorRegion(sensor);
    QByteArray out = dumpHeader(loggerId, r->sensorByte());
    for (int b = firstBlock; b < firstBlock + blocks; ++b)
        out += sim::SimLogger::blockAt(r->dataType(), r->start_sector + quint32((b - 1) * r->sectors_per_block),
                                       r->block_length_bytes, recording);
    return out;
}
