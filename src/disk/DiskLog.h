// The logging category of the disk layer: "sectorix.disk". Failed drive queries are logged
// at info level with their errno and offset; QT_LOGGING_RULES="sectorix.disk.info=true"
// shows them.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDisk)
