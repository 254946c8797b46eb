// The write-ahead log "zelvane.wal", in three parts: its writer
// (wal_writer.h), its replay (wal_replay.h) and the repair of its end
// (wal_repair.h), over the frame layout they share (wal_frame.h). Include
// the part you use; this header gives all of them.
#pragma once

#include "persist/wal_frame.h"
#include "persist/wal_repair.h"
#include "persist/wal_replay.h"
#include "persist/wal_writer.h"
