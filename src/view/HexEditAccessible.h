// The hex edit control as screen readers see it (AT-SPI through Qt's accessibility bridge):
// editable text whose caret is the dump's caret, and whose description says the caret's byte.
#pragma once

// Installs the accessibility factory of CHexEdit, once per process; each control calls it.
void InstallHexEditAccessible();
