#pragma once

#include <QString>

// Whether a process list (decoded from the local 8-bit code page) names the client
// program: the exact, case-sensitive image name "VUZadeDiz.exe" anywhere in it.
bool clientRunningIn(const QString &listing);
