#pragma once

#include "state/VersionInfo.h"

class QSettings;

// The install record: the install folder ("LMPath") and the six installed versions, as
// values at the top level of a settings store. Widget has members of the same names, so
// call these as ::readInstallRecord / ::writeInstallRecord from inside it.

// Fills the six version fields of `installed`; a missing or non-numeric value gives 0.
// installPath is left alone: the install folder is always the launcher's own folder.
void readInstallRecord(QSettings &store, VersionInfo &installed);

// Writes "LMPath" and the six versions as 32-bit integers and flushes them to the store.
// True when the store reports no error after the flush.
bool writeInstallRecord(QSettings &store, const VersionInfo &installed);
