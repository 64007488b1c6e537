/*
 * Defines the tools' logging category, silent below warning level by default.
 */
#include "tools/ToolsLog.h"

Q_LOGGING_CATEGORY(lcTools, "sectorix.tools", QtWarningMsg)
